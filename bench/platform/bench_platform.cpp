// Costs of the machine core against real time: one emulated second of OPL sound per emulator,
// and one emulated second of the event loop (1000 Hz tick, 70 Hz retraces, no front end).
// The counter emulated_x is emulated seconds per host CPU second (1 = just real time).
#include <benchmark/benchmark.h>

#include "machine.h"
#include "pc.h"

namespace {

using pc::PS_PER_SECOND;

struct DiscardSound final : pc::FrontEnd {
  bool wants_audio() const override { return true; }
};

void opl(uint8_t reg, uint8_t value) {
  outp(0x388, reg);
  outp(0x389, value);
}

// Nine channels playing, a register write every millisecond as a tune would.
void bm_opl_second(benchmark::State& state, const char* core) {
  const char* opts[] = {core};
  pc_reset_machine(1, opts);
  pc::add_front_end(std::make_unique<DiscardSound>());
  pc::Machine& m = pc::machine();
  for (int ch = 0; ch < 9; ch++) {
    int op = ch % 3 + (ch / 3) * 8;
    opl(static_cast<uint8_t>(0x20 + op), 0x21);
    opl(static_cast<uint8_t>(0x60 + op), 0xF4);
    opl(static_cast<uint8_t>(0x80 + op), 0x55);
    opl(static_cast<uint8_t>(0x23 + op), 0x21);
    opl(static_cast<uint8_t>(0x63 + op), 0xF4);
    opl(static_cast<uint8_t>(0x83 + op), 0x55);
    opl(static_cast<uint8_t>(0xC0 + ch), 0x0E);
    opl(static_cast<uint8_t>(0xA0 + ch), static_cast<uint8_t>(0x40 + 20 * ch));
    opl(static_cast<uint8_t>(0xB0 + ch), 0x31);
  }
  pc::ps_t t = m.tl.now;
  int n = 0;
  for (auto _ : state) {
    for (int ms = 0; ms < 1000; ms++, n++) {
      t += pc::PS_PER_MS;
      m.tl.now = t;
      pc::opl_write_port(m, 0x388, static_cast<uint8_t>(0xA0 + n % 9));
      pc::opl_write_port(m, 0x389, static_cast<uint8_t>(n * 7));
      pc::opl_hand_over(m, false);
    }
  }
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(bm_opl_second, nuked, "--opl=nuked")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_opl_second, woody, "--opl=woody")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_opl_second, mame, "--opl=mame")->Unit(benchmark::kMillisecond);

volatile int32_t g_ticks = 0;
void tick_isr() {
  g_ticks = g_ticks + 1;
  outp(0x20, 0x20);
}

// A main loop that only tests the keyboard: the core's own cost per emulated second.
void bm_event_loop_second(benchmark::State& state) {
  pc_reset_machine();
  pc_regs r{};
  r.ax = 0x13;
  pc_int86(0x10, &r);
  pc_setvect(8, tick_isr);
  outp(0x43, 0x36);
  outp(0x40, 0xA9);
  outp(0x40, 0x04);
  for (auto _ : state) {
    pc::ps_t end = pc_now_ps() + PS_PER_SECOND;
    while (pc_now_ps() < end) kbhit();
  }
  state.counters["emulated_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ticks"] = g_ticks;
}
BENCHMARK(bm_event_loop_second)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
