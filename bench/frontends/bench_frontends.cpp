// The front ends' costs.
//   Convert/W/H       one frame scaled to 1280 x 960 and converted to YUV 4:2:0
//   Capture           demo1's first 30 s into an MP4: speed against real time, cores used
//                     (ffmpeg included)
//   RealTime/...      15 s of demo1 on the real clock: CPU of one core, with the window and
//                     sound (under a private Xvfb), with one other core kept busy, and headless;
//                     the sound's latency and underruns
// Each demo run is a child process (the demo's globals are set once per process); it reports
// what it measured through a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "sdl_audio.h"
#include "sdl_window.h"
#include "sonvira.h"
#include "test_files.h"
#include "test_paths.h"
#include "video_file.h"
#include "video_yuv.h"
#include "x_display.h"

namespace {

struct Report {
  int status = -1;
  double wall_s = 0, cpu_s = 0, emulated_s = 0;
  pc::SdlAudioStats audio;
  bool had_audio = false;
  uint64_t presented = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double cpu_now(int who) {
  rusage u{};
  getrusage(who, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double g_emulated = 0;
int demo1_main(int argc, char** argv) {
  demo_edition = EDITION_DEMO1;
  int s = sonvira_main(argc, argv);
  g_emulated = static_cast<double>(pc_now_ps()) / pc::PS_PER_SECOND;
  return s;
}

// demo1 under pc_run in a child; the host options as given. The child measures and leaves its
// report in a file.
Report run_demo(const std::vector<std::string>& options) {
  tc::TempDir dir("bench-report");
  const std::string report_file = dir / "report";
  std::vector<std::string> args = {"demo1", "--data=" + tc::data_dir()};
  args.insert(args.end(), options.begin(), options.end());
  const auto t0 = std::chrono::steady_clock::now();
  tc::child_program program;
  program.timeout_s = 600;
  program.after = [&](int status) {
    Report r;
    r.status = status;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_s = cpu_now(RUSAGE_SELF) + cpu_now(RUSAGE_CHILDREN);
    r.emulated_s = g_emulated;
    r.had_audio = pc::sdl_audio_stats(&r.audio);
    pc::SdlWindowInfo w;
    if (pc::sdl_window_info(&w)) r.presented = w.presented;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    tc::write_file(report_file, tc::bytes(p, p + sizeof r));
  };
  const tc::run_result run = tc::run_in_child(args, demo1_main, program);
  Report r;
  const tc::bytes report = tc::read_bytes(report_file);
  if (run.status != 0 || report.size() != sizeof r) return r;  // status -1: no report
  std::memcpy(&r, report.data(), sizeof r);
  return r;
}

// A process that keeps one core busy until killed.
pid_t busy_core() {
  pid_t pid = fork();
  if (pid == 0) {
    volatile uint64_t x = 0;
    for (;;) x = x + 1;
  }
  return pid;
}

void BM_Convert(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 31 + i / 7);
  std::vector<uint8_t> out(static_cast<size_t>(pc::VIDEO_WIDTH) * pc::VIDEO_HEIGHT * 3 / 2);
  pc::VideoConverter conv;
  for (auto _ : state) {
    conv.convert(src.data(), w, h, out.data(), pc::VIDEO_WIDTH, pc::VIDEO_HEIGHT);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Convert)
    ->Args({320, 200})
    ->Args({720, 400})
    ->Args({1024, 768})
    ->Unit(benchmark::kMillisecond);

void BM_Capture(benchmark::State& state) {
  if (pc::video_file_ffmpeg().empty()) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  tc::TempDir dir("bench-capture");
  for (auto _ : state) {
    Report r = run_demo({"--record=" + (dir / "demo1.mp4"), "--duration=30"});
    if (r.status != 0) {
      state.SkipWithError("the capture failed");
      return;
    }
    state.SetIterationTime(r.wall_s);
    state.counters["speed_x_real_time"] = r.emulated_s / r.wall_s;
    state.counters["cores_used"] = r.cpu_s / r.wall_s;
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(dir / "demo1.mp4")) / 1e6;
  }
}
BENCHMARK(BM_Capture)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void real_time(benchmark::State& state, bool window, bool loaded) {
  std::optional<tc::Xvfb> x;
  std::optional<tc::EnvOverride> audio;
  if (window) {
    x.emplace(1600, 1200);
    if (!x->ok()) {
      state.SkipWithError("Xvfb did not start");
      return;
    }
    if (!std::getenv("SDL_AUDIODRIVER"))
      audio.emplace(std::map<std::string, std::optional<std::string>>{
          {"SDL_AUDIODRIVER", std::string("dummy")}});
  }
  for (auto _ : state) {
    pid_t busy = loaded ? busy_core() : -1;
    std::vector<std::string> opts = {"--duration=15", "--clock=real", "--keys=0:space"};
    if (!window) opts.push_back("--headless");
    Report r = run_demo(opts);
    if (busy > 0) {
      kill(busy, SIGKILL);
      waitpid(busy, nullptr, 0);
    }
    if (r.status != 0) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(r.wall_s);
    state.counters["cpu_percent_of_a_core"] = 100 * r.cpu_s / r.wall_s;
    if (window) state.counters["presents_per_s"] = static_cast<double>(r.presented) / r.wall_s;
    if (r.had_audio) {
      state.counters["latency_ms_mean"] = r.audio.latency_ms_mean;
      state.counters["latency_ms_max"] = r.audio.latency_ms_max;
      state.counters["underruns"] = static_cast<double>(r.audio.underruns);
      state.counters["device_buffers"] = static_cast<double>(r.audio.callbacks);
    }
  }
}
void BM_RealTimeWindow(benchmark::State& s) { real_time(s, true, false); }
void BM_RealTimeWindowOtherCoreBusy(benchmark::State& s) { real_time(s, true, true); }
void BM_RealTimeHeadless(benchmark::State& s) { real_time(s, false, false); }
BENCHMARK(BM_RealTimeWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RealTimeWindowOtherCoreBusy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RealTimeHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
