// x_display.cpp - see x_display.h.
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

// Runs a private Xvfb for the life of an object and swaps environment variables for a scope. Both
// classes save the old values in a map before changing them and put them back in the destructor.
// The variables belong to the whole process, so overlapping objects must end in reverse order of
// their making.
extern char** environ;

namespace tc {

namespace {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// An empty optional removes the variable, so one that was absent before does not come back as an
// empty string.
void put_env(const std::string& name, const std::optional<std::string>& v) {
  if (v)
    setenv(name.c_str(), v->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

EnvOverride::EnvOverride(const std::map<std::string, std::optional<std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    saved_[name] = get_env(name);
    put_env(name, value);
  }
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) put_env(name, value);
}

// Each early return leaves pid_ at -1, so ok() is false, the environment is untouched and the
// destructor does nothing.
Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  // The pointers refer into args, which must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy of the write end closed, read returns 0 if Xvfb dies, instead of
  // waiting for a writer that is the parent itself.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fds[0], POLLIN, 0};
    // Short waits of 100 ms let the ten-second limit be checked while nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  display_ = ":" + number;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"})
    saved_[name] = get_env(name);
  put_env("DISPLAY", display_);
  // With no Wayland display named, a client cannot pick the user's own session over the private
  // server.
  put_env("WAYLAND_DISPLAY", std::nullopt);
  put_env("SDL_VIDEODRIVER", std::string("x11"));
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  for (const auto& [name, value] : saved_) put_env(name, value);
  kill(pid_, SIGTERM);
  // Waiting after the signal reaps the server, so no zombie is left.
  waitpid(pid_, nullptr, 0);
}

}  // namespace tc
