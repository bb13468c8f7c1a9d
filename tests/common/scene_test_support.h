// scene_test_support.h - fixture code of the scene tests and benches: far-heap buffers and XMS
// blocks given back together, XMS stores through a staging buffer as the program does them,
// the scene buffers a set-up hands out, one drawn frame of a scene routine, the adapter's
// state, and the tick rate of a data directory's music. No test framework is needed:
// a failing step goes to the reporter the caller passes, or aborts in the bench helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pc.h"
#include "pc_frame.h"
#include "sonvira.h"
#include "vga.h"
#include "vgaout.h"
#include "xmsstore.h"

namespace scene_support {

// ---------------------------------------------------------------------------------------------
// Far heap and XMS

// A far-heap buffer of size bytes set to fill; nullptr when the far heap is exhausted.
inline uint8_t* far_buffer(uint32_t size, uint8_t fill = 0) {
  uint8_t* p = static_cast<uint8_t*>(farmalloc(size));
  if (p) std::memset(p, fill, size);
  return p;
}

// Stores data into an XMS block through a far-heap staging buffer, as the program does.
// -1 when no staging buffer could be had, else what xms_store returned (1 success, 0 failure).
inline int16_t staged_store(uint16_t handle, uint32_t offset, const std::vector<uint8_t>& data) {
  uint8_t* staging = far_buffer((uint32_t)data.size());
  if (!staging) return -1;
  std::memcpy(staging, data.data(), data.size());
  const int16_t stored = xms_store(handle, offset, staging, (uint32_t)data.size());
  farfree(staging);
  return stored;
}

// Told what failed; fatal: the step gave up (a test helper that would have stopped there).
using failure_reporter = void (*)(bool fatal, const std::string& what);

// The reporter of a GoogleTest fixture: a fatal failure or a failure. A macro, so that this
// header needs no test framework; expand it where gtest.h is included.
#define SCENE_SUPPORT_GTEST_REPORTER        \
  [](bool fatal, const std::string& what) { \
    if (fatal) {                            \
      FAIL() << what;                       \
    } else {                                \
      ADD_FAILURE() << what;                \
    }                                       \
  }

// Far-heap buffers and XMS blocks taken for one test; release() gives them all back. A test
// fixture derives from it, passing SCENE_SUPPORT_GTEST_REPORTER.
class resource_pool {
 public:
  explicit resource_pool(failure_reporter fail) : fail_(fail) {}

  uint8_t* buffer(uint32_t size, uint8_t fill = 0) {
    uint8_t* p = far_buffer(size, fill);
    if (!p) fail_(false, "far heap exhausted at " + std::to_string(size) + " bytes");
    if (p) buffers_.push_back(p);
    return p;
  }

  // An XMS block of size_kb holding data at offset.
  uint16_t block(uint16_t size_kb, const std::vector<uint8_t>& data = {}, uint32_t offset = 0) {
    uint16_t handle = 0;
    if (xms_alloc(size_kb, &handle) != 1)
      fail_(false, "XMS block of " + std::to_string(size_kb) + " KB");
    if (handle) blocks_.push_back(handle);
    if (!data.empty()) put(handle, offset, data);
    return handle;
  }

  // Stores data into a block through a staging buffer, as the program does.
  void put(uint16_t handle, uint32_t offset, const std::vector<uint8_t>& data) const {
    const int16_t stored = staged_store(handle, offset, data);
    if (stored < 0)
      fail_(true, "no staging buffer for " + std::to_string(data.size()) + " bytes");
    else if (stored != 1)
      fail_(false, "xms_store of " + std::to_string(data.size()) + " bytes at " +
                       std::to_string(offset) + " into block " + std::to_string(handle));
  }

  void release() {
    for (uint16_t h : blocks_) xms_free(h);
    blocks_.clear();
    for (void* p : buffers_) farfree(p);
    buffers_.clear();
  }

 private:
  failure_reporter fail_;
  std::vector<void*> buffers_;
  std::vector<uint16_t> blocks_;
};

// Bench forms: a bench has nobody to report to, so a missing buffer or block aborts. A failed
// store is not checked (the frame is timed all the same).
inline uint8_t* bench_buffer(uint32_t size) {
  uint8_t* p = far_buffer(size);
  if (!p) pc_abort();
  return p;
}

inline uint16_t bench_block(uint16_t size_kb) {
  uint16_t handle = 0;
  if (!xms_alloc(size_kb, &handle)) pc_abort();
  return handle;
}

inline void bench_store(uint16_t handle, uint32_t offset, const std::vector<uint8_t>& data) {
  if (staged_store(handle, offset, data) < 0) pc_abort();
}

// ---------------------------------------------------------------------------------------------
// Machine set-up

// The XMS side of the start of each program: demo1 installs its driver form (probe block),
// demo2 only detects the driver. 1 success, 0 failure.
inline int16_t start_program_xms(int16_t edition) {
  return edition == EDITION_DEMO1 ? XMS_Install() : xms_detect();
}

// The scene globals a set-up can give fresh buffers; they are made in this order.
enum scene_buffer : uint32_t {
  BACK_BUFFER = 1u << 0,       // back_buffer, 64000 bytes
  WORK_BUFFER = 1u << 1,       // work_buffer, 64000
  TEXT_BUFFER = 1u << 2,       // text_buffer, 8000
  TITLE_PICTURE = 1u << 3,     // title_picture, 64000
  CITY_PALETTES = 1u << 4,     // city_palettes[], 768 each
  PICTURE_PALETTES = 1u << 5,  // picture_palettes[], 768 each
  ANIM_PALETTE = 1u << 6,      // anim_palette, 768
  TOWER_PALETTE = 1u << 7,     // tower_palette, 768
};

// Sets the chosen globals to buffers from alloc (uint8_t* alloc(uint32_t size)), which is
// expected to zero them.
template <class Alloc>
void make_scene_buffers(uint32_t which, Alloc alloc) {
  if (which & BACK_BUFFER) back_buffer = alloc(64000);
  if (which & WORK_BUFFER) work_buffer = alloc(64000);
  if (which & TEXT_BUFFER) text_buffer = alloc(8000);
  if (which & TITLE_PICTURE) title_picture = alloc(64000);
  if (which & CITY_PALETTES)
    for (uint8_t*& p : city_palettes) p = alloc(768);
  if (which & PICTURE_PALETTES)
    for (uint8_t*& p : picture_palettes) p = alloc(768);
  if (which & ANIM_PALETTE) anim_palette = alloc(768);
  if (which & TOWER_PALETTE) tower_palette = alloc(768);
}

// The main loop's state as the program leaves it before the first scene: running, scene 0,
// every clock at 0.
inline void reset_scene_clock() {
  running = 1;
  scene = 0;
  scene_changed = 0;
  scene_start_tick = 0;
  tick_count = 0;
  pass_count = 0;
  scene_time = 0;
}

// ---------------------------------------------------------------------------------------------
// Frames

// One call of a frame routine that draws: pass number `passes` of its pacing, at tick_count
// = tick.
inline void drawn_frame(void (*routine)(void), int16_t passes, int32_t tick) {
  tick_count = tick;
  pass_count = (int16_t)(passes - 1);
  routine();
}

// What the adapter holds (mode 13h: 64000 bytes as written through chain-4; mode 38h:
// 1024 x 768; text: cells) and its DAC.
inline pc::RawFrame adapter_raw() {
  pc::RawFrame raw;
  pc::machine_vga().raw(raw);
  return raw;
}

inline std::vector<uint8_t> adapter_dac() {
  const pc::RawFrame raw = adapter_raw();
  return std::vector<uint8_t>(raw.dac, raw.dac + 768);
}

// Frame periods of the refresh: demo1 70.09 Hz, demo2 59.94 Hz after the retiming.
constexpr double DEMO1_FRAME_S = 1.0 / 70.09;
constexpr double DEMO2_FRAME_S = 1.0 / 59.94;

// Synthetic picture bytes for the benches: a fixed linear congruential sequence.
inline uint32_t synthetic_seed = 1;
inline uint8_t synthetic_byte() {
  synthetic_seed = synthetic_seed * 1103515245u + 12345u;
  return (uint8_t)(synthetic_seed >> 16);
}

inline std::vector<uint8_t> synthetic_picture(uint32_t size) {
  std::vector<uint8_t> p(size);
  for (uint8_t& b : p) b = synthetic_byte();
  return p;
}

// ---------------------------------------------------------------------------------------------
// Runs of the real programs

// Ticks per second of a data directory's music: DRO ("DBRAWOPL") runs the clock at 1000 Hz,
// IMF at 560 Hz.
inline double music_tick_rate(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "music.dat", std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  return std::string(magic, sizeof magic) == "DBRAWOPL" ? 1000.0 : 560.0;
}

}  // namespace scene_support
