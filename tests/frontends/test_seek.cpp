// --start-at=SECONDS: the run goes to its moment unpaced and silent, then on as usual. From the
// moment on, a seeked run's frames, sound and chip writes are those of the same run without the
// seek (same seed, same keys): the frame hashes, the recorded PNGs and WAV, the --opl-log lines.
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "frontends_test.h"

namespace {

using namespace ft;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The --opl-log tick column of a line ("0000a1b2 0b0 31").
uint64_t log_tick(const std::string& line) { return std::stoull(line.substr(0, 8), nullptr, 16); }

// The last "trace: scene N at tick T" line's N, -1 without one.
int last_traced_scene(const std::string& err) {
  int scene = -1;
  for (const std::string& l : lines_of(err))
    if (l.rfind("trace: scene ", 0) == 0) scene = std::stoi(l.substr(13));
  return scene;
}

struct Moment {
  const char* name;
  double at;  // seconds
  int scene;  // the scene running there
};

// The IMF music's tick: the PIT's 1193182 Hz over the divisor the tick clock loads for 560 Hz.
constexpr double TICK_HZ = 1193182.0 / 2131;
constexpr double LENGTH = 1.5;  // seconds recorded after the moment

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name << " at " << m.at << " s"; }

class Seek : public ::testing::TestWithParam<Moment> {};

TEST_P(Seek, FromTheMomentOnTheRunIsTheUnseekedOne) {
  const Moment& m = GetParam();
  TempDir dir(std::string("seek_") + m.name);
  char at[32], end[32];
  std::snprintf(at, sizeof at, "%g", m.at);
  std::snprintf(end, sizeof end, "%g", m.at + LENGTH);
  auto run = [&](const std::string& tag, bool seeked) {
    std::vector<std::string> argv = {demo2_path(),
                                     "--data=" + data_dir(),
                                     "--seed=11",
                                     "--trace",
                                     std::string("--duration=") + end,
                                     "--record=" + (dir / (tag + "_rec")),
                                     "--frame-hashes=" + (dir / (tag + ".txt")),
                                     "--opl-log=" + (dir / (tag + ".log"))};
    argv.push_back(seeked ? std::string("--start-at=") + at : std::string("--record-from=") + at);
    return tc::run({.argv = argv, .timeout_s = 300});
  };
  const tc::run_result plain = run("plain", false);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const tc::run_result seeked = run("seeked", true);
  ASSERT_EQ(seeked.status, 0) << seeked.err;
  EXPECT_EQ(last_traced_scene(seeked.err), m.scene) << seeked.err;
  EXPECT_NE(seeked.err.find(std::string("demo2: at ") + at), std::string::npos) << seeked.err;

  // The recordings from the moment: the same frames (retrace numbers and times), the same
  // pictures and the same sound, sample for sample.
  const std::string csv = read_text(dir / "plain_rec/frames.csv");
  ASSERT_EQ(read_text(dir / "seeked_rec/frames.csv"), csv);
  const std::vector<std::string> rows = lines_of(csv);
  ASSERT_GT(rows.size(), 60u);  // the header and some 1.5 s of frames
  for (size_t i = 1; i < rows.size(); i++) {
    const std::string file = rows[i].substr(0, rows[i].find(','));
    ASSERT_EQ(read_bytes(dir / ("seeked_rec/" + file)), read_bytes(dir / ("plain_rec/" + file)))
        << file;
  }
  Wav plain_wav, seeked_wav;
  ASSERT_TRUE(read_wav(dir / "plain_rec/audio.wav", &plain_wav));
  ASSERT_TRUE(read_wav(dir / "seeked_rec/audio.wav", &seeked_wav));
  // The recording goes on through the program's shut-down after the duration's end.
  EXPECT_GE(double(plain_wav.samples.size()) / 2, LENGTH * 48000);
  EXPECT_LT(double(plain_wav.samples.size()) / 2, (LENGTH + 0.1) * 48000);
  EXPECT_TRUE(plain_wav.samples == seeked_wav.samples);

  // The frame hashes: the unseeked file's lines from the moment's first retrace on.
  const std::string first_retrace = rows[1].substr(rows[1].find(',') + 1);
  const std::vector<std::string> all = lines_of(read_text(dir / "plain.txt"));
  const std::vector<std::string> from = lines_of(read_text(dir / "seeked.txt"));
  ASSERT_FALSE(from.empty());
  EXPECT_EQ(from.front().substr(0, from.front().find(' ')),
            first_retrace.substr(0, first_retrace.find(',')));
  ASSERT_LT(from.size(), all.size());
  EXPECT_TRUE(std::equal(from.begin(), from.end(), all.end() - long(from.size())));

  // The chip writes: the unseeked log's from the moment's tick on.
  const std::vector<std::string> writes = lines_of(read_text(dir / "plain.log"));
  const std::vector<std::string> later = lines_of(read_text(dir / "seeked.log"));
  ASSERT_FALSE(later.empty());  // at least the chip's reset at the end
  ASSERT_LT(later.size(), writes.size());
  EXPECT_TRUE(std::equal(later.begin(), later.end(), writes.end() - long(later.size())));
  // The tick clock starts a few ticks after power-on, when the music is opened.
  const double moment_tick = m.at * TICK_HZ;
  EXPECT_GE(double(log_tick(later.front())), moment_tick - 0.05 * TICK_HZ);
  EXPECT_LE(double(log_tick(writes[writes.size() - later.size() - 1])), moment_tick);
}

std::string moment_name(const ::testing::TestParamInfo<Moment>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Demo2, Seek,
                         ::testing::Values(Moment{"TextScene", 60, 0},
                                           Moment{"SvgaScene", 240.5, 5}),
                         moment_name);
// Ten minutes of the run, twice, with the chip rendered all along: the slow tests' time limit.
INSTANTIATE_TEST_SUITE_P(SlowDemo2, Seek, ::testing::Values(Moment{"RepeatedLoop", 600, 6}),
                         moment_name);

// Scripted keys before the moment act on the way: a key that turns the rings' smooth shading
// off shows after the moment as it does without the seek.
TEST(SeekKeys, KeysBeforeTheMomentAreApplied) {
  TempDir dir("seek_keys");
  auto hashes = [&](const std::string& tag, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {demo2_path(), "--data=" + data_dir(), "--seed=2",
                                     "--duration=21", "--frame-hashes=" + (dir / (tag + ".txt"))};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const tc::run_result r = tc::run({.argv = argv});
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(read_text(dir / (tag + ".txt")));
  };
  const std::vector<std::string> flat = hashes("flat", {"--keys=0:space,3000:s"});
  const std::vector<std::string> seeked =
      hashes("seeked", {"--keys=0:space,3000:s", "--start-at=20"});
  const std::vector<std::string> smooth = hashes("smooth", {"--start-at=20"});
  ASSERT_GT(seeked.size(), 30u);
  ASSERT_EQ(smooth.size(), seeked.size());
  ASSERT_LT(seeked.size(), flat.size());
  EXPECT_TRUE(std::equal(seeked.begin(), seeked.end(), flat.end() - long(seeked.size())));
  EXPECT_NE(seeked, smooth) << "the key should change the rings";
}

// A moment that the run never reaches (the program ends before it) is said, with status 2.
TEST(SeekKeys, ARunThatEndsBeforeTheMomentSaysSo) {
  const tc::run_result r = tc::run({.argv = {demo2_path(), "--data=" + data_dir(), "--headless",
                                             "--start-at=30", "--keys=0:space,10000:esc"}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("demo2: --start-at: the run ended at 10.0 s, before 30.0 s"),
            std::string::npos)
      << r.err;
}

}  // namespace

namespace {

// The page's timeline (the build's scenes.json, measured from the programs): a seek to a little
// after each span's start of demo2 lands in that span's scene, in the programs' own order.
TEST(SeekSpans, EachSpanOfTheTimelineIsItsScene) {
  const std::string json = read_text(MORVALEN_SCENES_FILE);
  const size_t demo2 = json.find("\"demo2\"");
  ASSERT_NE(demo2, std::string::npos) << json;
  struct Span {
    int scene;
    double from, to;
  };
  std::vector<Span> spans;
  std::istringstream in(json.substr(demo2));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("{\"scene\": ");
    if (at == std::string::npos) continue;
    const int scene = std::stoi(line.substr(at + 10));
    const double from = std::stod(line.substr(line.find("\"from\": ") + 8));
    const double to = std::stod(line.substr(line.find("\"to\": ") + 6));
    spans.push_back({scene, from, to});
  }
  const std::vector<int> order = {7, 2, 0, 1, 3, 4, 5, 6, 0, 1, 3, 4, 5, 6};
  ASSERT_EQ(spans.size(), order.size()) << json;
  for (size_t i = 0; i < spans.size(); i++) {
    EXPECT_EQ(spans[i].scene, order[i]);
    EXPECT_LT(spans[i].from, spans[i].to);
    if (i > 0) {
      EXPECT_EQ(spans[i].from, spans[i - 1].to);
    }
  }
  TempDir dir("seek_spans");
  // The first scene, the text scene, the SVGA scene and the loop's first scene.
  for (size_t i : {0, 2, 6, 8}) {
    SCOPED_TRACE(i);
    char at[32], end[32];
    std::snprintf(at, sizeof at, "%.3f", spans[i].from + 0.2);
    std::snprintf(end, sizeof end, "%.3f", spans[i].from + 0.3);
    const tc::run_result r = tc::run(
        {.argv = {demo2_path(), "--data=" + data_dir(), "--trace", std::string("--start-at=") + at,
                  std::string("--duration=") + end, "--frame-hashes=" + (dir / "h.txt")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_traced_scene(r.err), spans[i].scene) << r.err;
  }
}

}  // namespace
