// Host options: taken out of the command line, each bad one refused with status 2 before
// anything starts.
#include "platform_test.h"

namespace {

using namespace platform_test;

// Copies of the argument strings, so a test can still read them after run_program has returned.
std::vector<std::string> g_args;
// Set by record_args and not cleared there, so a test that asserts on it must set it to false
// first.
bool g_main_ran = false;

// Serves as the program's main. It returns 7, which differs from the 0 of --help and the 2 of a
// refused option, so the status alone shows whether main was reached.
int record_args(int argc, char** argv) {
  g_main_ran = true;
  g_args.assign(argv, argv + argc);
  return 7;
}

TEST(Options, HostOptionsAreTakenOutOfTheCommandLine) {
  g_args.clear();
  // --headless takes no value, so the "5" after it belongs to the program. "-x" with its single
  // dash is passed on too, and the order of what remains is kept.
  EXPECT_EQ(run_program("demo1", record_args, {"--headless", "5", "-x", "--trace", "two"}), 7);
  ASSERT_EQ(g_args.size(), 4u);
  EXPECT_EQ(g_args[0], "demo1");
  EXPECT_EQ(g_args[1], "5");
  EXPECT_EQ(g_args[2], "-x");
  EXPECT_EQ(g_args[3], "two");
  // A bare "--" ends the host options: it is dropped itself, and what follows reaches the program
  // even if it looks like an option.
  EXPECT_EQ(run_program("demo1", record_args, {"--seed=4", "--", "--not-ours"}), 7);
  ASSERT_EQ(g_args.size(), 2u);
  EXPECT_EQ(g_args[1], "--not-ours");
}

// Both pointers are borrowed. Where a case is built from a std::string, that string must outlive
// the table.
struct BadOption {
  const char* arg;
  const char* message;  // part of the one-line error
};

// Each case runs with a valid --record beside the bad option, so a directory left on disk would
// show that work began before the refusal.
TEST(Options, EachBadValueExitsTwoNamingTheOption) {
  auto dir = temp_dir("untouched");
  std::string record = "--record=" + (dir / "rec").string();
  // A plain file used as a parent directory makes creating the log fail whatever rights the user
  // running the tests has.
  write_text(dir / "plain", "not a directory");
  std::string log_under_file = "--opl-log=" + (dir / "plain" / "log").string();
  std::string missing_data = "--data=" + (dir / "missing").string();
  // Several values lie just outside a limit: 16667:00 is 16667 * 60 = 1000020 s against a limit of
  // 1000000, 3:75 has more than 59 seconds, and 65536 KB is one over. The tiny duration is a tenth
  // of a picosecond, less than one unit of ps_t, so it counts as not positive.
  const BadOption cases[] = {
      {"--bogus", "unknown option --bogus"},
      {"--clock=fast", "--clock: expected real or virtual"},
      {"--clock", "--clock needs a value"},
      {"--headless=yes", "--headless takes no value"},
      {"--keys=5:nosuchkey", "--keys: expected MS:KEY"},
      {"--keys=", "--keys: expected MS:KEY"},
      {"--record=", "--record: expected a directory"},
      {"--record-from=-1", "--record-from: expected seconds"},
      {"--frame-hashes=", "--frame-hashes: expected a file name"},
      {"--duration=0", "--duration: expected a positive number of seconds"},
      {"--duration=abc", "--duration: expected a positive number of seconds"},
      {"--duration=0.0000000000001", "--duration: expected a positive number of seconds"},
      {"--start-at=-5", "--start-at: expected seconds from 0 to 1000000, or M:SS, got \"-5\""},
      {"--start-at=ten", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=1000000.5", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=16667:00", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=3:75", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=3:5", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=:30", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=1:30:00", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {"--start-at=nan", "--start-at: expected seconds from 0 to 1000000, or M:SS"},
      {missing_data.c_str(), "missing\" is not a directory"},
      {"--seed=-3", "--seed: expected a whole number"},
      {"--seed=99999999999", "--seed: expected a whole number"},
      {"--opl=adlib", "--opl: expected nuked, woody or mame"},
      {log_under_file.c_str(), "--opl-log: cannot create"},
      {"--xms-kb=65536", "--xms-kb: expected kilobytes from 0 to 65535"},
      {"--xms-version=0x12345", "--xms-version: expected a version"},
      {"--xms-version=zz", "--xms-version: expected a version"},
      {"--xms-handles=256", "--xms-handles: expected a number of handles"},
      {"--conv-kb=700", "--conv-kb: expected kilobytes from 0 to 622"},
      {"--cpu-kbhit-ns=0", "--cpu-kbhit-ns: expected nanoseconds from 1"},
      {"--cpu-port-ns=1.5", "--cpu-port-ns: expected nanoseconds"},
      {"--cpu-vmem-ns=x", "--cpu-vmem-ns: expected nanoseconds"},
      {"--cpu-xms-ns=-1", "--cpu-xms-ns: expected nanoseconds"},
  };
  for (const BadOption& c : cases) {
    SCOPED_TRACE(c.arg);
    // Cleared for each case, or one program that ran would make the later cases fail as well.
    g_main_ran = false;
    ::testing::internal::CaptureStderr();
    // The good --record stands before the bad option, so having accepted it must not yet have any
    // effect on the disk.
    int status = run_program("demo1", record_args, {record, c.arg});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(g_main_ran);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // rfind with position 0 can match only at the start, so this tests that the line begins with
    // the program's name.
    EXPECT_EQ(err.rfind("demo1: ", 0), 0u) << err;
    // Exactly one newline: the error is a single finished line with no usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "rec"));
  }
}

// The last argument of run_program is false for a program that does not end by itself. Recording
// such a program would go on without limit, so it needs a duration or, as in the last case, a key
// script with esc in it.
TEST(Options, CaptureOfAProgramThatNeverEndsNeedsAnEnd) {
  auto dir = temp_dir("rec");
  std::string record = "--record=" + dir.string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo2", record_args, {record}, false), 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("demo2 does not end by itself"), std::string::npos) << err;
  // The status 7 comes from record_args, so these two command lines got past the check and into
  // main.
  EXPECT_EQ(run_program("demo2", record_args, {record, "--duration=0.1"}, false), 7);
  EXPECT_EQ(run_program("demo2", record_args, {record, "--keys=0:space,10:esc"}, false), 7);
}

// The path exists but is a plain file. The run must refuse it with status 2 and not replace the
// file or write beside it.
TEST(Options, RecordIntoAFileIsRefused) {
  auto dir = temp_dir("rec");
  write_text(dir / "file", "x");
  std::string record = "--record=" + (dir / "file").string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo1", record_args, {record}), 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("exists and is not a directory"), std::string::npos) << err;
}

// Help is a success: it goes to standard output, gives status 0 and does not enter main.
TEST(Options, HelpListsEveryOptionWithItsDefault) {
  g_main_ran = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_program("demo1", record_args, {"--help"}), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_main_ran);
  // The placeholder after each "=" is part of the text searched for, so rewording one in the help
  // means changing it here as well.
  for (const char* o : {"--headless",
                        "--fullscreen",
                        "--clock=real|virtual",
                        "--keys=SCRIPT",
                        "--record=DIR",
                        "--record-raw=DIR",
                        "--frame-hashes=FILE",
                        "--record-from=SECONDS",
                        "--duration=SECONDS",
                        "--start-at=SECONDS|M:SS",
                        "--data=DIR",
                        "--seed=N",
                        "--opl=nuked|woody|mame",
                        "--opl-log=FILE",
                        "--trace",
                        "--xms-kb=N",
                        "--xms-version=0xNNNN",
                        "--xms-handles=N",
                        "--no-xms",
                        "--conv-kb=N",
                        "--cpu-kbhit-ns=NS",
                        "--cpu-port-ns=NS",
                        "--cpu-vmem-ns=NS",
                        "--cpu-xms-ns=NS"})
    EXPECT_NE(out.find(o), std::string::npos) << o;
  // These texts repeat the defaults as the help prints them. Changing a default needs the same
  // change here.
  for (const char* d :
       {"(default: 5000)", "(default: 500)", "(default: 30)", "(default: 25)", "(default: 16384)",
        "(default: 0x0300)", "(default: 32)", "(default: 620)", "(default: nuked)"})
    EXPECT_NE(out.find(d), std::string::npos) << d;
  // The newline and two spaces pin the example to the start of an indented line, and the space at
  // its end keeps a longer time such as 3:500 from matching.
  EXPECT_NE(out.find("\n  demo1 --start-at=3:50 "), std::string::npos) << out;
}

TEST(Options, StartAtTakesSecondsOrMinutesAndSeconds) {
  struct Case {
    const char* arg;
    ps_t at;
  };
  // 16666:40 is 16666 * 60 + 40 = 1000000 s, the highest value accepted. Fractions are written in
  // milliseconds, such as 142500 for 142.5 s, to keep the expected values whole numbers.
  const Case cases[] = {{"--start-at=0", 0},
                        {"--start-at=230", 230 * PS_PER_SECOND},
                        {"--start-at=142.5", 142500 * PS_PER_MS},
                        {"--start-at=3:50", 230 * PS_PER_SECOND},
                        {"--start-at=0:05.25", 5250 * PS_PER_MS},
                        {"--start-at=10:00", 600 * PS_PER_SECOND},
                        {"--start-at=16666:40", 1000000 * PS_PER_SECOND}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    pc::Options o;
    std::string message;
    ASSERT_EQ(pc::parse_host_options({c.arg}, &o, &message), pc::OptionsResult::ok) << message;
    // The flag tells --start-at=0 from no option at all, since the time is 0 in the first case
    // too.
    EXPECT_TRUE(o.start_at_given);
    EXPECT_EQ(o.start_at, c.at);
  }
}

// A moment the run never reaches is refused before anything starts, in words both editions use.
TEST(Options, StartAtPastTheEndOfTheRunIsRefused) {
  // The two programs differ in name and in the third field, whether they end by themselves. The
  // last field is the length in seconds: with 329, a start at 328.5 is accepted and one at 330 is
  // not.
  const pc_program demo1{"demo1", record_args, true, nullptr, 329};
  const pc_program demo2{"demo2", record_args, false, nullptr, 329};
  struct Case {
    const pc_program* program;
    std::vector<std::string> args;
    bool ends_with_music;
    const char* fault;  // nullptr: none
  };
  // The length binds demo1, which ends by itself, but binds demo2 only when the run ends with the
  // music. A duration sets an end of its own, and the start must lie before it: 20 of 20 s is
  // refused, 19.5 is accepted.
  const Case cases[] = {
      {&demo1,
       {"--start-at=5:30"},
       false,
       "--start-at: 330 s is past the end of demo1, which ends"},
      {&demo1, {"--start-at=328.5"}, false, nullptr},
      {&demo2, {"--start-at=600"}, false, nullptr},
      {&demo2, {"--start-at=600"}, true, "--start-at: 600 s is past the end of this run"},
      {&demo2, {"--start-at=20", "--duration=20"}, false, "--start-at: 20 s is not before the end"},
      {&demo2, {"--start-at=19.5", "--duration=20"}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    pc::Options o;
    std::string message;
    // Parsing accepts all of these, even the ones refused below, because the parser is not given
    // the program. The check against the end is a separate step that needs both.
    ASSERT_EQ(pc::parse_host_options(c.args, &o, &message), pc::OptionsResult::ok) << message;
    const std::string fault = pc::start_at_fault(o, *c.program, "--start-at", c.ends_with_music);
    // A fault is compared by its beginning only, as the text goes on after it. An empty string
    // means there is no fault.
    if (c.fault)
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    else
      EXPECT_EQ(fault, "");
  }
  // The same rule through a whole run: the fault becomes status 2 and a line with the program's
  // name, and main is not entered.
  g_main_ran = false;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo2", record_args, {"--start-at=30", "--duration=10"}, false), 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(g_main_ran);
  EXPECT_NE(err.find("demo2: --start-at: 30 s is not before the end the duration sets (10 s)"),
            std::string::npos)
      << err;
}

TEST(Options, ValuesReachTheMachine) {
  pc::Options o;
  std::string message;
  // --clock is given twice with different values to show which one wins. The zeros for handles,
  // conventional memory and port time are valid settings, unlike a zero duration.
  ASSERT_EQ(pc::parse_host_options(
                {"--xms-kb=77", "--xms-version=0250", "--xms-handles=0", "--conv-kb=0", "--seed=12",
                 "--opl=mame", "--clock=real", "--duration=1.5", "--record-from=2",
                 "--cpu-port-ns=0", "--clock=virtual", "--frame-hashes=h.txt"},
                &o, &message),
            pc::OptionsResult::ok)
      << message;
  EXPECT_EQ(o.xms_kb, 77u);
  // The version is read as hexadecimal even without the 0x: 0250 gives 0x0250, not octal or
  // decimal 250.
  EXPECT_EQ(o.xms_version, 0x0250);
  EXPECT_EQ(o.xms_handles, 0u);
  EXPECT_EQ(o.conv_kb, 0u);
  EXPECT_TRUE(o.seed_given);
  EXPECT_EQ(o.seed, 12u);
  EXPECT_EQ(o.opl, pc::OplCore::mame);
  EXPECT_EQ(o.clock, pc::ClockMode::virtual_);  // the last one given counts
  // 1.5 s is stored in picoseconds, the unit of emulated time, and written here as 1500 ms to stay
  // a whole number.
  EXPECT_EQ(o.duration, 1500 * PS_PER_MS);
  EXPECT_EQ(o.record_from, 2 * PS_PER_SECOND);
  EXPECT_EQ(o.cpu_port_ns, 0);
  EXPECT_EQ(o.frame_hashes, "h.txt");
}

}  // namespace
