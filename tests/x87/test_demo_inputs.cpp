// The real programs with their sin, cos, tan and atan2 answered by the software model instead
// of the C library (through the preloaded libm_swap): every argument they use in the run is
// checked against the library, and the frames are the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "test_paths.h"

namespace {

// Runs each demo twice as a child process, first plain and then with the swap library preloaded
// and set to its model, and compares the frame-hash files both runs leave in one temporary
// directory. The second run also leaves a report, which is read into Counts keyed by function
// name; far and floats have to be zero there, while differ is just printed. The order matters: a
// plain run that exits with another status than 0 ends the test before the swapped run starts.
struct Counts {
  unsigned long long calls = 0, differ = 0, far = 0, floats = 0;
};

// Reading stops at the first record that isn't a name and four numbers. A file that can't be
// opened gives an empty map, which the size check in the test turns into a failure.
std::map<std::string, Counts> read_report(const std::string& path) {
  std::map<std::string, Counts> out;
  std::ifstream in(path);
  std::string name;
  Counts c;
  while (in >> name >> c.calls >> c.differ >> c.far >> c.floats) out[name] = c;
  return out;
}

struct DemoRun {
  const char* name;
  const char* program;
  const char* args;
};

class DemoInputs : public ::testing::TestWithParam<DemoRun> {};

TEST_P(DemoInputs, TheModelGivesTheLibrarysFramesOnEveryArgumentTheRunUses) {
  const DemoRun& r = GetParam();
  const tc::TempDir temp(std::string("x87_inputs_") + r.name);
  const std::string& dir = temp.path();
  auto run = [&](const tc::env_changes& env, const std::string& hashes) {
    std::vector<std::string> argv = {r.program, std::string("--data=") + MORVALEN_DATA};
    std::istringstream args(r.args);
    // Splits at whitespace, so demo1's empty args add nothing and demo2's become two arguments.
    for (std::string a; args >> a;) argv.push_back(a);
    argv.push_back("--frame-hashes=" + hashes);
    return tc::run({.argv = argv, .env = env, .timeout_s = 280}).status;
  };
  ASSERT_EQ(run({}, dir + "/library.txt"), 0);
  ASSERT_EQ(run({{"LD_PRELOAD", std::string(X87_SWAP_LIBRARY)},
                 {"X87_SWAP_REPORT", dir + "/report"},
                 {"X87_SWAP", std::string("model")}},
                dir + "/model.txt"),
            0);
  const std::string library = tc::read_text(dir + "/library.txt");
  const std::string model = tc::read_text(dir + "/model.txt");
  // Two empty files would compare equal too, so the text has to pass 1000 bytes before equality
  // counts.
  ASSERT_GT(library.size(), 1000u);
  EXPECT_TRUE(library == model) << "the frames differ";

  const std::map<std::string, Counts> report = read_report(dir + "/report");
  ASSERT_EQ(report.size(), 4u);
  for (const auto& [name, c] : report) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.far, 0u) << "results further from the library's than its error";
    EXPECT_EQ(c.floats, 0u) << "results whose float differs from the library's";
    std::printf("%s %s: %llu calls, %llu results an ulp from the library's\n", r.name, name.c_str(),
                c.calls, c.differ);
  }
  EXPECT_GT(report.at("sin").calls, 1000u);
  EXPECT_GT(report.at("cos").calls, 1000u);
  EXPECT_GT(report.at("atan2").calls, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DemoInputs,
    ::testing::Values(DemoRun{"demo1", MORVALEN_DEMO1, ""},
                      DemoRun{"demo2", MORVALEN_DEMO2, "--duration=150 --keys=0:space"}),
    [](const ::testing::TestParamInfo<DemoRun>& i) { return std::string(i.param.name); });

}  // namespace
