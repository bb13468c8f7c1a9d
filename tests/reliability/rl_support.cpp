// rl_support.cpp - see rl_support.h.
#include "rl_support.h"
#include "demo_pictures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace rl {
namespace fs = std::filesystem;

namespace {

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
    if (a.c_cc[i] != b.c_cc[i])
      s << "c_cc[" << std::dec << i << "] " << int(a.c_cc[i]) << " -> " << int(b.c_cc[i]) << "; ";
  }
  return s.str();
}

void read_some(int& fd, std::string* into, bool* grew) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
    *grew = true;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

run_result run(const run_request& req) {
  run_result r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");

  int master = -1, slave = -1;
  termios before{};
  if (req.terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || tcgetattr(slave, &before) != 0)
      throw std::runtime_error("cannot open the pseudo-terminal");
  }

  // The extra entries replace the environment's own of the same names.
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : req.env) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env_s.push_back(entry);
  }
  env_s.insert(env_s.end(), req.env.begin(), req.env.end());
  std::vector<char*> envp;
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = req.argv;
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal of the test's: no job control
    int in = req.terminal ? slave : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], master, slave, in}) {
      if (fd > 2) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  const auto start = std::chrono::steady_clock::now();
  int fds[2] = {out[0], err[0]};
  int wstatus = 0;
  bool reaped = false;
  while (!reaped) {
    pollfd p[2];
    int n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    if (n > 0) {
      poll(p, static_cast<nfds_t>(n), 50);
    } else {
      usleep(20000);
    }
    bool grew = false;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      int& fd = p[i].fd == fds[0] ? fds[0] : fds[1];
      read_some(fd, &fd == &fds[0] ? &r.out : &r.err, &grew);
    }
    if (grew && req.on_output) {
      if (int sig = req.on_output(r.out, r.err)) {
        kill(pid, sig);
        r.signals_sent.push_back(sig);
      }
    }
    if (fds[0] < 0 && fds[1] < 0) reaped = waitpid(pid, &wstatus, WNOHANG) == pid;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!reaped && elapsed > req.timeout_s) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      reaped = true;
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);

  if (req.terminal) {
    termios after{};
    if (tcgetattr(slave, &after) != 0) {
      r.terminal_change = "cannot read the terminal's settings after the run";
    } else {
      r.terminal_change = describe_termios_change(before, after);
    }
    close(slave);
    close(master);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

std::string make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("morvalen-rl-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  // A case may have made a file unreadable or a directory unlistable: give the rights back.
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir, ec);
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(content.data()),
          static_cast<std::streamsize>(content.size()));
  if (!o) throw std::runtime_error("cannot write " + path);
}

namespace {

// PCX version 5, 8 bits, one plane: runs of 63 pixels of one colour, 0Ch, a grey palette.
bytes flat_pcx(uint16_t width, uint16_t height, uint8_t colour) {
  bytes f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = 8;
  f[8] = static_cast<uint8_t>((width - 1) & 0xFF);
  f[9] = static_cast<uint8_t>((width - 1) >> 8);
  f[10] = static_cast<uint8_t>((height - 1) & 0xFF);
  f[11] = static_cast<uint8_t>((height - 1) >> 8);
  f[65] = 1;
  f[66] = static_cast<uint8_t>(width & 0xFF);
  f[67] = static_cast<uint8_t>(width >> 8);
  uint32_t left = static_cast<uint32_t>(width) * height;
  while (left > 0) {
    uint32_t run = left < 63 ? left : 63;
    f.push_back(static_cast<uint8_t>(0xC0 | run));
    f.push_back(colour);
    left -= run;
  }
  f.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) f.push_back(static_cast<uint8_t>(i));
  }
  return f;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

}  // namespace

void write_fixture_data(const std::string& dir) {
  uint8_t colour = 1;
  for (const demo_files::picture& p : demo_files::pictures)
    write_file(dir + "/" + p.name, flat_pcx(p.width, p.height, colour++));
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a/a%02d.pcx", i);
    write_file(dir + "/" + name, flat_pcx(320, 200, static_cast<uint8_t>(i)));
  }
  for (const char* model : {"tornimp", "dode", "arkku"}) {
    std::string m = model;
    write_file(dir + "/" + m + ".obj", text("mtllib " + m +
                                            ".mtl\nusemtl a\n"
                                            "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                            "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"));
    write_file(dir + "/" + m + ".mtl", text("newmtl a\nKd 0.5 0.5 0.5\n"));
  }
  bytes music = {0x10, 0x00};  // IMF type 1: a data length, then register, value, delay
  for (int i = 0; i < 64; ++i) {
    for (uint8_t b : {uint8_t(0x20 + (i & 15)), uint8_t(i), uint8_t(40), uint8_t(0)})
      music.push_back(b);
  }
  write_file(dir + "/music.dat", music);
}

// ---------------------------------------------------------------------------------------------

std::string stderr_faults(const std::string& err) {
  static const char* const kReports[] = {
      "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
      "runtime error:",          "SUMMARY: UndefinedBehaviorSanitizer",
      "still allocated at exit", "internal error:",
  };
  std::string found;
  for (const char* k : kReports) {
    size_t at = err.find(k);
    if (at == std::string::npos) continue;
    size_t from = err.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    size_t to = err.find('\n', at);
    found += err.substr(from, to == std::string::npos ? std::string::npos : to - from) + "\n";
  }
  return found;
}

std::vector<int> traced_scenes(const std::string& err, std::vector<int64_t>* ticks) {
  static const std::regex line("trace: scene ([0-9]+) at tick (-?[0-9]+)");
  std::vector<int> scenes;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    scenes.push_back(std::stoi((*it)[1]));
    if (ticks) ticks->push_back(std::stoll((*it)[2]));
  }
  return scenes;
}

std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

}  // namespace rl
