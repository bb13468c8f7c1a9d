// Host options: taken out of the command line, each bad one refused with status 2 before
// anything starts.
#include "platform_test.h"

namespace {

using namespace platform_test;

// What the program's main was handed, copied by record_args so that a test can look at it after
// run_program has returned. The strings are copies, so they do not depend on how long argv lives.
std::vector<std::string> g_args;
// Only record_args sets this and a test clears it before a run, so false afterwards means the run
// ended before the program's main was entered.
bool g_main_ran = false;

// Stands in for the program's main. Its 7 differs from the 0 of --help and the 2 of a refused
// option, so a status of 7 shows both that main ran and that its result was passed on.
int record_args(int argc, char** argv) {
  g_main_ran = true;
  g_args.assign(argv, argv + argc);
  return 7;
}

TEST(Options, HostOptionsAreTakenOutOfTheCommandLine) {
  g_args.clear();
  // Neither --headless nor --trace takes the word behind it, so 5 and two stay. With the program's
  // name as argv[0] and the single-dash -x that makes four entries.
  EXPECT_EQ(run_program("demo1", record_args, {"--headless", "5", "-x", "--trace", "two"}), 7);
  ASSERT_EQ(g_args.size(), 4u);
  EXPECT_EQ(g_args[0], "demo1");
  EXPECT_EQ(g_args[1], "5");
  EXPECT_EQ(g_args[2], "-x");
  EXPECT_EQ(g_args[3], "two");
  // The bare -- ends the host options and is dropped itself. What follows it is passed on
  // unchecked, even with two dashes in front.
  EXPECT_EQ(run_program("demo1", record_args, {"--seed=4", "--", "--not-ours"}), 7);
  ASSERT_EQ(g_args.size(), 2u);
  EXPECT_EQ(g_args[1], "--not-ours");
}

// arg is a borrowed pointer: the cases built at run time point into std::string locals of the
// test, which have to outlive the table.
struct BadOption {
  const char* arg;
  const char* message;  // part of the one-line error
};

// Every run also carries a good --record ahead of the bad option, so a missing rec directory
// afterwards shows that the refusal came before the recorder created anything.
TEST(Options, EachBadValueExitsTwoNamingTheOption) {
  auto dir = temp_dir("untouched");
  std::string record = "--record=" + (dir / "rec").string();
  // A plain file in the place of a parent directory makes creating the log fail whatever rights
  // the user has.
  write_text(dir / "plain", "not a directory");
  std::string log_under_file = "--opl-log=" + (dir / "plain" / "log").string();
  std::string missing_data = "--data=" + (dir / "missing").string();
  // Many values sit just past a limit: 65536 KB is one above the largest, 0x12345 does not fit 16
  // bits and 99999999999 does not fit 32. A duration of 0.0000000000001 s is positive but only 0.1
  // ps, less than one unit of ps_t.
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
    // Cleared for each case, or one run that wrongly reached main would make all the later cases
    // fail too.
    g_main_ran = false;
    ::testing::internal::CaptureStderr();
    int status = run_program("demo1", record_args, {record, c.arg});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(g_main_ran);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // rfind from position 0 can match only at the very start, so this checks the prefix and not
    // just its presence.
    EXPECT_EQ(err.rfind("demo1: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "rec"));
  }
}

// The false passed as the last argument marks a program that does not end by itself. Recording one
// is refused unless the options bring an end.
TEST(Options, CaptureOfAProgramThatNeverEndsNeedsAnEnd) {
  auto dir = temp_dir("rec");
  std::string record = "--record=" + dir.string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo2", record_args, {record}, false), 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("demo2 does not end by itself"), std::string::npos) << err;
  // Either way out is enough: a duration, or a key script such as this one with esc in it.
  EXPECT_EQ(run_program("demo2", record_args, {record, "--duration=0.1"}, false), 7);
  EXPECT_EQ(run_program("demo2", record_args, {record, "--keys=0:space,10:esc"}, false), 7);
}

// The path exists, so a check for existence alone would let it through. The refusal has to look at
// what kind of entry it is.
TEST(Options, RecordIntoAFileIsRefused) {
  auto dir = temp_dir("rec");
  write_text(dir / "file", "x");
  std::string record = "--record=" + (dir / "file").string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program("demo1", record_args, {record}), 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("exists and is not a directory"), std::string::npos) << err;
}

// --help ends the run with status 0 and without entering main. Its text goes to standard output,
// unlike the errors, which go to standard error.
TEST(Options, HelpListsEveryOptionWithItsDefault) {
  g_main_ran = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_program("demo1", record_args, {"--help"}), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g_main_ran);
  for (const char* o : {"--headless",
                        "--fullscreen",
                        "--clock=real|virtual",
                        "--keys=SCRIPT",
                        "--record=DIR",
                        "--record-raw=DIR",
                        "--frame-hashes=FILE",
                        "--record-from=SECONDS",
                        "--duration=SECONDS",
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
  // These are looked up anywhere in the text, so the check does not tie a default to its option.
  for (const char* d :
       {"(default: 5000)", "(default: 500)", "(default: 30)", "(default: 25)", "(default: 16384)",
        "(default: 0x0300)", "(default: 32)", "(default: 620)", "(default: nuked)"})
    EXPECT_NE(out.find(d), std::string::npos) << d;
}

// Calls the parser directly, without a run, so the values can be read from the Options struct.
TEST(Options, ValuesReachTheMachine) {
  pc::Options o;
  std::string message;
  ASSERT_EQ(pc::parse_host_options(
                {"--xms-kb=77", "--xms-version=0250", "--xms-handles=0", "--conv-kb=0", "--seed=12",
                 "--opl=mame", "--clock=real", "--duration=1.5", "--record-from=2",
                 "--cpu-port-ns=0", "--clock=virtual", "--frame-hashes=h.txt"},
                &o, &message),
            pc::OptionsResult::ok)
      << message;
  EXPECT_EQ(o.xms_kb, 77u);
  // The digits are hexadecimal even without 0x in front: 0250 gives 0x0250, which is 592, not
  // decimal 250 or octal 168.
  EXPECT_EQ(o.xms_version, 0x0250);
  // Zero is accepted as a real value for the handles and for conventional memory.
  EXPECT_EQ(o.xms_handles, 0u);
  EXPECT_EQ(o.conv_kb, 0u);
  EXPECT_TRUE(o.seed_given);
  EXPECT_EQ(o.seed, 12u);
  EXPECT_EQ(o.opl, pc::OplCore::mame);
  EXPECT_EQ(o.clock, pc::ClockMode::virtual_);  // the last one given counts
  // Fractions of a second survive the conversion: 1.5 s is 1500 ms, held in picoseconds.
  EXPECT_EQ(o.duration, 1500 * PS_PER_MS);
  EXPECT_EQ(o.record_from, 2 * PS_PER_SECOND);
  // Zero is allowed for a port access, while --cpu-kbhit-ns=0 is refused.
  EXPECT_EQ(o.cpu_port_ns, 0);
  EXPECT_EQ(o.frame_hashes, "h.txt");
}

}  // namespace
