// One drawn frame of the terminal (0), logo / title (1) and tunnel (2) scenes in both editions,
// on the emulated machine with synthetic pictures. budget = CPU time of the frame / frame period
// of the refresh (70.09 Hz in demo1, 59.94 Hz in demo2 after the retiming); below 1 fits.
// BM_tunnel_plain renders the same frame with one atan2l, sqrtl and division per sample, as a
// yardstick for the tunnel's sample loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "scene_test_support.h"
#include "scene_tunnel.h"

namespace {

using namespace scene_support;

void bench_machine(int16_t edition, int16_t scene_number) {
  pc_reset_machine();
  demo_edition = edition;
  start_program_xms(edition);
  build_wave_tables();
  make_scene_buffers(
      BACK_BUFFER | WORK_BUFFER | TEXT_BUFFER | CITY_PALETTES | PICTURE_PALETTES | ANIM_PALETTE,
      bench_buffer);
  std::memcpy(work_buffer, synthetic_picture(64000).data(), 64000);

  if (edition == EDITION_DEMO1 && scene_number == 1) {
    for (uint16_t& b : logo_blocks) {
      b = bench_block(64);
      bench_store(b, 0, synthetic_picture(64000));
    }
  }
  if (edition == EDITION_DEMO2) {
    title_picture = bench_buffer(64000);
    f00_picture = bench_buffer(64000);
    scroll_picture = bench_buffer(49664);
    std::memcpy(title_picture, synthetic_picture(64000).data(), 64000);
    std::memcpy(f00_picture, synthetic_picture(64000).data(), 64000);
    std::memcpy(scroll_picture, synthetic_picture(49664).data(), 49664);
    if (scene_number != 2) {
      anim_block = bench_block(6400);
      for (uint32_t f = 0; f < 100; ++f) {
        bench_store(anim_block, f * anim_record_size, synthetic_picture(64000));
        bench_store(anim_block, f * anim_record_size + 64000, std::vector<uint8_t>(768, 20));
      }
    }
  }
  if (scene_number == 0) {
    set_video_mode(0x03);
    pc_textmode(PC_C4350);
  } else {
    set_video_mode(0x13);
  }
  if (edition == EDITION_DEMO2) set_60hz_timing();
  scene = scene_number;
  scene_changed = 0;
  scene_start_tick = 0;
  tex_row_base = 0;
}

// args: edition, scene time
void bench_frame(benchmark::State& state, int16_t scene_number, void (*routine)(void)) {
  const int16_t edition = (int16_t)state.range(0);
  const int32_t t = (int32_t)state.range(1);
  bench_machine(edition, scene_number);
  // Scene 2 of demo2 counts its time from the tick shifted by 3, less 500.
  int32_t tick = t << 5;
  if (scene_number == 2) tick = edition == EDITION_DEMO1 ? t << 4 : (t + 500) << 3;
  for (auto _ : state) {
    scene = scene_number;
    scene_changed = 0;
    drawn_frame(routine, 60, tick);
    benchmark::DoNotOptimize(back_buffer[32160]);
    benchmark::DoNotOptimize(text_buffer[4000]);
  }
  const double period = edition == EDITION_DEMO1 ? DEMO1_FRAME_S : DEMO2_FRAME_S;
  state.counters["budget"] = benchmark::Counter(
      period, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(edition == EDITION_DEMO1 ? "demo1" : "demo2");
}

void BM_terminal_frame(benchmark::State& state) { bench_frame(state, 0, terminal_scene_frame); }
void BM_logo_frame(benchmark::State& state) { bench_frame(state, 1, logo_scene_frame); }
void BM_title_frame(benchmark::State& state) { bench_frame(state, 1, title_scene_frame); }
void BM_tunnel_frame(benchmark::State& state) { bench_frame(state, 2, tunnel_scene_frame); }

// draw_tunnel alone (no palette, no frame copy). args: edition, scene time
void BM_tunnel_draw(benchmark::State& state) {
  const int16_t edition = (int16_t)state.range(0);
  const int32_t t = (int32_t)state.range(1);
  bench_machine(edition, 2);
  tex_row_base = (int16_t)(t >> 2);
  for (auto _ : state) {
    draw_tunnel(t);
    benchmark::DoNotOptimize(back_buffer[32160]);
  }
  const double period = edition == EDITION_DEMO1 ? DEMO1_FRAME_S : DEMO2_FRAME_S;
  state.counters["budget"] = benchmark::Counter(
      period, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(edition == EDITION_DEMO1 ? "demo1" : "demo2");
}

// The sample loop of draw_tunnel with the three operations per sample done plainly.
void BM_tunnel_plain(benchmark::State& state) {
  bench_machine(EDITION_DEMO1, 2);
  const int32_t t = (int32_t)state.range(0);
  for (auto _ : state) {
    const int32_t p2 = t % 2, p4 = t % 4;
    for (int32_t y = p2 + 1; y < 200; y += 2) {
      const int32_t w = sin_table[(uint8_t)(y + t)] % 32;
      for (int32_t x = p4 + 1; x < 320; x += 4) {
        const long double a = atan2l(x - 160 + p4, x + y + p4);
        const int32_t u = (int8_t)(uint8_t)(int32_t)(a * 320 / (long double)3.1415927f);
        const int16_t d =
            (int16_t)(uint16_t)((y - 100) * (y - 100) + (x - 160 + w + p4) * (x - 160));
        const int16_t ad = (int16_t)(uint16_t)std::abs((int32_t)d);
        const long double q = (long double)(4 * t) / sqrtl((long double)ad);
        const int32_t v = std::isfinite(q) ? (int8_t)(uint8_t)(int64_t)q : 0;
        const int16_t c =
            xor_pattern((int16_t)(u < 0 ? u + 255 : u), (int16_t)(v < 0 ? v + 255 : v), t);
        back_buffer[(320 * y + x + p2 + 1) % 64000] = (uint8_t)c;
        back_buffer[(320 * y + x + p4 + 2) % 64000] = 0x80;
      }
    }
    benchmark::DoNotOptimize(back_buffer[32160]);
  }
  state.counters["budget"] = benchmark::Counter(
      DEMO1_FRAME_S, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Terminal: picture + noise + three logos (350), noise + one logo (700; demo2 also its
// animation frame); logo: waves (120), dissolve (400); title: dissolve (200), interference with
// overlay (450), animation (600); tunnel: mid-scene (500 in demo1, 1950 in demo2).
BENCHMARK(BM_terminal_frame)
    ->ArgsProduct({{EDITION_DEMO1, EDITION_DEMO2}, {350, 700}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_logo_frame)->ArgsProduct({{EDITION_DEMO1}, {120, 400}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_title_frame)
    ->ArgsProduct({{EDITION_DEMO2}, {200, 450, 600}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_frame)
    ->Args({EDITION_DEMO1, 500})
    ->Args({EDITION_DEMO2, 1950})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_draw)
    ->Args({EDITION_DEMO1, 500})
    ->Args({EDITION_DEMO2, 1950})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tunnel_plain)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
