// web_frontend.cpp - the browser edition's front end: canvas, Web Audio, keys, pacing.
//
// What it is
//   The front end of the WebAssembly build, in place of the window, sound, recorder and video
//   file front ends (frontends.cpp is not part of that build; this file makes its front ends).
//   The module runs in a dedicated Worker (page/worker.js), never on the page's main thread;
//   this file talks to the worker's script through Module.host:
//     present(rgba, w, h, t)  show a frame now (the page's canvas gets it as an ImageBitmap);
//                          t: its retrace's emulated time in seconds (the timeline's moment)
//     counts(same, dropped)  retraces that needed no new frame, and retraces not shown
//     audio(samples, peak, first)  send the sound straight to the AudioWorklet (planar float
//                          samples); first: the first one's index from power-on (past 0 after
//                          a seek)
//     seek(now, to, done)  a seek (t=) is at `now` of `to` seconds; done: it is over
//     audioPlayed()        the sample (counted from power-on) the worklet plays now, -1 before
//     audioLatency()       how many samples later the worklet's output is heard
//     wait(ms), yieldNow()  a sleep until the display's next frame (ms where it cannot tell),
//                          and a turn for the worker's messages only
//     status(text)         what the run is doing ("scene 2: tunnel")
//     hashes(text)         append frame-hash lines to the page's #frame-hashes
//     query(), setup(...), choice(), startKey(), started(...), ended(...), error(...): the
//                          run's life cycle
//   Keys reach the machine through web_key_down, which the worker's script calls for the
//   page's key messages while the machine sleeps.
//
// Time
//   The engine's main loop blocks as a DOS program's does. At every pace point (a millisecond
//   of emulated time) the front end decides whether to give control back to the worker's event
//   loop (through ASYNCIFY): on the real clock when the emulation is more than LEAD ahead of
//   what the worklet plays (it then sleeps until the display's next frame, or for SLICE_MS
//   where the worker cannot tell when that is: between LEAD and LEAD less a display frame of
//   sound stays queued), on the virtual clock and in a seek every YIELD_MS of host time, for
//   no longer than the worker's messages take (web_js_yield).
//   Frames are shown when their retrace is heard (what the worklet plays, less the output's
//   latency): waking with the display, the run shows each display frame the latest retrace
//   heard, once.
//
// Sound before picture
//   When the emulation falls behind (less than BEHIND of sound queued), retraces are not
//   scanned out at all, but for one every BEHIND_FRAME_MS, and the time goes to the sound;
//   of the frames queued, only the latest due one is shown. Every retrace computed and not
//   shown is counted (dropped), and the page says so in its status.
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "chip_worker.h"
#include "frame_hash.h"
#include "machine.h"
#include "us_keys.h"
#include "web_keys.h"
#include "web_params.h"

// clang-format off
EM_JS(void, web_js_present, (const uint8_t* rgba, int w, int h, double seconds), {
  Module.host.present(HEAPU8.subarray(rgba, rgba + w * h * 4), w, h, seconds);
});
// Retraces since the last count: shown as the frame before them, not shown, and of those not
// shown, the ones the sound had the time of (not scanned out: the picture is behind).
EM_JS(void, web_js_counts, (double same, double dropped, double behind), {
  Module.host.counts(same, dropped, behind);
});
// The samples as the worklet plays them: the left channel's frames, then the right's, as
// floats in [-1, 1); peak is the largest magnitude among them; first: the first frame's index
// from power-on.
EM_JS(void, web_js_audio, (const float* planar, int frames, double peak, double first), {
  Module.host.audio(HEAPF32.slice(planar >> 2, (planar >> 2) + frames * 2), peak, first);
});
EM_JS(void, web_js_seek, (double now, double to, int done), {
  Module.host.seek(now, to, done !== 0);
});
// Gives the browser its turn (the worker's messages) and comes back at once.
EM_ASYNC_JS(void, web_js_yield, (), { await Module.host.yieldNow(); });
// Sleeps until the display's next frame, or for ms where the worker cannot tell it.
EM_ASYNC_JS(void, web_js_wait, (double ms), { await Module.host.wait(ms); });
EM_JS(double, web_js_audio_played, (), { return Module.host.audioPlayed(); });
EM_JS(double, web_js_audio_latency, (), { return Module.host.audioLatency(); });
EM_JS(void, web_js_status, (const char* text), { Module.host.status(UTF8ToString(text)); });
EM_JS(void, web_js_hashes, (const char* text), { Module.host.hashes(UTF8ToString(text)); });
EM_JS(char*, web_js_query, (), {
  const q = Module.host.query();
  const n = lengthBytesUTF8(q) + 1;
  const p = _malloc(n);
  stringToUTF8(q, p, n);
  return p;
});
EM_JS(void, web_js_error, (const char* message), { Module.host.error(UTF8ToString(message)); });
EM_JS(void, web_js_setup, (int demo, int scene, int hashes), {
  Module.host.setup(demo, scene, hashes !== 0);
});
// 0 while the start screen waits; then demo * 16 + scene + 1 (scene 15: the program's own).
EM_JS(int, web_js_choice, (), { return Module.host.choice(); });
EM_JS(char*, web_js_start_key, (), {
  const k = Module.host.startKey();
  const n = lengthBytesUTF8(k) + 1;
  const p = _malloc(n);
  stringToUTF8(k, p, n);
  return p;
});
EM_JS(void, web_js_started, (int sound), { Module.host.started(sound !== 0); });
// The host time the emulation of one retrace period took (sleeps left out), and that period.
EM_JS(void, web_js_frame_cost, (double busy_ms, double budget_ms), {
  Module.host.frameCost(busy_ms, budget_ms);
});
EM_JS(void, web_js_ended, (int status), { Module.host.ended(status); });
// clang-format on

namespace pc {
namespace {

constexpr ps_t LEAD = 200 * PS_PER_MS;   // sound queued ahead of what the worklet plays
constexpr ps_t BEHIND = 40 * PS_PER_MS;  // less queued than this: the picture waits
constexpr double BEHIND_FRAME_MS = 250;  // then one retrace shown in this much host time
constexpr double SLICE_MS = 8;   // the sleep of a run that is ahead, without the display's pace
constexpr double YIELD_MS = 50;  // the longest the worker goes without its messages
constexpr double PLAYED_EVERY_MS = 1;  // how often the worklet's position is asked for
// Frames waiting to be shown (real clock): the LEAD and a slice of them at the fastest retrace
// rate there is (the 1024 x 768 mode's 92 Hz), with room to spare.
constexpr size_t FRAME_QUEUE = 28;
constexpr uint32_t AUDIO_BATCH = 2048;         // sample frames per message to the worklet ...
constexpr ps_t WORKLET_LOW = 120 * PS_PER_MS;  // ... or fewer, when it has less than this

struct WebRun {
  bool hashes = false;
  bool sound = false;
};
WebRun g_run;

std::string take_js_string(char* p) {
  std::string s = p ? p : "";
  std::free(p);
  return s;
}

class WebFrontEnd final : public FrontEnd {
 public:
  WebFrontEnd(bool real_time, bool hashes, bool sound)
      : real_time_(real_time), hashes_(hashes), sound_(sound) {
    host_start_ms_ = emscripten_get_now();
    last_yield_ms_ = host_start_ms_;
  }

  // Every retrace in hash mode; on the real clock all but those the sound has no time for, the
  // graphics modes' as the adapter holds them (their colours are looked up only for the frames
  // shown), the text mode's as its RGB picture (drawn with the fonts).
  bool wants_rgb() const override {
    if (hashes_ || !real_time_) return true;
    return !graphics_mode() && keeping_up();
  }
  bool wants_raw() const override {
    return real_time_ && !hashes_ && graphics_mode() && keeping_up();
  }
  bool wants_audio() const override { return sound_; }
  bool interactive() const override { return !hashes_; }
  bool keeps_real_time() const override { return true; }

  void status(const std::string& text) override { web_js_status(text.c_str()); }

  // A seek: the worker's messages are taken now and then, and its end starts the clock there.
  void poll(ps_t) override {
    const Machine* m = machine_if_any();
    if (!m || !m->seek.active) return;
    const double host = emscripten_get_now();
    if (host - last_yield_ms_ < YIELD_MS) return;
    web_js_yield();
    last_yield_ms_ = emscripten_get_now();
  }

  void seek(ps_t now, ps_t to, bool done) override {
    web_js_seek(double(now) / double(PS_PER_SECOND), double(to) / double(PS_PER_SECOND),
                done ? 1 : 0);
    if (!done) return;
    host_start_ms_ = emscripten_get_now() - double(to) / double(PS_PER_MS);
    played_ = to;
  }

  void frame(const RgbFrame& f) override {
    if (hashes_) {
      hash_text_ += frame_hash_line(f);
      if (hash_text_.size() >= 64 * 1024) flush_hashes();
    }
    if (!real_time_) return;  // shown at the next yield, from the machine's own copy
    const bool given_before = arrive(f.index, f.time);
    // A frame the screen already shows (or will) costs nothing more: a third of the retraces
    // in a run change nothing. A kept frame is the last RGB one given, which was queued or was
    // the same as the one before it.
    const Picture& before = last_given();
    const bool kept = f.kept && given_before && !before.raw;
    if (kept || (!before.raw && before.rgb.width == f.width && before.rgb.height == f.height &&
                 before.rgb.rgb == f.rgb)) {
      ++unchanged_;
      return;
    }
    Picture& p = room(f.index, f.time);
    p.raw = false;
    p.rgb.width = f.width;
    p.rgb.height = f.height;
    p.rgb.rgb.assign(f.rgb.begin(), f.rgb.end());
    queue_.push_back(std::move(p));
  }

  void raw(const RawFrame& f) override {
    arrive(f.index, f.time);
    const Picture& before = last_given();
    if (before.raw && before.pixels.mode == f.mode && before.pixels.pel_mask == f.pel_mask &&
        std::memcmp(before.pixels.dac, f.dac, sizeof f.dac) == 0 && before.pixels.vmem == f.vmem) {
      ++unchanged_;
      return;
    }
    Picture& p = room(f.index, f.time);
    p.raw = true;
    p.pixels.mode = f.mode;
    p.pixels.text_rows = f.text_rows;
    p.pixels.pel_mask = f.pel_mask;
    std::memcpy(p.pixels.dac, f.dac, sizeof f.dac);
    p.pixels.vmem.assign(f.vmem.begin(), f.vmem.end());
    queue_.push_back(std::move(p));
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first_sample) override {
    if (sound_start_ == UINT64_MAX) sound_start_ = first_sample;
    if (batch_.empty()) batch_first_ = first_sample;
    const size_t at = batch_.size();
    batch_.insert(batch_.end(), stereo, stereo + size_t(frames) * 2);
    fade_in_start(batch_.data() + at, frames, first_sample, sound_start_);
    if (batch_.size() >= size_t(AUDIO_BATCH) * 2) flush_audio();
  }

  void pace(ps_t now) override {
    const double host = emscripten_get_now();
    if (!real_time_) {
      if (host - last_yield_ms_ >= YIELD_MS) yield_virtual();
      return;
    }
    if (host - played_asked_ms_ >= PLAYED_EVERY_MS) {
      played_asked_ms_ = host;
      played_ = played_time(host);
      show_due(played_ - latency_);
    }
    const ps_t ahead = now - played_;
    behind_ = sound_ && ahead < BEHIND;
    if (ahead > LEAD) {
      // Until the display's next frame: the next wake starts that much below LEAD (waking
      // for every millisecond costs more than the emulation of it). The samples not yet sent wait for a full batch
      // while the worklet has enough (a message costs more than the samples in it).
      const ps_t unsent = static_cast<ps_t>(batch_.size() / 2) * PS_PER_SECOND / AUDIO_RATE;
      if (ahead - unsent < WORKLET_LOW) flush_audio();
      sleep(host, SLICE_MS);
    } else if (host - last_yield_ms_ >= YIELD_MS) {
      flush_audio();
      sleep(host, 0);
    }
  }

  bool finish(int) override {
    flush_audio();
    flush_hashes();
    if (real_time_) {
      if (!queue_.empty()) {
        dropped_ += queue_.size() - 1;
        present(queue_.back());
      }
    } else if (const Machine* m = machine_if_any(); m && m->rgb.width > 0) {
      present(m->rgb, m->rgb.index, m->rgb.time);
    }
    report_dropped();
    queue_.clear();
    return true;
  }

 private:
  // A frame waiting to be shown: the RGB picture (text mode) or what the adapter holds.
  struct Picture {
    bool raw = false;
    RgbFrame rgb;     // raw false: width, height, rgb
    RawFrame pixels;  // raw true: mode, dac, pel_mask, vmem
    uint64_t index = 0;
    ps_t time = 0;
  };

  static bool graphics_mode() {
    const Machine* m = machine_if_any();
    return m && (m->vga.mode() == 0x13 || m->vga.mode() == 0x38);
  }

  bool keeping_up() const {
    return !behind_ || emscripten_get_now() - last_behind_frame_ms_ >= BEHIND_FRAME_MS;
  }

  // A retrace's frame has come (real clock): the frame-cost probe, and the retraces before it
  // that were not asked for (keeping_up), never shown. true when a frame came before.
  bool arrive(uint64_t index, ps_t time) {
    const double host = emscripten_get_now();
    if (last_frame_time_ >= 0)
      web_js_frame_cost(host - last_frame_host_ - slept_ms_,
                        double(time - last_frame_time_) / double(PS_PER_MS));
    last_frame_host_ = host;
    last_frame_time_ = time;
    slept_ms_ = 0;
    if (behind_) last_behind_frame_ms_ = host;
    const bool given_before = last_index_ != UINT64_MAX;
    if (given_before && index > last_index_ + 1) behind_dropped_ += index - last_index_ - 1;
    last_index_ = index;
    return given_before;
  }

  const Picture& last_given() const { return queue_.empty() ? shown_ : queue_.back(); }

  // The entry the next frame is copied into and then queued (spare_, whose buffers are reused):
  // when the queue is full, the newest waiting gives way (the oldest are the next to be due).
  Picture& room(uint64_t index, ps_t time) {
    if (queue_.size() >= FRAME_QUEUE) {
      spare_ = std::move(queue_.back());
      queue_.pop_back();
      ++dropped_;
    }
    spare_.index = index;
    spare_.time = time;
    return spare_;
  }

  // What the worklet plays now, in emulated time: the sound clock once it runs, else the
  // host's (latency_ is then 0).
  ps_t played_time(double host_ms) {
    if (sound_) {
      const double sample = web_js_audio_played();
      if (sample >= 0) {
        latency_ = static_cast<ps_t>(web_js_audio_latency() / AUDIO_RATE * double(PS_PER_SECOND));
        return static_cast<ps_t>(sample / AUDIO_RATE * double(PS_PER_SECOND));
      }
    }
    latency_ = 0;
    return static_cast<ps_t>((host_ms - host_start_ms_) * double(PS_PER_MS));
  }

  void sleep(double host, double ms) {
    if (ms > 0)
      web_js_wait(ms);
    else
      web_js_yield();
    last_yield_ms_ = emscripten_get_now();
    slept_ms_ += last_yield_ms_ - host;
    played_asked_ms_ = last_yield_ms_;
    played_ = played_time(last_yield_ms_);
    show_due(played_ - latency_);
  }

  // The latest frame whose retrace is heard; the older ones are dropped unseen.
  void show_due(ps_t heard) {
    while (queue_.size() > 1 && queue_[1].time <= heard) {
      queue_.pop_front();
      ++dropped_;
    }
    if (queue_.empty() || queue_.front().time > heard) return;
    present(queue_.front());
    std::swap(shown_, queue_.front());
    spare_ = std::move(queue_.front());
    queue_.pop_front();
    report_dropped();
  }

  void present(const Picture& p) {
    if (!p.raw) {
      present(p.rgb, p.index, p.time);
      return;
    }
    int width = 0, height = 0;
    if (!raw_rgba(p.pixels, &rgba_, &width, &height)) return;
    web_js_present(rgba_.data(), width, height, double(p.time) / double(PS_PER_SECOND));
    shown_index_ = p.index;
  }

  void present(const RgbFrame& f, uint64_t index, ps_t time) {
    if (f.width <= 0 || f.height <= 0) return;
    const size_t n = size_t(f.width) * size_t(f.height);
    rgba_.resize(n * 4);
    const uint8_t* s = f.rgb.data();
    uint8_t* d = rgba_.data();
    // Four pixels from three 32-bit loads, one 32-bit store each (WebAssembly is little-endian:
    // the words hold R0 G0 B0 R1, G1 B1 R2 G2, B2 R3 G3 B3; a pixel is R, G, B, then A at 255).
    size_t i = 0;
    for (; i + 4 <= n; i += 4, s += 12, d += 16) {
      uint32_t a, b, c;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + 4, 4);
      std::memcpy(&c, s + 8, 4);
      const uint32_t p[4] = {a | 0xFF000000u, a >> 24 | (b & 0xFFFFu) << 8 | 0xFF000000u,
                             b >> 16 | (c & 0xFFu) << 16 | 0xFF000000u, c >> 8 | 0xFF000000u};
      std::memcpy(d, p, 16);
    }
    for (; i < n; ++i, s += 3, d += 4) {
      const uint32_t v = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | 0xFF000000u;
      std::memcpy(d, &v, 4);
    }
    web_js_present(rgba_.data(), f.width, f.height, double(time) / double(PS_PER_SECOND));
    shown_index_ = index;
  }

  void report_dropped() {
    if (dropped_ == reported_dropped_ && behind_dropped_ == 0 && unchanged_ == 0) return;
    web_js_counts(double(unchanged_), double(dropped_ - reported_dropped_ + behind_dropped_),
                  double(behind_dropped_));
    reported_dropped_ = dropped_;
    behind_dropped_ = 0;
    unchanged_ = 0;
  }

  void yield_virtual() {
    flush_hashes();
    if (const Machine* m = machine_if_any(); m && m->rgb.width > 0 && m->rgb.index != shown_index_)
      present(m->rgb, m->rgb.index, m->rgb.time);
    web_js_yield();
    last_yield_ms_ = emscripten_get_now();
  }

  void flush_audio() {
    if (batch_.empty()) return;
    const size_t n = batch_.size() / 2;
    planar_.resize(n * 2);
    int peak = 0;
    for (size_t i = 0; i < n; ++i) {
      const int l = batch_[2 * i], r = batch_[2 * i + 1];
      planar_[i] = static_cast<float>(l) / 32768.0f;
      planar_[n + i] = static_cast<float>(r) / 32768.0f;
      peak = std::max(peak, std::max(l < 0 ? -l : l, r < 0 ? -r : r));
    }
    web_js_audio(planar_.data(), static_cast<int>(n), peak / 32768.0, double(batch_first_));
    batch_.clear();
  }

  void flush_hashes() {
    if (hash_text_.empty()) return;
    web_js_hashes(hash_text_.c_str());
    hash_text_.clear();
  }

  bool real_time_, hashes_, sound_;
  double host_start_ms_ = 0, last_yield_ms_ = 0, played_asked_ms_ = -1e9;
  double last_frame_host_ = 0, slept_ms_ = 0;  // the frame cost probe (real clock)
  ps_t last_frame_time_ = -1;
  ps_t played_ = 0;   // what the worklet played when last asked, in emulated time
  ps_t latency_ = 0;  // from what the worklet plays to what is heard
  bool behind_ = false;
  double last_behind_frame_ms_ = -1e9;
  std::deque<Picture> queue_;
  Picture spare_;
  std::vector<uint8_t> rgba_;
  uint64_t shown_index_ = UINT64_MAX, last_index_ = UINT64_MAX;
  Picture shown_;                                // the frame shown last (real clock)
  uint64_t dropped_ = 0, reported_dropped_ = 0;  // frames queued and never shown
  uint64_t behind_dropped_ = 0;                  // retraces not scanned out, not yet counted
  uint64_t unchanged_ = 0;  // retraces that showed the frame before them, not yet counted
  std::vector<int16_t> batch_;
  std::vector<float> planar_;
  uint64_t batch_first_ = 0;           // the sample batch_ starts with, from power-on
  uint64_t sound_start_ = UINT64_MAX;  // the first sample given (past 0 after a seek)
  std::string hash_text_;
};

}  // namespace

bool check_front_end_options(const Options&, const pc_program&, std::string*) { return true; }

std::string record_dir_made(const Options&) { return ""; }

bool make_front_ends(const Options& o, const pc_program&, FrontEndList* out, std::string*) {
  const bool real_time = o.clock != ClockMode::virtual_;
  out->clear();
  out->push_back(std::make_unique<WebFrontEnd>(real_time, g_run.hashes, real_time && g_run.sound));
  return true;
}

}  // namespace pc

using namespace pc;

// The page's keydown handler: 1 when the key was taken (the page then keeps it from the
// browser), 2 for the full-screen toggle, 0 for a key left to the browser.
extern "C" EMSCRIPTEN_KEEPALIVE int web_key_down(const char* key, const char* code, int shift,
                                                 int ctrl, int alt) {
  const WebKey k = web_map_key(key, code, shift != 0, ctrl != 0, alt != 0);
  switch (k.action) {
    case WebKeyAction::key: push_key(k.ascii, k.scan); return 1;
    case WebKeyAction::interrupt: raise_host_interrupt(); return 1;
    case WebKeyAction::toggle_fullscreen: return 2;
    case WebKeyAction::none: break;
  }
  return 0;
}

int pc_run_web(const pc_program* programs, int count) {
  set_chip_queue_maker(&ChipWorker::start);
  const WebParamsResult r = web_parse_params(take_js_string(web_js_query()), programs, count);
  if (!r.ok) {
    web_js_error(r.error.c_str());
    return 2;
  }
  WebParams p = r.params;
  web_js_setup(p.demo, p.scene, p.hashes ? 1 : 0);
  std::string keys = p.keys;
  if (!p.hashes) {
    // The start screen: the page fills in the choice when it is clicked or a key is pressed,
    // and that press is the program's start key, at time 0 as the desktop's default one.
    int choice = 0;
    while ((choice = web_js_choice()) == 0) emscripten_sleep(40);
    p.demo = (choice - 1) / 16;
    p.scene = (choice - 1) % 16 == 15 ? -1 : (choice - 1) % 16;
    if (p.demo != 1) p.scene = -1;
    const std::string start = take_js_string(web_js_start_key());
    uint8_t ascii = 0, scan = 0;
    const std::string name = key_from_name(start, &ascii, &scan) ? start : "space";
    keys = "0:" + name + (keys.empty() ? "" : "," + keys);
  }
  if (p.demo < 1 || p.demo > count) {
    web_js_error("no such program");
    return 2;
  }
  // The start screen may have chosen a program that the moment t is past the end of.
  if (const std::string fault = web_start_at_fault(p, programs[p.demo - 1]); !fault.empty()) {
    web_js_error(fault.c_str());
    return 2;
  }
  WebParams run = p;
  run.keys = keys;
  g_run.hashes = p.hashes;
  g_run.sound = !(p.clock_given && p.clock_virtual);
  std::vector<std::string> words{programs[p.demo - 1].name, "--data=/data"};
  for (const std::string& o : web_host_options(run)) words.push_back(o);
  for (const std::string& a : web_program_args(run)) words.push_back(a);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  web_js_started(g_run.sound ? 1 : 0);
  const int status = pc_run(static_cast<int>(words.size()), argv.data(), programs[p.demo - 1]);
  web_js_ended(status);
  return status;
}
