// progress_line.cpp - the progress line (see progress_line.h).
#include "progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host_clock.h"

namespace pc {
namespace {

// Keeps a one-line status on stderr while a long run goes on. update() throttles by host time and
// hands over to draw(), which builds the whole text afresh and sets drawn_; clear() and
// console_output() go by that flag when they erase. start() has to come before the first drawing,
// because the speed is measured from its time stamp.
constexpr int64_t PROGRESS_INTERVAL_NS = 200'000'000;

}  // namespace

ProgressLine::ProgressLine(std::string label, ps_t total)
    : label_(std::move(label)), total_(total), on_(isatty(2) == 1) {}

void ProgressLine::start() { start_ns_ = host_ns(); }

void ProgressLine::update(ps_t now, int scene) {
  if (!on_ || !line_free_) return;
  int64_t t = host_ns();
  // A new scene is drawn at once; within the same scene the interval holds.
  if (t - last_ns_ < PROGRESS_INTERVAL_NS && scene == last_scene_) return;
  last_ns_ = t;
  last_scene_ = scene;
  draw(now, scene, t);
}

void ProgressLine::clear() {
  if (on_ && drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void ProgressLine::console_output(bool ends_line) {
  if (drawn_) {
    clear();
    std::fflush(stderr);
  }
  line_free_ = ends_line;
}

void ProgressLine::draw(ps_t now, int scene_number, int64_t t) {
  double emulated = static_cast<double>(now) / PS_PER_SECOND;
  double host = static_cast<double>(t - start_ns_) / 1e9;
  char scene[16] = "-";
  if (scene_number >= 0) std::snprintf(scene, sizeof scene, "%d", scene_number);
  char bar[40] = "";
  if (total_ > 0) {
    constexpr int WIDTH = 20;
    // Capped because now can pass total_. With 3 s of 4 s done, part is 0.75: 15 of 20 cells and
    // 75%.
    double part = std::min(1.0, static_cast<double>(now) / static_cast<double>(total_));
    int full = static_cast<int>(part * WIDTH);
    char cells[WIDTH + 1];
    for (int i = 0; i < WIDTH; i++) cells[i] = i < full ? '#' : '.';
    cells[WIDTH] = '\0';
    std::snprintf(bar, sizeof bar, " [%s] %3d%%", cells, static_cast<int>(part * 100));
  }
  // The speed once there is something to measure it on (the first second is loading), and
  // what is left at that speed.
  char speed[64] = "";
  if (host >= 1.0 && emulated > 0) {
    const double x = emulated / host;
    std::snprintf(speed, sizeof speed, "  %.1fx real time", x);
    if (total_ > 0 && now < total_) {
      // Emulated time left divided by the speed gives host seconds: 30 s done in 10 s makes x 3,
      // so 90 s still to go show as 0:30.
      const double left = (static_cast<double>(total_ - now) / PS_PER_SECOND) / x;
      const int s = static_cast<int>(left + 0.5);
      std::snprintf(speed + std::strlen(speed), sizeof speed - std::strlen(speed),
                    ", about %d:%02d left", s / 60, s % 60);
    }
  }
  std::fprintf(stderr, "\r\033[K%s%s  scene %s  %.1f s%s", label_.c_str(), bar, scene, emulated,
               speed);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace pc
