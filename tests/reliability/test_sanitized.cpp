// The sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) of both programs, run end
// to end on the virtual clock: demo1 through its whole chain to its own end, demo2 through two
// full cycles of its chain and then Escape. test.sh builds it and names its build directory in
// MORVALEN_SAN_DIR; without that the tests skip.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "rl_support.h"

namespace {

const tc::env_changes kSanitizerEnv = {
    {"ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1"},
    {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
};

std::string sanitizer_dir() {
  const char* dir = std::getenv("MORVALEN_SAN_DIR");
  return dir ? dir : "";
}

#define REQUIRE_SANITIZER_BUILD(dir)                                     \
  const std::string dir = sanitizer_dir();                               \
  if (dir.empty())                                                       \
    GTEST_SKIP() << "MORVALEN_SAN_DIR is not set: ./test.sh builds the " \
                    "sanitizer build and sets it";

tc::run_result run_sanitized(const std::string& dir, const char* program,
                             const std::vector<std::string>& options) {
  tc::run_request s;
  s.argv = {dir + "/" + program, "--headless", "--clock=virtual", "--data=" + dir + "/data",
            "--trace"};
  s.argv.insert(s.argv.end(), options.begin(), options.end());
  s.env = kSanitizerEnv;
  s.timeout_s = 1700;
  return tc::run(s);
}

TEST(Sanitized, Demo1RunsItsWholeChainToItsOwnEnd) {
  REQUIRE_SANITIZER_BUILD(dir);
  tc::run_result r = run_sanitized(dir, "demo1", {"--keys=0:space"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rl::traced_scenes(r.err), (std::vector<int>{2, 0, 1, 3, 4, 5, 6, 7})) << r.err;
  EXPECT_EQ(rl::stderr_faults(r.err), "") << r.err;
}

// When the third cycle's scene 0 runs, in emulated milliseconds since start: found by a quick
// run of the ordinary build (costly main-loop passes, same hand-over ticks to a few ticks).
long third_cycle_ms() {
  bool stopped = false;
  tc::run_request s;
  s.argv = {MORVALEN_DEMO2, "--headless",     "--clock=virtual", "--data=" MORVALEN_DATA,
            "--trace",      "--keys=0:space", "--duration=5000", "--cpu-kbhit-ns=1000000"};
  s.timeout_s = 300;
  s.on_output = [&stopped](const std::string&, const std::string& err) {
    std::vector<int> scenes = rl::traced_scenes(err);
    int zeros = 0;
    for (size_t i = 0; i + 1 < scenes.size(); ++i) zeros += scenes[i] == 0 ? 1 : 0;
    if (stopped || zeros < 3) return 0;
    stopped = true;  // the scene after the third scene 0 has started
    return SIGTERM;
  };
  tc::run_result r = tc::run(s);
  std::vector<int64_t> ticks;
  std::vector<int> scenes = rl::traced_scenes(r.err, &ticks);
  int seen = 0;
  for (size_t i = 0; i + 1 < scenes.size(); ++i) {
    if (scenes[i] == 0 && ++seen == 3) {
      const double rate =
          r.out.find("DRO") != std::string::npos ? 1193182.0 / 1193 : 1193182.0 / 2130;
      return static_cast<long>((ticks[i] + ticks[i + 1]) / 2 / rate * 1000);  // mid-scene
    }
  }
  return -1;
}

TEST(Sanitized, Demo2RunsTwoCyclesThenEscape) {
  REQUIRE_SANITIZER_BUILD(dir);
  const long esc_ms = third_cycle_ms();
  ASSERT_GT(esc_ms, 0) << "the ordinary demo2 never reached a third cycle";
  tc::run_result r =
      run_sanitized(dir, "demo2", {"--keys=0:space," + std::to_string(esc_ms) + ":esc"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rl::traced_scenes(r.err),
            (std::vector<int>{7, 2, 0, 1, 3, 4, 5, 6, 0, 1, 3, 4, 5, 6, 0}))
      << "Escape at " << esc_ms << " ms\n"
      << r.err;
  EXPECT_EQ(rl::stderr_faults(r.err), "") << r.err;
}

}  // namespace
