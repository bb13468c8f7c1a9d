// scenes3d_fixture.h - shared set-up of the 3D scene tests: a fresh machine, the frame buffers
// and palettes the scenes read, the wave tables, and helpers to look at the result.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "scene_test_support.h"

namespace scenes3d {

// A fresh machine with a 64000-byte back_buffer (zeroed), four city palettes and the wave
// tables; the edition as given. Extra host options are passed on to pc_reset_machine.
inline void fresh_machine(int16_t edition, std::vector<const char*> options = {}) {
  ASSERT_TRUE(pc_reset_machine(static_cast<int>(options.size()), options.data()));
  demo_edition = edition;
  scene_support::make_scene_buffers(scene_support::BACK_BUFFER | scene_support::CITY_PALETTES,
                                    [](uint32_t size) { return scene_support::far_buffer(size); });
  ASSERT_NE(back_buffer, nullptr);
  for (uint8_t* palette : city_palettes) ASSERT_NE(palette, nullptr);
  build_wave_tables();
  pc_srand(1);
}

// back_buffer moved into a block with two rows of guard bytes on either side (rows -2, -1, 200
// and 201 of the screen), so that a write past the 64000 bytes is seen where it lands.
class guarded_back_buffer {
 public:
  static constexpr int kGuardRows = 2;
  static constexpr uint8_t kGuardByte = 0xA5;

  void install() {
    bytes_.assign(64000 + 2 * kGuard, kGuardByte);
    std::memset(bytes_.data() + kGuard, 0, 64000);
    back_buffer = bytes_.data() + kGuard;
  }
  // "" when every guard byte still holds its value; otherwise the first one written, by row and
  // column of the screen.
  std::string written() const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
      if (i >= kGuard && i < kGuard + 64000) continue;
      if (bytes_[i] == kGuardByte) continue;
      const long at = static_cast<long>(i) - static_cast<long>(kGuard);
      const long row = at >= 0 ? at / 320 : -1 - (-at - 1) / 320;
      return "row " + std::to_string(row) + ", column " + std::to_string(at - 320 * row) +
             " (byte " + std::to_string(at) + " of the 64000)";
    }
    return "";
  }

 private:
  static constexpr size_t kGuard = 320 * kGuardRows;
  std::vector<uint8_t> bytes_;
};

inline uint8_t pixel(int x, int y) { return back_buffer[320 * y + x]; }

// Columns of row y that are not 0.
inline std::set<int> row_columns(int y) {
  std::set<int> columns;
  for (int x = 0; x < 320; ++x) {
    if (pixel(x, y) != 0) columns.insert(x);
  }
  return columns;
}

inline int lit_pixels(const uint8_t* frame = nullptr) {
  if (frame == nullptr) frame = back_buffer;
  int lit = 0;
  for (int i = 0; i < 64000; ++i) lit += frame[i] != 0;
  return lit;
}

// Entry n of the DAC, read back through ports 3C7h / 3C9h.
struct dac_entry {
  uint8_t r, g, b;
};
inline dac_entry read_dac(uint8_t n) {
  outp(0x3C7, n);
  dac_entry e;
  e.r = inp(0x3C9);
  e.g = inp(0x3C9);
  e.b = inp(0x3C9);
  return e;
}

// What mode 13h shows now: the 64000 bytes at A000:0000.
inline std::vector<uint8_t> screen(void) {
  std::vector<uint8_t> v(64000);
  pc_vmem_read(0xA000, 0, v.data(), 64000);
  return v;
}

}  // namespace scenes3d
