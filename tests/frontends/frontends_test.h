// frontends_test.h - helpers for the front-end tests: in-process runs under pc_run, a WAV reader, frame hashing. Child processes, PNG
// files, temporary directories, the private X server and environment overrides come from
// test_common.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "machine.h"
#include "pc.h"
#include "png_reader.h"
#include "test_files.h"
#include "test_paths.h"
#include "x_display.h"

namespace ft {

using pc::PS_PER_MS;
using pc::PS_PER_SECOND;
using pc::ps_t;

// The shared helpers these tests use unqualified.
using tc::data_dir;
using tc::demo1_path;
using tc::demo2_path;
using tc::EnvOverride;
using tc::read_bytes;
using tc::read_png;
using tc::read_text;
using tc::TempDir;
using tc::Xvfb;

// A child's environment with no display to open a window on (no X, no Wayland, SDL's own
// choice of video driver).
inline const tc::env_changes kNoDisplay = {{"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt},
                                           {"SDL_VIDEODRIVER", std::nullopt}};

// pc_run in this process with a test main; the host options and arguments as on a command
// line. The main's std::function is called inside pc_run.
int run_in_process(const char* name, const std::function<int()>& main_fn,
                   const std::vector<std::string>& args, bool ends_by_itself = true);

struct Wav {
  int channels = 0, rate = 0, bits = 0;
  std::vector<int16_t> samples;  // interleaved
};
bool read_wav(const std::string& path, Wav* out);

uint64_t fnv1a(const uint8_t* data, size_t n);

// Records the frames the core hands to front ends: index, time and a hash of the pixels.
struct FrameLog final : pc::FrontEnd {
  struct Entry {
    uint64_t index;
    ps_t time;
    uint64_t hash;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry>* out;
  explicit FrameLog(std::vector<Entry>* sink) : out(sink) {}
  bool wants_rgb() const override { return true; }
  bool wants_audio() const override { return false; }
  void frame(const pc::RgbFrame& f) override {
    out->push_back({f.index, f.time, fnv1a(f.rgb.data(), f.rgb.size())});
  }
};

// Test programs on the emulated PC ------------------------------------------------------------

void set_mode(uint8_t mode);
void load_palette(const uint8_t* rgb6, int count);  // DAC entries 0..count-1
// Lets emulated time pass as a main loop does (one keyboard test per pass).
void run_until(ps_t t);

// Plays `notes` notes of 440 Hz on channel 0 from a 1000 Hz timer interrupt: note i keys on
// at tick 100 + 150 i and off 70 ticks later; the run ends at tick 100 + 150 notes. The
// emulated time of each key-on write goes to key_on. Draws a screen whose colour changes at
// every key-on, so the picture follows the sound.
int note_program(int notes, std::vector<ps_t>* key_on);
constexpr int NOTE_FIRST_TICK = 100, NOTE_EVERY = 150, NOTE_LENGTH = 70;

}  // namespace ft
