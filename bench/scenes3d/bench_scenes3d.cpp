// One drawn frame of scene 6 in each phase and of scene 7, in host CPU time, against the frame
// budget: a drawn frame waits for the next retrace, so it must fit one refresh of mode 13h
// (70.09 Hz, 14.27 ms). The models are the generated assets when they can be read from the
// data directory, otherwise stand-ins of 200 triangles (the largest a model may have).
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>

#include "mglpal.h"
#include "mingl.h"
#include "obj_model.h"
#include "scene_objects.h"
#include "scene_rings.h"
#include "scene_test_support.h"

namespace {

using namespace scene_support;

void stand_in_mesh(int entry) {
  auto* v = static_cast<mesh_vertex*>(farmalloc(3 * 200 * sizeof(mesh_vertex)));
  for (int n = 0; n < 200; ++n) {
    const float a = 0.0314159f * static_cast<float>(n);
    const float b = 0.0314159f * static_cast<float>(n + 1);
    v[3 * n] = {std::cos(a), 0.5f, std::sin(a), 0, 0, 0, 0, 0, 0};
    v[3 * n + 1] = {std::cos(b), -0.5f, std::sin(b), 0, 0, 0, 0, 0, 0};
    v[3 * n + 2] = {0.3f * std::cos(a + b), 0.6f * std::sin(a), 0.2f, 0, 0, 0, 0, 0, 0};
  }
  mesh_table[entry] = {reinterpret_cast<float*>(v), 200};
}

// A machine with the frame's buffers, the wave tables and the three models.
bool models_are_assets = false;
void machine_for(int16_t edition) {
  const std::string data = std::string("--data=") + MORVALEN_DATA;
  const char* options[] = {data.c_str()};
  if (!std::filesystem::is_directory(MORVALEN_DATA) || !pc_reset_machine(1, options)) {
    pc_reset_machine();
  }
  demo_edition = edition;
  make_scene_buffers(BACK_BUFFER | CITY_PALETTES, bench_buffer);
  build_wave_tables();
  set_video_mode(0x13);
  mesh_count = 0;
  models_are_assets =
      load_obj_model("tornimp.obj") && load_obj_model("dode.obj") && load_obj_model("arkku.obj");
  if (!models_are_assets) {
    for (int e = 0; e < 3; ++e) stand_in_mesh(e);
    mesh_count = 3;
  }
  current_mesh = mesh_table[0];
}

// Percent of the frame budget one drawn frame takes, from the process CPU time of the loop.
void report(benchmark::State& state, std::clock_t started) {
  const double cpu_s = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
  const double per_frame = cpu_s / static_cast<double>(state.iterations());
  state.counters["budget_pct"] = 100.0 * per_frame / DEMO1_FRAME_S;
  state.SetLabel(models_are_assets ? "asset models" : "stand-in models");
}

// Scene 6: a drawn frame (the tenth pass) at scene time t.
void BM_object_frame(benchmark::State& state, int16_t edition, int32_t t, int entry) {
  machine_for(edition);
  current_mesh = mesh_table[entry];
  object_model_stage = 2;
  scene_start_tick = 0;
  const std::clock_t started = std::clock();
  for (auto _ : state) {
    scene = 6;
    drawn_frame(object_scene_frame, 10, t << 3);
    benchmark::DoNotOptimize(back_buffer[32160]);
  }
  report(state, started);
}

// Scene 7: one pass (retrace wait, draw, copy) at a frame whose nearest rings fill the screen.
void BM_ring_frame(benchmark::State& state, int16_t edition) {
  machine_for(edition);
  mgl_palette_reset();
  ring_scene_ready = 0;
  ring_texture = nullptr;
  clear_pending = 1;
  if (setup_3d_scene() != 0) {
    state.SkipWithError("renderer did not start");
    return;
  }
  scene_start_tick = 0;
  tick_count = 400 << (edition == EDITION_DEMO1 ? 4 : 5);
  const std::clock_t started = std::clock();
  for (auto _ : state) {
    frame_count = 40;
    first_ring = 0;
    ring_scene_frame();
    benchmark::DoNotOptimize(ring_pixels[32160]);
  }
  report(state, started);
  mgl_shutdown();
  ring_scene_ready = 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_object_frame, demo1_phase1_stacked, EDITION_DEMO1, 500, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_object_frame, demo1_phase2_dithered, EDITION_DEMO1, 1500, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_object_frame, demo1_phase3_alone, EDITION_DEMO1, 2400, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_object_frame, demo1_phase3_five, EDITION_DEMO1, 3400, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_object_frame, demo2_phase2_dithered, EDITION_DEMO2, 1200, 0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ring_frame, demo1, EDITION_DEMO1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ring_frame, demo2, EDITION_DEMO2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
