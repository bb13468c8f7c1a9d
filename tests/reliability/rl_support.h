// rl_support.h - what the reliability tests share on top of test_common (whose runner gives
// stdin on a pseudo-terminal, signals on cue and the terminal's settings compared before and
// after): a small fixture data directory of flat pictures and tiny models, and the checks every
// ending must pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_files.h"
#include "test_paths.h"

namespace rl {

// ---------------------------------------------------------------------------------------------
// Data directories

// Every file both programs load: flat pictures of the right sizes (a few hundred bytes each),
// three tiny models with their material files, and a short IMF type 1 "music.dat".
void write_fixture_data(const std::string& dir);

// ---------------------------------------------------------------------------------------------
// Checks on an ending

// What is wrong with the standard error stream: a sanitizer report, or an XMS handle or
// far-heap block left at exit. Empty when clean.
std::string stderr_faults(const std::string& err);

// Scene numbers of the "trace: scene N at tick T" lines, in order, and their ticks.
std::vector<int> traced_scenes(const std::string& err, std::vector<int64_t>* ticks = nullptr);

// The last non-empty line of a text.
std::string last_line(const std::string& text);

}  // namespace rl
