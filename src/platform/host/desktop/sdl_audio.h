// sdl_audio.h - the SDL2 sound front end: the chip's sound on the host's audio device.
//
// What it is
//   The core renders the OPL2 on the emulated timeline and hands the samples over in order
//   (48000 Hz stereo, every 4 ms of sound); they go into a ring buffer that SDL's audio thread
//   drains through a small device buffer. The device starts once the ring holds its target fill.
//   The device's clock is the master: at every pace point the front end nudges the core's
//   real-time pacing (Machine::host_start_ns) so that the ring stays at its target fill, which
//   keeps emulated time just ahead of the device whatever the drift between the host clock and
//   the device's. A ring that runs dry plays silence and counts an underrun; each underrun
//   raises the target fill a step (12 ms at first, 28 ms at most), so a busy host costs
//   latency rather than more dropouts.
//
// Who calls it
//   frontends.cpp makes it next to the window when the clock is real; the core calls audio()
//   and pace() on the program's thread. Only the ring and the counters are shared with SDL's
//   audio thread.
//
// What it needs
//   SDL2 with an audio driver (SDL_AUDIODRIVER=dummy or disk work without a sound device).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace pc {

// Single-producer single-consumer ring of stereo frames.
class AudioRing {
 public:
  explicit AudioRing(uint32_t capacity_frames);
  // Producer side. Returns the frames taken (fewer when the ring is full).
  uint32_t push(const int16_t* stereo, uint32_t frames);
  // Consumer side. Returns the frames copied (fewer when the ring runs dry).
  uint32_t pop(int16_t* stereo, uint32_t frames);
  uint32_t fill() const;  // frames waiting
  uint32_t capacity() const { return capacity_; }

 private:
  uint32_t capacity_;  // a power of two
  std::vector<int16_t> data_;
  std::atomic<uint64_t> write_{0}, read_{0};
};

struct SdlAudioStats {
  bool open = false;           // false: the last device, now closed
  bool started = false;        // the device plays
  uint32_t device_frames = 0;  // frames per device buffer
  uint32_t target_frames = 0;  // the ring's target fill (it grows after underruns)
  uint64_t callbacks = 0;      // device buffers filled since the start
  uint64_t underruns = 0;      // of them, filled only in part (silence added)
  uint64_t underrun_frames = 0;
  uint64_t overflow_frames = 0;  // frames dropped on a full ring
  double latency_ms_mean = 0;    // (ring fill + device buffer) at each device request
  double latency_ms_max = 0;
  int64_t pace_shift_ns = 0;  // total correction applied to the real-time pacing
};

// Opens the default audio device. nullptr: *error says why.
std::unique_ptr<FrontEnd> sdl_audio_make(std::string* error);

// The open device's counters, or the last closed one's, for tests and benchmarks; false when
// no device was ever opened.
bool sdl_audio_stats(SdlAudioStats* out);

}  // namespace pc
