// pc_frame.h - what the emulated screen shows at a retrace, as the front ends receive it.
//
// The VGA fills these records at every vertical retrace (Vga::scanout_kept, Vga::raw); the machine
// core hands them to the front ends (window, recorder, video file). Platform-internal.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

using ps_t = int64_t;  // emulated picoseconds since power-on
constexpr ps_t PS_PER_SECOND = 1'000'000'000'000LL;
constexpr ps_t PS_PER_MS = 1'000'000'000LL;
constexpr ps_t PS_PER_US = 1'000'000LL;
constexpr ps_t PS_PER_NS = 1'000LL;

// An RGB picture of the screen: 320 x 200 (mode 13h), 720 x 400 (text, 9-dot cells),
// 1024 x 768 (mode 38h). Every mode is shown at a 4:3 display aspect.
struct RgbFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, row-major, 8 bits per component
  uint64_t index = 0;        // retrace number since power-on
  ps_t time = 0;             // start of the retrace
  bool kept = false;         // rgb was scanned out at an earlier retrace, nothing changed since
};

// What the adapter holds at a retrace, for tools that study the engine (--record-raw).
struct RawFrame {
  uint8_t mode = 0;           // BIOS mode number (03h, 13h, 38h)
  uint8_t text_rows = 0;      // 25 or 50 in text mode, 0 otherwise
  uint8_t dac[768] = {};      // 6-bit DAC entries
  uint8_t pel_mask = 0xFF;    // the DAC's pixel mask (3C6h): a pixel shows entry (index & mask)
  std::vector<uint8_t> vmem;  // the memory shown: mode 13h 64000 bytes (linear, as the
                              // CPU wrote it through chain-4), text 2 * 80 * rows bytes,
                              // mode 38h 1024 * 768 bytes
  uint64_t index = 0;
  ps_t time = 0;
};

// The picture of a graphics mode's raw frame (13h, 38h) as RGBA, alpha 255: the colours the
// RGB scan-out gives, pixel for pixel. false for a text mode, whose picture needs the fonts.
bool raw_rgba(const RawFrame& f, std::vector<uint8_t>* rgba, int* width, int* height);

}  // namespace pc
