// child_process.cpp - see child_process.h.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "pc.h"

// Starts a program, or forks to run a function, captures both output streams and reports how the
// child ended. run prepares the argument and environment vectors before it forks, then learns from
// an extra pipe whether exec worked; run_in_child needs no exec and goes through run_under_pc in
// the forked copy. Both parents close their copies of the write ends and hand the read ends to
// collect, which drains and closes them, enforces the time limit and reaps the child.
// run_in_process calls run_under_pc without forking; child_body is the state that function shares
// with child_main.
extern char** environ;

namespace tc {

namespace {

// Reads errno, so it has to be called straight after the call that failed.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// A pipe whose ends are closed in the child at exec (dup2 onto 0-2 keeps the copies).
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(failed("pipe"));
}

int open_cloexec(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(failed(std::string("open ") + path));
  return fd;
}

// The environment of the child: this process's, with the changes applied.
std::vector<std::string> child_environment(const env_changes& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // A changed name is dropped here whether it is to be set or unset, and only those with a value
    // are added back below, so no name appears twice through a change. With A set to 1 and B
    // unset, A=0 B=2 C=3 becomes C=3 A=1.
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unchanged. The closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string describe_termios_change(const termios& a, const termios& b) {
  std::ostringstream s;
  if (a.c_iflag != b.c_iflag)
    s << "c_iflag " << std::hex << a.c_iflag << " -> " << b.c_iflag << "; ";
  if (a.c_oflag != b.c_oflag)
    s << "c_oflag " << std::hex << a.c_oflag << " -> " << b.c_oflag << "; ";
  if (a.c_cflag != b.c_cflag)
    s << "c_cflag " << std::hex << a.c_cflag << " -> " << b.c_cflag << "; ";
  if (a.c_lflag != b.c_lflag)
    s << "c_lflag " << std::hex << a.c_lflag << " -> " << b.c_lflag << "; ";
  for (size_t i = 0; i < NCCS; ++i) {
    // std::dec is needed because std::hex from a flag word above stays in force on the stream.
    if (a.c_cc[i] != b.c_cc[i])
      s << "c_cc[" << std::dec << i << "] " << int(a.c_cc[i]) << " -> " << int(b.c_cc[i]) << "; ";
  }
  return s.str();
}

// Appends what can be read now; closes the descriptor (and sets it to -1) at its end.
bool read_available(int& fd, std::string* into) {
  bool grew = false;
  char buf[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into->append(buf, static_cast<size_t>(n));
      grew = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is only empty for now, so it stays open. End of file and other errors,
    // such as EIO from a terminal, count as the end.
    if (n == 0 || errno != EAGAIN) {
      close(fd);
      fd = -1;
    }
    break;
  }
  return grew;
}

// Reads both pipes until they close and the child has ended, or until the time limit, when the
// child is killed.
void collect(pid_t pid, int out_fd, int err_fd, double timeout_s, const output_watch& on_output,
             run_result* r) {
  int fds[2] = {out_fd, err_fd};
  // read_available reads until EAGAIN; on a blocking descriptor it would hang there and the time
  // limit would not be checked.
  for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  int wstatus = 0;
  rusage usage{};
  bool reaped = false;
  while (!reaped) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : fds)
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    // The short wait lets the time limit be checked even when the child is silent. With both pipes
    // closed there is nothing to poll, so the sleep keeps the loop from spinning until the child
    // ends.
    if (n > 0)
      poll(p, n, 50);
    else
      usleep(20000);
    bool grew = read_available(fds[0], &r->out);
    // The read stands first so that stderr is drained even when stdout has already grown.
    grew = read_available(fds[1], &r->err) || grew;
    if (grew && on_output) {
      if (const int sig = on_output(r->out, r->err)) {
        kill(pid, sig);
        r->signals_sent.push_back(sig);
      }
    }
    // The child is reaped only after both pipes have ended, so no output is lost and pid still
    // belongs to it when a signal is sent above. A descendant that keeps a pipe open holds the
    // loop until the time limit.
    if (fds[0] < 0 && fds[1] < 0) reaped = wait4(pid, &wstatus, WNOHANG, &usage) == pid;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!reaped && elapsed > timeout_s) {
      kill(pid, SIGKILL);
      wait4(pid, &wstatus, 0, &usage);
      reaped = true;
      r->timed_out = true;
      // Picks up what was still in the pipes when the child was killed; a descriptor already at -1
      // is skipped.
      read_available(fds[0], &r->out);
      read_available(fds[1], &r->err);
      r->err += "\n[test: child killed after timeout]\n";
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  r->signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  // A child ended by SIGKILL (9) gives 137, as a shell reports it.
  r->status = r->signal ? 128 + r->signal : WEXITSTATUS(wstatus);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  r->user_s = seconds(usage.ru_utime);
  r->sys_s = seconds(usage.ru_stime);
}

// A pseudo-terminal for a child's stdin, with its settings before the run.
struct pseudo_terminal {
  int master = -1, slave = -1;
  termios before{};

  pseudo_terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error(failed("no pseudo-terminal"));
    slave = open_cloexec(ptsname(master), O_RDWR | O_NOCTTY);
    if (tcgetattr(slave, &before) != 0)
      throw std::runtime_error(failed("cannot read the pseudo-terminal's settings"));
  }
  // An end that was closed or handed over must be set to -1 first, or it would be closed twice.
  ~pseudo_terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  std::string change() const {
    termios after{};
    if (tcgetattr(slave, &after) != 0) return "cannot read the terminal's settings after the run";
    return describe_termios_change(before, after);
  }
};

}  // namespace

run_result run(const run_request& request) {
  if (request.argv.empty()) throw std::invalid_argument("run: no program named");
  std::vector<std::string> argv_s = request.argv, env_s = child_environment(request.env);
  std::vector<char*> argv = pointers(argv_s), envp = pointers(env_s);

  std::optional<pseudo_terminal> terminal;
  if (request.terminal || request.terminal_output) terminal.emplace();
  const int in = terminal ? terminal->slave : open_cloexec("/dev/null", O_RDONLY);
  int out[2], err[2], exec_error[2];
  make_pipe(out);
  make_pipe(err);
  // Tells a failed start from a program that ran: a successful exec closes the write end and the
  // parent reads 0 bytes, while a failure sends an int through it.
  make_pipe(exec_error);

  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(failed("fork"));
  if (pid == 0) {
    // Only async-signal-safe calls from here: the parent may have threads.
    setsid();  // no controlling terminal of the test's: no job control
    dup2(in, 0);
    dup2(request.terminal_output ? in : out[1], 1);
    dup2(request.terminal_output ? in : err[1], 2);
    int code = 0;
    if (request.cwd.empty() || chdir(request.cwd.c_str()) == 0) {
      execve(argv[0], argv.data(), envp.data());
      code = errno;
    } else {
      // The sign says which step failed: with ENOENT (2), -2 means the directory and 2 the
      // program.
      code = -errno;
    }
    ssize_t ignored = write(exec_error[1], &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  // With a terminal, in is its slave end, which the terminal object closes.
  if (!terminal) close(in);
  // While the parent held a write end itself, its reads would not reach end of file, and the read
  // of exec_error below would block.
  close(out[1]);
  close(err[1]);
  close(exec_error[1]);
  int code = 0;
  ssize_t got;
  while ((got = read(exec_error[0], &code, sizeof code)) < 0 && errno == EINTR) {}
  close(exec_error[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    waitpid(pid, nullptr, 0);
    close(out[0]);
    close(err[0]);
    const std::string what =
        code < 0 ? "cannot enter " + request.cwd + " to start " : "cannot start ";
    throw std::runtime_error(what + request.argv[0] + ": " +
                             std::strerror(code < 0 ? -code : code));
  }

  run_result r;
  if (request.terminal_output) {
    // The terminal's end is read as stdout; it ends (EIO) once no process holds the other end.
    close(out[0]);
    close(terminal->slave);
    terminal->slave = -1;
    collect(pid, terminal->master, err[0], request.timeout_s, request.on_output, &r);
    // collect has closed the master, so the destructor must leave it alone.
    terminal->master = -1;
    return r;
  }
  collect(pid, out[0], err[0], request.timeout_s, request.on_output, &r);
  if (terminal) r.terminal_change = terminal->change();
  return r;
}

namespace {
// The main pc_run calls, for run_in_child and run_in_process.
std::function<int(int, char**)> child_body;
int child_main(int argc, char** argv) { return child_body(argc, argv); }

int run_under_pc(const std::vector<std::string>& argv, const std::function<int(int, char**)>& main,
                 const child_program& program) {
  // child_main finds the function here, so it must be set before pc_run, and only one such run can
  // be active in a process at a time.
  child_body = main;
  std::vector<std::string> argv_s = argv;
  std::vector<char*> args = pointers(argv_s);
  const int status = pc_run(static_cast<int>(args.size() - 1), args.data(),
                            pc_program{program.name, child_main, program.ends_by_itself});
  child_body = nullptr;
  return status;
}
}  // namespace

run_result run_in_child(const std::vector<std::string>& argv,
                        const std::function<int(int argc, char** argv)>& main,
                        const child_program& program) {
  if (argv.empty()) throw std::invalid_argument("run_in_child: no program name");
  const int in = open_cloexec("/dev/null", O_RDONLY);
  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  // Text still buffered at the fork would be in both processes, and the child's own flush would
  // put it into the captured output.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(failed("fork"));
  if (pid == 0) {
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    const int status = run_under_pc(argv, main, program);
    if (program.after) program.after(status);
    std::fflush(stdout);
    std::fflush(stderr);
    // An exit status keeps 8 bits: a status of 300 reaches the parent as 44.
    _exit(status & 0xFF);
  }
  close(in);
  close(out[1]);
  close(err[1]);
  run_result r;
  collect(pid, out[0], err[0], program.timeout_s, {}, &r);
  return r;
}

run_result run_in_child(const std::vector<std::string>& argv, const std::function<int()>& body,
                        const child_program& program) {
  return run_in_child(
      argv, [&body](int, char**) { return body(); }, program);
}

int run_in_process(const std::vector<std::string>& argv,
                   const std::function<int(int argc, char** argv)>& main,
                   const child_program& program) {
  if (argv.empty()) throw std::invalid_argument("run_in_process: no program name");
  return run_under_pc(argv, main, program);
}

}  // namespace tc
