// frontend.h - where the emulated machine's picture and sound go.
//
// The machine core owns a list of front ends and calls them on its own thread, in emulated-time
// order: frame() at every vertical retrace, audio() with the sound rendered up to then, poll()
// often (window events, keys, quit), pace() where a real-time run may sleep. Implementations:
// headless (nothing), the recorder (PNG frames + WAV, raw frames), the SDL window and sound,
// the video file through ffmpeg, the frame hash writer, the bench probe (probe.h).
// The core defines the interface; the host rooms implement it (host/capture, host/desktop,
// host/web). Platform-internal; it does not include machine.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc_frame.h"

namespace pc {

constexpr int AUDIO_RATE = 48000;  // Hz, stereo 16-bit, for every front end

// The first sample (a count since power-on) at or after emulated time t >= 0: where a recording
// that starts at t takes the sound from.
inline uint64_t first_sample_from(ps_t t) {
  return static_cast<uint64_t>((static_cast<__int128>(t) * AUDIO_RATE + PS_PER_SECOND - 1) /
                               PS_PER_SECOND);
}

// A sound that starts in the middle of the music (a seeked run) fades in over its first 5 ms,
// so the device does not click: a live front end passes what it is given through this, with
// the first sample it was ever given. Files keep every sample as it is.
constexpr uint32_t FADE_IN_FRAMES = AUDIO_RATE / 200;
inline void fade_in_start(int16_t* stereo, uint32_t frames, uint64_t first_sample,
                          uint64_t sound_start) {
  if (sound_start == 0) return;  // the run's own start: silence before the first note
  for (uint32_t i = 0; i < frames; i++) {
    const uint64_t k = first_sample + i - sound_start;
    if (k >= FADE_IN_FRAMES) return;
    for (int c = 0; c < 2; c++)
      stereo[2 * i + c] = static_cast<int16_t>(stereo[2 * i + c] * static_cast<int32_t>(k) /
                                               static_cast<int32_t>(FADE_IN_FRAMES));
  }
}

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Wants RGB frames (scan-out costs time; a front end that does not need it says so).
  virtual bool wants_rgb() const { return false; }
  virtual bool wants_raw() const { return false; }
  // Wants the chip's sound (audio()); the core skips rendering when no front end does.
  virtual bool wants_audio() const { return true; }
  // Takes the sound whenever it comes (a file, a sink), not as it plays: in a run on the
  // virtual clock the chip then renders on a thread of its own, and the sound reaches audio()
  // some way behind the frames.
  virtual bool takes_sound_late() const { return false; }
  // A window: a key and quit source a person uses; the default clock is real when one exists.
  virtual bool interactive() const { return false; }
  // Keeps a real-time run in step with the host itself (the web page follows its sound
  // clock and sleeps through the browser): the core then never sleeps for it.
  virtual bool keeps_real_time() const { return false; }
  virtual void frame(const RgbFrame& /*frame*/) {}
  virtual void raw(const RawFrame& /*frame*/) {}
  // Interleaved stereo samples; first_sample is the index of the first one since power-on.
  virtual void audio(const int16_t* /*stereo*/, uint32_t /*frames*/, uint64_t /*first_sample*/) {}
  // Called at platform calls, at most every millisecond or so of emulated time.
  virtual void poll(ps_t /*now*/) {}
  // The machine reached emulated time `now`; a real-time front end may sleep until it is due.
  virtual void pace(ps_t /*now*/) {}
  // What the run is doing, for a person watching: "press any key to start", "scene 2: tunnel",
  // or empty (loading, or between the start key and the first scene). A window shows it in its
  // title after the program's name.
  virtual void status(const std::string& /*text*/) {}
  // The program writes text to the host's standard output or error (its console): a front end
  // that draws on the terminal takes its line away first. ends_line: the text ends with a new
  // line, so the terminal's line is free again after it.
  virtual void console_output(bool /*ends_line*/) {}
  // A seek (--start-at) goes on: emulated time `now` of the moment `to`, told every 50 ms of host
  // time or so while nothing else is (no frames, sound or pace); done: the moment is reached
  // and the run goes on from it, so a real-time front end's own clock starts there.
  virtual void seek(ps_t /*now*/, ps_t /*to*/, bool /*done*/) {}
  // The program is over (after the last frame and sound): flush, close files. false = failed.
  virtual bool finish(int /*status*/) { return true; }
  // The process dies from a fault or a second Ctrl+C (signal context): make the outputs
  // consistent with async-signal-safe calls only (no allocation, no stdio, no locks).
  virtual void emergency_finish() {}
};

// Requests the core honours from front ends (any thread may call them).
void request_quit();  // window closed: ends as Escape would, or at once
void push_key(uint8_t ascii, uint8_t scan);
void raise_host_interrupt();  // Ctrl+C / Ctrl+Break: SIGINT at the next platform call

}  // namespace pc
