// One drawn frame of the city (3), tower (4) and curve (5) scenes in both editions, on the
// emulated machine with synthetic pictures, against the frame period of the
// refresh (70.09 Hz in demo1, 59.94 Hz in demo2 after the retiming): budget_pct is the share of
// that period one drawn frame takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "scene_city.h"
#include "scene_curve.h"
#include "scene_test_support.h"

namespace {

using namespace scene_support;

// A picture where about half the pixels are the transparent colour.
std::vector<uint8_t> bench_picture(uint32_t size, uint8_t transparent) {
  std::vector<uint8_t> p(size);
  for (uint8_t& b : p) {
    const uint8_t v = synthetic_byte();
    b = (v & 1) ? transparent : v;
  }
  return p;
}

// Every buffer and block of both editions, made once: the machine lives for the whole program.
void bench_assets(void) {
  static bool made = false;
  if (made) return;
  made = true;
  xms_detect();
  demo_edition = EDITION_DEMO1;
  XMS_Install();
  build_wave_tables();
  make_scene_buffers(BACK_BUFFER | WORK_BUFFER | TITLE_PICTURE | CITY_PALETTES | TOWER_PALETTE,
                     bench_buffer);
  std::memcpy(title_picture, bench_picture(64000, 0).data(), 64000);

  static const uint8_t city_clear[4] = {0, 0, 0, 16};
  city_block = bench_block(500);
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> picture = bench_picture(64000, city_clear[i]);
    city_blocks[i] = bench_block(64);
    demo_edition = EDITION_DEMO1;
    bench_store(city_blocks[i], 0, picture);
    demo_edition = EDITION_DEMO2;
    bench_store(city_block, (uint32_t)i * 64000, picture);
  }
  credits_block = bench_block(64);
  bench_store(credits_block, 0, bench_picture(10880, 0));

  tower_block = bench_block(500);
  const std::vector<uint8_t> strip = bench_picture(266880, 0);
  bench_store(tower_block, 0, strip);
  demo_edition = EDITION_DEMO1;
  for (int i = 0; i < 5; ++i) {
    tower_blocks[i] = bench_block(600);
    bench_store(tower_blocks[i], 0,
                std::vector<uint8_t>(strip.begin() + i * 53440, strip.begin() + i * 53440 + 53120));
  }
  demo_edition = EDITION_DEMO2;
  anim_block = bench_block(6400);
  for (uint32_t f = 0; f < 100; ++f)
    bench_store(anim_block, f * anim_record_size, bench_picture(64000, 0));
}

void bench_machine(int16_t edition, int16_t scene_number) {
  bench_assets();
  demo_edition = edition;
  for (int i = 0; i < 768; ++i)
    city_palettes[0][i] = city_palettes[1][i] = tower_palette[i] = (uint8_t)(i % 64);
  std::memset(back_buffer, 0, 64000);
  std::memset(work_buffer, 0, 64000);
  if (scene_number == 5 && edition == EDITION_DEMO2) {
    set_video_mode(0x38);
    set_60hz_timing();
    outp(0x3BF, 0x03);
    outp(0x3D8, 0x0A);
    bank_cache = 0;
  } else {
    set_video_mode(0x13);
    if (edition == EDITION_DEMO2) set_60hz_timing();
  }
  scene = scene_number;
  scene_changed = 0;
  scene_start_tick = 0;
  credits_y = 0;
}

// args: edition, scene time
void bench_frame(benchmark::State& state, int16_t scene_number, void (*routine)(void), int shift,
                 int16_t passes) {
  const int16_t edition = (int16_t)state.range(0);
  const int32_t t = (int32_t)state.range(1);
  bench_machine(edition, scene_number);
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    scene = scene_number;
    drawn_frame(routine, passes, t << shift);
    benchmark::DoNotOptimize(back_buffer[32160]);
  }
  const double cpu = (double)(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double period = edition == EDITION_DEMO1 ? DEMO1_FRAME_S : DEMO2_FRAME_S;
  state.counters["budget_pct"] = cpu / (double)state.iterations() / period * 100.0;
  state.SetLabel(edition == EDITION_DEMO1 ? "demo1, 14.27 ms frame" : "demo2, 16.68 ms frame");
}

void BM_city_frame(benchmark::State& state) { bench_frame(state, 3, city_scene_frame, 4, 60); }
void BM_tower_frame(benchmark::State& state) { bench_frame(state, 4, tower_scene_frame, 4, 60); }
void BM_curve_frame(benchmark::State& state) { bench_frame(state, 5, curve_scene_frame, 3, 10); }

// City: all layers (200), lift and credits (450), dissolve (800); tower: reveal growing (100),
// full with rotation (700); curve: 32 points (500), 500 points with the wobble (1700).
BENCHMARK(BM_city_frame)
    ->ArgsProduct({{EDITION_DEMO1, EDITION_DEMO2}, {200, 450, 800}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tower_frame)
    ->ArgsProduct({{EDITION_DEMO1, EDITION_DEMO2}, {100, 700}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_curve_frame)
    ->ArgsProduct({{EDITION_DEMO1, EDITION_DEMO2}, {500, 1700}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
