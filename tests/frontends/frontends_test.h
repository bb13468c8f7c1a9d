// frontends_test.h - helpers for the front-end tests: a private X server (Xvfb), child
// processes with their own environment and directory, in-process runs under pc_run, PNG and
// WAV readers, frame hashing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "pc.h"

namespace ft {

using pc::PS_PER_MS;
using pc::PS_PER_SECOND;
using pc::ps_t;

// A fresh empty directory, removed by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A private X server on a free display, for the test's lifetime. DISPLAY points at it (and
// SDL is told to use X11) while it lives; the previous environment comes back afterwards.
class Xvfb {
 public:
  explicit Xvfb(int width = 1600, int height = 1200);
  ~Xvfb();
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets environment variables (nullopt: unset) for the object's lifetime.
class EnvOverride {
 public:
  explicit EnvOverride(const std::map<std::string, std::optional<std::string>>& vars);
  ~EnvOverride();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs a program; stdin is /dev/null. env: changes to this process's environment (nullopt
// unsets); cwd: working directory (empty: the current one).
RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env = {},
              const std::string& cwd = {}, double timeout_s = 120);

// pc_run in this process with a test main; the host options and arguments as on a command
// line. The main's std::function is called inside pc_run.
int run_in_process(const char* name, const std::function<int()>& main_fn,
                   const std::vector<std::string>& args, bool ends_by_itself = true);

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
  }
};
bool read_png(const std::string& path, Image* out);

struct Wav {
  int channels = 0, rate = 0, bits = 0;
  std::vector<int16_t> samples;  // interleaved
};
bool read_wav(const std::string& path, Wav* out);

std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);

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

// Where the real programs and their generated data are.
std::string demo1_path();
std::string demo2_path();
std::string data_dir();

}  // namespace ft
