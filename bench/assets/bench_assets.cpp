// Cost of generating the assets: all of them, and each kind alone.
#include <benchmark/benchmark.h>

#include "assetgen.h"

static void BM_assets_whole_set(benchmark::State& state) {
  // DoNotOptimize makes the result count as used, so the compiler cannot discard the work being
  // timed.
  for (auto _ : state) benchmark::DoNotOptimize(assets_build("imf1"));
}
BENCHMARK(BM_assets_whole_set)->Unit(benchmark::kMillisecond);

static void BM_assets_pictures(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pictures_build());
}
BENCHMARK(BM_assets_pictures)->Unit(benchmark::kMillisecond);

static void BM_assets_pcx_encoding(benchmark::State& state) {
  // Built before the timed loop, so the figure covers encoding alone; one iteration encodes the
  // whole set, not one picture.
  const std::vector<ag_picture> pictures = pictures_build();
  for (auto _ : state)
    for (const ag_picture& p : pictures) benchmark::DoNotOptimize(pcx_encode(p.image, p.palette));
}
BENCHMARK(BM_assets_pcx_encoding)->Unit(benchmark::kMillisecond);

static void BM_assets_music(benchmark::State& state) {
  for (auto _ : state) {
    // Both songs are composed afresh in each iteration, so the time includes composing as well as
    // encoding: two songs by four encoder calls, eight results.
    for (const ag_song& song : {compose_demo1_song(), compose_demo2_song()}) {
      benchmark::DoNotOptimize(imf_encode(song, 0));
      benchmark::DoNotOptimize(imf_encode(song, 1));
      benchmark::DoNotOptimize(dro1_encode(song));
      benchmark::DoNotOptimize(dro2_encode(song));
    }
  }
}
BENCHMARK(BM_assets_music)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
