// Memory over demo2's cycles: at every scene set-up the program holds exactly what it held at
// the same set-up of the cycle before (far-heap free bytes and blocks, XMS handles and their
// kilobytes), and nothing at exit. Read from the long-run probe's "mem:" lines; passes are made
// costly so that three cycles take seconds.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "rl_support.h"

namespace {

struct figures {
  int scene;
  std::string held;  // far_free, far_blocks, xms_handles, xms_kb
};

std::vector<figures> memory_lines(const std::string& err) {
  static const std::regex line(
      "mem: scene ([0-9]+) tick -?[0-9]+ (far_free=[0-9]+ far_blocks=[0-9]+ "
      "xms_handles=[0-9]+ xms_kb=[0-9]+) rss_kb=-?[0-9]+");
  std::vector<figures> out;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    out.push_back({std::stoi((*it)[1]), (*it)[2]});
  }
  return out;
}

TEST(Cycles, Demo2HoldsTheSameAtEverySceneOfEveryCycle) {
  tc::run_request s;
  s.argv = {MORVALEN_PROBE, "--headless",     "--clock=virtual", "--data=" MORVALEN_DATA,
            "--trace",      "--keys=0:space", "--duration=1000", "--cpu-kbhit-ns=1000000"};
  s.timeout_s = 300;
  tc::run_result r = tc::run(s);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<figures> lines = memory_lines(r.err);
  ASSERT_EQ(lines.size(), rl::traced_scenes(r.err).size()) << "one report per scene set-up\n"
                                                           << r.err;
  ASSERT_GE(lines.size(), 8u + 6u + 6u) << "three cycles\n" << r.err;
  // Scenes 7 and 2 run once; from the first scene 0 on, each scene's figures repeat.
  std::map<int, std::string> first;
  for (size_t i = 2; i < lines.size(); ++i) {
    auto [it, fresh] = first.emplace(lines[i].scene, lines[i].held);
    if (!fresh) {
      EXPECT_EQ(lines[i].held, it->second) << "scene " << lines[i].scene << ", set-up " << i;
    }
  }
  EXPECT_NE(r.err.find("mem: exit status 0 far_blocks=0 xms_handles=0 "), std::string::npos)
      << r.err;
  EXPECT_EQ(rl::stderr_faults(r.err), "") << r.err;
}

}  // namespace
