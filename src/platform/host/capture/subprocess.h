// subprocess.h - child processes of the host side: pipes, spawning, waiting, PATH search.
//
// Used by the video file to run ffmpeg (its encoders and its muxer) behind pipes. Every
// descriptor made here closes on exec; a child gets only the ones it is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pc {

// A pipe whose descriptors are above the standard ones and close on exec. false: errno says why.
bool make_pipe(int fds[2]);
// Two pipes, or none.
bool make_pipes(int a[2], int b[2]);

// Starts args[0] (a path) with fd 0 from in_fd, fd 1 to out_fd (/dev/null when -1) and fd 3
// from fd3 (none when -1), in its own process group so a Ctrl+C on the terminal reaches only
// us, with the default actions for the signals we catch, and our environment with env's
// NAME=VALUE entries set on top. 0 or an errno value.
int spawn_child(std::vector<std::string> args, int in_fd, int out_fd, int fd3, pid_t* pid,
                std::vector<std::string> env = {});

// Waits for the child through EINTR; its wait status (0 when it cannot be waited for).
int wait_child(pid_t pid);

// Runs args[0] (a path) to its end, stdin from /dev/null, stderr ours, its stdout into *out
// (when out is given). Its wait status, or -1 when it could not be started (errno says why).
int run_child(const std::vector<std::string>& args, std::string* out = nullptr);

// Blocks SIGPIPE in the calling thread: a write to a pipe whose reader died fails with EPIPE.
void block_sigpipe();

// The first regular, executable NAME in the directories of PATH (an empty entry is the working
// directory), or empty.
std::string find_on_path(const std::string& name);

}  // namespace pc
