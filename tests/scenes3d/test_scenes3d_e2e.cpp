// End to end: the real programs, headless on the virtual clock, through scenes 6 and 7.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "png_reader.h"
#include "program_output.h"
#include "scene_test_support.h"
#include "test_files.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// A run and the frames it recorded.
struct recorded_run : tc::run_result {
  std::vector<fs::path> frames;         // recorded PNGs in order
  std::shared_ptr<const fs::path> dir;  // removed with the last copy of the result
};

// Runs a program headless on the virtual clock with the generated assets; options are added.
// One directory per run and test process, so that builds testing side by side never share one.
fs::path run_dir(const std::string& tag) {
  return fs::temp_directory_path() / ("scenes3d_e2e_" + std::to_string(getpid()) + "_" + tag);
}

recorded_run run(const char* program, const std::string& options, const std::string& tag,
                 const std::string& data = MORVALEN_DATA) {
  const fs::path dir = run_dir(tag);
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> argv = {program,    "--headless",     "--clock=virtual",
                                   "--seed=1", "--data=" + data, "--trace"};
  std::istringstream words(options);
  for (std::string w; words >> w;) argv.push_back(w);
  recorded_run r;
  r.dir = std::shared_ptr<const fs::path>(new fs::path(dir), [](const fs::path* p) {
    std::error_code ignored;
    fs::remove_all(*p, ignored);
    delete p;
  });
  static_cast<tc::run_result&>(r) = tc::run({.argv = argv, .timeout_s = 280});
  const fs::path frames = dir / "frames";
  if (fs::exists(frames)) {
    for (const auto& e : fs::directory_iterator(frames)) {
      if (e.path().extension() == ".png") r.frames.push_back(e.path());
    }
    std::sort(r.frames.begin(), r.frames.end());
  }
  return r;
}

std::string record_into(const std::string& tag) {
  return "--record=" + (run_dir(tag) / "frames").string();
}

tc::image read_png(const fs::path& file) {
  tc::image out;
  if (!tc::read_png(file.string(), &out)) out.width = 0;
  return out;
}

// Ticks per second: music.dat in DRO form runs the clock at 1000 Hz, IMF at 560 Hz.
double ticks_per_second(void) { return scene_support::music_tick_rate(MORVALEN_DATA); }

struct frame_look {
  int lit = 0;      // pixels not black
  int reddish = 0;  // red clearly above green and blue
  int bluish = 0;   // blue clearly above red and green
  int greyish = 0;  // bright, the three about equal
  std::set<uint32_t> colours;
};

frame_look look_at(const fs::path& file) {
  const tc::image image = read_png(file);
  frame_look look;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint32_t c = image.rgb_at(x, y);
      const int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
      if (c == 0) continue;
      ++look.lit;
      look.colours.insert(c);
      if (r > 2 * (g + b) + 16) ++look.reddish;
      if (b > 2 * (r + g) + 16) ++look.bluish;
      if (r > 96 && std::abs(r - g) < 24 && std::abs(r - b) < 24) ++look.greyish;
    }
  }
  return look;
}

std::string window(double from, double to) {
  return "--record-from=" + std::to_string(from) + " --duration=" + std::to_string(to);
}

}  // namespace

TEST(Scenes3dEndToEnd, Demo1RunsScenes6And7AndEndsAfterTheFade) {
  // Scene 6 lasts 4200 units of 8 ticks, scene 7 1300 units of 16: record the last 1.5 s.
  const double rate = ticks_per_second();
  const double end = (4201.0 * 8 + 1301.0 * 16) / rate;
  const recorded_run r = run(MORVALEN_DEMO1,
                             "--keys=0:space " + record_into("demo1_end") +
                                 " --record-from=" + std::to_string(end - 1.5) + " 6",
                             "demo1_end");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<tc::scene_start> scenes = tc::traced_scene_starts(r.err);
  ASSERT_EQ(scenes.size(), 2u) << r.err;
  EXPECT_EQ(scenes[0].scene, 6);
  EXPECT_EQ(scenes[1].scene, 7);
  const long scene6_ticks = scenes[1].tick - scenes[0].tick;
  EXPECT_GT(scene6_ticks, 4200 * 8);
  EXPECT_LT(scene6_ticks, 4220 * 8);
  ASSERT_GT(r.frames.size(), 20u);
  // The demo ended by itself, in the dark: the fade has taken every colour to black.
  EXPECT_EQ(look_at(r.frames.back()).lit, 0);
}

TEST(Scenes3dEndToEnd, Demo1FadeStartsAfter800Units) {
  const double rate = ticks_per_second();
  const double fade = 800.0 * 16 / rate;
  const recorded_run before = run(MORVALEN_DEMO1,
                                  "--keys=0:space " + record_into("demo1_fade_before") + " " +
                                      window(fade - 0.3, fade - 0.2) + " 7",
                                  "demo1_fade_before");
  const recorded_run after = run(MORVALEN_DEMO1,
                                 "--keys=0:space " + record_into("demo1_fade_after") + " " +
                                     window(fade + 2.0, fade + 2.1) + " 7",
                                 "demo1_fade_after");
  ASSERT_FALSE(before.frames.empty()) << before.err;
  ASSERT_FALSE(after.frames.empty()) << after.err;
  EXPECT_GT(look_at(before.frames.back()).lit, 10000);
  EXPECT_EQ(look_at(after.frames.back()).lit, 0);
}

struct ring_window {
  const char* program;
  const char* tag;
  double units;  // scene 7 time of the window
  int shift;     // scene time = ticks >> shift
  bool blue;     // demo2's second colour
};

class RingFrames : public ::testing::TestWithParam<ring_window> {};

TEST_P(RingFrames, TexturedRingsShow) {
  const ring_window w = GetParam();
  const double at = w.units * (1 << w.shift) / ticks_per_second();
  const std::string demo1_arg = w.blue ? "" : " 7";
  const recorded_run r =
      run(w.program,
          "--keys=0:space " + record_into(w.tag) + " " + window(at, at + 0.1) + demo1_arg, w.tag);
  ASSERT_FALSE(r.frames.empty()) << r.err;
  const frame_look look = look_at(r.frames.back());
  // Rings in the red ramp and the second colour's ramp (white, or demo2's blue), shaded.
  EXPECT_GT(look.lit, 8000) << w.tag;
  EXPECT_GT(look.reddish, 1000) << w.tag;
  if (w.blue) {
    EXPECT_GT(look.bluish, 1000) << w.tag;
  } else {
    EXPECT_GT(look.greyish, 1000) << w.tag;
  }
  EXPECT_GT(look.colours.size(), 40u) << w.tag;
}

INSTANTIATE_TEST_SUITE_P(
    Editions, RingFrames,
    ::testing::Values(ring_window{MORVALEN_DEMO1, "demo1_rings", 500, 4, false},
                      ring_window{MORVALEN_DEMO1, "demo1_rings_late", 760, 4, false},
                      ring_window{MORVALEN_DEMO2, "demo2_rings", 400, 5, true},
                      ring_window{MORVALEN_DEMO2, "demo2_rings_late", 780, 5, true}),
    [](const auto& info) { return std::string(info.param.tag); });

TEST(Scenes3dEndToEnd, Demo2StartsWithScene7AndHandsOverToScene2) {
  const double handover = 801.0 * 32 / ticks_per_second();
  const recorded_run r =
      run(MORVALEN_DEMO2, "--keys=0:space --duration=" + std::to_string(handover + 0.5),
          "demo2_handover");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<tc::scene_start> scenes = tc::traced_scene_starts(r.err);
  ASSERT_GE(scenes.size(), 2u) << r.err;
  EXPECT_EQ(scenes[0].scene, 7);
  EXPECT_EQ(scenes[1].scene, 2);
  EXPECT_GT(scenes[1].tick - scenes[0].tick, 801 * 32 - 32);
  EXPECT_LT(scenes[1].tick - scenes[0].tick, 803 * 32);
}

struct object_window {
  const char* tag;
  int t;  // scene 6 time of the window
  int min_lit;
  size_t min_colours;
};

class ObjectFrames : public ::testing::TestWithParam<object_window> {};

TEST_P(ObjectFrames, ModelsShowInEachPhase) {
  const object_window w = GetParam();
  const double at = w.t * 8.0 / ticks_per_second();
  const recorded_run r =
      run(MORVALEN_DEMO1,
          "--keys=0:space " + record_into(w.tag) + " " + window(at, at + 0.1) + " 6", w.tag);
  ASSERT_FALSE(r.frames.empty()) << r.err;
  const frame_look look = look_at(r.frames.back());
  EXPECT_GT(look.lit, w.min_lit) << w.tag;
  EXPECT_GE(look.colours.size(), w.min_colours) << w.tag;
}

INSTANTIATE_TEST_SUITE_P(Phases, ObjectFrames,
                         ::testing::Values(object_window{"demo1_stacked", 600, 1500, 20},
                                           object_window{"demo1_dithered", 1300, 1500, 20},
                                           object_window{"demo1_alone", 2500, 1000, 8},
                                           object_window{"demo1_five", 3400, 1000, 8}),
                         [](const auto& info) { return std::string(info.param.tag); });

namespace {

// A copy of the generated assets whose dode.obj (model entry 1, the one demo1's scene 6 shows
// from t = 3300 on) is a grid of 16 x 16 small triangles facing the viewer; the triangles whose
// index is below `collapsed` have all three corners at the origin.
struct big_model_data {
  tc::TempDir temp;
  fs::path dir;
  big_model_data(const std::string& tag, int collapsed) : temp(tag + "_data"), dir(temp / "data") {
    tc::copy_tree(MORVALEN_DATA, dir.string());
    std::string text = "v 0 0 0\n";
    for (int n = 0; n < 256; ++n) {
      const double x = (n % 16) * 0.12 - 0.96, y = (n / 16) * 0.12 - 0.96;
      char line[160];
      std::snprintf(line, sizeof line, "v %.3f %.3f 0\nv %.3f %.3f 0\nv %.3f %.3f 0\n", x, y,
                    x + 0.1, y, x, y + 0.1);
      text += line;
    }
    for (int n = 0; n < 256; ++n) {
      const int v = 2 + 3 * n;
      text += n < collapsed ? std::string("f 1 1 1\n")
                            : "f " + std::to_string(v) + " " + std::to_string(v + 1) + " " +
                                  std::to_string(v + 2) + "\n";
    }
    tc::write_text((dir / "dode.obj").string(), text);
  }
};

int lit_in(const recorded_run& r) {
  int lit = 0;
  for (const fs::path& f : r.frames) lit += look_at(f).lit;
  return lit;
}

}  // namespace

TEST(Scenes3dEndToEnd, Demo1ShowsAModelLargerThanTwoHundredTrianglesWhole) {
  const double rate = ticks_per_second();
  // The whole model: scene 6 runs to its hand-over to scene 7, drawing it from t = 3300.
  {
    const big_model_data data("model256", 0);
    const double end = 4230.0 * 8 / rate;
    const recorded_run r = run(
        MORVALEN_DEMO1,
        "--keys=0:space " + record_into("model256") + " " + window(3320.0 * 8 / rate, end) + " 6",
        "model256", data.dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<tc::scene_start> scenes = tc::traced_scene_starts(r.err);
    ASSERT_EQ(scenes.size(), 2u) << r.err;
    EXPECT_EQ(scenes[1].scene, 7);
    EXPECT_GT(scenes[1].tick - scenes[0].tick, 4200 * 8);
    ASSERT_GT(r.frames.size(), 10u) << r.err;
    EXPECT_GT(look_at(r.frames.front()).lit, 1000);
  }
  // Its last triangle (index 255) alone, against the same model with nothing left to see: the
  // same run, the same strip and palettes, so every extra pixel is that triangle's.
  const auto window_of = [&](int collapsed, const std::string& tag) {
    const big_model_data data(tag, collapsed);
    const double at = 3320.0 * 8 / rate;
    return run(MORVALEN_DEMO1,
               "--keys=0:space " + record_into(tag) + " " + window(at, at + 1) + " 6", tag,
               data.dir.string());
  };
  const recorded_run last = window_of(255, "model256_last");
  const recorded_run none = window_of(256, "model256_none");
  ASSERT_FALSE(last.frames.empty()) << last.err;
  ASSERT_EQ(last.frames.size(), none.frames.size());
  EXPECT_GT(lit_in(last), lit_in(none) + 100);
}
