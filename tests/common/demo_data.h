// demo_data.h - small data files the programs load, made by the tests: PCX pictures, music
// files in each form, and a complete data directory for both programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace tc {

// PCX version 5, 8 bits, one plane, RLE, 0Ch and the 768-byte palette (8-bit components).
bytes pcx_file(uint16_t width, uint16_t height, const bytes& pixels, const bytes& palette);
// Raw image data after the 128-byte header (no encoding), for hand-made run streams.
bytes pcx_raw(const bytes& stream, const bytes& palette);
bytes flat_pcx(uint16_t width, uint16_t height, uint8_t colour);
bytes grey_palette();  // entry i = (i, i, i)

// Music files.
struct imf_event {
  uint8_t reg, value;
  uint16_t delay;
};
bytes imf_file(int type, const std::vector<imf_event>& events);
// DRO 1.0 header (24 bytes, four-byte hardware type) or with a one-byte type (21 bytes).
bytes dro1_file(const bytes& data, bool one_byte_hardware_type = false);
bytes dro2_file(uint8_t short_code, uint8_t long_code, const bytes& codemap, const bytes& data,
                uint8_t format = 0, uint8_t compression = 0);

// Every picture both programs load, flat, of the size each is read at (a\a00.pcx-a\a99.pcx
// included).
void write_demo_pictures(const std::string& dir);
// The pictures, three small OBJ models (one with normals, one with a quadrilateral face, one
// with CRLF line ends) and "music.dat" with the given content.
void write_demo_data(const std::string& dir, const bytes& music);
// A sensible default music file: an IMF type 1 file of a few notes.
bytes default_music();

}  // namespace tc
