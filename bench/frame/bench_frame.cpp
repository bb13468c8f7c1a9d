// Start-up time of both programs, from launch to the start prompt (virtual clock, headless),
// and the PCX reader's decoding rate in pixel bytes per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "demo_data.h"
#include "test_files.h"
#include "test_paths.h"
#include "pc.h"
#include "sonvira.h"

namespace {

// Temporary directories made here, removed when the benchmark ends.
struct temp_dirs {
  std::vector<std::string> dirs;
  ~temp_dirs() {
    for (const std::string& d : dirs) tc::remove_tree(d);
  }
  const std::string& make(const std::string& tag) {
    return dirs.emplace_back(tc::make_temp_dir(tag));
  }
} temps;

// The generated assets when the build has made them, otherwise the tests' small fixture.
const std::string& startup_data() {
  static std::string dir;
  if (dir.empty()) {
    if (std::filesystem::exists(std::string(MORVALEN_DATA) + "/music.dat")) {
      dir = MORVALEN_DATA;
    } else {
      dir = temps.make("bench");
      tc::write_demo_data(dir, tc::default_music());
    }
  }
  return dir;
}

void BM_StartupToPrompt(benchmark::State& state, const char* path) {
  const std::vector<std::string> argv = {path,
                                         "--headless",
                                         "--clock=virtual",
                                         "--data=" + startup_data(),
                                         "--keys=0:space",
                                         "--duration=600"};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double seconds = -1;
    tc::run({.argv = argv, .on_output = [&](const std::string& out, const std::string&) {
               if (seconds >= 0 || out.find("press any key to start demo\n") == std::string::npos)
                 return 0;
               seconds =
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
               return SIGKILL;
             }});
    if (seconds < 0) {
      state.SkipWithError("no start prompt");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(startup_data() == MORVALEN_DATA ? "generated assets" : "test fixture");
}
BENCHMARK_CAPTURE(BM_StartupToPrompt, demo1, MORVALEN_DEMO1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartupToPrompt, demo2, MORVALEN_DEMO2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// kind 0: flat colour (long runs), 1: noise below C0h (every pixel a literal byte: the longest
// stream a picture under 64 KB can have), 2: runs of five.
void BM_PcxDecode(benchmark::State& state) {
  static const std::string dir = temps.make("bench-pcx");
  const int kind = static_cast<int>(state.range(0));
  tc::bytes pixels(64000);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    uint8_t noise = static_cast<uint8_t>((seed >> 16) % 0xC0);
    pixels[i] = kind == 0 ? 7 : kind == 1 ? noise : static_cast<uint8_t>((i / 5) * 3);
  }
  tc::write_file(dir + "/pic.pcx", tc::pcx_file(320, 200, pixels, tc::grey_palette()));
  std::string data = "--data=" + dir;
  const char* options[] = {data.c_str()};
  pc_reset_machine(1, options);
  uint8_t* out = static_cast<uint8_t*>(farmalloc(64000));
  uint8_t palette[768];
  // The progress dots would go to the console every twentieth picture.
  fflush(stdout);
  int saved_stdout = dup(1);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  for (auto _ : state) {
    load_pcx("pic.pcx", out, 320, 200, palette);
    benchmark::DoNotOptimize(out[63999]);
  }
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(devnull);
  farfree(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
  state.SetLabel(kind == 0 ? "flat" : kind == 1 ? "literal bytes" : "runs of 5");
}
BENCHMARK(BM_PcxDecode)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
