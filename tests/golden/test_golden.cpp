// Output regression: both programs run headless on the virtual clock with --record=DIR, a few
// seconds at several moments (every scene of demo1 started by its argument, the hand-over from
// scene 2 to 0, the end of demo1, and moments of demo2's chain). The frames (decoded pixels,
// with frames.csv) and audio.wav must hash to the references below, byte for byte. The whole
// of demo1 is held to the hashes of all its frames, its sound and its chip writes.
//
// The references hold for the generated assets of the default build (music.dat as IMF type
// 1). Regenerate them only when the output is meant to change (a scene, the assets, the
// emulated machine), never for an optimisation: a failing case prints its new row, ready to
// paste, and the assets check prints the new assets hash.
//
// History of the references:
//   - first set: the programs as first completed.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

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

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Decoded 8-bit RGB rows of a PNG; false when it is not one.
bool read_png(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  const bool ok =
      png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB;
  if (ok) {
    rgb->resize(size_t(*w) * *h * 3);
    for (uint32_t y = 0; y < *h; ++y) png_read_row(png, rgb->data() + size_t(y) * *w * 3, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  return ok;
}

// The run's exit status (-1 when it could not start or did not end normally). env: more
// environment variables ("NAME=VALUE") for the program.
int run(const std::vector<std::string>& args, const std::string& log,
        const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
    {"demo1_tunnel", false, "2", 14.0, 15.5, 106, 0x0cc304ac4c490773, 0xfbaa61f3c395121a},
    {"demo1_terminal", false, "0", 25.0, 26.5, 105, 0x53a78e6890f9384c, 0x3d0060a9771fc361},
    {"demo1_logo", false, "1", 12.0, 13.5, 106, 0x1c0df791e24096ef, 0xfa117459e0ae744c},
    {"demo1_city", false, "3", 20.0, 21.5, 106, 0x10406bd7652bcd4e, 0x6a3c73b8427bc835},
    {"demo1_tower", false, "4", 20.0, 21.5, 106, 0x536019706431fe75, 0x6a3c73b8427bc835},
    {"demo1_curve", false, "5", 20.0, 21.5, 106, 0xda58f6a1da87ee35, 0x6a3c73b8427bc835},
    {"demo1_objects", false, "6", 30.0, 31.5, 106, 0x578e5136cf2dd413, 0xd99c3d17ea03ce50},
    {"demo1_rings", false, "7", 20.0, 21.5, 106, 0x24c98d8a3589adf6, 0x6a3c73b8427bc835},
    {"demo1_tunnel_to_terminal", false, "", 28.0, 29.5, 105, 0x5d05f58104571786,
     0x885a67e67f3f9531},
    {"demo1_end", false, "7", 36.5, 0.0, 49, 0xb0e1146398fb4495, 0xc176530dd762b6d5},
    {"demo2_rings", true, "", 10.0, 11.5, 106, 0x7b5fd6d222c657a4, 0x79cab5d6001ea8d8},
    {"demo2_tunnel_to_terminal", true, "", 46.0, 47.5, 91, 0xb0dcc5c963d5d37a, 0xf24eac45c38944bb},
    {"demo2_title", true, "", 130.0, 131.5, 91, 0xba2915936762ebb4, 0x701b51fbe62d6f29},
    {"demo2_city", true, "", 170.0, 171.5, 91, 0x9c9620f378ba8102, 0xca1264182013ef1e},
    {"demo2_tower", true, "", 210.0, 211.5, 90, 0xff0d57a6105235ad, 0x483d7ba82b460a9d},
    {"demo2_curve_svga", true, "", 250.0, 251.0, 92, 0x47a1c9b814226ff2, 0x91279fcb63656713},
    {"demo2_objects", true, "", 300.0, 301.5, 91, 0x249aed2e1742eb2c, 0x988b7d51bce4ec3d},
};

// The generated assets the references were made with.
constexpr uint64_t kAssetsHash = 0xeab4ca93ffb5109b;

uint64_t assets_hash(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "done" &&
        e.path().filename().string().rfind('.', 0) != 0)
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  hash64 h;
  for (const fs::path& f : files) {
    const std::string rel = fs::relative(f, dir).string(), body = slurp(f);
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
    if (std::string(GOLDEN_MUSIC) != "imf1")
      GTEST_SKIP() << "the references are for the default music (imf1), this build has "
                   << GOLDEN_MUSIC;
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
  if (std::string(GOLDEN_MUSIC) != "imf1") GTEST_SKIP() << "music " << GOLDEN_MUSIC;
  const uint64_t h = assets_hash(GOLDEN_DATA);
  EXPECT_EQ(h, kAssetsHash) << "the generated assets changed (now " << hex(h)
                            << "): the output references below were made with other assets";
}

TEST_P(Golden, RecordedOutputIsUnchanged) {
  const golden_case& c = GetParam();
  const fs::path rec = dir_ / "rec";
  char from[32], duration[32];
  std::snprintf(from, sizeof from, "--record-from=%g", c.from_s);
  std::snprintf(duration, sizeof duration, "--duration=%g", c.duration_s);
  std::vector<std::string> args = {c.demo2 ? GOLDEN_DEMO2 : GOLDEN_DEMO1,
                                   "--headless",
                                   std::string("--data=") + GOLDEN_DATA,
                                   "--record=" + rec.string(),
                                   from,
                                   "--keys=0:space"};
  if (c.duration_s > 0) args.push_back(duration);
  if (*c.argument) args.push_back(c.argument);
  const std::string log = (dir_ / "log.txt").string();
  ASSERT_EQ(run(args, log), 0) << slurp(log);

  const std::string csv = slurp(rec / "frames.csv");
  hash64 frames;
  frames.add(csv.data(), csv.size());
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  uint32_t n = 0;
  std::vector<uint8_t> rgb;
  while (std::getline(lines, line)) {
    const std::string file = line.substr(0, line.find(','));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(read_png((rec / file).string(), &w, &h, &rgb)) << file;
    frames.add32(w);
    frames.add32(h);
    frames.add(rgb.data(), rgb.size());
    ++n;
  }
  const std::string wav = slurp(rec / "audio.wav");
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
  if (std::string(GOLDEN_MUSIC) != "imf1") GTEST_SKIP() << "music " << GOLDEN_MUSIC;
  const fs::path dir = fs::temp_directory_path() / ("golden_whole_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string log = (dir / "log.txt").string(), opl = (dir / "opl.log").string();
  const int status = run({GOLDEN_DEMO1, "--headless", std::string("--data=") + GOLDEN_DATA,
                          "--keys=0:space", "--opl-log=" + opl},
                         log, {"MORVALEN_BENCH_SINK=hash"});
  const std::string out = slurp(log), writes = slurp(opl);
  fs::remove_all(dir);
  ASSERT_EQ(status, 0) << out;
  const size_t at = out.find("bench-sink: hash frames ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at, out.find('\n', at) - at),
            "bench-sink: hash frames 4de6f53416e9756c sound 0cc4064144abced3");
  EXPECT_NE(out.find("23041 frames (2281.7 Mpixels), 328.763 s of sound"), std::string::npos)
      << out;
  hash64 h;
  h.add(writes.data(), writes.size());
  EXPECT_EQ(std::count(writes.begin(), writes.end(), '\n'), 10313);
  EXPECT_EQ(h.h, 0x81a5b897abe96a67u) << "--opl-log now hashes to " << hex(h.h);
}

INSTANTIATE_TEST_SUITE_P(Moments, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<golden_case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
