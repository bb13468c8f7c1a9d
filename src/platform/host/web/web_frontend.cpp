// web_frontend.cpp - the browser edition's front end: canvas, Web Audio, keys, pacing.
//
// What it is
//   The front end of the WebAssembly build, in place of the window, sound, recorder and video
//   file front ends (frontends.cpp is not part of that build; this file makes its front ends).
//   The page's script (page/page.js) owns the canvas, the AudioWorklet and the start screen;
//   this file talks to it through Module.page:
//     present(rgb, w, h)   show a scanned-out frame
//     audio(samples)       queue interleaved stereo 16-bit samples for the worklet
//     audioPlayed()        the sample (counted from power-on) the worklet plays now, -1 before
//     audioLatency()       how many samples later the worklet's output is heard
//     hashes(text)         append frame-hash lines to #frame-hashes
//     query(), setup(...), choice(), ended(...), error(...): the run's life cycle
//   Keys reach the machine through web_key_down, which the page calls from its keydown
//   handler while the machine sleeps.
//
// Time
//   The engine's main loop blocks as a DOS program's does. At every pace point (a millisecond
//   of emulated time) the front end decides whether to give control back to the browser
//   (emscripten_sleep, through ASYNCIFY): on the real clock when the emulation is further ahead
//   of what the worklet plays than LEAD (so about LEAD of sound stays queued), on the virtual
//   clock every YIELD_MS of host time so that the page stays responsive. Frames are shown when
//   their retrace is heard (what the worklet plays, less the output's latency).
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "frame_hash.h"
#include "machine.h"
#include "us_keys.h"
#include "web_keys.h"
#include "web_params.h"

// clang-format off
EM_JS(void, web_js_present, (const uint8_t* rgb, int w, int h), {
  Module.page.present(HEAPU8.subarray(rgb, rgb + w * h * 3), w, h);
});
EM_JS(void, web_js_audio, (const int16_t* samples, int frames), {
  Module.page.audio(HEAP16.slice(samples >> 1, (samples >> 1) + frames * 2));
});
EM_JS(double, web_js_audio_played, (), { return Module.page.audioPlayed(); });
EM_JS(double, web_js_audio_latency, (), { return Module.page.audioLatency(); });
EM_JS(void, web_js_hashes, (const char* text), { Module.page.hashes(UTF8ToString(text)); });
EM_JS(char*, web_js_query, (), {
  const q = Module.page.query();
  const n = lengthBytesUTF8(q) + 1;
  const p = _malloc(n);
  stringToUTF8(q, p, n);
  return p;
});
EM_JS(void, web_js_error, (const char* message), { Module.page.error(UTF8ToString(message)); });
EM_JS(void, web_js_setup, (int demo, int scene, int hashes), {
  Module.page.setup(demo, scene, hashes !== 0);
});
// 0 while the start screen waits; then demo * 16 + scene + 1 (scene 15: the program's own).
EM_JS(int, web_js_choice, (), { return Module.page.choice(); });
EM_JS(char*, web_js_start_key, (), {
  const k = Module.page.startKey();
  const n = lengthBytesUTF8(k) + 1;
  const p = _malloc(n);
  stringToUTF8(k, p, n);
  return p;
});
EM_JS(void, web_js_started, (int sound), { Module.page.started(sound !== 0); });
// The host time the emulation of one retrace period took (sleeps left out), and that period.
EM_JS(void, web_js_frame_cost, (double busy_ms, double budget_ms), {
  Module.page.frameCost(busy_ms, budget_ms);
});
EM_JS(void, web_js_ended, (int status), { Module.page.ended(status); });
// clang-format on

namespace pc {
namespace {

constexpr ps_t LEAD = 80 * PS_PER_MS;   // sound queued ahead of what the worklet plays
constexpr double YIELD_MS = 25;         // the longest the page goes without the browser
constexpr size_t FRAME_QUEUE = 12;      // frames waiting to be shown (real clock)
constexpr uint32_t AUDIO_BATCH = 1024;  // sample frames per message to the worklet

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

  bool wants_rgb() const override { return true; }
  bool wants_audio() const override { return sound_; }
  bool interactive() const override { return !hashes_; }
  bool keeps_real_time() const override { return true; }

  void frame(const RgbFrame& f) override {
    if (hashes_) {
      hash_text_ += frame_hash_line(f);
      if (hash_text_.size() >= 64 * 1024) flush_hashes();
    }
    if (!real_time_) return;  // shown at the next yield, from the machine's own copy
    const double host = emscripten_get_now();
    if (last_frame_time_ >= 0)
      web_js_frame_cost(host - last_frame_host_ - slept_ms_,
                        double(f.time - last_frame_time_) / double(PS_PER_MS));
    last_frame_host_ = host;
    last_frame_time_ = f.time;
    slept_ms_ = 0;
    if (queue_.size() >= FRAME_QUEUE) {
      spare_ = std::move(queue_.front());
      queue_.pop_front();
    }
    spare_.width = f.width;
    spare_.height = f.height;
    spare_.time = f.time;
    spare_.index = f.index;
    spare_.rgb.assign(f.rgb.begin(), f.rgb.end());
    queue_.push_back(std::move(spare_));
    spare_ = RgbFrame();
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first_sample) override {
    if (batch_.empty()) batch_first_ = first_sample;
    batch_.insert(batch_.end(), stereo, stereo + size_t(frames) * 2);
    if (batch_.size() >= size_t(AUDIO_BATCH) * 2) flush_audio();
  }

  void pace(ps_t now) override {
    const double host = emscripten_get_now();
    if (!real_time_) {
      if (host - last_yield_ms_ >= YIELD_MS) yield_virtual(host);
      return;
    }
    const ps_t played = played_time(host);
    show_due(played - latency_);
    const ps_t ahead = now - played;
    if (ahead > LEAD) {
      flush_audio();
      const double ms = double(ahead - LEAD) / double(PS_PER_MS);
      emscripten_sleep(static_cast<unsigned>(std::max(1.0, ms)));
      last_yield_ms_ = emscripten_get_now();
      slept_ms_ += last_yield_ms_ - host;
      show_due(played_time(last_yield_ms_) - latency_);
    } else if (host - last_yield_ms_ >= YIELD_MS) {
      flush_audio();
      emscripten_sleep(0);
      last_yield_ms_ = emscripten_get_now();
      slept_ms_ += last_yield_ms_ - host;
    }
  }

  bool finish(int) override {
    flush_audio();
    flush_hashes();
    if (real_time_) {
      if (!queue_.empty()) present(queue_.back());
    } else if (const Machine* m = machine_if_any(); m && m->rgb.width > 0) {
      present(m->rgb);
    }
    queue_.clear();
    return true;
  }

 private:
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

  // The latest frame whose retrace is due; older ones are dropped unseen.
  void show_due(ps_t heard) {
    const RgbFrame* due = nullptr;
    while (queue_.size() > 1 && queue_[1].time <= heard) queue_.pop_front();
    if (!queue_.empty() && queue_.front().time <= heard) due = &queue_.front();
    if (!due || due->index == shown_index_) return;
    present(*due);
  }

  void present(const RgbFrame& f) {
    if (f.width <= 0 || f.height <= 0) return;
    web_js_present(f.rgb.data(), f.width, f.height);
    shown_index_ = f.index;
  }

  void yield_virtual(double host) {
    (void)host;
    flush_hashes();
    if (const Machine* m = machine_if_any(); m && m->rgb.width > 0 && m->rgb.index != shown_index_)
      present(m->rgb);
    emscripten_sleep(0);
    last_yield_ms_ = emscripten_get_now();
  }

  void flush_audio() {
    if (batch_.empty()) return;
    web_js_audio(batch_.data(), static_cast<int>(batch_.size() / 2));
    batch_.clear();
  }

  void flush_hashes() {
    if (hash_text_.empty()) return;
    web_js_hashes(hash_text_.c_str());
    hash_text_.clear();
  }

  bool real_time_, hashes_, sound_;
  double host_start_ms_ = 0, last_yield_ms_ = 0;
  double last_frame_host_ = 0, slept_ms_ = 0;  // the frame cost probe (real clock)
  ps_t last_frame_time_ = -1;
  ps_t latency_ = 0;  // from what the worklet plays to what is heard
  std::deque<RgbFrame> queue_;
  RgbFrame spare_;
  uint64_t shown_index_ = UINT64_MAX;
  std::vector<int16_t> batch_;
  uint64_t batch_first_ = 0;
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
  const WebParamsResult r = web_parse_params(take_js_string(web_js_query()));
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
