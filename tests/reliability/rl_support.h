// rl_support.h - what the reliability tests share: a runner for the real programs (stdin on a
// pseudo-terminal or /dev/null, both output streams captured, signals sent on cue, the
// terminal's settings compared before and after), data directories (a copy of the generated
// assets, or a small fixture of flat pictures and tiny models) and the checks every ending
// must pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rl {

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Running a program

struct run_request {
  std::vector<std::string> argv;  // argv[0] is the program's path
  bool terminal = false;          // stdin is a fresh pseudo-terminal (else /dev/null)
  double timeout_s = 120;
  std::vector<std::string> env;  // extra NAME=VALUE entries
  // Called each time stdout or stderr grows, with everything read so far; returns a signal to
  // send to the program (0: none).
  std::function<int(const std::string& out, const std::string& err)> on_output;
};

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out, err;
  std::vector<int> signals_sent;
  std::string terminal_change;  // empty: the terminal's settings are as before the run
};

run_result run(const run_request& req);

// ---------------------------------------------------------------------------------------------
// Data directories

std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& dir);
void copy_tree(const std::string& from, const std::string& to);
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);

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
