// demo_data.cpp - see demo_data.h.
#include "demo_data.h"

#include <cstdio>

#include "demo_pictures.h"

namespace tc {

// Builds PCX pictures, IMF and DRO music and OBJ models byte by byte, then writes them out as a
// data directory. put16 stores 16-bit header fields low byte first; pcx_header uses it for both
// PCX builders, and flat_pcx passes one colour through pcx_file with the grey palette.
// write_demo_data writes the pictures through write_demo_pictures, then adds the models and the
// caller's music.
static void put16(bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

static bytes pcx_header(uint16_t width, uint16_t height) {
  bytes h(128, 0);
  h[0] = 0x0A;  // manufacturer
  h[1] = 5;     // version
  h[2] = 1;     // RLE
  h[3] = 8;     // bits per pixel
  // The header holds the last column and row, not the size: 320 x 200 is stored as 319 and 199.
  put16(h, 8, static_cast<uint16_t>(width - 1));
  put16(h, 10, static_cast<uint16_t>(height - 1));
  put16(h, 12, 72);
  put16(h, 14, 72);
  h[65] = 1;  // planes
  put16(h, 66, width);
  put16(h, 68, 1);
  return h;
}

// The header says 1 x 1 whatever the stream decodes to, and the stream is not checked against it.
bytes pcx_raw(const bytes& stream, const bytes& palette) {
  bytes f = pcx_header(1, 1);
  f.insert(f.end(), stream.begin(), stream.end());
  f.push_back(0x0C);
  f.insert(f.end(), palette.begin(), palette.end());
  return f;
}

bytes pcx_file(uint16_t width, uint16_t height, const bytes& pixels, const bytes& palette) {
  bytes f = pcx_header(width, height);
  size_t i = 0;
  while (i < pixels.size()) {
    uint8_t v = pixels[i];
    size_t run = 1;
    while (i + run < pixels.size() && pixels[i + run] == v && run < 63) ++run;
    // A byte of 0xC0 or more would be read as a run count, so even a single one is written as a
    // pair: 0xC5 becomes 0xC1 0xC5. The count has 6 bits, hence at most 63 a run: 64000 equal
    // pixels give 1015 full pairs and one of 55.
    if (run > 1 || v >= 0xC0) {
      f.push_back(static_cast<uint8_t>(0xC0 | run));
      f.push_back(v);
    } else {
      f.push_back(v);
    }
    i += run;
  }
  f.push_back(0x0C);
  f.insert(f.end(), palette.begin(), palette.end());
  return f;
}

bytes grey_palette() {
  bytes p(768);
  // Three bytes in a row share a value: bytes 3 to 5 are 1, and 765 to 767 are 255.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
  return p;
}

bytes flat_pcx(uint16_t width, uint16_t height, uint8_t colour) {
  return pcx_file(width, height, bytes(static_cast<size_t>(width) * height, colour),
                  grey_palette());
}

bytes imf_file(int type, const std::vector<imf_event>& events) {
  bytes f;
  if (type == 1) {
    // Type 1 starts with the length of the event data in bytes, at 4 an event: five events give
    // 20, stored as 14h 00h. Other types start directly with the events.
    uint16_t len = static_cast<uint16_t>(events.size() * 4);
    f.push_back(static_cast<uint8_t>(len));
    f.push_back(static_cast<uint8_t>(len >> 8));
  }
  for (const imf_event& e : events) {
    f.push_back(e.reg);
    f.push_back(e.value);
    f.push_back(static_cast<uint8_t>(e.delay));
    f.push_back(static_cast<uint8_t>(e.delay >> 8));
  }
  return f;
}

bytes dro1_file(const bytes& data, bool one_byte_hardware_type) {
  bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0x00, 0x00, 0x01, 0x00};
  for (int i = 0; i < 8; ++i) f.push_back(0);  // song ms, data length
  f.push_back(0);                              // hardware type
  if (!one_byte_hardware_type) {
    for (int i = 0; i < 3; ++i) f.push_back(0);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

bytes dro2_file(uint8_t short_code, uint8_t long_code, const bytes& codemap, const bytes& data,
                uint8_t format, uint8_t compression) {
  bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0x02, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) f.push_back(0);  // pairs, ms
  f.push_back(0);                              // hardware type
  f.push_back(format);
  f.push_back(compression);
  f.push_back(short_code);
  f.push_back(long_code);
  // The code map's length is a single byte, so a map can have at most 255 entries.
  f.push_back(static_cast<uint8_t>(codemap.size()));
  f.insert(f.end(), codemap.begin(), codemap.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

bytes default_music() {
  return imf_file(
      1, {{0xB0, 0x00, 0}, {0x20, 0x01, 0}, {0xA0, 0x98, 0}, {0xB0, 0x31, 280}, {0xB0, 0x11, 0}});
}

// Three tiny models: one with normals, one with a quadrilateral face, one with CRLF line ends.
static const char* const model_tornimp =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 -1\nvn 0 -1 0\n"
    "f 1//1 3//1 2//1\nf 1//2 2//2 4//2\nf 1 4 3\nf 2 3 4\n";
static const char* const model_dode =
    "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nv 0 0 0.8\n"
    "f 1 2 3 4\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n";
static const char* const model_arkku =
    "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3\r\nf 1 3 4\r\n";

void write_demo_pictures(const std::string& dir) {
  // Each listed picture gets its own colour, counted up from 1, so that a test can tell them
  // apart; the frames below use 16 to 115.
  uint8_t colour = 1;
  for (const demo_files::picture& p : demo_files::pictures)
    write_file(dir + "/" + p.name, flat_pcx(p.width, p.height, colour++));
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/a/a%02d.pcx", i);
    write_file(dir + name, flat_pcx(320, 200, static_cast<uint8_t>(i + 16)));
  }
}

void write_demo_data(const std::string& dir, const bytes& music) {
  write_demo_pictures(dir);
  write_text(dir + "/tornimp.obj", model_tornimp);
  write_text(dir + "/dode.obj", model_dode);
  write_text(dir + "/arkku.obj", model_arkku);
  write_file(dir + "/music.dat", music);
}

}  // namespace tc
