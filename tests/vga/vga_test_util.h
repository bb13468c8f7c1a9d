// Small helpers shared by the VGA tests.
#pragma once

#include <cstdint>

#include "vga.h"

namespace vga_test {

inline void out(pc::Vga& v, uint16_t port, uint8_t value, pc::ps_t t = 0) {
  v.write_port(port, value, t);
}
inline uint8_t in(pc::Vga& v, uint16_t port, pc::ps_t t = 0) {
  uint8_t value = 0;
  v.read_port(port, &value, t);
  return value;
}
// outpw: low byte to port, high byte to port + 1.
inline void outw(pc::Vga& v, uint16_t port, uint16_t value, pc::ps_t t = 0) {
  v.write_port(port, uint8_t(value), t);
  v.write_port(uint16_t(port + 1), uint8_t(value >> 8), t);
}
inline void set_mode(pc::Vga& v, uint8_t al, pc::ps_t t = 0) {
  pc_regs r{};
  r.ax = al;
  v.int10(&r, t);
}
inline void poke(pc::Vga& v, uint16_t seg, uint16_t off, uint8_t value) {
  v.cpu_write(uint32_t(seg) * 16 + off, &value, 1);
}
inline uint8_t peek(const pc::Vga& v, uint16_t seg, uint16_t off) {
  uint8_t value = 0;
  v.cpu_read(uint32_t(seg) * 16 + off, &value, 1);
  return value;
}
// The 60 Hz retiming, as the demo's set_60hz_timing does it.
inline void retime_60hz(pc::Vga& v, pc::ps_t t) {
  out(v, 0x3D4, 0x11, t);
  const uint8_t r11 = in(v, 0x3D5, t);
  out(v, 0x3D5, uint8_t(r11 & 0x7F), t);
  out(v, 0x3C2, 0xE3, t);
  const uint16_t writes[] = {0x0B06, 0x3E07, 0xC310, 0x8C11, 0x8F12, 0x9015, 0x0B16};
  for (uint16_t w : writes) outw(v, 0x3D4, w, t);
}
// RGB of one scan-out pixel.
struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
inline Rgb pixel(const pc::RgbFrame& f, int x, int y) {
  const uint8_t* p = &f.rgb[(size_t(y) * f.width + x) * 3];
  return {p[0], p[1], p[2]};
}

}  // namespace vga_test
