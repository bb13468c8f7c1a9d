// sdl_audio.cpp - the SDL2 sound front end (see sdl_audio.h).
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "sdl_audio.h"

#include "host_clock.h"

namespace pc {
namespace {

constexpr uint32_t DEVICE_FRAMES = 480;     // 10 ms per device buffer
constexpr uint32_t HAND_OVER_FRAMES = 192;  // the core hands over every 4 ms of sound
constexpr uint32_t SLACK_FRAMES = 384;      // 8 ms for the scheduler, to begin with
constexpr uint32_t TARGET_FRAMES = HAND_OVER_FRAMES + SLACK_FRAMES;
constexpr uint32_t TARGET_STEP = 192;    // +4 ms after each underrun ...
constexpr uint32_t TARGET_MAX = 1344;    // ... up to 28 ms (latency stays under 50 ms)
constexpr uint32_t RING_FRAMES = 16384;  // 341 ms
constexpr double FAR_OFF_FRAMES = 960;   // 20 ms: corrected at once
constexpr double SERVO_GAIN = 1.0 / 64;  // per pace point (1 ms): ~64 ms time constant
constexpr double SMOOTHING = 1.0 / 16;

uint32_t round_up_pow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Standard error goes to /dev/null while it lives: the sound libraries behind SDL (ALSA above
// all) print lines of their own while they look for a device, and where there is none the one
// line the caller prints says all there is to say. Only the program's thread runs then.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);  // not handed to what the sound library starts
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

class SdlAudio;
SdlAudio* g_audio = nullptr;
SdlAudioStats g_last_stats;  // of the last device closed
bool g_have_last = false;

class SdlAudio final : public FrontEnd {
 public:
  SdlAudio() : ring_(RING_FRAMES) {}
  ~SdlAudio() override { close(); }

  bool open(std::string* error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the core owns SIGINT and SIGTERM
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = std::string("cannot start SDL audio: ") + SDL_GetError();
      return false;
    }
    subsystem_ = true;
    SDL_AudioSpec want{}, have{};
    want.freq = AUDIO_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_FRAMES;
    want.callback = &SdlAudio::callback;
    want.userdata = this;
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
    if (dev_ == 0) {
      *error = std::string("cannot open the audio device: ") + SDL_GetError();
      return false;
    }
    device_frames_ = have.samples ? have.samples : DEVICE_FRAMES;
    g_audio = this;
    return true;
  }

  bool wants_audio() const override { return dev_ != 0; }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first_sample) override {
    if (!dev_) return;
    if (sound_start_ == UINT64_MAX) sound_start_ = first_sample;
    if (sound_start_ > 0 && first_sample < sound_start_ + FADE_IN_FRAMES) {
      faded_.assign(stereo, stereo + 2 * size_t(frames));
      fade_in_start(faded_.data(), frames, first_sample, sound_start_);
      stereo = faded_.data();
    }
    uint32_t taken = ring_.push(stereo, frames);
    if (taken < frames) overflow_frames_ += frames - taken;
  }

  void pace(ps_t) override {
    if (!dev_) return;
    if (!started_) {
      if (ring_.fill() >= target_) {
        last_callback_ns_.store(host_ns());
        started_ = true;
        SDL_PauseAudioDevice(dev_, 0);
      }
      return;
    }
    // A busy host: keep more in the ring from now on.
    uint64_t underruns = underruns_.load();
    if (underruns != seen_underruns_) {
      seen_underruns_ = underruns;
      target_ = std::min(target_ + TARGET_STEP, TARGET_MAX);
    }
    const int64_t now = host_ns();
    if (now < hold_until_ns_) return;  // a jump is still taking effect
    // The ring's fill as if the device drained it continuously rather than a buffer at a time.
    double since = static_cast<double>(now - last_callback_ns_.load());
    double played = std::min<double>(device_frames_, since * AUDIO_RATE / 1e9);
    double error = static_cast<double>(ring_.fill()) - played - target_;
    int64_t shift = 0;
    if (std::fabs(error) > FAR_OFF_FRAMES) {
      shift = static_cast<int64_t>(error * 1e9 / AUDIO_RATE);
      smoothed_ = 0;
      hold_until_ns_ = now + std::abs(shift) + 10'000'000;
    } else {
      smoothed_ += (error - smoothed_) * SMOOTHING;
      shift = static_cast<int64_t>(smoothed_ * SERVO_GAIN * 1e9 / AUDIO_RATE);
    }
    // Too full: the core sleeps longer; too empty: it catches up.
    machine().host_start_ns += shift;
    pace_shift_ns_ += shift;
  }

  bool finish(int) override {
    draining_.store(true);   // the end of the sound is no underrun
    if (dev_ && started_) {  // let what is queued play out, briefly
      int64_t give_up = host_ns() + 200'000'000;
      while (ring_.fill() > 0 && host_ns() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close();
    return true;
  }

  void stats(SdlAudioStats* s) const {
    s->open = dev_ != 0;
    s->started = started_;
    s->device_frames = device_frames_;
    s->target_frames = target_;
    uint64_t n = callbacks_.load();
    s->callbacks = n;
    s->underruns = underruns_.load();
    s->underrun_frames = underrun_frames_.load();
    s->overflow_frames = overflow_frames_;
    double to_ms = 1000.0 / AUDIO_RATE;
    s->latency_ms_mean =
        n ? (static_cast<double>(fill_sum_.load()) / static_cast<double>(n) + device_frames_) *
                to_ms
          : 0;
    s->latency_ms_max = n ? (static_cast<double>(fill_max_.load()) + device_frames_) * to_ms : 0;
    s->pace_shift_ns = pace_shift_ns_;
  }

 private:
  uint64_t sound_start_ = UINT64_MAX;  // the first sample given (past 0 after a seek)
  std::vector<int16_t> faded_;
  // SDL's audio thread.
  static void callback(void* self_ptr, Uint8* stream, int len) {
    auto* self = static_cast<SdlAudio*>(self_ptr);
    auto* out = reinterpret_cast<int16_t*>(stream);
    uint32_t want = static_cast<uint32_t>(len) / 4;
    uint32_t fill = self->ring_.fill();
    uint32_t got = self->ring_.pop(out, want);
    if (got < want) {
      std::memset(out + 2 * got, 0, static_cast<size_t>(want - got) * 4);
      if (!self->draining_.load()) {
        self->underruns_++;
        self->underrun_frames_ += want - got;
      }
    }
    self->callbacks_++;
    self->fill_sum_ += fill;
    uint64_t prev = self->fill_max_.load();
    while (fill > prev && !self->fill_max_.compare_exchange_weak(prev, fill)) {}
    self->last_callback_ns_.store(host_ns());
  }

  void close() {
    if (g_audio == this) g_audio = nullptr;
    if (dev_) {
      SDL_CloseAudioDevice(dev_);  // joins SDL's audio thread
      stats(&g_last_stats);
      g_last_stats.open = false;
      g_have_last = true;
    }
    dev_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }

  AudioRing ring_;
  bool subsystem_ = false;
  SDL_AudioDeviceID dev_ = 0;
  uint32_t device_frames_ = DEVICE_FRAMES;
  bool started_ = false;
  uint32_t target_ = TARGET_FRAMES;  // the ring's fill the pacing aims at
  uint64_t seen_underruns_ = 0;
  double smoothed_ = 0;
  int64_t hold_until_ns_ = 0;
  int64_t pace_shift_ns_ = 0;
  uint64_t overflow_frames_ = 0;
  std::atomic<bool> draining_{false};
  std::atomic<int64_t> last_callback_ns_{0};
  std::atomic<uint64_t> callbacks_{0}, underruns_{0}, underrun_frames_{0};
  std::atomic<uint64_t> fill_sum_{0}, fill_max_{0};
};

}  // namespace

AudioRing::AudioRing(uint32_t capacity_frames)
    : capacity_(round_up_pow2(std::max<uint32_t>(capacity_frames, 2))),
      data_(static_cast<size_t>(capacity_) * 2) {}

uint32_t AudioRing::push(const int16_t* stereo, uint32_t frames) {
  uint64_t w = write_.load(std::memory_order_relaxed);
  uint64_t r = read_.load(std::memory_order_acquire);
  uint32_t room = capacity_ - static_cast<uint32_t>(w - r);
  uint32_t n = std::min(frames, room);
  for (uint32_t i = 0; i < n;) {
    uint32_t at = static_cast<uint32_t>((w + i) & (capacity_ - 1));
    uint32_t run = std::min(n - i, capacity_ - at);
    std::memcpy(&data_[static_cast<size_t>(at) * 2], stereo + 2 * static_cast<size_t>(i),
                static_cast<size_t>(run) * 4);
    i += run;
  }
  write_.store(w + n, std::memory_order_release);
  return n;
}

uint32_t AudioRing::pop(int16_t* stereo, uint32_t frames) {
  uint64_t r = read_.load(std::memory_order_relaxed);
  uint64_t w = write_.load(std::memory_order_acquire);
  uint32_t n = std::min(frames, static_cast<uint32_t>(w - r));
  for (uint32_t i = 0; i < n;) {
    uint32_t at = static_cast<uint32_t>((r + i) & (capacity_ - 1));
    uint32_t run = std::min(n - i, capacity_ - at);
    std::memcpy(stereo + 2 * static_cast<size_t>(i), &data_[static_cast<size_t>(at) * 2],
                static_cast<size_t>(run) * 4);
    i += run;
  }
  read_.store(r + n, std::memory_order_release);
  return n;
}

uint32_t AudioRing::fill() const {
  return static_cast<uint32_t>(write_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
}

std::unique_ptr<FrontEnd> sdl_audio_make(std::string* error) {
  auto a = std::make_unique<SdlAudio>();
  if (!a->open(error)) return nullptr;
  return a;
}

bool sdl_audio_stats(SdlAudioStats* out) {
  if (g_audio) {
    g_audio->stats(out);
    return true;
  }
  if (!g_have_last) return false;
  *out = g_last_stats;
  return true;
}

}  // namespace pc
