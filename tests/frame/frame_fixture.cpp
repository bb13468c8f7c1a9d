// frame_fixture.cpp - see frame_fixture.h.
#include "frame_fixture.h"
#include "demo_pictures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "pc.h"

// Builds small PCX, IMF and DRO files in memory, lays them out as a data directory, and runs
// programs or functions in child processes with their output captured. The picture builders share
// one header routine, and the texts and pictures all reach disk through write_file. Both runners
// make two pipes, start the child, close their own write ends and hand the read ends to collect,
// which closes them and reaps the child.
extern char** environ;

namespace fx {

namespace fs = std::filesystem;

std::string make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("frame-" + tag + "-XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp needs a terminated, writable string, as it replaces the six X characters in place.
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return buf.data();
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void write_file(const std::string& path, const bytes& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()),
          static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& content) {
  write_file(path, bytes(content.begin(), content.end()));
}

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Overwrites two existing bytes, low byte first: 320 is stored as 40h 01h. Both at and at + 1 must
// lie inside b.
static void put16(bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

static bytes pcx_header(uint16_t width, uint16_t height) {
  bytes h(128, 0);
  h[0] = 0x0A;  // manufacturer
  h[1] = 5;     // version
  h[2] = 1;     // RLE
  h[3] = 8;     // bits per pixel
  // The header holds the last column and row, not the size: a 320 x 200 picture gives 319 and 199.
  // The first column and row stay 0 from the fill.
  put16(h, 8, static_cast<uint16_t>(width - 1));
  put16(h, 10, static_cast<uint16_t>(height - 1));
  put16(h, 12, 72);
  put16(h, 14, 72);
  h[65] = 1;  // planes
  put16(h, 66, width);
  put16(h, 68, 1);
  return h;
}

// The header says 1 x 1 whatever the stream holds, so the stream can run short of or past the
// declared size.
bytes pcx_raw(const bytes& stream, const bytes& palette) {
  bytes f = pcx_header(1, 1);
  f.insert(f.end(), stream.begin(), stream.end());
  f.push_back(0x0C);
  f.insert(f.end(), palette.begin(), palette.end());
  return f;
}

// Runs are taken over the pixels as one sequence, so they may cross row ends. A flat 320 x 200
// picture of colour 1 becomes 1015 pairs FFh 01h (63 pixels each) and a last pair F7h 01h for the
// other 55.
bytes pcx_file(uint16_t width, uint16_t height, const bytes& pixels, const bytes& palette) {
  bytes f = pcx_header(width, height);
  size_t i = 0;
  while (i < pixels.size()) {
    uint8_t v = pixels[i];
    size_t run = 1;
    while (i + run < pixels.size() && pixels[i + run] == v && run < 63) ++run;
    // A byte from C0h up would be read as a run count, so even a single such pixel needs one: C5h
    // is written as C1h C5h.
    if (run > 1 || v >= 0xC0) {
      f.push_back(static_cast<uint8_t>(0xC0 | run));
      f.push_back(v);
    } else {
      f.push_back(v);
    }
    i += run;
  }
  f.push_back(0x0C);
  f.insert(f.end(), palette.begin(), palette.end());
  return f;
}

bytes grey_palette() {
  bytes p(768);
  // Three bytes in a row share a value: bytes 0 to 2 are 0, and bytes 765 to 767 are 255.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i / 3);
  return p;
}

bytes flat_pcx(uint16_t width, uint16_t height, uint8_t colour) {
  return pcx_file(width, height, bytes(static_cast<size_t>(width) * height, colour),
                  grey_palette());
}

// Only type 1 gets the 16-bit length in front, counted in bytes: five events give 20, stored as
// 14h 00h. The field can describe at most 16383 events.
bytes imf_file(int type, const std::vector<imf_event>& events) {
  bytes f;
  if (type == 1) {
    uint16_t len = static_cast<uint16_t>(events.size() * 4);
    f.push_back(static_cast<uint8_t>(len));
    f.push_back(static_cast<uint8_t>(len >> 8));
  }
  for (const imf_event& e : events) {
    f.push_back(e.reg);
    f.push_back(e.value);
    f.push_back(static_cast<uint8_t>(e.delay));
    f.push_back(static_cast<uint8_t>(e.delay >> 8));
  }
  return f;
}

// The time and length fields stay 0 whatever data holds.
bytes dro1_file(const bytes& data, bool one_byte_hardware_type) {
  bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0x00, 0x00, 0x01, 0x00};
  for (int i = 0; i < 8; ++i) f.push_back(0);  // song ms, data length
  f.push_back(0);                              // hardware type
  if (!one_byte_hardware_type) {
    for (int i = 0; i < 3; ++i) f.push_back(0);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The fixed header is 26 bytes, followed by the codemap and then the data. The codemap's size is a
// single byte, so it can have at most 255 entries, and the pair count stays 0 whatever data holds.
bytes dro2_file(uint8_t short_code, uint8_t long_code, const bytes& codemap, const bytes& data,
                uint8_t format, uint8_t compression) {
  bytes f = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0x02, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) f.push_back(0);  // pairs, ms
  f.push_back(0);                              // hardware type
  f.push_back(format);
  f.push_back(compression);
  f.push_back(short_code);
  f.push_back(long_code);
  f.push_back(static_cast<uint8_t>(codemap.size()));
  f.insert(f.end(), codemap.begin(), codemap.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The only wait is 280 ticks, half a second at IMF's 560 Hz, between the last two writes to
// register B0h.
bytes default_music() {
  return imf_file(
      1, {{0xB0, 0x00, 0}, {0x20, 0x01, 0}, {0xA0, 0x98, 0}, {0xB0, 0x31, 280}, {0xB0, 0x11, 0}});
}

// Three tiny models: one with normals, one with a quadrilateral face, one with CRLF line ends.
static const char* const model_tornimp =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 -1\nvn 0 -1 0\n"
    "f 1//1 3//1 2//1\nf 1//2 2//2 4//2\nf 1 4 3\nf 2 3 4\n";
static const char* const model_dode =
    "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nv 0 0 0.8\n"
    "f 1 2 3 4\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n";
static const char* const model_arkku =
    "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nf 1 2 3\r\nf 1 3 4\r\n";

// Colours tell the flat pictures apart: the table's pictures count up from 1 in table order, and
// a00.pcx to a99.pcx use 16 to 115.
void write_demo_data(const std::string& dir, const bytes& music) {
  uint8_t colour = 1;
  for (const demo_files::picture& p : demo_files::pictures)
    write_file(dir + "/" + p.name, flat_pcx(p.width, p.height, colour++));
  for (int i = 0; i < 100; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/a/a%02d.pcx", i);
    write_file(dir + name, flat_pcx(320, 200, static_cast<uint8_t>(i + 16)));
  }
  write_text(dir + "/tornimp.obj", model_tornimp);
  write_text(dir + "/dode.obj", model_dode);
  write_text(dir + "/arkku.obj", model_arkku);
  write_file(dir + "/music.dat", music);
}

// ---------------------------------------------------------------------------------------------
// Child processes

static void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Collects both pipes until they close, the child ends and the timeout passes.
static run_result collect(pid_t pid, int out_fd, int err_fd, double timeout_s,
                          const std::function<int(const std::string&)>& on_stdout) {
  run_result r;
  // Each pipe is read until it is empty, so a blocking read would stall there while the child
  // fills the other pipe and waits in turn.
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  auto start = std::chrono::steady_clock::now();
  bool out_open = true, err_open = true, killed = false;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // The result is not needed, since the reads do not block. The 50 ms limit lets the timeout be
    // checked while the child is silent.
    poll(fds, 2, 50);
    for (int k = 0; k < 2; ++k) {
      bool& open = k == 0 ? out_open : err_open;
      if (!open) continue;
      for (;;) {
        ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
          if (k == 0 && on_stdout) {
            // The callback gets the whole output so far, not just the new part, and each nonzero
            // answer sends a signal again.
            int sig = on_stdout(r.out);
            if (sig) kill(pid, sig);
          }
          continue;
        }
        // Zero means that every write end is closed. A negative result, as when the pipe is merely
        // empty, leaves it open for the next round.
        if (n == 0) open = false;
        break;
      }
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The loop goes on after the kill, to gather what is still in the pipes until they close. The
    // flag keeps the signal and the note to one each.
    if (!killed && elapsed > timeout_s) {
      kill(pid, SIGKILL);
      killed = true;
      r.err += "\n[test: child killed after timeout]\n";
    }
  }
  close(out_fd);
  close(err_fd);
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) {
    r.status = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    // A child killed by the timeout gives 128 + 9 = 137.
    r.status = 128 + WTERMSIG(ws);
  }
  return r;
}

// argv must not be empty, and its first entry is used as a path, with no search through PATH.
run_result run_program(const std::vector<std::string>& argv, double timeout_s,
                       const std::function<int(const std::string&)>& on_stdout) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end, collect would never see the end of that pipe.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return collect(pid, out[0], err[0], timeout_s, on_stdout);
}

// pc_program is given a plain function, which cannot carry a captured body, so the body passes
// through this variable. It is set after the fork, in the child's memory only.
static std::function<int()> child_body;

static int child_main(int, char**) { return child_body(); }

run_result run_in_child(const std::vector<std::string>& options, const std::function<int()>& body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered at the fork would be copied into the child and turn up in the captured
  // output.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    child_body = body;
    std::vector<std::string> argv_s = {"frame-test", "--headless", "--clock=virtual"};
    // The caller's options follow the fixed ones. The pointers are gathered only afterwards, as
    // the insertion may move the strings.
    argv_s.insert(argv_s.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (std::string& a : argv_s) args.push_back(a.data());
    args.push_back(nullptr);
    int status = pc_run(static_cast<int>(args.size() - 1), args.data(),
                        pc_program{"demo1", child_main, true});
    // _exit does not flush the C streams, so this must come first. It also skips exit handlers and
    // static destructors, which belong to the parent test process.
    fflush(stdout);
    fflush(stderr);
    _exit(status & 0xFF);
  }
  close(out[1]);
  close(err[1]);
  return collect(pid, out[0], err[0], 60, {});
}

}  // namespace fx
