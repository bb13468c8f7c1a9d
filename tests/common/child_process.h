// child_process.h - the one way tests and benches run something in a child process: a program
// (run), or a function as a program's main under pc_run in a forked child (run_in_child). Both
// capture stdout and stderr whole, end the child after a time limit and report how it ended.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tc {

// Changes to the environment a child gets: a value sets the variable, nullopt unsets it.
using env_changes = std::map<std::string, std::optional<std::string>>;

// Called each time stdout or stderr grows, with everything read so far; returns a signal to
// send to the child (0: none).
using output_watch = std::function<int(const std::string& out, const std::string& err)>;

struct run_request {
  std::vector<std::string> argv{};  // argv[0] is the program's path (PATH is not searched)
  env_changes env{};                // on top of this process's environment
  std::string cwd{};                // the child's working directory; empty: this process's
  double timeout_s = 120;           // then the child is killed
  bool terminal = false;            // stdin a fresh pseudo-terminal, else /dev/null
  bool terminal_output = false;     // stdout and stderr the terminal too (all of it comes in out)
  output_watch on_output{};
};

struct run_result {
  int status = -1;  // exit status, or 128 + the number of the signal that ended it
  int signal = 0;   // the signal that ended it; 0: it exited
  bool timed_out = false;
  std::string out, err;
  double user_s = 0, sys_s = 0;   // CPU time of the child itself (its own children not counted)
  std::vector<int> signals_sent;  // by on_output, in order
  std::string terminal_change;    // with terminal alone: the settings the run left changed
};

// Runs a program in its own session; throws std::runtime_error naming the program when it
// cannot be started (no such file, not executable, no such working directory).
run_result run(const run_request& request);

struct child_program {
  const char* name = "demo1";  // the program the emulated machine is set up for
  bool ends_by_itself = true;
  double timeout_s = 60;
  // Called in the child once pc_run has returned, with its status (what the machine's front
  // ends measured can be had there).
  std::function<void(int status)> after{};
};

// Runs main as a program's main under pc_run in a forked child; argv as on a command line
// (argv[0] the program's name, then host options and arguments). main is given what pc_run
// leaves of the command line. stdin is /dev/null.
run_result run_in_child(const std::vector<std::string>& argv,
                        const std::function<int(int argc, char** argv)>& main,
                        const child_program& program = {});
// The same for a body that needs no arguments.
run_result run_in_child(const std::vector<std::string>& argv, const std::function<int()>& body,
                        const child_program& program = {});

// pc_run in this process: main as the program's main, argv as on a command line (argv[0] the
// program's name). Returns pc_run's status; output goes where this process's goes.
int run_in_process(const std::vector<std::string>& argv,
                   const std::function<int(int argc, char** argv)>& main,
                   const child_program& program = {});

}  // namespace tc
