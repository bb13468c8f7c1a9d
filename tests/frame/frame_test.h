// frame_test.h - the in-process fixture: a fresh emulated machine per test whose DOS current
// directory is an empty temporary directory; and the forked child for what ends the program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_data.h"
#include "test_files.h"
#include "pc.h"

// body as a program's main under pc_run in a forked child, headless on the virtual clock, with
// these host options.
inline tc::run_result headless_child(const std::vector<std::string>& options,
                                     const std::function<int()>& body) {
  std::vector<std::string> argv = {"frame-test", "--headless", "--clock=virtual"};
  argv.insert(argv.end(), options.begin(), options.end());
  return tc::run_in_child(argv, body);
}

class FrameTest : public ::testing::Test {
 protected:
  std::string data_dir;

  void SetUp() override {
    data_dir = tc::make_temp_dir("unit");
    reset_machine({});
  }
  void TearDown() override { tc::remove_tree(data_dir); }

  // A fresh machine with the data directory and these extra host options.
  void reset_machine(const std::vector<std::string>& options) {
    std::vector<std::string> all = {"--data=" + data_dir};
    all.insert(all.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (const std::string& o : all) argv.push_back(o.c_str());
    ASSERT_TRUE(pc_reset_machine(static_cast<int>(argv.size()), argv.data()));
  }
};
