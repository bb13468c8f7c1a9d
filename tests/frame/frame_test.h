// frame_test.h - the in-process fixture: a fresh emulated machine per test whose DOS current
// directory is an empty temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixture.h"
#include "pc.h"

class FrameTest : public ::testing::Test {
 protected:
  std::string data_dir;

  void SetUp() override {
    data_dir = fx::make_temp_dir("unit");
    reset_machine({});
  }
  void TearDown() override { fx::remove_tree(data_dir); }

  // A fresh machine with the data directory and these extra host options.
  void reset_machine(const std::vector<std::string>& options) {
    std::vector<std::string> all = {"--data=" + data_dir};
    all.insert(all.end(), options.begin(), options.end());
    std::vector<const char*> argv;
    for (const std::string& o : all) argv.push_back(o.c_str());
    ASSERT_TRUE(pc_reset_machine(static_cast<int>(argv.size()), argv.data()));
  }
};
