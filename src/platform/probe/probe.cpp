// probe.cpp - the bench probe (see probe.h).
#include "probe.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_services.h"
#include "machine.h"

namespace pc {

bool g_probe_drew = false;
bool g_probe_passes = false;
bool g_probe_sound = false;
int64_t g_probe_sound_ns = 0;

int64_t thread_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

class Probe;
Probe* g_probe = nullptr;

class Probe final : public FrontEnd {
 public:
  Probe(bool sink, bool hash, std::string stats_file, const char* program)
      : sink_(sink), hash_(hash), stats_file_(std::move(stats_file)), program_(program) {
    g_probe = this;
    g_probe_passes = !stats_file_.empty();
    g_probe_sound = sink_;
    g_probe_sound_ns = 0;
    host_start_ns_ = host_services().monotonic_ns();
  }
  ~Probe() override {
    if (g_probe == this) {
      g_probe = nullptr;
      g_probe_passes = false;
      g_probe_sound = false;
    }
  }
  bool wants_rgb() const override { return sink_; }
  bool wants_audio() const override { return sink_; }
  bool takes_sound_late() const override { return true; }
  void frame(const RgbFrame& f) override {
    frames_++;
    pixels_ += uint64_t(f.width) * uint64_t(f.height);
    if (hash_) {
      const uint64_t size[2] = {uint64_t(f.width), uint64_t(f.height)};
      frames_hash_ = mix(frames_hash_, size, sizeof size);
      frames_hash_ = mix(frames_hash_, f.rgb.data(), f.rgb.size());
    }
  }
  void audio(const int16_t* stereo, uint32_t frames, uint64_t) override {
    samples_ += frames;
    if (hash_) audio_hash_ = mix(audio_hash_, stereo, size_t(frames) * 4);
  }

  // On the virtual clock the thread's CPU time of every pass (nothing sleeps, and a busy host
  // does not count); on the real clock only the CPU time per scene, read at scene changes, so
  // that the probe costs next to nothing itself.
  void pass(const Machine& m) {
    const bool per_pass = m.clock != ClockMode::real;
    const int64_t t = per_pass ? thread_cpu_ns() : 0;
    if (have_last_) {
      Scene& s = scenes_[m.scene];
      s.passes++;
      if (m.scene != last_scene_) {
        close_segment(m);
        if (per_pass) s.setup_worst_ns = std::max(s.setup_worst_ns, t - last_ns_);
      } else if (g_probe_drew) {
        if (per_pass)
          s.drawn_ns.push_back(t - last_ns_);
        else
          s.drawn_untimed++;
        s.refresh_hz = m.vga.refresh_hz();
      }
    } else {
      seg_cpu_ = thread_cpu_ns();
      seg_now_ = m.tl.now;
    }
    have_last_ = true;
    last_scene_ = m.scene;
    g_probe_drew = false;
    last_ns_ = t;
  }

  bool finish(int) override {
    const Machine* m = machine_if_any();
    if (m && have_last_) close_segment(*m);
    const double emulated = m ? double(m->tl.now) / PS_PER_SECOND : 0.0;
    const double host = double(host_services().monotonic_ns() - host_start_ns_) / 1e9;
    if (sink_)
      std::fprintf(stderr,
                   "bench-sink: %llu frames (%.1f Mpixels), %.3f s of sound, %.3f s emulated in "
                   "%.3f s (%.1f times real time); the chip emulator took %.3f s of CPU\n",
                   static_cast<unsigned long long>(frames_), double(pixels_) / 1e6,
                   double(samples_) / AUDIO_RATE, emulated, host, host > 0 ? emulated / host : 0.0,
                   double(g_probe_sound_ns) / 1e9);
    if (hash_)
      std::fprintf(stderr, "bench-sink: hash frames %016llx sound %016llx\n",
                   static_cast<unsigned long long>(frames_hash_),
                   static_cast<unsigned long long>(audio_hash_));
    return stats_file_.empty() || write_stats();
  }

 private:
  // FNV-1a over 64-bit words (the tail bytes one by one): not frame_hash.h's byte-wise hash, a
  // word at a time keeps the sink cheap; its sums only compare two builds' runs.
  static uint64_t mix(uint64_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
  }

  // CPU and emulated time since the last scene change go to the scene that ran then.
  void close_segment(const Machine& m) {
    const int64_t cpu = thread_cpu_ns();
    Scene& s = scenes_[last_scene_];
    s.cpu_ns += cpu - seg_cpu_;
    s.emulated += m.tl.now - seg_now_;
    seg_cpu_ = cpu;
    seg_now_ = m.tl.now;
  }

  struct Scene {
    uint64_t passes = 0;
    int64_t cpu_ns = 0;
    ps_t emulated = 0;
    int64_t setup_worst_ns = 0;
    uint64_t drawn_untimed = 0;  // drawn passes of a real-clock run
    double refresh_hz = 0;       // at the last drawn pass: the frame budget is its period
    std::vector<int64_t> drawn_ns;
  };

  // One line per scene: scene passes drawn median_us p99_us worst_us setup_us cpu_s
  // emulated_s cpu_share refresh_hz (cpu_share = cpu_s / emulated_s: in a real-time run, the
  // share of one core; refresh_hz: the frame budget is its period).
  bool write_stats() {
    FILE* f = std::fopen(stats_file_.c_str(), "w");
    if (!f) {
      std::fprintf(stderr, "MORVALEN_PASS_STATS: cannot create \"%s\": %s\n", stats_file_.c_str(),
                   std::strerror(errno));
      return false;
    }
    std::fprintf(f, "# %s: CPU time of main-loop passes by scene\n", program_.c_str());
    std::fprintf(f,
                 "scene passes drawn median_us p99_us worst_us setup_us cpu_s emulated_s "
                 "cpu_share refresh_hz\n");
    for (auto& [scene, s] : scenes_) {
      std::vector<int64_t>& d = s.drawn_ns;
      std::sort(d.begin(), d.end());
      auto at = [&](double q) {
        return d.empty() ? 0.0
                         : double(d[std::min(d.size() - 1, size_t(q * double(d.size())))]) / 1e3;
      };
      const double cpu = double(s.cpu_ns) / 1e9, em = double(s.emulated) / PS_PER_SECOND;
      std::fprintf(f, "%d %llu %llu %.1f %.1f %.1f %.1f %.4f %.3f %.5f %.3f\n", scene,
                   static_cast<unsigned long long>(s.passes),
                   static_cast<unsigned long long>(d.size() + s.drawn_untimed), at(0.5), at(0.99),
                   d.empty() ? 0.0 : double(d.back()) / 1e3, double(s.setup_worst_ns) / 1e3, cpu,
                   em, em > 0 ? cpu / em : 0.0, s.refresh_hz);
    }
    return std::fclose(f) == 0;
  }

  bool sink_, hash_;
  uint64_t frames_hash_ = 0xcbf29ce484222325ull, audio_hash_ = 0xcbf29ce484222325ull;
  std::string stats_file_;
  std::string program_;
  int64_t host_start_ns_ = 0;
  uint64_t frames_ = 0, pixels_ = 0, samples_ = 0;
  std::map<int, Scene> scenes_;
  bool have_last_ = false;
  int64_t last_ns_ = 0;
  int last_scene_ = -1;
  int64_t seg_cpu_ = 0;
  ps_t seg_now_ = 0;
};

}  // namespace

std::unique_ptr<FrontEnd> make_probe(const char* program) {
  const char* sink = std::getenv("MORVALEN_BENCH_SINK");
  const char* stats = std::getenv("MORVALEN_PASS_STATS");
  const bool want_sink = sink && *sink && std::strcmp(sink, "0") != 0;
  if (!want_sink && !(stats && *stats)) return nullptr;
  const bool hash = want_sink && std::strcmp(sink, "hash") == 0;
  return std::make_unique<Probe>(want_sink, hash, stats ? stats : "", program);
}

void probe_pass() {
  if (Machine* m = machine_if_any(); m && g_probe) g_probe->pass(*m);
}

}  // namespace pc
