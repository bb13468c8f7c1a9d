// End to end: the real programs, headless on the virtual clock, with the generated assets;
// the adapter's state (--record-raw) at moments of scenes 0, 1 and 2 of both programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_output.h"
#include "test_files.h"
#include "scene_test_support.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using tc::raw_frame;
constexpr auto scene_starts = tc::traced_scene_starts;  // "trace: scene N at tick T"

const std::string data_dir = MORVALEN_DATA;
constexpr double START_KEY_S = 2.0;  // the start key; loading is over well before

// A run and the adapter states it recorded.
struct recorded_run : tc::run_result {
  std::vector<raw_frame> frames;
};

std::string fresh_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("scenes_a_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::vector<raw_frame> read_raw(const std::string& dir) {
  std::vector<std::string> bad;
  std::vector<raw_frame> frames = tc::read_raw_frames(dir, &bad);
  for (const std::string& file : bad) ADD_FAILURE() << "not a raw frame: " << file;
  return frames;
}

// Runs a program headless with the start key at START_KEY_S; records the adapter's state
// from `from` to `to` seconds (emulated), then ends as Escape would.
recorded_run run(const std::string& program, const std::string& name, double from, double to,
                 const std::string& argument = "") {
  const std::string dir = fresh_dir(name);
  char keys[64], record_from[48], duration[48];
  std::snprintf(keys, sizeof keys, "--keys=%d:space", (int)(START_KEY_S * 1000));
  std::snprintf(record_from, sizeof record_from, "--record-from=%.3f", from);
  std::snprintf(duration, sizeof duration, "--duration=%.3f", to);
  std::vector<std::string> argv = {program,
                                   "--headless",
                                   "--clock=virtual",
                                   "--seed=7",
                                   "--trace",
                                   "--data=" + data_dir,
                                   keys,
                                   "--record-raw=" + dir,
                                   record_from,
                                   duration};
  if (!argument.empty()) argv.push_back(argument);
  recorded_run r;
  static_cast<tc::run_result&>(r) = tc::run({.argv = argv, .timeout_s = 280});
  r.frames = read_raw(dir);
  fs::remove_all(dir);
  return r;
}

int32_t tick_of(const std::vector<tc::scene_start>& starts, int scene_number) {
  for (const auto& [n, t] : starts)
    if (n == scene_number) return t;
  ADD_FAILURE() << "scene " << scene_number << " never started";
  return 0;
}

// Ticks per second: 1000 for DRO music, 560 for IMF.
double ticks_per_second() { return scene_support::music_tick_rate(data_dir); }

// Seconds of emulated time at which a scene that started at start_tick reaches scene time t
// (units of 2^shift ticks).
double at(int32_t start_tick, int32_t t, int shift) {
  return START_KEY_S + (start_tick + ((double)t * (1 << shift))) / ticks_per_second();
}

// Scene time (units of 2^shift ticks) of a frame, from its time stamp.
double scene_time_of(const raw_frame& f, int32_t start_tick, int shift) {
  return ((f.time_s - START_KEY_S) * ticks_per_second() - start_tick) / (1 << shift);
}

// A 256-colour PCX picture of the given size: pixels and its 6-bit palette.
bool read_pcx(const std::string& name, int width, int height, std::vector<uint8_t>* pixels,
              std::vector<uint8_t>* palette) {
  const std::string file = tc::read_text(data_dir + "/" + name);
  if (file.size() < 128 + 769) return false;
  pixels->clear();
  size_t i = 128;
  const size_t count = (size_t)width * height;
  while (pixels->size() < count && i < file.size()) {
    const uint8_t b = (uint8_t)file[i++];
    if (b >= 0xC0) {
      const uint8_t v = (uint8_t)file[i++];
      for (int k = 0; k < (b & 63) && pixels->size() < count; ++k) pixels->push_back(v);
    } else {
      pixels->push_back(b);
    }
  }
  palette->clear();
  for (size_t k = file.size() - 768; k < file.size(); ++k)
    palette->push_back((uint8_t)((uint8_t)file[k] >> 2));
  return pixels->size() == count;
}

const uint8_t* text_cell(const raw_frame& f, int c, int r) {
  return f.vmem.data() + 2 * (80 * r + c);
}

// Logos on a text frame, found by their bottom line: "Z" then 45 "X" (shade codes B1h/B2h,
// then AFh/B0h). Top-left cells.
std::vector<std::pair<int, int>> logos(const raw_frame& f) {
  std::vector<std::pair<int, int>> found;
  for (int r = 12; r < 50; ++r)
    for (int c = 0; c + 46 <= 80; ++c) {
      const uint8_t z = text_cell(f, c, r)[0];
      if (z != 0xB1 && z != 0xB2) continue;
      bool run = true;
      for (int i = 1; i < 46 && run; ++i) {
        const uint8_t x = text_cell(f, c + i, r)[0];
        run = x == 0xAF || x == 0xB0;
      }
      if (run) found.push_back({c, r - 12});
    }
  return found;
}

std::vector<uint8_t> ramp_palette() {
  std::vector<uint8_t> p;
  for (int i = 0; i < 256; ++i) {
    const int rgb[4][3] = {
        {i, 0, 0}, {127 - i, i - 64, 0}, {0, 63, i - 128}, {0, 255 - i, 255 - i}};
    for (int k = 0; k < 3; ++k) p.push_back((uint8_t)rgb[i / 64][k]);
  }
  return p;
}

// The scene start ticks of a run that goes on for `seconds` (no recording).
std::vector<tc::scene_start> trace_only(const std::string& program, double seconds,
                                        const std::string& argument = "") {
  const recorded_run r = run(program, "trace", seconds, seconds, argument);
  EXPECT_EQ(r.status, 0) << r.err;
  return scene_starts(r.err);
}

// Runs in parallel (each its own process and directory).
std::vector<recorded_run> run_all(const std::string& program, const std::string& name,
                                  const std::vector<std::pair<double, double>>& windows,
                                  const std::string& argument = "") {
  std::vector<std::future<recorded_run>> runs;
  for (size_t i = 0; i < windows.size(); ++i)
    runs.push_back(std::async(std::launch::async, run, program, name + std::to_string(i),
                              windows[i].first, windows[i].second, argument));
  std::vector<recorded_run> results;
  for (auto& r : runs) results.push_back(r.get());
  return results;
}

class ScenesAE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(data_dir + "/music.dat")) GTEST_FAIL() << "no assets in " << data_dir;
  }
};

TEST_F(ScenesAE2e, Demo1TunnelFadedInWithItsOddColumnsAt80h) {
  const recorded_run r = run(MORVALEN_DEMO1, "d1_tunnel", at(0, 600, 4), at(0, 610, 4));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(scene_starts(r.err).empty());
  EXPECT_EQ(scene_starts(r.err)[0].scene, 2);
  EXPECT_EQ(scene_starts(r.err)[0].tick, 0);
  ASSERT_GE(r.frames.size(), 5u);
  for (const raw_frame& f : r.frames) {
    ASSERT_EQ(f.mode, 0x13);
    EXPECT_EQ(f.dac, ramp_palette());
    // Odd columns take the 80h bytes: columns 3 mod 4 on odd rows, 1 mod 4 on even rows (the
    // row parity follows t mod 4); the others are never written. Even columns: the pattern.
    std::set<uint8_t> even;
    for (int y = 1; y < 199; ++y)
      for (int x = 8; x < 312; ++x) {
        const uint8_t p = f.vmem[320 * y + x];
        if (x & 1) {
          ASSERT_EQ(p, x % 4 == ((y & 1) ? 3 : 1) ? 0x80 : 0) << x << "," << y;
        } else {
          even.insert(p);
        }
      }
    EXPECT_GT(even.size(), 64u);
  }
}

TEST_F(ScenesAE2e, Demo1TerminalThreeLogosThenOne) {
  const std::string message(
      "** ACCESS CONTROL TERMINAL V. 1.922A* connection established, screenmode* chaining "
      "successful. + console out* chat: hello? is this one *mic tap** chat: i see we'd recorded "
      "this one* chat: in case the holo was fucked.* sing: ^SINGING^ OVERDRIVEEEEEEEEE!...");
  const auto runs = run_all(MORVALEN_DEMO1, "d1_terminal",
                            {{at(0, 340, 5), at(0, 360, 5)}, {at(0, 640, 5), at(0, 660, 5)}}, "0");
  for (size_t i = 0; i < runs.size(); ++i) {
    const recorded_run& r = runs[i];
    SCOPED_TRACE(i == 0 ? "t 340-360" : "t 640-660");
    ASSERT_EQ(r.status, 0) << r.err;
    const int32_t start = tick_of(scene_starts(r.err), 0);
    ASSERT_GE(r.frames.size(), 20u);
    for (const raw_frame& f : r.frames) {
      ASSERT_EQ(f.mode, 0x03);
      ASSERT_EQ(f.rows, 50);
      const double t = scene_time_of(f, start, 5);
      const auto found = logos(f);
      if (i == 1) {
        ASSERT_EQ(found.size(), 1u) << "t " << t;
        continue;
      }
      ASSERT_EQ(found.size(), 3u) << "t " << t;
      // The middle logo's window shows the message scrolled to about (t - 301) / 2, each
      // code possibly one higher.
      const auto [x, y] = found[1];
      std::string shown;
      for (int k = 0; k < 36; ++k) shown += (char)text_cell(f, x + 8 + k, y + 4)[0];
      const int first = (int)(t - 301) / 2;
      bool matches = false;
      for (int s = std::max(0, first - 3); s <= first + 3 && !matches; ++s) {
        matches = true;
        for (int k = 0; k < 36 && matches; ++k)
          matches = shown[k] == message[s + k] || shown[k] == message[s + k] + 1;
      }
      EXPECT_TRUE(matches) << "t " << t << ": " << shown;
    }
  }
}

TEST_F(ScenesAE2e, Demo1LogoLayersThenDissolve) {
  std::vector<uint8_t> layer[4], palette;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(read_pcx("lo" + std::to_string(i + 1) + ".pcx", 320, 200, &layer[i], &palette));
  std::vector<uint8_t> logo_pixels, logo_palette;
  ASSERT_TRUE(read_pcx("logoref.pcx", 320, 200, &logo_pixels, &logo_palette));
  // From t = 199 on: lo3 with lo1, lo2 and lo4 over rows 63-135, colour 19 left out.
  std::vector<uint8_t> built = layer[2];
  for (int l : {0, 1, 3})
    for (int i = 320 * 63; i < 320 * 136; ++i)
      if (layer[l][i] != 19) built[i] = layer[l][i];

  const auto runs = run_all(MORVALEN_DEMO1, "d1_logo",
                            {{at(0, 240, 5), at(0, 246, 5)}, {at(0, 440, 5), at(0, 446, 5)}}, "1");
  for (size_t i = 0; i < runs.size(); ++i) {
    const recorded_run& r = runs[i];
    const bool dissolving = i == 1;
    SCOPED_TRACE(dissolving ? "t 440-446" : "t 240-246");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.frames.size(), 5u);
    for (const raw_frame& f : r.frames) {
      ASSERT_EQ(f.mode, 0x13);
      EXPECT_EQ(f.dac, logo_palette);
      if (!dissolving) {
        ASSERT_EQ(f.vmem, built);
        continue;
      }
      // The dissolve only ORs bits in.
      int changed = 0;
      for (int p = 0; p < 64000; ++p) {
        ASSERT_EQ(f.vmem[p] & built[p], built[p]) << p;
        changed += f.vmem[p] != built[p];
      }
      EXPECT_GT(changed, 1000);
    }
  }
}

TEST_F(ScenesAE2e, Demo2TunnelReachesOnlyOnePlane) {
  // Scene 7 hands over to scene 2 after 800 units of 32 ticks; scene 2 lasts about 800 ticks.
  const recorded_run r = run(MORVALEN_DEMO2, "d2_tunnel", at(0, 790, 5), at(0, 860, 5));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto starts = scene_starts(r.err);
  ASSERT_GE(starts.size(), 3u) << r.err;
  EXPECT_EQ(starts[0].scene, 7);
  EXPECT_EQ(starts[1].scene, 2);
  EXPECT_EQ(starts[2].scene, 0);
  int tunnel_frames = 0;
  std::array<int, 4> lit = {};
  for (const raw_frame& f : r.frames) {
    if (f.time_s < at(starts[1].tick, 0, 0) + 0.05) continue;
    if (f.time_s > at(starts[2].tick, 0, 0) - 0.05) continue;
    ASSERT_EQ(f.mode, 0x13);
    ++tunnel_frames;
    for (int i = 0; i < 64000; ++i) {
      if (i % 4 == 1 || i % 4 == 3) {
        ASSERT_EQ(f.vmem[i], 0) << "x " << i % 320 << " y " << i / 320;
      }
      lit[i % 4] += f.vmem[i] != 0;
    }
  }
  EXPECT_GT(tunnel_frames, 10);
  EXPECT_GT(lit[0], 1000);
  EXPECT_GT(lit[2], 1000);
}

TEST_F(ScenesAE2e, Demo2TerminalThreeLogos) {
  const int32_t start = tick_of(trace_only(MORVALEN_DEMO2, at(0, 860, 5)), 0);
  const recorded_run r = run(MORVALEN_DEMO2, "d2_terminal", at(start, 345, 5), at(start, 355, 5));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tick_of(scene_starts(r.err), 0), start);  // the virtual clock repeats itself
  ASSERT_GE(r.frames.size(), 10u);
  for (const raw_frame& f : r.frames) {
    ASSERT_EQ(f.mode, 0x03);
    ASSERT_EQ(f.rows, 50);
    EXPECT_EQ(logos(f).size(), 3u);
  }
}

TEST_F(ScenesAE2e, Demo2TitleInterferenceAnimation) {
  std::vector<uint8_t> title, title_palette, f00, f00_palette;
  ASSERT_TRUE(read_pcx("morvalen.pcx", 320, 200, &title, &title_palette));
  ASSERT_TRUE(read_pcx("f00.pcx", 320, 200, &f00, &f00_palette));
  const int32_t start = tick_of(trace_only(MORVALEN_DEMO2, 120), 1);
  const auto runs = run_all(MORVALEN_DEMO2, "d2_title",
                            {{at(start, 40, 5), at(start, 46, 5)},
                             {at(start, 345, 5), at(start, 351, 5)},
                             {at(start, 600, 5), at(start, 606, 5)}});
  for (const recorded_run& r : runs) {
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.frames.size(), 5u);
  }
  // 40-46: the title picture as it is.
  for (const raw_frame& f : runs[0].frames) {
    ASSERT_EQ(f.mode, 0x13);
    EXPECT_EQ(f.dac, title_palette);
    ASSERT_EQ(f.vmem, title);
  }
  // 345-351: even rows hold (a - b) OR (x + y + 2); odd rows keep what the dissolve left.
  const std::vector<uint8_t>* odd = nullptr;
  for (const raw_frame& f : runs[1].frames) {
    ASSERT_EQ(f.mode, 0x13);
    EXPECT_EQ(f.dac, f00_palette);
    for (int y = 0; y < 200; y += 2)
      for (int x = 0; x < 320; ++x) {
        const uint8_t bits = (uint8_t)(x + y + 2);
        ASSERT_EQ(f.vmem[320 * y + x] & bits, bits) << x << "," << y;
      }
    for (int y = 1; odd && y < 200; y += 2) {
      ASSERT_TRUE(std::equal(f.vmem.begin() + 320 * y, f.vmem.begin() + 320 * y + 320,
                             odd->begin() + 320 * y))
          << "row " << y;
    }
    odd = &f.vmem;
  }
  // 600-606: animation frames 50-53, each with its own palette.
  std::vector<std::vector<uint8_t>> pictures, palettes;
  for (int n = 49; n <= 54; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "a/a%02d.pcx", n);
    pictures.emplace_back();
    palettes.emplace_back();
    ASSERT_TRUE(read_pcx(name, 320, 200, &pictures.back(), &palettes.back())) << name;
  }
  for (const raw_frame& f : runs[2].frames) {
    ASSERT_EQ(f.mode, 0x13);
    const auto shown = std::find(pictures.begin(), pictures.end(), f.vmem);
    ASSERT_NE(shown, pictures.end()) << "at " << f.time_s << " s";
    EXPECT_EQ(f.dac, palettes[shown - pictures.begin()]);
  }
}

// Retraces per second over a run's recorded frames, from their time stamps.
double refresh_of(const std::vector<raw_frame>& frames) {
  if (frames.size() < 2) return 0;
  return (double)(frames.size() - 1) / (frames.back().time_s - frames.front().time_s);
}

TEST_F(ScenesAE2e, TerminalRefreshKeepsEachProgramsTiming) {
  // demo1 sets mode 03h and switches to 80 x 50: the BIOS text timing, 28.322 MHz over 900-dot
  // lines and 449 lines. demo2 retimes after the mode set and then switches: the switch only
  // loads the 8 x 8 font, so its 525-line frame stays (the same 900-dot lines): 59.94 Hz.
  const double bios = 28.322e6 / (900.0 * 449), retimed = 28.322e6 / (900.0 * 525);
  const recorded_run d1 = run(MORVALEN_DEMO1, "d1_refresh", at(0, 100, 5), at(0, 120, 5), "0");
  const int32_t start = tick_of(trace_only(MORVALEN_DEMO2, at(0, 860, 5)), 0);
  const recorded_run d2 = run(MORVALEN_DEMO2, "d2_refresh", at(start, 100, 5), at(start, 120, 5));
  for (const recorded_run* r : {&d1, &d2}) {
    ASSERT_EQ(r->status, 0) << r->err;
    ASSERT_GE(r->frames.size(), 20u);
    for (const raw_frame& f : r->frames) {
      ASSERT_EQ(f.mode, 0x03);
      ASSERT_EQ(f.rows, 50);
    }
  }
  EXPECT_NEAR(refresh_of(d1.frames), bios, 0.01);
  EXPECT_NEAR(refresh_of(d2.frames), retimed, 0.01);
}

}  // namespace
