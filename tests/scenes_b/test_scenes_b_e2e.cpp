// The real programs, headless on the virtual clock with the generated assets: the hand-over
// ticks of scenes 3, 4 and 5 (--trace) and what the adapter holds at a few moments of each
// scene (--record-raw), compared with the pictures the programs load.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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
using tc::traced_scene_starts;

// ---------------------------------------------------------------------------------------------
// Running a program

// A run and the scene starts its trace reported.
struct traced_run : tc::run_result {
  std::vector<tc::scene_start> scenes;  // from --trace
};

// Runs until the trace names scene stop_scene, then ends the child (the scene starts are all
// a probe needs, and the rest of the run would only cost time).
traced_run run_until_scene(const std::string& program, const std::vector<std::string>& args,
                           int stop_scene) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto reached = [stop_scene](const std::string&, const std::string& err) {
    for (const tc::scene_start& s : traced_scene_starts(err))
      if (s.scene == stop_scene) return SIGKILL;
    return 0;
  };
  traced_run r;
  static_cast<tc::run_result&>(r) = tc::run({.argv = argv, .timeout_s = 110, .on_output = reached});
  r.scenes = traced_scene_starts(r.err);
  return r;
}

int32_t scene_start(const traced_run& r, int n) {
  for (const auto& s : r.scenes)
    if (s.scene == n) return s.tick;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// The programs' pictures, decoded as the program reads them (caller's size, 16-bit pixel count)

struct picture {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // 768 bytes, 0-63
};

picture read_pcx(const std::string& name, uint16_t width, uint16_t height) {
  const std::string file = tc::read_text(fs::path(MORVALEN_DATA) / name);
  picture p;
  const uint16_t count = (uint16_t)(width * height);
  p.pixels.assign(count, 0);
  size_t at = 128, n = 0;
  while (n < count && at < file.size()) {
    uint8_t b = (uint8_t)file[at++];
    size_t run = 1;
    if (b >= 0xC0) {
      run = b & 0x3F;
      b = at < file.size() ? (uint8_t)file[at++] : 0;
    }
    for (size_t i = 0; i < run && n < count; ++i) p.pixels[n++] = b;
  }
  at += 1;  // the 0Ch marker
  p.palette.assign(768, 0);
  for (size_t i = 0; i < 768 && at + i < file.size(); ++i)
    p.palette[i] = (uint8_t)file[at + i] >> 2;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Timing: the start key comes at 3 s of emulated time, when loading is long over; tick 0 is
// then. The tick rate follows the music type the program prints.

constexpr double START_KEY_S = 3.0;

double tick_rate_hz(const traced_run& r) {
  return r.out.find("DRO") != std::string::npos ? 1193182.0 / 1193 : 1193182.0 / 2130;
}

// Emulated seconds at which scene time t of a scene starting at start_tick is reached.
double moment(const traced_run& r, int32_t start_tick, int32_t t, int shift) {
  const int32_t tick = ((start_tick >> shift) + t) << shift;
  return START_KEY_S + tick / tick_rate_hz(r) + 0.002;
}

struct recording {
  recording(double at, fs::path where) : from(at), dir(std::move(where)) {}
  double from;
  fs::path dir;
  std::future<tc::run_result> run;
  std::vector<raw_frame> frames;
};

// Starts a run that records the adapter from `from` for a few retraces.
void start_recording(const std::string& program, std::vector<std::string> args, recording& rec) {
  char from[32], until[32];
  std::snprintf(from, sizeof from, "--record-from=%.4f", rec.from);
  std::snprintf(until, sizeof until, "--duration=%.4f", rec.from + 0.05);
  std::vector<std::string> all = {program,
                                  "--headless",
                                  "--clock=virtual",
                                  "--data=" MORVALEN_DATA,
                                  "--keys=3000:enter",
                                  from,
                                  until,
                                  "--record-raw=" + (rec.dir / "raw").string()};
  all.insert(all.end(), args.begin(), args.end());
  fs::remove_all(rec.dir);
  fs::create_directories(rec.dir);
  rec.run =
      std::async(std::launch::async, [all] { return tc::run({.argv = all, .timeout_s = 110}); });
}

void finish_recording(recording& rec) {
  rec.run.get();
  rec.frames = tc::read_raw_frames(rec.dir / "raw");
}

// Removes a test's run directories however the test ends.
struct dir_cleanup {
  fs::path dir;
  ~dir_cleanup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);  // only once empty
  }
};

fs::path work_dir(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("scenes_b_e2e_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<uint8_t> rotated(const std::vector<uint8_t>& palette, int by) {
  // rotate_palette applied `by` times: entry k takes entry 1 + (k - 1 + by) mod 255.
  std::vector<uint8_t> out = palette;
  for (int k = 1; k < 256; ++k)
    for (int c = 0; c < 3; ++c) out[3 * k + c] = palette[3 * (1 + (k - 1 + by) % 255) + c];
  return out;
}

// How many rotate_palette steps the DAC is away from palette, -1 if it is no rotation of it.
// The retrace may fall while the DAC is being loaded: its bytes up to some point then hold the
// next rotation already. Entry 0 must be the palette's own.
int rotation_while_loading(const std::vector<uint8_t>& dac, const std::vector<uint8_t>& palette) {
  if (!std::equal(dac.begin(), dac.begin() + 3, palette.begin())) return -1;
  for (int by = 0; by < 255; ++by) {
    const std::vector<uint8_t> now = rotated(palette, by), next = rotated(palette, by + 1);
    size_t split = 3;
    while (split < 768 && dac[split] == next[split]) ++split;
    if (std::equal(dac.begin() + split, dac.end(), now.begin() + split)) return by;
  }
  return -1;
}

std::vector<uint8_t> plot_palette_shift_0() {
  std::vector<uint8_t> p(768, 0);
  for (int k = 0; k < 64; ++k) {
    p[3 * (1 + k)] = (uint8_t)k;
    p[3 * (65 + k)] = (uint8_t)(63 - k), p[3 * (65 + k) + 1] = (uint8_t)k;
    p[3 * (129 + k) + 1] = 63, p[3 * (129 + k) + 2] = (uint8_t)k;
  }
  for (int k = 0; k < 63; ++k) p[3 * (193 + k) + 1] = p[3 * (193 + k) + 2] = (uint8_t)(63 - k);
  return p;
}

std::vector<uint8_t> rows_of(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::vector<uint8_t> out(count, 0);
  for (size_t i = 0; i < count && from + i < bytes.size(); ++i) out[i] = bytes[from + i];
  return out;
}

std::vector<uint8_t> frame_rows(const raw_frame& f, int first, int rows) {
  return std::vector<uint8_t>(f.vmem.begin() + first * 320, f.vmem.begin() + (first + rows) * 320);
}

// Even columns of a mode 13h frame against a 320 x 200 window of pixels.
bool even_columns_match(const raw_frame& f, const std::vector<uint8_t>& window) {
  for (int i = 0; i < 64000; i += 2)
    if (f.vmem[i] != window[i]) return false;
  return true;
}

// The city as both programs store it: the background's first 40000 bytes of the reading buffer.
void expect_city_frame(const raw_frame& f, bool credits_rows_zero) {
  const picture bg = read_pcx("citybg.pcx", 272, 160);
  ASSERT_EQ(f.mode, 0x13);
  ASSERT_EQ(f.vmem.size(), 64000u);
  EXPECT_EQ(f.dac, bg.palette) << "the palette of citybg.pcx";
  EXPECT_EQ(frame_rows(f, 0, 14), rows_of(bg.pixels, 0, 14 * 320))
      << "rows 0-13: the background alone";
  if (credits_rows_zero) {
    EXPECT_EQ(frame_rows(f, 179, 21), std::vector<uint8_t>(21 * 320, 0)) << "rows 179-199 cleared";
  }
  // Far-layer silhouettes: colour 0 over the background where the picture has none.
  int silhouettes = 0;
  for (int i = 15 * 320; i < 125 * 320; ++i) silhouettes += f.vmem[i] == 0 && bg.pixels[i] != 0;
  EXPECT_GT(silhouettes, 500);
}

// ---------------------------------------------------------------------------------------------

TEST(E2eDemo1, Scenes3To5HandOverAndShowTheirPictures) {
  const fs::path dir = work_dir("demo1");
  const dir_cleanup cleanup{dir};
  const std::vector<std::string> base = {"--headless", "--clock=virtual", "--data=" MORVALEN_DATA,
                                         "--keys=3000:enter", "--trace"};
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--duration=400", "3"});
  const traced_run probe = run_until_scene(MORVALEN_DEMO1, args, 6);
  const int32_t s3 = scene_start(probe, 3), s4 = scene_start(probe, 4), s5 = scene_start(probe, 5),
                s6 = scene_start(probe, 6);
  ASSERT_GE(s3, 0) << probe.err;
  ASSERT_GT(s6, 0) << probe.err;
  // Each hands over on the first drawn frame past its last threshold; the next set-up follows
  // within a few passes.
  const int32_t due4 = ((s3 >> 4) + 1401) << 4, due5 = ((s4 >> 4) + 1401) << 4,
                due6 = ((s5 >> 3) + 2601) << 3;
  EXPECT_GE(s4, due4);
  EXPECT_LE(s4, due4 + 40);
  EXPECT_GE(s5, due5);
  EXPECT_LE(s5, due5 + 40);
  EXPECT_GE(s6, due6);
  EXPECT_LE(s6, due6 + 40);

  // Moments: city 200 (all layers), 480 (credits strip at 30 rows); tower 300 (third picture),
  // 700 (rotating); curve 500.
  recording city1{moment(probe, s3, 200, 4), dir / "city200"},
      city2{moment(probe, s3, 480, 4), dir / "city480"},
      tower1{moment(probe, s4, 300, 4), dir / "tower300"},
      tower2{moment(probe, s4, 700, 4), dir / "tower700"},
      curve1{moment(probe, s5, 500, 3), dir / "curve500"};
  recording* all[] = {&city1, &city2, &tower1, &tower2, &curve1};
  for (recording* r : all) start_recording(MORVALEN_DEMO1, {"3"}, *r);
  for (recording* r : all) {
    finish_recording(*r);
    ASSERT_FALSE(r->frames.empty()) << r->dir;
  }

  {
    SCOPED_TRACE("city at 200");
    expect_city_frame(city1.frames[0], true);
  }
  {
    SCOPED_TRACE("city at 480");
    const raw_frame& f = city2.frames[0];
    expect_city_frame(f, false);
    const picture credits = read_pcx("credits.pcx", 320, 34);
    EXPECT_EQ(frame_rows(f, 170, 30), rows_of(credits.pixels, 0, 30 * 320))
        << "the credits picture's top 30 rows in the bottom 30";
  }
  const picture tower_palette = read_pcx("toti4.pcx", 320, 167);  // the last one read
  {
    SCOPED_TRACE("tower at 300");
    const picture third = read_pcx("toti2.pcx", 320, 166);
    for (const raw_frame& f : tower1.frames) {
      EXPECT_EQ(f.dac, tower_palette.palette);
      EXPECT_TRUE(even_columns_match(f, rows_of(third.pixels, 0, 64000)))
          << "even columns: toti2.pcx, then the zeroed block";
      for (int i = 1; i < 64000; i += 2)
        ASSERT_EQ(f.vmem[i], tower1.frames[0].vmem[i]) << "odd column byte " << i;
    }
    // The odd columns keep the city's last frame: the credits strip is gone, the lifted front
    // layer remains.
    EXPECT_NE(std::count(tower1.frames[0].vmem.begin(), tower1.frames[0].vmem.end(), 0), 64000);
  }
  {
    SCOPED_TRACE("tower at 700");
    const raw_frame& f = tower2.frames[0];
    EXPECT_GT(rotation_while_loading(f.dac, tower_palette.palette), 0)
        << "the DAC holds the tower palette rotated";
    const picture second = read_pcx("toti1.pcx", 320, 167);
    EXPECT_TRUE(even_columns_match(f, rows_of(second.pixels, 0, 64000)));
  }
  {
    SCOPED_TRACE("curve at 500");
    const raw_frame& f = curve1.frames[0];
    const picture far = read_pcx("cityfa.pcx", 213, 142);
    EXPECT_EQ(std::vector<uint8_t>(f.dac.begin(), f.dac.begin() + 3),
              std::vector<uint8_t>(far.palette.begin(), far.palette.begin() + 3))
        << "entry 0 keeps the palette's own colour";
    std::vector<uint8_t> plot = plot_palette_shift_0();
    std::copy(far.palette.begin(), far.palette.begin() + 3, plot.begin());
    EXPECT_GE(rotation_while_loading(f.dac, plot), 0) << "entries 1-255: the plot palette, rotated";
    int points = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        if (f.at(x, y)) {
          ++points;
          // r <= 0.7 before the wobble: within 88 pixels of column 160, row 100
          ASSERT_LE(std::abs(x - 160), 88) << x << ", " << y;
          ASSERT_LE(std::abs(y - 100), 88) << x << ", " << y;
        }
    EXPECT_GT(points, 100);
  }
}

TEST(E2eDemo2, Scenes3To5ShowTheirPicturesAndThe1024X768Mode) {
  const fs::path dir = work_dir("demo2");
  const dir_cleanup cleanup{dir};
  const traced_run probe =
      run_until_scene(MORVALEN_DEMO2,
                      {"--headless", "--clock=virtual", "--data=" MORVALEN_DATA,
                       "--keys=3000:enter", "--trace", "--duration=600"},
                      5);
  const int32_t s3 = scene_start(probe, 3), s4 = scene_start(probe, 4), s5 = scene_start(probe, 5);
  ASSERT_GT(s5, 0) << probe.err;
  EXPECT_GE(s4, ((s3 >> 4) + 1401) << 4);
  EXPECT_LE(s4, (((s3 >> 4) + 1401) << 4) + 40);
  EXPECT_GE(s5, ((s4 >> 4) + 1401) << 4);
  EXPECT_LE(s5, (((s4 >> 4) + 1401) << 4) + 40);

  recording city{moment(probe, s3, 200, 4), dir / "city200"},
      tower{moment(probe, s4, 300, 4), dir / "tower300"},
      curve{moment(probe, s5, 500, 3), dir / "curve500"};
  for (recording* r : {&city, &tower, &curve}) start_recording(MORVALEN_DEMO2, {}, *r);
  for (recording* r : {&city, &tower, &curve}) {
    finish_recording(*r);
    ASSERT_FALSE(r->frames.empty()) << r->dir;
  }

  {
    SCOPED_TRACE("city at 200");
    expect_city_frame(city.frames[0], true);  // demo2 has no credits strip
  }
  {
    SCOPED_TRACE("tower at 300");
    // The five pictures as one strip; the window starts at row 638 - t / 2 (488 at 300).
    std::vector<uint8_t> strip;
    const struct {
      const char* name;
      uint16_t rows;
    } parts[] = {{"toti0.pcx", 167},
                 {"toti1.pcx", 167},
                 {"toti2.pcx", 166},
                 {"toti3.pcx", 167},
                 {"toti4.pcx", 167}};
    picture last;
    for (const auto& p : parts) {
      last = read_pcx(p.name, 320, p.rows);
      strip.insert(strip.end(), last.pixels.begin(), last.pixels.end());
    }
    const raw_frame& f = tower.frames[0];
    EXPECT_EQ(f.dac, last.palette);
    int row = -1;
    for (int r = 486; r <= 490; ++r)
      if (even_columns_match(f, rows_of(strip, (size_t)r * 320, 64000))) row = r;
    EXPECT_NE(row, -1) << "even columns: the strip window from about row 488";
    // The odd columns show the animation, which changes from frame to frame of the scene.
    int odd_nonzero = 0;
    for (int i = 1; i < 64000; i += 2) odd_nonzero += f.vmem[i] != 0;
    EXPECT_GT(odd_nonzero, 1000);
  }
  {
    SCOPED_TRACE("curve at 500");
    const raw_frame& f = curve.frames[0];
    ASSERT_EQ(f.mode, 0x38);
    ASSERT_EQ(f.width, 1024);
    ASSERT_EQ(f.height, 768);
    ASSERT_EQ(f.vmem.size(), 1024u * 768u);
    std::vector<uint8_t> plot = plot_palette_shift_0();
    std::copy(f.dac.begin(), f.dac.begin() + 3, plot.begin());
    EXPECT_GE(rotation_while_loading(f.dac, plot), 0) << "the plot palette, rotated";
    int points = 0;
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x)
        if (f.at(x, y)) {
          ++points;
          // r <= 2 before the wobble: runs from column 500 + x to 503 + x, row 400 + y, |x|, |y| <= 254
          ASSERT_GE(x, 500 - 254) << x << ", " << y;
          ASSERT_LE(x, 503 + 254) << x << ", " << y;
          ASSERT_LE(std::abs(y - 400), 254) << x << ", " << y;
        }
    EXPECT_GT(points, 400);
  }
}

}  // namespace
