// End-to-end runs of the real programs, headless on the virtual clock, against a fixture data
// directory: the console output of the start-up, every loading failure, the scene argument,
// the music's timing on the chip, the keys, the shut-down and a fatal signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "demo_data.h"
#include "program_output.h"
#include "test_files.h"
#include "test_paths.h"

namespace {

// Runs the two real programs as child processes and judges them from outside, by exit status,
// console text, trace lines on stderr and a log of the sound chip's register writes. The Demo
// fixture owns the data directories and builds the command line; the parameterised suites derive
// from it and take their rows from tables built by plain functions. Tests that leave the data
// alone share one directory made before each suite, while those that need other music or delete a
// file first get a directory of their own, removed after the test. The chip log is read back into
// a vector, checked for the register resets at its two ends, and cut down to the music between
// them.
enum program { DEMO1, DEMO2 };

const char* program_path(program p) { return p == DEMO1 ? MORVALEN_DEMO1 : MORVALEN_DEMO2; }
// Goes into the generated test names, where GoogleTest accepts letters, digits and underscores.
const char* program_name(program p) { return p == DEMO1 ? "demo1" : "demo2"; }

struct opl_write {
  uint32_t tick;
  uint16_t reg;
  uint8_t value;
};

// Three hexadecimal numbers make one entry. Reading stops at the first text that does not fit, and
// a file that cannot be opened gives an empty log, so callers check the size before they index.
std::vector<opl_write> read_opl_log(const std::string& path) {
  std::vector<opl_write> log;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return log;
  unsigned tick, reg, value;
  while (fscanf(f, "%x %x %x", &tick, &reg, &value) == 3) {
    log.push_back({tick, static_cast<uint16_t>(reg), static_cast<uint8_t>(value)});
  }
  fclose(f);
  return log;
}

// True when the 256 entries from at on write 0 to registers 0 to 255 in rising order; their ticks
// are not looked at. A caller that passes log.size() - 256 must know that the log has at least 256
// entries: on a shorter one the unsigned subtraction wraps, and adding 256 here wraps it back past
// the size test.
bool is_chip_reset(const std::vector<opl_write>& log, size_t at) {
  if (at + 256 > log.size()) return false;
  for (size_t r = 0; r < 256; ++r) {
    if (log[at + r].reg != r || log[at + r].value != 0) return false;
  }
  return true;
}

// The music events between the reset before the start and the reset at shut-down.
std::vector<opl_write> music_writes(const std::vector<opl_write>& log) {
  // The size test must come first, as it keeps log.size() - 256 from wrapping. 512 is two resets
  // of 256 writes, so the two cannot overlap. An empty result can mean a missing reset as well as
  // no music: a log of exactly 512 entries with both resets also gives an empty vector.
  if (log.size() < 512 || !is_chip_reset(log, 0) || !is_chip_reset(log, log.size() - 256))
    return {};
  return std::vector<opl_write>(log.begin() + 256, log.end() - 256);
}

// Fixture for both programs. The suites derived from it inherit the static set-up and tear-down,
// so each suite makes and removes its own shared directory through the same variable.
class Demo : public ::testing::Test {
 protected:
  static std::string shared_data;
  // Directories made by data_with_music and temp_file for the current test; TearDown removes them,
  // also after a failed ASSERT.
  std::vector<std::string> own_dirs;

  static void SetUpTestSuite() {
    shared_data = tc::make_temp_dir("e2e");
    tc::write_demo_data(shared_data, tc::default_music());
  }
  static void TearDownTestSuite() { tc::remove_tree(shared_data); }
  void TearDown() override {
    for (const std::string& d : own_dirs) tc::remove_tree(d);
  }

  // A data directory of its own, with this music.
  std::string data_with_music(const tc::bytes& music) {
    std::string dir = tc::make_temp_dir("e2e-own");
    // Noted before the directory is filled, so that TearDown still removes it if writing the data
    // throws.
    own_dirs.push_back(dir);
    tc::write_demo_data(dir, music);
    return dir;
  }
  // Gives a path in a fresh directory without creating the file; the program under test is to
  // write it. Two calls with the same name do not collide.
  std::string temp_file(const std::string& name) {
    std::string dir = tc::make_temp_dir("e2e-out");
    own_dirs.push_back(dir);
    return dir + "/" + name;
  }

  // Runs a program on the virtual clock. Options are for the host and come before args, which are
  // the program's own arguments and stay last. For example, options {"--duration=1"} with args
  // {"5"} end the command line with --keys=0:space --duration=1 5.
  tc::run_result run(program p, const std::string& data, const std::vector<std::string>& options,
                     const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {program_path(p), "--headless", "--clock=virtual",
                                     "--data=" + data};
    bool keys = false, duration = false;
    for (const std::string& o : options) {
      // rfind with position 0 can match at the start alone, which makes it a prefix test. The
      // flags keep a default from being passed next to the caller's own value.
      keys = keys || o.rfind("--keys=", 0) == 0;
      duration = duration || o.rfind("--duration=", 0) == 0;
    }
    // The program waits at its start prompt for a key, so a run without keys of its own gets a
    // space at once.
    if (!keys) argv.push_back("--keys=0:space");
    if (!duration) argv.push_back("--duration=3");
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return tc::run({.argv = argv, .timeout_s = 60});
  }
};

std::string Demo::shared_data;

// Searches stderr for the report of memory or handles not given back. Its absence proves little by
// itself, so the callers check the exit status too. It does not stop the test.
void expect_no_leftovers(const tc::run_result& r) {
  EXPECT_EQ(r.err.find("still allocated"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------
// Start-up output

const char* const demo1_startup =
    "init\n"
    "xms\n"
    "xms alloc \n"
    "free memory is: 16383K\n"
    "\n"
    "free memory is: 12806K\n"
    "done\n"
    "allocating mem & loading pcx...\n"
    "loading city...\n"
    "loading tower...\n"
    "pcxs loaded\n"
    "allocating screens\n"
    "text done\n"
    "vga done\n"
    "open musa\n"
    "IMF type 1 file\n"
    "core: ";

// The whole of demo2's stdout, compared for equality. The figures follow from the 16384 KB at the
// start: less 6400 is 9984, less 500 is 9484, less 500 again is 8984, while the available handles
// fall from 31 to 29. A change to a block's size or to the order of allocation changes this text.
const char* const demo2_startup =
    "XMS Version: 300\n"
    "Free memory: max=16384 KB, total=16384 KB.\n"
    "\n"
    "allocating xms...\n"
    "Anim Block info: lock counter=0, available handle=31, size=6400 KB.\n"
    "Free memory: max=9984 KB, total=9984 KB.\n"
    "\n"
    "City Block info: lock counter=0, available handle=30, size=500 KB.\n"
    "Free memory: max=9484 KB, total=9484 KB.\n"
    "\n"
    "Tower Block info: lock counter=0, available handle=29, size=500 KB.\n"
    "Free memory: max=8984 KB, total=8984 KB.\n"
    "\n"
    "allocating mem & loading pcx...\n"
    "loading anim...\n"
    ".....loading city...\n"
    "loading city...\n"
    "pcxs loaded\n"
    "allocating screens\n"
    "text done\n"
    "vga done\n"
    "open musa\n"
    "IMF type 1 file\n"
    "press any key to start demo\n";

TEST_F(Demo, Demo1StartupConsoleOutput) {
  tc::run_result r = run(DEMO1, shared_data, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want = demo1_startup;
  // Stops a short output here, since the substr that takes the rest throws when its start lies
  // past the end.
  ASSERT_GE(r.out.size(), want.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  std::smatch m;
  std::string rest = r.out.substr(want.size());
  // The number after "core: " is left open, but regex_match has to take the whole rest, so
  // anything printed after the start prompt fails the test.
  EXPECT_TRUE(std::regex_match(rest, m, std::regex("([0-9]+)\npress any key to start demo\n")))
      << rest;
  expect_no_leftovers(r);
}

TEST_F(Demo, Demo2StartupConsoleOutput) {
  tc::run_result r = run(DEMO2, shared_data, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, demo2_startup);
  expect_no_leftovers(r);
}

struct music_type_case {
  const char* name;
  // Content of music.dat for the run.
  tc::bytes file;
  const char* line;
};

// Very short files, one for each form, with just enough in them to be opened and named. The file
// is made by the builder of its form, so the printed line shows what was read from the content, as
// the file name is the same in each case.
std::vector<music_type_case> music_types() {
  return {
      {"imf0", tc::imf_file(0, {{0x00, 0x00, 0}, {0x20, 0x01, 10}}), "IMF type 0 file\n"},
      {"imf1", tc::imf_file(1, {{0x20, 0x01, 10}}), "IMF type 1 file\n"},
      {"dro1", tc::dro1_file({0x20, 0x01, 0x00, 0x09}), "DRO 1.0 file\n"},
      {"dro2", tc::dro2_file(0x70, 0x71, {0x20}, {0x00, 0x01, 0x70, 0x09}), "DRO 2.0 file\n"},
  };
}

class MusicType : public Demo,
                  public ::testing::WithParamInterface<std::tuple<program, music_type_case>> {};

TEST_P(MusicType, PrintsTheTypeLineAfterOpening) {
  auto [p, c] = GetParam();
  tc::run_result r = run(p, data_with_music(c.file), {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The two texts are searched for as one string, so the type line has to follow "open musa"
  // directly.
  EXPECT_NE(r.out.find(std::string("open musa\n") + c.line), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Formats, MusicType,
                         ::testing::Combine(::testing::Values(DEMO1, DEMO2),
                                            ::testing::ValuesIn(music_types())),
                         [](const auto& info) {
                           // Combine pairs two programs with four files; joining both names, as in
                           // demo2_dro1, keeps the eight test names distinct.
                           return std::string(program_name(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------------------------
// demo1's scene argument

struct argument_case {
  const char* name;
  std::vector<std::string> args;
  // Scene number expected in the first trace line.
  int first_scene;
};

class SceneArgument : public Demo, public ::testing::WithParamInterface<argument_case> {};

TEST_P(SceneArgument, SelectsTheFirstScene) {
  const argument_case& c = GetParam();
  tc::run_result r = run(DEMO1, shared_data, {"--trace"}, c.args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<tc::scene_start> scenes = tc::traced_scene_starts(r.err);
  // Guards the scenes[0] below; a run that traced nothing ends here with its stderr shown.
  ASSERT_FALSE(scenes.empty()) << r.err;
  EXPECT_EQ(scenes[0].scene, c.first_scene);
  EXPECT_LE(scenes[0].tick, 2) << "the first set-up runs as the clock starts";
}

// The rows pin down how the argument is read: "35" gives 3, so the first character counts alone,
// while "8", a letter and no argument at all give scene 2.
INSTANTIATE_TEST_SUITE_P(Arguments, SceneArgument,
                         ::testing::Values(argument_case{"five", {"5"}, 5},
                                           argument_case{"thirty_five", {"35"}, 3},
                                           argument_case{"eight", {"8"}, 2},
                                           argument_case{"letter", {"x"}, 2},
                                           argument_case{"none", {}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Loading failures

struct failure_case {
  // Also the test's name, so it must be unique and made of letters, digits and underscores.
  std::string name;
  program p;
  std::vector<std::string> options;
  std::string remove;       // a data file to delete
  tc::bytes music;          // replaces music.dat when not empty
  std::string output_tail;  // stdout ends with this (a regex when it starts with ^)
  // Not always nonzero: the rows for a missing screen buffer expect 0, so there the message alone
  // tells the failure.
  int status;
};

// A file with the DRO signature and the given four version bytes, filled with zeros to 40 bytes.
// That is longer than either DRO 1.0 header form, 21 or 24 bytes.
tc::bytes dro_version(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  tc::bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', a, b, c, d};
  f.resize(40, 0);
  return f;
}

std::vector<failure_case> failures() {
  // A usual DRO 2.0 file but for its last argument, compression 1, so that the flags are what gets
  // it refused.
  const tc::bytes flags = tc::dro2_file(0x70, 0x71, {0x20}, {0x00, 0x01}, 0, 1);
  std::vector<failure_case> cases;
  cases.push_back({"demo1_no_xms",
                   DEMO1,
                   {"--no-xms"},
                   "",
                   {},
                   "xms\nXMS_Install fails. error type: BL_Info=0",
                   1});
  // The error code is left open, so this row is a regex: the caret marks it as one, and the dots
  // of the message have to be escaped.
  cases.push_back({"demo1_old_xms",
                   DEMO1,
                   {"--xms-version=0x0100"},
                   "",
                   {},
                   "^xms\nXMS_Install fails\\. error type: BL_Info=[0-9a-f]+$",
                   1});
  cases.push_back({"demo1_no_probe_block",
                   DEMO1,
                   {"--xms-kb=0"},
                   "",
                   {},
                   "xms\nXMS_Install fails. error type: BL_Info=a0",
                   1});
  cases.push_back({"demo1_no_handles",
                   DEMO1,
                   {"--xms-handles=1"},
                   "",
                   {},
                   "xms\nno handles available. error type: BL_Info=0",
                   1});
  cases.push_back({"demo2_no_xms", DEMO2, {"--no-xms"}, "", {}, "Unable to find XMS driver.\n", 1});
  // 1000 KB is less than the first block of 6400 KB, so the very first allocation fails and no
  // block information is printed.
  cases.push_back({"demo2_xms_too_small",
                   DEMO2,
                   {"--xms-kb=1000"},
                   "",
                   {},
                   "allocating xms...\nxms alloc failed!\n",
                   1});
  // 7300 KB holds the first two blocks, 7300 - 6400 - 500 = 400, and leaves too little for the
  // third of 500 KB. The tail therefore shows 400 KB free before the failure.
  cases.push_back({"demo2_xms_full_at_tower",
                   DEMO2,
                   {"--xms-kb=7300"},
                   "",
                   {},
                   "Free memory: max=400 KB, total=400 KB.\n\nxms alloc failed!\n",
                   1});
  // These failures are the same in both programs; the program's name in front keeps the test names
  // unique.
  for (program p : {DEMO1, DEMO2}) {
    std::string n = program_name(p);
    cases.push_back(
        {n + "_model_missing", p, {}, "dode.obj", {}, "failed to load & conv 3d model\n", 255});
    // Nothing is printed for a file that cannot be opened, so the output has to end with the line
    // that announces the opening.
    cases.push_back({n + "_music_missing", p, {}, "music.dat", {}, "open musa\n", 1});
    // One byte is the shortest music this table can give, because an empty vector stands for the
    // default music.
    cases.push_back({n + "_music_one_byte", p, {}, "", {0x00}, "open musa\n", 1});
    cases.push_back({n + "_dro_version",
                     p,
                     {},
                     "",
                     dro_version(1, 0, 0, 0),
                     "open musa\nunsupported DRO version!\n",
                     1});
    cases.push_back(
        {n + "_dro2_flags", p, {}, "", flags, "open musa\nunsupported DRO 2.0 flags!\n", 1});
    cases.push_back({n + "_picture_missing",
                     p,
                     {},
                     "cityfg.pcx",
                     {},
                     "load_pcx: cannot read picture cityfg.pcx\n",
                     1});
  }
  // Far heap small enough that a screen buffer cannot be had; the untested allocations before
  // it fail too and receive nothing. Measured windows: demo1 text 9-13 KB, VGA 14-68 KB;
  // demo2 text 14-16 KB, VGA 17-50 KB (fixture data, the real renderer failing to start).
  cases.push_back({"demo1_text_buffer",
                   DEMO1,
                   {"--conv-kb=11"},
                   "",
                   {},
                   "allocating screens\nfailed to alloc text buffer\n",
                   0});
  // 40 KB lies above demo1's window for the text buffer and inside the one for the VGA buffer, so
  // "text done" comes before the message.
  cases.push_back({"demo1_vga_buffer",
                   DEMO1,
                   {"--conv-kb=40"},
                   "",
                   {},
                   "allocating screens\ntext done\nfailed to alloc vga buffer\n",
                   0});
  cases.push_back({"demo2_text_buffer",
                   DEMO2,
                   {"--conv-kb=15"},
                   "",
                   {},
                   "allocating screens\nfailed to alloc text buffer\n",
                   0});
  cases.push_back({"demo2_vga_buffer",
                   DEMO2,
                   {"--conv-kb=30"},
                   "",
                   {},
                   "allocating screens\ntext done\nfailed to alloc vga buffer\n",
                   0});
  return cases;
}

class LoadingFailure : public Demo, public ::testing::WithParamInterface<failure_case> {};

TEST_P(LoadingFailure, EndsWithItsMessageAndStatusReleasingEverything) {
  const failure_case& c = GetParam();
  // A directory of its own for each row, since the next step may delete a file that other tests
  // need.
  std::string data = data_with_music(c.music.empty() ? tc::default_music() : c.music);
  if (!c.remove.empty()) std::filesystem::remove(data + "/" + c.remove);
  tc::run_result r = run(c.p, data, c.options);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // A leading caret selects the regex form and is cut off before matching.
  if (c.output_tail[0] == '^') {
    // regex_match compares the whole string, so the output is first cut to start at its last "xms"
    // line: "init\nxms\nXMS_Install fails..." becomes "xms\nXMS_Install fails...". Without such a
    // line the whole output is matched and shown on failure.
    std::string tail =
        r.out.substr(r.out.rfind("xms\n") == std::string::npos ? 0 : r.out.rfind("xms\n"));
    EXPECT_TRUE(std::regex_match(tail, std::regex(c.output_tail.substr(1)))) << r.out;
  } else {
    // Keeps the subtraction below from wrapping when the output is shorter than the expected tail.
    ASSERT_GE(r.out.size(), c.output_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.output_tail.size()), c.output_tail) << r.out;
  }
  // Each of these failures has to come before the start prompt.
  EXPECT_EQ(r.out.find("press any key"), std::string::npos);
  expect_no_leftovers(r);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadingFailure, ::testing::ValuesIn(failures()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Each program's own files: the folder named after it in the data directory comes first

struct own_files_case {
  std::string name;
  std::string folder;  // the program folder's name as written on disk, "" for none
  // DRO2 differs from the shared IMF file in its type line, which tells the two copies apart;
  // DIRECTORY puts a directory under the file's name.
  enum { NONE, DRO2, DIRECTORY } own_music;  // the folder's "music.dat" (the shared one: IMF 1)
  bool shared_music;                         // the data directory itself keeps its "music.dat"
  // "open musa\n" stands for a failure: the output must end there with status 1. Other texts are
  // searched for in a run that reaches the start prompt and exits with 0.
  const char* demo1_says;  // the last line demo1 prints before the start prompt, or its failure
  const char* demo2_says;
};

class OwnFiles : public Demo, public ::testing::WithParamInterface<own_files_case> {};

// Both programs run on the same directory, so each row also shows that a folder serves the program
// it is named after and leaves the other one alone.
TEST_P(OwnFiles, EachProgramReadsItsOwnFolderFirstAndTheSharedFilesElse) {
  const own_files_case& c = GetParam();
  const std::string data = data_with_music(tc::default_music());
  if (!c.folder.empty()) {
    std::filesystem::create_directories(data + "/" + c.folder);
    const std::string own = data + "/" + c.folder + "/music.dat";
    if (c.own_music == own_files_case::DRO2)  // one write and a delay: the type line tells it
      tc::write_file(own, tc::dro2_file(0x70, 0x71, {0x20}, {0x00, 0x01, 0x70, 0x10}));
    if (c.own_music == own_files_case::DIRECTORY) std::filesystem::create_directories(own);
  }
  // Takes away the shared copy alone; the one in the program's folder stays.
  if (!c.shared_music) std::filesystem::remove(data + "/music.dat");
  for (program p : {DEMO1, DEMO2}) {
    SCOPED_TRACE(program_name(p));
    const tc::run_result r = run(p, data, {"--duration=1"});
    const std::string says = p == DEMO1 ? c.demo1_says : c.demo2_says;
    if (says == "open musa\n") {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      ASSERT_GE(r.out.size(), says.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - says.size()), says) << r.out;
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("press any key to start demo\n"), std::string::npos) << r.out;
    }
    expect_no_leftovers(r);
  }
}

using own = own_files_case;
// The rows cover the order of the search: the own folder wins, its name matches in any letter
// case, and a folder without the file falls back to the shared one. The fallback depends on the
// name being absent, not on the entry being usable, as the directory row shows.
INSTANTIATE_TEST_SUITE_P(
    Table, OwnFiles,
    ::testing::Values(
        own{"no_folder", "", own::NONE, true, "IMF type 1 file\n", "IMF type 1 file\n"},
        own{"demo2s_music", "demo2", own::DRO2, true, "IMF type 1 file\n", "DRO 2.0 file\n"},
        own{"demo1s_music", "demo1", own::DRO2, true, "DRO 2.0 file\n", "IMF type 1 file\n"},
        own{"any_case", "DeMo2", own::DRO2, true, "IMF type 1 file\n", "DRO 2.0 file\n"},
        own{"empty_folder", "demo2", own::NONE, true, "IMF type 1 file\n", "IMF type 1 file\n"},
        // Only the program's own copy: the other program has none and says so.
        own{"only_demo2s", "demo2", own::DRO2, false, "open musa\n", "DRO 2.0 file\n"},
        // What the own folder holds under the name shadows the shared file, even when it is no
        // music file at all.
        own{"demo2s_is_a_directory", "demo2", own::DIRECTORY, true, "IMF type 1 file\n",
            "open musa\n"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Music timing on the chip

struct timing_case {
  const char* name;
  tc::bytes music;
  // An offset may be negative: -1 marks a lead-in event that plays one tick before t.
  std::vector<std::pair<int, std::pair<uint16_t, uint8_t>>>
      writes;  // (tick - t, (reg, value)); the first
               // plays on tick 1
};

std::vector<timing_case> timings() {
  tc::bytes dro1;
  // Ten writes with no delay between them, to registers 0x20 to 0x29. Starting at 0x20 keeps clear
  // of the low byte values that DRO 1.0 uses as delay and bank codes.
  for (int i = 0; i < 10; ++i) {
    dro1.push_back(static_cast<uint8_t>(0x20 + i));
    dro1.push_back(static_cast<uint8_t>(i + 1));
  }
  for (uint8_t b : {0x00, 0x03,        // 4 ms
                    0x30, 0x41,        // due at t+4, played at t+11
                    0x03, 0x31, 0x42,  // bank 1: read, consumes a tick, reaches no register
                    0x02, 0x32, 0x43}) {
    dro1.push_back(b);
  }
  std::vector<std::pair<int, std::pair<uint16_t, uint8_t>>> dro1_writes;
  // All ten are due at once but expected one to a tick, from t to t+9, so the player is behind its
  // schedule when the delay comes.
  for (int i = 0; i < 10; ++i)
    dro1_writes.push_back({i, {static_cast<uint16_t>(0x20 + i), static_cast<uint8_t>(i + 1)}});
  // Delay and bank codes take a tick each as well. After the ten writes the delay is read at t+10
  // and 0x30 plays at t+11; bank 1, its write to 0x31 and the return to bank 0 use t+12 to t+14,
  // which leaves t+15 for 0x32.
  dro1_writes.push_back({11, {0x30, 0x41}});
  dro1_writes.push_back({15, {0x32, 0x43}});
  // In the DRO 2.0 row the codemap turns code 0 into register 0x20 and code 1 into 0x40. Code 0x81
  // has the high bit set for the second bank, so its write is missing from the expected list but
  // uses tick t+1. The short delay 0x70 uses t+3, which puts the last write on t+4.
  return {
      // The schedule starts at tick 0 and the first tick is 1: the lead-in (due 0, played on
      // 1) puts the next event on its due tick t = 2, from which 0, 0, 0, 5 give t..t+3, t+5.
      {"imf_delays_0_0_0_5",
       tc::imf_file(1, {{0x08, 0x00, 2},
                        {0x20, 0x11, 0},
                        {0x21, 0x12, 0},
                        {0x22, 0x13, 0},
                        {0x23, 0x14, 5},
                        {0x24, 0x15, 0}}),
       {{-1, {0x08, 0x00}},
        {0, {0x20, 0x11}},
        {1, {0x21, 0x12}},
        {2, {0x22, 0x13}},
        {3, {0x23, 0x14}},
        {5, {0x24, 0x15}}}},
      {"dro1_run_delay_and_second_bank", tc::dro1_file(dro1), dro1_writes},
      {"dro2_second_bank_code",
       tc::dro2_file(0x70, 0x71, {0x20, 0x40},
                     {0x00, 0x51, 0x81, 0x52, 0x01, 0x53, 0x70, 0x01, 0x00, 0x54}),
       {{0, {0x20, 0x51}}, {2, {0x40, 0x53}}, {4, {0x20, 0x54}}}},
  };
}

class MusicTiming : public Demo, public ::testing::WithParamInterface<timing_case> {};

TEST_P(MusicTiming, EventsReachTheChipOnTheirTicksThenNothingUntilTheReset) {
  const timing_case& c = GetParam();
  std::string log_path = temp_file("opl.log");
  // Costly main-loop passes keep the run long enough whatever the scenes do.
  tc::run_result r =
      run(DEMO1, data_with_music(c.music), {"--opl-log=" + log_path, "--cpu-kbhit-ns=5000000"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<opl_write> log = read_opl_log(log_path);
  std::vector<opl_write> music = music_writes(log);
  // Checks that nothing more was written before the final reset, and makes the indexing below
  // valid. A log that is missing or lacks a reset gives no music and stops here too.
  ASSERT_EQ(music.size(), c.writes.size()) << "log of " << log.size() << " writes";
  EXPECT_EQ(music[0].tick, 1u) << "the first event plays on the first tick";
  // Tick to which the offsets refer. For the IMF row it is 1 - (-1) = 2; for a row that starts at
  // offset 0 it is 1. The arithmetic is unsigned and wraps to the right value.
  const uint32_t t = music[0].tick - c.writes[0].first;
  for (size_t i = 0; i < music.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i));
    // The cast brings back the sign: for the lead-in, 1 - 2 wraps to the largest 32-bit value and
    // becomes -1 as an int.
    EXPECT_EQ(static_cast<int>(music[i].tick - t), c.writes[i].first);
    EXPECT_EQ(music[i].reg, c.writes[i].second.first);
    EXPECT_EQ(music[i].value, c.writes[i].second.second);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MusicTiming, ::testing::ValuesIn(timings()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Keys and shut-down

class ShutDown : public Demo, public ::testing::WithParamInterface<program> {};

TEST_P(ShutDown, ReleasesEverythingAndSilencesTheChip) {
  std::string log_path = temp_file("opl.log");
  tc::run_result r = run(GetParam(), shared_data, {"--opl-log=" + log_path});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_no_leftovers(r);
  std::vector<opl_write> log = read_opl_log(log_path);
  // Room for two separate resets; with 256 entries a single one would pass both checks below, and
  // with fewer the subtraction would wrap.
  ASSERT_GE(log.size(), 512u);
  EXPECT_TRUE(is_chip_reset(log, 0));
  EXPECT_TRUE(is_chip_reset(log, log.size() - 256));
}

INSTANTIATE_TEST_SUITE_P(Programs, ShutDown, ::testing::Values(DEMO1, DEMO2),
                         [](const auto& info) { return std::string(program_name(info.param)); });

TEST_F(Demo, EscapeEndsTheLoopBeforeTheSceneRuns) {
  // Both keys wait in the buffer: the start key, then Escape in the first pass.
  tc::run_result r = run(DEMO1, shared_data, {"--trace", "--keys=0:space,1:esc"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first scene's start is traced even though Escape is read in the first pass; a second start
  // would mean that the loop had gone on.
  EXPECT_EQ(tc::traced_scene_starts(r.err).size(), 1u) << r.err;
  expect_no_leftovers(r);
}

TEST_F(Demo, Demo2EndsAfterAFailedRendererSetUp) {
  // Enough far heap for the loading (measured 320-390 KB), not for the renderer.
  tc::run_result r = run(DEMO2, shared_data, {"--trace", "--conv-kb=350"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("press any key to start demo\n"), std::string::npos) << r.out;
  // This message goes to stderr, unlike the loading failures, which are matched on stdout, and the
  // exit status stays 0.
  EXPECT_NE(r.err.find("mgl init failed\n"), std::string::npos) << r.err;
  const std::vector<tc::scene_start> scenes = tc::traced_scene_starts(r.err);
  // One start, of scene 7, shows that the program ended there instead of going on to another
  // scene.
  ASSERT_EQ(scenes.size(), 1u) << r.err;
  EXPECT_EQ(scenes[0].scene, 7) << r.err;
  expect_no_leftovers(r);
}

TEST_F(Demo, Demo1SpaceReportsFreeMemory) {
  // F1 reads as 0 and then its scan code, both ignored, one per pass.
  tc::run_result r = run(DEMO1, shared_data, {"--keys=0:space,1:f1,2:x,3:space,4:esc"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The pattern ties "mem left" to the line after the prompt, so neither F1 nor x may print
  // anything first. The number is left open.
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("press any key to start demo\nmem left [0-9]+\n")))
      << r.out;
}

TEST_F(Demo, Demo2IgnoresSpace) {
  // The first space starts the demo; the second is the one that must print nothing.
  tc::run_result r = run(DEMO2, shared_data, {"--keys=0:space,1:space,2:esc"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("mem left"), std::string::npos) << r.out;
}

// Builds its own command line, because run() fixes the virtual clock and takes no output callback.
// The real clock lets the signal arrive in the middle of a run, and the 20 seconds of --duration
// are long enough for that.
TEST_F(Demo, Demo1SigintRestoresAndExitsOne) {
  std::string log_path = temp_file("opl.log");
  std::vector<std::string> argv = {
      MORVALEN_DEMO1,   "--headless",    "--clock=real",          "--data=" + shared_data,
      "--keys=0:space", "--duration=20", "--opl-log=" + log_path, "--cpu-kbhit-ns=200000000"};
  // Set once the signal has gone out, so that later output does not send a second one.
  bool sent = false;
  tc::run_result r = tc::run(
      {.argv = argv, .timeout_s = 60, .on_output = [&](const std::string& out, const std::string&) {
         // Returning 0 sends nothing. The prompt is looked for in all of stdout so far, as it may
         // arrive in pieces.
         if (sent || out.find("press any key to start demo\n") == std::string::npos) return 0;
         sent = true;
         std::this_thread::sleep_for(
             std::chrono::milliseconds(500));  // the demo is running by then
         return SIGINT;
       }});
  // Without this, a run that ended before the prompt would be judged as if it had been
  // interrupted.
  ASSERT_TRUE(sent) << r.out << r.err;
  // Exit status 1 together with the message shows that the program handled the signal and ended by
  // itself.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("interrupted\n"), std::string::npos) << r.err;
  expect_no_leftovers(r);
  std::vector<opl_write> log = read_opl_log(log_path);
  ASSERT_GE(log.size(), 512u);
  // Not empty means that both resets are there with writes between them, so the chip was silenced
  // after the music had begun.
  EXPECT_FALSE(music_writes(log).empty()) << "the music was playing when the signal came";
  EXPECT_TRUE(is_chip_reset(log, log.size() - 256));
}

}  // namespace
