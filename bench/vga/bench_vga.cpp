// Scan-out of one frame per mode against the frame budget (the refresh period).
// budget_ms: the refresh period; x_budget: frames scanned out per budget (> 1: within it).
#include <benchmark/benchmark.h>

#include <vector>

#include "vga.h"

namespace {

// AH stays 0, so int10 takes its set-mode function with the mode number in AL.
void set_mode(pc::Vga& v, uint8_t al) {
  pc_regs r{};
  r.ax = al;
  v.int10(&r, 0);
}

// The generator restarts from the same seed on every call, so runs scan out identical pictures.
// Bits 16 to 23 are taken because the low bits of such a generator repeat after short cycles.
void fill(pc::Vga& v, uint32_t base, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  v.cpu_write(base, bytes.data(), size);
}

void run(benchmark::State& state, pc::Vga& v) {
  pc::RgbFrame f;
  uint64_t frame = 0;
  for (auto _ : state) {
    // The retrace times only count up by one picosecond a frame; they are not spaced by the
    // refresh period.
    v.on_retrace(pc::ps_t(frame++));
    v.scanout(f);
    benchmark::DoNotOptimize(f.rgb.data());
  }
  const double budget = 1.0 / v.refresh_hz();
  state.counters["budget_ms"] = budget * 1e3;
  // kIsRate divides by the measured seconds, giving iterations * budget / time: with a 14 ms
  // period and 2 ms per scan-out, x_budget is 7.
  state.counters["x_budget"] =
      benchmark::Counter(double(state.iterations()) * budget, benchmark::Counter::kIsRate);
}

void BM_scanout_13h(benchmark::State& state) {
  pc::Vga v;
  set_mode(v, 0x13);
  fill(v, 0xA0000, 64000);
  run(state, v);
}

void BM_scanout_text_80x25(benchmark::State& state) {
  pc::Vga v;
  set_mode(v, 0x03);
  fill(v, 0xB8000, 2 * 80 * 25);
  run(state, v);
}

void BM_scanout_text_80x50(benchmark::State& state) {
  pc::Vga v;
  set_mode(v, 0x03);
  pc_regs r{};
  // Loads the 8x8 font for 50 rows; it must follow the mode set, which would bring back 25.
  r.ax = 0x1112;
  v.int10(&r, 0);
  fill(v, 0xB8000, 2 * 80 * 50);
  run(state, v);
}

void BM_scanout_38h(benchmark::State& state) {
  pc::Vga v;
  set_mode(v, 0x38);
  v.write_port(0x3BF, 0x03, 0);
  v.write_port(0x3D8, 0x0A, 0);
  for (uint8_t bank = 0; bank < 12; ++bank) {
    // Each bank shows through the same window at A0000, so it must be selected before its fill;
    // twelve give 786432 bytes.
    v.write_port(0x3CD, bank, 0);
    fill(v, 0xA0000, 65536);
  }
  run(state, v);
}

// The CPU side of a mode 13h frame: present_back_buffer's 64000-byte copy through chain-4.
void BM_cpu_write_13h_frame(benchmark::State& state) {
  pc::Vga v;
  set_mode(v, 0x13);
  std::vector<uint8_t> frame(64000, 0x2A);
  for (auto _ : state) {
    v.cpu_write(0xA0000, frame.data(), uint32_t(frame.size()));
    benchmark::ClobberMemory();
  }
  const double budget = 1.0 / v.refresh_hz();
  state.counters["budget_ms"] = budget * 1e3;
  state.counters["x_budget"] =
      benchmark::Counter(double(state.iterations()) * budget, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_scanout_13h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scanout_text_80x25)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scanout_text_80x50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scanout_38h)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cpu_write_13h_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
