// subprocess.cpp - child processes of the host side (see subprocess.h).
#include "subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pc {

bool make_pipe(int fds[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  int err = 0;
  for (int i = 0; i < 2; i++) {
    fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    // A descriptor limit of 10 or less has no room above the standard ones: F_DUPFD says
    // EINVAL for that, which is the limit.
    if (fds[i] < 0 && err == 0) err = errno == EINVAL ? EMFILE : errno;
    ::close(raw[i]);
  }
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    errno = err;
    return false;
  }
  return true;
}

bool make_pipes(int a[2], int b[2]) {
  if (!make_pipe(a)) return false;
  if (make_pipe(b)) return true;
  const int err = errno;
  ::close(a[0]);
  ::close(a[1]);
  errno = err;
  return false;
}

int spawn_child(std::vector<std::string> args, int in_fd, int out_fd, int fd3, pid_t* pid,
                std::vector<std::string> env) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Ours, less the names env sets, then env.
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; e++) {
    bool replaced = false;
    for (const std::string& x : env) {
      const size_t eq = x.find('=');
      if (std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& x : env) envp.push_back(x.data());
  envp.push_back(nullptr);
  // An encoder run by root may give its threads real-time priority (SVT-AV1 does: SCHED_FIFO
  // 99), which starves the rest of the machine, this program's own emulation included. The
  // children of this thread never get the capability to do that; the library goes on at normal
  // priority. Without the privilege (any other user) the call fails and nothing changes.
#ifdef __linux__
  prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
#endif
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  return status;
}

int run_child(const std::vector<std::string>& args, std::string* out) {
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return -1;
  int fds[2] = {-1, -1};
  if (out && !make_pipe(fds)) {
    const int err = errno;
    ::close(null_fd);
    errno = err;
    return -1;
  }
  pid_t pid = -1;
  const int rc = spawn_child(args, null_fd, fds[1], -1, &pid);
  ::close(null_fd);
  if (fds[1] >= 0) ::close(fds[1]);
  if (rc != 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    errno = rc;
    return -1;
  }
  if (out) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
  }
  return wait_child(pid);
}

void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir =
        p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
      return cand;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

}  // namespace pc
