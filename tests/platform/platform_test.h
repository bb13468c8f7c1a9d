// platform_test.h - helpers for the machine-core tests: fresh machines from option lists, time
// runs, a capturing front end, temporary directories.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "child_process.h"
#include "machine.h"
#include "pc.h"
#include "test_files.h"

namespace platform_test {

using pc::PS_PER_MS;
using pc::PS_PER_NS;
using pc::PS_PER_SECOND;
using pc::PS_PER_US;
using pc::ps_t;

inline bool fresh(std::initializer_list<const char*> options = {}) {
  std::vector<const char*> v(options);
  return pc_reset_machine(static_cast<int>(v.size()), v.data());
}

inline bool fresh(const std::vector<std::string>& options) {
  std::vector<const char*> v;
  for (const std::string& s : options) v.push_back(s.c_str());
  return pc_reset_machine(static_cast<int>(v.size()), v.data());
}

// Lets emulated time pass the way a main loop does (one keyboard test per pass).
inline void run_until(ps_t t) {
  while (pc_now_ps() < t) kbhit();
}

inline void program_pit(uint16_t divisor) {
  outp(0x43, 0x36);
  outp(0x40, static_cast<uint8_t>(divisor & 0xFF));
  outp(0x40, static_cast<uint8_t>(divisor >> 8));
}

// Collects what the core hands to front ends.
struct Sink final : pc::FrontEnd {
  bool rgb = false, raw_frames = false, sound = true;
  std::vector<int16_t> samples;
  uint64_t first_sample = UINT64_MAX;
  bool audio_contiguous = true;
  std::vector<ps_t> frame_times;
  std::vector<uint64_t> frame_indices;
  std::vector<ps_t> polls;
  int finished = 0;

  bool wants_rgb() const override { return rgb; }
  bool wants_raw() const override { return raw_frames; }
  bool wants_audio() const override { return sound; }
  void frame(const pc::RgbFrame& f) override {
    frame_times.push_back(f.time);
    frame_indices.push_back(f.index);
  }
  void raw(const pc::RawFrame& f) override {
    frame_times.push_back(f.time);
    frame_indices.push_back(f.index);
  }
  void audio(const int16_t* s, uint32_t frames, uint64_t first) override {
    if (first_sample == UINT64_MAX)
      first_sample = first;
    else if (first != first_sample + samples.size() / 2)
      audio_contiguous = false;
    samples.insert(samples.end(), s, s + 2 * frames);
  }
  void poll(ps_t now) override { polls.push_back(now); }
  bool finish(int) override {
    finished++;
    return true;
  }
};

inline Sink* add_sink() {
  auto s = std::make_unique<Sink>();
  Sink* p = s.get();
  pc::add_front_end(std::move(s));
  return p;
}

// This process's scratch directory (removed when the tests end).
inline std::filesystem::path scratch_root() {
  return std::filesystem::temp_directory_path() / ("pc_platform_test_" + std::to_string(getpid()));
}

// A fresh directory under the scratch directory.
inline std::filesystem::path temp_dir(const std::string& name) {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path p =
      scratch_root() / (std::string(info->test_suite_name()) + "_" + info->name() + "_" + name);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

using tc::read_text;
using tc::write_text;

// pc_run with a command line; returns the status.
inline int run_program(const char* name, int (*main_fn)(int, char**), std::vector<std::string> args,
                       bool ends_by_itself = true) {
  // Whole runs in these tests are headless: no window, no capture of an empty screen.
  bool headless = false;
  for (const std::string& a : args) headless = headless || a.rfind("--headless", 0) == 0;
  if (!headless) args.insert(args.begin(), "--headless");
  args.insert(args.begin(), name);
  tc::child_program program;
  program.name = name;
  program.ends_by_itself = ends_by_itself;
  return tc::run_in_process(args, main_fn, program);
}

}  // namespace platform_test
