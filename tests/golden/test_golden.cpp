// Output regression: both programs run headless on the virtual clock with --record=DIR, a few
// seconds at several moments (every scene of demo1 started by its argument, the hand-over from
// scene 2 to 0, the end of demo1, and moments of demo2's chain). The frames (decoded pixels,
// with frames.csv) and audio.wav must hash to the references below, byte for byte. The whole
// of demo1 is held to the hashes of all its frames, its sound and its chip writes.
//
// The references hold for the generated assets of the default build (music.dat as IMF type
// 1) and for the console font glyphs the host has installed (the text modes' pixels). Regenerate them only when the output is meant to change (a scene, the assets, the
// emulated machine), never for an optimisation: a failing case prints its new row, ready to
// paste, and the assets and glyph checks print their new hashes.
//
// History of the references:
//   - first set: the programs as first completed.
//   - demo2's 80 x 50 switch keeps the retimed 525-line frame (53.28 Hz in place of 70.09 Hz):
//     the scene 0 row changes, and every later demo2 row by its retrace numbers only (fewer
//     retraces pass during scene 0; the pixels and time stamps are the same).
//   - the retimed 9-dot text mode keeps its 28.322 MHz clock (59.94 Hz in place of 53.28 Hz):
//     the same rows change again, the same way.
//   - new object-scene models (sized for the scene's camera) and a score that sends key-ons
//     first, opens at its level and silences the chip at its end: every row's sound, and the
//     frames of both programs' scene 6.
//   - new tower pictures and palette, and demo2's new animation: the tower rows of both programs.
//     The whole-run check of demo1 (frames, sound, chip writes) renewed for all the new assets,
//     with the chip rendered on the program's thread; its own thread in offline runs gives the
//     same bytes.
//   - the object scene's models list their faces from the foot up, ring by ring (the colour
//     rules paint bands that follow the shapes), the tower's pictures keep to one family of
//     blues, and each program has its own score (demo2/music.dat, composed for its order; the
//     scene changes heard, the music quiet under the dark stretches): the assets hash; every
//     row's sound where the music differs (every demo2 row; demo1's terminal, tunnel-to-terminal,
//     objects and end);
//     the frames of the tower and object rows, and of the rows where another score moves the
//     passes' times (each chip write costs emulated time in the timer interrupt: demo1's two
//     terminal rows and demo2's rows after the rings); the whole-run check of demo1 (frames, sound,
//     10204 chip writes in place of 10330).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "font.h"
#include "png_reader.h"
#include "test_files.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits.
struct hash64 {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void add32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    add(b, 4);
  }
};

struct golden_case {
  const char* name;
  bool demo2;
  const char* argument;  // demo1's first argument (the first scene), or ""
  double from_s;         // --record-from
  double duration_s;     // --duration, 0: the program ends by itself
  uint32_t frames;
  uint64_t frames_hash;  // frames.csv, then every frame's size and pixels
  uint64_t wav_hash;     // audio.wav as written
};

std::ostream& operator<<(std::ostream& o, const golden_case& c) { return o << c.name; }

// demo1 starts its first scene about 0.15 s after power-on; demo2's chain (IMF music, 560 Hz
// ticks): 7 at 0.2 s, 2 at 46 s, 0 at 47 s, 1 at 104 s, 3 at 150 s, 4 at 190 s, 5 at 230 s,
// 6 at 273 s.
const golden_case kCases[] = {
    {"demo1_tunnel", false, "2", 14.0, 15.5, 106, 0x0cc304ac4c490773, 0x526f8ddd1408f008},
    {"demo1_terminal", false, "0", 25.0, 26.5, 105, 0xb401c966f0535f60, 0x8db68baa265f2b32},
    {"demo1_logo", false, "1", 12.0, 13.5, 106, 0x1c0df791e24096ef, 0xf19a3f817f1f114c},
    {"demo1_city", false, "3", 20.0, 21.5, 106, 0x10406bd7652bcd4e, 0x9d8d63ce7c9a787d},
    {"demo1_tower", false, "4", 20.0, 21.5, 106, 0xfc08e998e7b43bd8, 0x9d8d63ce7c9a787d},
    {"demo1_curve", false, "5", 20.0, 21.5, 106, 0xda58f6a1da87ee35, 0x9d8d63ce7c9a787d},
    {"demo1_objects", false, "6", 30.0, 31.5, 106, 0xd65c3da95ebf1e5d, 0xf76cbb9478fa179f},
    {"demo1_rings", false, "7", 20.0, 21.5, 106, 0x24c98d8a3589adf6, 0x9d8d63ce7c9a787d},
    {"demo1_tunnel_to_terminal", false, "", 28.0, 29.5, 105, 0xd706eeb2059900ea,
     0x67b5136c1e5d42de},
    {"demo1_end", false, "7", 36.5, 0.0, 49, 0xb0e1146398fb4495, 0x0bfdc57f0c68d1ae},
    {"demo2_rings", true, "", 10.0, 11.5, 106, 0x7b5fd6d222c657a4, 0x2af903f1b5d6d04c},
    {"demo2_tunnel_to_terminal", true, "", 46.0, 47.5, 90, 0x3d8ebdbd772b353a, 0x8051fb4c97b90668},
    {"demo2_title", true, "", 130.0, 131.5, 91, 0xc9caf41e01a43921, 0x52d5b433d2e4ec6a},
    {"demo2_city", true, "", 170.0, 171.5, 91, 0x9d861feb5d7f5572, 0xa37ed67b13448d5c},
    {"demo2_tower", true, "", 210.0, 211.5, 90, 0xd651feed117fabc7, 0x9006bc376ee6da80},
    {"demo2_curve_svga", true, "", 250.0, 251.0, 92, 0x07635dc2925bb329, 0xfeabfcfa42a7cde2},
    {"demo2_objects", true, "", 300.0, 301.5, 91, 0x19e48bbc6196e7e5, 0x00686516b5254035},
};

// The generated assets the references were made with.
constexpr uint64_t kAssetsHash = 0x297a6c2946487047;

// The glyph tables (8 x 8, then 8 x 16, all 256 codes) that the text modes were drawn with,
// as loaded from the host's console fonts.
constexpr uint64_t kGlyphsHash = 0x7dd626dbf3699840;

uint64_t assets_hash(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "done" &&
        e.path().filename().string().rfind('.', 0) != 0)
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  hash64 h;
  for (const fs::path& f : files) {
    const std::string rel = fs::relative(f, dir).string(), body = tc::read_text(f);
    h.add(rel.data(), rel.size() + 1);
    h.add32(uint32_t(body.size()));
    h.add(body.data(), body.size());
  }
  return h.h;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016" PRIx64, v);
  return b;
}

class Golden : public ::testing::TestWithParam<golden_case> {
 protected:
  void SetUp() override {
    if (std::string(MORVALEN_MUSIC) != "imf1")
      GTEST_SKIP() << "the references are for the default music (imf1), this build has "
                   << MORVALEN_MUSIC;
    dir_ = fs::temp_directory_path() /
           ("golden_" + std::string(GetParam().name) + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST(GoldenAssets, AreTheOnesTheReferencesWereMadeWith) {
  if (std::string(MORVALEN_MUSIC) != "imf1") GTEST_SKIP() << "music " << MORVALEN_MUSIC;
  const uint64_t h = assets_hash(MORVALEN_DATA);
  EXPECT_EQ(h, kAssetsHash) << "the generated assets changed (now " << hex(h)
                            << "): the output references below were made with other assets";
}

uint64_t glyphs_hash(const pc::ConsoleFont& font) {
  hash64 h;
  h.add(font.glyph8, sizeof font.glyph8);
  h.add(font.glyph16, sizeof font.glyph16);
  return h.h;
}

std::string font_files(const pc::ConsoleFont& font) {
  std::string files;
  for (const std::string& f : font.used16) files += " " + f;
  for (const std::string& f : font.used8) files += " " + f;
  return files;
}

TEST(GoldenGlyphs, AreTheOnesTheReferencesWereMadeWith) {
  if (std::string(MORVALEN_MUSIC) != "imf1") GTEST_SKIP() << "music " << MORVALEN_MUSIC;
  const pc::ConsoleFont& font = pc::font_console();
  const uint64_t h = glyphs_hash(font);
  EXPECT_EQ(h, kGlyphsHash) << "the console font glyphs changed (now " << hex(h) << ", from"
                            << font_files(font) << " in " << font.dir
                            << "): the text-mode references below were drawn with others";
}

TEST(GoldenGlyphs, TheProgramsTraceTheFontFilesTheyLoad) {
  // What the programs load is what the test above hashed: the same files, named by --trace.
  const pc::ConsoleFont& font = pc::font_console();
  ASSERT_FALSE(font.used16.empty());
  for (const char* program : {MORVALEN_DEMO1, MORVALEN_DEMO2}) {
    const tc::run_result r =
        tc::run({.argv = {program, "--headless", std::string("--data=") + MORVALEN_DATA, "--trace",
                          "--duration=1"},
                 .timeout_s = 60});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(pc::font_trace_text(font), 0), 0u) << program << ":\n" << r.err;
    EXPECT_NE(r.err.find("trace: font 8x16 " + font.dir + "/" + font.used16[0] + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_P(Golden, RecordedOutputIsUnchanged) {
  const golden_case& c = GetParam();
  const fs::path rec = dir_ / "rec";
  char from[32], duration[32];
  std::snprintf(from, sizeof from, "--record-from=%g", c.from_s);
  std::snprintf(duration, sizeof duration, "--duration=%g", c.duration_s);
  std::vector<std::string> args = {c.demo2 ? MORVALEN_DEMO2 : MORVALEN_DEMO1,
                                   "--headless",
                                   std::string("--data=") + MORVALEN_DATA,
                                   "--record=" + rec.string(),
                                   from,
                                   "--keys=0:space"};
  if (c.duration_s > 0) args.push_back(duration);
  if (*c.argument) args.push_back(c.argument);
  const tc::run_result r = tc::run({.argv = args, .timeout_s = 280});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string csv = tc::read_text(rec / "frames.csv");
  hash64 frames;
  frames.add(csv.data(), csv.size());
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  uint32_t n = 0;
  tc::image png;
  while (std::getline(lines, line)) {
    const std::string file = line.substr(0, line.find(','));
    ASSERT_TRUE(tc::read_png((rec / file).string(), &png, tc::png_form::rgb8))
        << file << ": not an 8-bit RGB PNG";
    frames.add32(uint32_t(png.width));
    frames.add32(uint32_t(png.height));
    frames.add(png.rgb.data(), png.rgb.size());
    ++n;
  }
  const std::string wav = tc::read_text(rec / "audio.wav");
  hash64 sound;
  sound.add(wav.data(), wav.size());

  char row[256];
  std::snprintf(row, sizeof row, "{\"%s\", %s, \"%s\", %.1f, %.1f, %u, %s, %s},", c.name,
                c.demo2 ? "true" : "false", c.argument, c.from_s, c.duration_s, n,
                hex(frames.h).c_str(), hex(sound.h).c_str());
  EXPECT_GT(n, 0u) << "no frame recorded";
  EXPECT_GT(wav.size(), 44u) << "no sound recorded";
  EXPECT_EQ(n, c.frames) << row;
  EXPECT_EQ(frames.h, c.frames_hash) << row;
  EXPECT_EQ(sound.h, c.wav_hash) << row;
}

// The whole of demo1, every retrace and all of its sound, through the bench sink's hashes
// (MORVALEN_BENCH_SINK=hash), and every chip write in --opl-log.
TEST(GoldenWhole, Demo1FramesSoundAndChipWritesAreUnchanged) {
  if (std::string(MORVALEN_MUSIC) != "imf1") GTEST_SKIP() << "music " << MORVALEN_MUSIC;
  const tc::TempDir dir("golden_whole");
  const std::string opl = dir / "opl.log";
  const tc::run_result r =
      tc::run({.argv = {MORVALEN_DEMO1, "--headless", std::string("--data=") + MORVALEN_DATA,
                        "--keys=0:space", "--opl-log=" + opl},
               .env = {{"MORVALEN_BENCH_SINK", std::string("hash")}},
               .timeout_s = 280});
  const std::string writes = tc::read_text(opl);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const size_t at = r.err.find("bench-sink: hash frames ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at, r.err.find('\n', at) - at),
            "bench-sink: hash frames 125a8b41c9708d61 sound 2257ac37cda4e66b");
  EXPECT_NE(r.err.find("23041 frames (2281.7 Mpixels), 328.763 s of sound"), std::string::npos)
      << r.err;
  hash64 h;
  h.add(writes.data(), writes.size());
  EXPECT_EQ(std::count(writes.begin(), writes.end(), '\n'), 10204);
  EXPECT_EQ(h.h, 0x42978c467ae2f097u) << "--opl-log now hashes to " << hex(h.h);
}

INSTANTIATE_TEST_SUITE_P(Moments, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<golden_case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
