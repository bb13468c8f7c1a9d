// progress_line.h - the progress line of a long offline run: what it is doing, the scene, the
// emulated time and the speed against real time, redrawn in place on stderr.
//
// Drawn only when stderr is a terminal, at most every 200 ms of host time, and only while the
// program's own text leaves the terminal's line free (it is erased before that text). With a
// known length it also says about how long is left, from the speed so far. Used by the video
// file while it records.
#pragma once

#include <cstdint>
#include <string>

#include "pc_frame.h"

namespace pc {

class ProgressLine {
 public:
  // label: what runs ("recording NAME"); total: the run's emulated length for a bar, 0 when
  // unknown (no bar).
  ProgressLine(std::string label, ps_t total);
  // The run starts: its speed is measured from now on.
  void start();
  // The run reached `now` (the emulated time done) in `scene` (-1: none yet); redraws when the
  // last drawing is old or the scene has changed since.
  void update(ps_t now, int scene);
  // Erases the line (before the run's last messages).
  void clear();
  // The program writes to the terminal: the line is erased first, and drawn again only once
  // that text has ended its line (ends_line).
  void console_output(bool ends_line);

 private:
  void draw(ps_t now, int scene, int64_t t);

  std::string label_;
  ps_t total_;
  int64_t start_ns_ = 0;
  int64_t last_ns_ = 0;
  int last_scene_ = -1;
  bool on_;
  bool drawn_ = false;     // the line is on the terminal now
  bool line_free_ = true;  // the program's text has ended its line
};

}  // namespace pc
