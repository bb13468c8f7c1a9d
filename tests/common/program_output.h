// program_output.h - what the programs leave behind for the tests to read: the scene starts
// their --trace prints, and the adapter states their --record-raw writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tc {

// A "trace: scene N at tick T" line of --trace.
struct scene_start {
  int scene;
  int32_t tick;
};
// Every scene start in the text, in order.
std::vector<scene_start> traced_scene_starts(const std::string& err);

// One adapter state of --record-raw: a file "PCRAW1", mode, text rows, width, height (16 bits,
// little-endian), the 768 DAC bytes, then video memory; its line in raw_frames.csv gives the time.
struct raw_frame {
  double time_s = 0;  // emulated seconds
  uint8_t mode = 0, rows = 0;
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> dac, vmem;
  uint8_t at(int x, int y) const { return vmem[static_cast<size_t>(y) * width + x]; }
};
// The frames listed in dir/raw_frames.csv, in order. A listed file that is no raw frame is left
// out, and named in bad when it is given.
std::vector<raw_frame> read_raw_frames(const std::string& dir,
                                       std::vector<std::string>* bad = nullptr);

}  // namespace tc
