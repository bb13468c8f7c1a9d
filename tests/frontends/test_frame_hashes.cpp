// --frame-hashes=FILE: one line per retrace, "<retrace> <16 hex digits>", the hash being the
// 64-bit FNV-1a of the frame --record writes as a PNG in the same run; on the virtual clock
// without a window; a path that cannot be written is refused before anything starts.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "frame_hash.h"
#include "frontends_test.h"

namespace {

using namespace ft;

// Checks the hash file against the frames recorded in the same run. The parser turns the file's
// text into pairs of retrace number and hash, stopping at a malformed line, and a test looks up
// each recorded PNG's hash by its retrace. Both hash functions used here are first tied to the
// same reference values, which the later comparison depends on. Other tests read the clock mode
// from inside a run and try paths that must be refused, looking at exit status, message and
// leftover files.
struct HashLine {
  uint64_t retrace;
  uint64_t hash;
};

// Every line must be exactly "<decimal> <16 lower-case hex>\n".
std::vector<HashLine> parse_hash_file(const std::string& text, std::string* bad) {
  // A malformed line ends the parse with the good lines so far. *bad is not cleared on success, so
  // the caller must pass in an empty string.
  std::vector<HashLine> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    // A space and 16 digits make 17: "0 af63dc4c8601ec8c" has sp 1 and size 18. Without a space ok
    // is false here, and both loops below stop at once.
    bool ok = sp != std::string::npos && sp > 0 && line.size() == sp + 17;
    for (size_t i = 0; ok && i < sp; i++) ok = line[i] >= '0' && line[i] <= '9';
    for (size_t i = sp + 1; ok && i < line.size(); i++)
      ok = (line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'f');
    if (!ok) {
      *bad = line;
      return out;
    }
    // Sixteen hex digits always fit 64 bits; a decimal number too large for them would make stoull
    // throw.
    out.push_back({std::stoull(line.substr(0, sp)), std::stoull(line.substr(sp + 1), nullptr, 16)});
  }
  // getline returns a last line the same way with or without its newline, so only the text itself
  // shows that it is missing.
  if (!text.empty() && text.back() != '\n') *bad = "(no newline at the end)";
  return out;
}

TEST(FrameHashes, TheHashIsTheStandard64BitFnv1a) {
  struct Vector {
    const char* text;
    uint64_t hash;
  };
  // The FNV reference values.
  const Vector vectors[] = {
      {"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.text);
    const auto* p = reinterpret_cast<const uint8_t*>(v.text);
    EXPECT_EQ(pc::fnv1a64(p, std::strlen(v.text)), v.hash);
    EXPECT_EQ(fnv1a(p, std::strlen(v.text)), v.hash);
  }
  pc::RgbFrame f;
  f.index = 41;
  // The pixel bytes spell the "foobar" vector again, so the line must carry that reference hash.
  f.rgb = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(pc::frame_hash_line(f), "41 85944171f73967e8\n");
  f.index = 1234567;
  f.rgb = {'a'};
  EXPECT_EQ(pc::frame_hash_line(f), "1234567 af63dc4c8601ec8c\n");
}

TEST(FrameHashes, OneLinePerRetraceHashingTheRecordedFrames) {
  TempDir dir("hashes");
  const std::vector<std::string> common = {demo1_path(), "--data=" + data_dir(), "--seed=3",
                                           "--keys=0:space,600:s", "--duration=1.2"};
  // Both runs get the same seed, keys and duration, so the recording is the one thing that differs
  // between them.
  std::vector<std::string> both = common;
  both.push_back("--record=" + (dir / "rec"));
  both.push_back("--frame-hashes=" + (dir / "with_record.txt"));
  tc::run_result a = tc::run({.argv = both});
  ASSERT_EQ(a.status, 0) << a.err;
  std::vector<std::string> alone = common;
  alone.push_back("--frame-hashes=" + (dir / "alone.txt"));
  tc::run_result b = tc::run({.argv = alone});
  ASSERT_EQ(b.status, 0) << b.err;

  std::string bad;
  const std::string text = read_text(dir / "with_record.txt");
  std::vector<HashLine> lines = parse_hash_file(text, &bad);
  ASSERT_EQ(bad, "");
  // 1.2 s of a 70 Hz mode and its 60 Hz start-up screens: some 80 retraces, numbered from 0.
  ASSERT_GT(lines.size(), 70u);
  // At 70 Hz alone 1.2 s would give 84 retraces, at 60 Hz alone 72; a mix of both lies between the
  // limits.
  ASSERT_LT(lines.size(), 90u);
  // This rules out gaps and repeats, and lets lines[retrace] below find a line by its number.
  for (size_t i = 0; i < lines.size(); i++) ASSERT_EQ(lines[i].retrace, i);
  // The capture alone (virtual clock, nothing else scanned out) gives the same file.
  EXPECT_EQ(read_text(dir / "alone.txt"), text);

  // frames.csv says which retrace each PNG is; every recorded frame hashes to its line.
  std::istringstream csv(read_text(dir / "rec/frames.csv"));
  std::string row;
  std::getline(csv, row);
  ASSERT_EQ(row, "file,retrace,time_us");
  size_t checked = 0, distinct = 0;
  uint64_t previous = 0;
  while (std::getline(csv, row)) {
    const std::string file = row.substr(0, row.find(','));
    // stoull stops at the next comma: for "a.png,7,100" the substring is "7,100" and the result 7.
    const uint64_t retrace = std::stoull(row.substr(file.size() + 1));
    ASSERT_LT(retrace, lines.size()) << row;
    tc::image img;
    ASSERT_TRUE(read_png(dir / ("rec/" + file), &img)) << file;
    EXPECT_EQ(fnv1a(img.rgb.data(), img.rgb.size()), lines[retrace].hash) << row;
    // Counts changes from one frame to the next, not different pictures: hashes A, B, A count as
    // 3. The first frame counts whatever its hash.
    if (checked == 0 || lines[retrace].hash != previous) distinct++;
    previous = lines[retrace].hash;
    checked++;
  }
  // Catches a recording with too few rows, which the loop alone would pass.
  EXPECT_EQ(checked, lines.size());
  EXPECT_GT(distinct, 3u) << "the run should show changing pictures";
}

TEST(FrameHashes, RunsOnTheVirtualClockWithoutAWindow) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  TempDir dir("hashes_clock");
  // Both variables start with values the checks below reject, so a body that did not run would
  // fail the test.
  bool interactive = true;
  pc::ClockMode clock = pc::ClockMode::unset;
  ASSERT_EQ(run_in_process("demo1",
                           [&] {
                             interactive = pc::machine().kb.interactive_fe;
                             clock = pc::machine().clock;
                             return 0;
                           },
                           {"--frame-hashes=" + (dir / "h.txt")}),
            0);
  EXPECT_FALSE(interactive);
  EXPECT_EQ(clock, pc::ClockMode::virtual_);
}

TEST(FrameHashes, APathThatCannotBeWrittenIsRefusedBeforeAnythingStarts) {
  TempDir dir("hashes_refuse");
  std::filesystem::create_directories(dir / "a_folder");
  {
    std::FILE* f = std::fopen((dir / "plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  struct Case {
    std::string program, path;
    std::vector<std::string> extra;  // without --record when given
    std::string message;
  };
  const std::vector<Case> cases = {
      {demo1_path(),
       dir / "missing/h.txt",
       {},
       "demo1: --frame-hashes: cannot create \"" + (dir / "missing/h.txt") +
           "\": its folder does not exist\n"},
      {demo1_path(), dir / "plain/h.txt", {}, "its folder does not exist\n"},
      {demo1_path(), dir / "a_folder", {}, "it is a directory\n"},
      // Not writable for anyone, root included.
      {demo1_path(), "/proc/frame_hashes.txt", {}, "--frame-hashes: cannot create"},
      {demo2_path(),
       dir / "h.txt",
       {"--keys=0:space"},
       "demo2: --frame-hashes: demo2 does not end by itself: give --duration=SECONDS or an esc in "
       "--keys\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> argv = {c.program, "--data=" + data_dir(), "--frame-hashes=" + c.path};
    // A usable --record goes along so that a refusal coming too late would leave its folder
    // behind.
    if (c.extra.empty()) argv.push_back("--record=" + (dir / "rec"));
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    tc::run_result r = tc::run({.argv = argv});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One newline means the message is the whole output, which the search above cannot show.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << "the program must not have started";
    EXPECT_FALSE(std::filesystem::exists(dir / "rec"));
    // The demo2 case names this path, which could be written, so the file's absence shows that the
    // refusal came first.
    EXPECT_FALSE(std::filesystem::exists(dir / "h.txt"));
  }
}

}  // namespace
