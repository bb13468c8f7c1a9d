// frame_fixture.h - small fixtures for the frame's tests and benchmarks: a PCX writer, music
// file builders, a complete data directory for both programs, and a runner for child processes
// (the real programs, or a function run under pc_run in a forked child).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fx {

using bytes = std::vector<uint8_t>;

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& dir);
void write_file(const std::string& path, const bytes& content);
void write_text(const std::string& path, const std::string& content);
bytes read_file(const std::string& path);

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

// Every file both programs load (flat pictures of the right sizes, three small OBJ models)
// and "music.dat" with the given content.
void write_demo_data(const std::string& dir, const bytes& music);
// A sensible default music file: an IMF type 1 file of a few notes.
bytes default_music();

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs a program with arguments; stdin is /dev/null. on_stdout is called with everything read
// so far each time stdout grows, and may return a signal to send to the child (0 = none).
run_result run_program(const std::vector<std::string>& argv, double timeout_s = 60,
                       const std::function<int(const std::string&)>& on_stdout = {});

// Runs body as a program's main under pc_run in a forked child with the given host options
// (e.g. "--data=DIR"), capturing its console output and exit status.
run_result run_in_child(const std::vector<std::string>& options, const std::function<int()>& body);

}  // namespace fx
