// frontends_fixture.cpp - see frontends_test.h.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "frontends_test.h"

extern char** environ;

namespace ft {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void put_env(const std::string& name, const std::optional<std::string>& v) {
  if (v)
    setenv(name.c_str(), v->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

TempDir::TempDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("fe-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

EnvOverride::EnvOverride(const std::map<std::string, std::optional<std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    saved_[name] = get_env(name);
    put_env(name, value);
  }
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) put_env(name, value);
}

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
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
  put_env("WAYLAND_DISPLAY", std::nullopt);
  put_env("SDL_VIDEODRIVER", std::string("x11"));
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  for (const auto& [name, value] : saved_) put_env(name, value);
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

RunResult run(const std::vector<std::string>& argv,
              const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd,
              double timeout_s) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [name, value] : env) put_env(name, value);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  auto start = std::chrono::steady_clock::now();
  bool open_out = true, open_err = true, killed = false;
  char buf[65536];
  while (open_out || open_err) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(fds, 2, 50);
    for (int k = 0; k < 2; k++) {
      bool& open = k == 0 ? open_out : open_err;
      while (open) {
        ssize_t n = read(k == 0 ? out[0] : err[0], buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n == 0) open = false;
        break;
      }
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!killed && elapsed > timeout_s) {
      kill(pid, SIGKILL);
      killed = true;
      r.err += "\n[test: child killed after timeout]\n";
    }
  }
  close(out[0]);
  close(err[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

namespace {
std::function<int()> g_main;
int trampoline(int, char**) { return g_main(); }
}  // namespace

int run_in_process(const char* name, const std::function<int()>& main_fn,
                   const std::vector<std::string>& args, bool ends_by_itself) {
  g_main = main_fn;
  std::vector<std::string> a = {name};
  a.insert(a.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  int status = pc_run(static_cast<int>(argv.size() - 1), argv.data(),
                      pc_program{name, trampoline, ends_by_itself});
  g_main = nullptr;
  return status;
}

bool read_png(const std::string& path, Image* out) {
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  int w = static_cast<int>(png_get_image_width(png, info));
  int h = static_cast<int>(png_get_image_height(png, info));
  if (png_get_channels(png, info) != 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; y++)
    rows[static_cast<size_t>(y)] = out->rgb.data() + static_cast<size_t>(y) * w * 3;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  return true;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  std::vector<uint8_t> b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

bool read_wav(const std::string& path, Wav* out) {
  std::vector<uint8_t> b = read_bytes(path);
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return false;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 12;
  bool fmt = false;
  while (at + 8 <= b.size()) {
    uint32_t size = u32(at + 4);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= b.size()) {
      out->channels = static_cast<int>(u16(at + 10));
      out->rate = static_cast<int>(u32(at + 12));
      out->bits = static_cast<int>(u16(at + 22));
      fmt = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && fmt) {
      size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      out->samples.resize(n);
      std::memcpy(out->samples.data(), b.data() + at + 8, n * 2);
      return out->bits == 16;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

uint64_t fnv1a(const uint8_t* data, size_t n) {
  uint64_t h = 14695981039346656037ull;  // the 64-bit FNV offset basis
  for (size_t i = 0; i < n; i++) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

void set_mode(uint8_t mode) {
  pc_regs r{};
  r.ax = mode;
  pc_int86(0x10, &r);
}

void load_palette(const uint8_t* rgb6, int count) {
  outp(0x3C8, 0);
  for (int i = 0; i < count * 3; i++) outp(0x3C9, rgb6[i]);
}

void run_until(ps_t t) {
  while (pc_now_ps() < t) kbhit();
}

namespace {

struct NoteState {
  int notes = 0;
  volatile int ticks = 0;
  std::vector<ps_t>* key_on = nullptr;
  pc_isr old = nullptr;
} g_note;

void opl(uint8_t reg, uint8_t value) {
  outp(0x388, reg);
  outp(0x389, value);
}

void note_isr() {
  int t = g_note.ticks + 1;
  g_note.ticks = t;
  int k = t - NOTE_FIRST_TICK;
  if (k >= 0 && k % NOTE_EVERY == 0 && k / NOTE_EVERY < g_note.notes) {
    g_note.key_on->push_back(pc_now_ps());
    opl(0xB0, 0x32);  // key on, block 4, F-number 244h: 440 Hz
    uint8_t c = static_cast<uint8_t>(8 + 8 * (k / NOTE_EVERY));
    outp(0x3C8, 0);
    outp(0x3C9, c);
    outp(0x3C9, static_cast<uint8_t>(63 - c));
    outp(0x3C9, 20);
  } else if (k >= NOTE_LENGTH && (k - NOTE_LENGTH) % NOTE_EVERY == 0) {
    opl(0xB0, 0x12);  // key off
  }
  outp(0x20, 0x20);
}

}  // namespace

int note_program(int notes, std::vector<ps_t>* key_on) {
  g_note = NoteState{};
  g_note.notes = notes;
  g_note.key_on = key_on;
  set_mode(0x13);
  const uint8_t black[3] = {0, 0, 0};
  load_palette(black, 1);
  // Channel 0: a plain sine carrier, instant attack, held until key off, fast release.
  const uint8_t regs[][2] = {{0x20, 0x01}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0},
                             {0x63, 0xF0}, {0x80, 0x0F}, {0x83, 0x0F}, {0xC0, 0x00}, {0xA0, 0x44}};
  for (const auto& r : regs) opl(r[0], r[1]);
  g_note.old = pc_getvect(8);
  pc_setvect(8, note_isr);
  outp(0x43, 0x36);  // 1193182 / 1193: about 1000 Hz
  outp(0x40, 1193 & 0xFF);
  outp(0x40, 1193 >> 8);
  const int end = NOTE_FIRST_TICK + NOTE_EVERY * notes;
  while (g_note.ticks < end) kbhit();
  outp(0x43, 0x36);
  outp(0x40, 0);
  outp(0x40, 0);
  pc_setvect(8, g_note.old);
  return 0;
}

std::string demo1_path() { return DEMO1_PATH; }
std::string demo2_path() { return DEMO2_PATH; }
std::string data_dir() { return MORVALEN_DATA; }

}  // namespace ft
