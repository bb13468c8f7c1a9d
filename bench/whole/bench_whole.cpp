// bench_whole - measurements of the whole programs for bench/run.sh.
//
//   bench_whole startup RUNS PROGRAM ARGS...   launch to the start prompt, RUNS times: median,
//                                              fastest, slowest (the run is then killed)
//   bench_whole run PROGRAM ARGS...            one run to its end: wall time, the CPU time of
//                                              the process and its children, and the peak
//                                              memory of the largest of them (getrusage)
//   bench_whole nuked SECONDS                  the Nuked OPL emulator alone (libadplug's, as the
//                                              machine makes it): emulated seconds per second
//   bench_whole blank WIDTH HEIGHT             raw YUV 4:2:0 frames on stdin: the blank ones
//                                              (one luma value covers at least 99.5 % of the
//                                              picture: a screen of one colour, a cursor at
//                                              most), one line each, then their count
//
// Every line printed starts with the subcommand's name, then key=value pairs.
#include <adplug/nemuopl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

const char PROMPT[] = "press any key to start demo\n";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_s() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<std::string> words(char** argv) {
  std::vector<std::string> w;
  for (; *argv; ++argv) w.push_back(*argv);
  return w;
}

// Seconds from launch to the prompt on stdout; negative when it never came.
double one_startup(char** argv) {
  const double start = now_s();
  double at = -1;
  const tc::run_result r = tc::run({.argv = words(argv),
                                    .timeout_s = 600,
                                    .on_output = [&](const std::string& out, const std::string&) {
                                      if (at >= 0 || out.find(PROMPT) == std::string::npos)
                                        return 0;
                                      at = now_s() - start;
                                      return SIGKILL;  // our own child, by its id
                                    }});
  std::fputs(r.err.c_str(), stderr);
  return at;
}

int cmd_startup(int runs, char** argv) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const double s = one_startup(argv);
    if (s < 0) {
      std::fprintf(stderr, "bench_whole: %s never printed the start prompt\n", argv[0]);
      return 1;
    }
    t.push_back(s * 1e3);
  }
  std::sort(t.begin(), t.end());
  std::printf("startup median_ms=%.1f min_ms=%.1f max_ms=%.1f runs=%d\n", t[t.size() / 2],
              t.front(), t.back(), runs);
  return 0;
}

int cmd_run(char** argv) {
  const double start = now_s();
  const tc::run_result r = tc::run({.argv = words(argv), .timeout_s = 24 * 3600});
  const double wall = now_s() - start;
  std::fputs(r.err.c_str(), stderr);
  // The children of the child (ffmpeg for a video file) count too.
  rusage kids{};
  getrusage(RUSAGE_CHILDREN, &kids);
  const double all = double(kids.ru_utime.tv_sec) + double(kids.ru_utime.tv_usec) / 1e6 +
                     double(kids.ru_stime.tv_sec) + double(kids.ru_stime.tv_usec) / 1e6;
  std::printf(
      "run status=%d wall_s=%.3f user_s=%.3f sys_s=%.3f cpu_pct=%.2f all_cpu_s=%.3f "
      "max_rss_mb=%.1f\n",
      r.signal ? -1 : r.status, wall, r.user_s, r.sys_s,
      wall > 0 ? 100.0 * (r.user_s + r.sys_s) / wall : 0.0, all, double(kids.ru_maxrss) / 1024.0);
  return 0;
}

void opl(CNemuopl& chip, int reg, int value) { chip.write(reg, value); }

int cmd_nuked(double seconds) {
  CNemuopl chip(48000);
  chip.init();
  // Nine melodic channels playing, a register write every millisecond as a tune would.
  for (int ch = 0; ch < 9; ch++) {
    const int op = ch % 3 + (ch / 3) * 8;
    opl(chip, 0x20 + op, 0x21);
    opl(chip, 0x60 + op, 0xF4);
    opl(chip, 0x80 + op, 0x55);
    opl(chip, 0x23 + op, 0x21);
    opl(chip, 0x63 + op, 0xF4);
    opl(chip, 0x83 + op, 0x55);
    opl(chip, 0xC0 + ch, 0x0E);
    opl(chip, 0xA0 + ch, 0x40 + 20 * ch);
    opl(chip, 0xB0 + ch, 0x31);
  }
  const long frames = long(seconds * 48000);
  std::vector<short> buf(2 * 48);
  long checksum = 0;
  const double start = cpu_s();
  for (long done = 0, n = 0; done < frames; done += 48, ++n) {
    opl(chip, 0xA0 + int(n % 9), int(n * 7) & 0xFF);
    chip.update(buf.data(), 48);
    checksum += buf[0];
  }
  const double used = cpu_s() - start;
  std::printf("nuked seconds=%.1f cpu_s=%.3f times_real_time=%.1f checksum=%ld\n", seconds, used,
              used > 0 ? seconds / used : 0.0, checksum);
  return 0;
}

// The share of the picture that one luma value must cover for a frame to count as blank.
constexpr double BLANK_SHARE = 0.995;

int cmd_blank(long width, long height) {
  const size_t luma = size_t(width) * size_t(height);
  std::vector<unsigned char> frame(luma * 3 / 2);
  long n = 0, blank = 0;
  for (;; ++n) {
    if (std::fread(frame.data(), 1, frame.size(), stdin) != frame.size()) break;
    size_t count[256] = {};
    for (size_t i = 0; i < luma; ++i) count[frame[i]]++;
    if (double(*std::max_element(count, count + 256)) >= BLANK_SHARE * double(luma)) {
      std::printf("blank frame=%ld\n", n);
      blank++;
    }
  }
  std::printf("blank frames=%ld of=%ld\n", blank, n);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_whole startup RUNS PROGRAM ARGS... | run PROGRAM ARGS... | nuked "
               "SECONDS | blank WIDTH HEIGHT\n");
  return 2;
}

}  // namespace

static int dispatch(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  if (cmd == "startup" && argc >= 4) {
    const int runs = std::atoi(argv[2]);
    if (runs < 1) return usage();
    return cmd_startup(runs, argv + 3);
  }
  if (cmd == "run") return cmd_run(argv + 2);
  if (cmd == "nuked") {
    const double s = std::atof(argv[2]);
    if (!(s > 0)) return usage();
    return cmd_nuked(s);
  }
  if (cmd == "blank" && argc == 4) {
    const long w = std::atol(argv[2]), h = std::atol(argv[3]);
    if (w < 2 || h < 2 || w % 2 || h % 2) return usage();
    return cmd_blank(w, h);
  }
  return usage();
}

int main(int argc, char** argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_whole: %s\n", e.what());
    return 1;
  }
}
