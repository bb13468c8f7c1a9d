// The tick clock: rate choice, PIT programming, the chained system timer, restoring, and the
// fatal-signal handler.
#include <gtest/gtest.h>

#include "frame_test.h"
#include "sonvira.h"
#include "vgaout.h"

namespace {

// Checks the timer interrupt that drives tick_count, using a fake system handler on vector 8.
// Setup plants the fake before the clock starts, so the clock's own interrupt chains to it and
// stopping puts it back; each call leaves a chain_record. The tests let emulated time pass in
// retrace waits, then compare the records with a schedule computed here and derive the PIT divisor
// from their times. The signal test builds the same state in a child process and reads its exit
// text.
struct chain_record {
  int32_t tick_before;  // tick_count before the increment of that tick
  int64_t time_ps;
};
std::vector<chain_record> chain_calls;

// Stands in for the BIOS INT 8 handler: records and acknowledges.
void fake_bios_timer(void) {
  chain_calls.push_back({tick_count - 1, pc_now_ps()});
  // Port 20h takes the end-of-interrupt command; without it the interrupt controller would hold
  // back later timer interrupts.
  outp(0x20, 0x20);
}

class TickClock : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    chain_calls.clear();
    music = {};
    tick_count = 0;
    bios_period_count = 0;
    next_music_tick = INT32_MAX;  // no music step
    pc_setvect(8, fake_bios_timer);
  }
  void TearDown() override {
    if (tick_clock_running) stop_tick_clock();
    FrameTest::TearDown();
  }
  // Lets emulated time pass (retrace waits) until tick_count reaches n.
  void run_until_tick(int32_t n) {
    while (tick_count < n) wait_vertical_retrace();
  }
};

TEST_F(FrameTest, ChooseTickRateByMusicType) {
  struct rate_case {
    int16_t type;
    int32_t preset, rate;
  };
  // Presets 700 and 32767 survive; 0, -5 and 40000 give way to the type's default, 560 for types 0
  // and 1, 1000 for 2 and 3.
  const rate_case cases[] = {{0, 0, 560},  {1, 0, 560},      {2, 0, 1000},  {3, 0, 1000},
                             {0, -5, 560}, {3, 40000, 1000}, {2, 700, 700}, {1, 32767, 32767}};
  for (const rate_case& c : cases) {
    tick_rate = c.preset;
    choose_tick_rate(c.type);
    EXPECT_EQ(tick_rate, c.rate) << c.type << " " << c.preset;
  }
}

struct rate_case {
  int32_t rate;
  uint32_t divisor;
  std::vector<int32_t> first_three;  // the ticks of the first three calls
  int32_t calls;                     // calls in 6000 ticks: 6000 * 1193182 / (65536 * rate)
};

class TickClockRate : public TickClock, public ::testing::WithParamInterface<rate_case> {};

TEST_P(TickClockRate, ChainsTheSystemTimerExactlyOncePerPeriod) {
  const rate_case& c = GetParam();
  tick_rate = c.rate;
  int64_t start = pc_now_ps();
  start_tick_clock();
  EXPECT_EQ(tick_clock_running, 1);
  const int32_t n = 6000;  // the product passes 2^31 from tick 1800 on
  run_until_tick(n);
  const std::vector<chain_record> calls = chain_calls;  // all made by timer_isr
  const int32_t ticks = tick_count;
  stop_tick_clock();
  EXPECT_EQ(pc_getvect(8), fake_bios_timer);

  // The system timer's 18.2 Hz is 1193182 / 65536: at `rate` ticks a second its k-th period
  // ends at tick k * 65536 * rate / 1193182, and the k-th call comes on the first tick at or
  // after that moment.
  std::vector<int32_t> want;
  for (int64_t k = 1;; ++k) {
    const int64_t due = k * 65536 * c.rate;  // in units of 1 / 1193182 tick
    const int32_t tick = static_cast<int32_t>((due + 1193182 - 1) / 1193182);
    if (tick >= ticks) break;
    want.push_back(tick);
  }
  std::vector<int32_t> got;
  for (const chain_record& r : calls) got.push_back(r.tick_before);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 3), c.first_three);
  EXPECT_EQ(got.size(), static_cast<size_t>(c.calls));
  EXPECT_EQ(got, want);

  // The ticks' spacing gives the divisor written to port 40h.
  ASSERT_GE(calls.size(), 2u);
  const chain_record& a = calls.front();
  const chain_record& b = calls.back();
  double period_s = (b.time_ps - a.time_ps) / 1e12 / (b.tick_before - a.tick_before);
  EXPECT_NEAR(period_s * 1193182, c.divisor, 0.01);
  EXPECT_GT(a.time_ps, start);
}

INSTANTIATE_TEST_SUITE_P(Rates, TickClockRate,
                         ::testing::Values(rate_case{560, 0x852, {31, 62, 93}, 195},
                                           rate_case{1000, 0x4A9, {55, 110, 165}, 109}),
                         [](const auto& info) { return std::to_string(info.param.rate) + "Hz"; });

TEST_F(TickClock, StopLeavesThePitAtDivisor65535AndTheOldVector) {
  tick_rate = 1000;
  start_tick_clock();
  run_until_tick(10);
  stop_tick_clock();
  EXPECT_EQ(tick_clock_running, 0);
  EXPECT_EQ(pc_getvect(8), fake_bios_timer);
  chain_calls.clear();
  int32_t frozen = tick_count;
  while (chain_calls.size() < 3) wait_vertical_retrace();
  EXPECT_EQ(tick_count, frozen);
  // Only the fake runs now, once per interrupt, so two neighbouring records lie one PIT period
  // apart: 65535 / 1193182 s, about 54.9 ms.
  double period_s = (chain_calls[2].time_ps - chain_calls[1].time_ps) / 1e12;
  EXPECT_NEAR(period_s * 1193182, 65535.0, 0.01);
}

TEST_F(TickClock, FirstTickNeverChains) {
  tick_rate = 560;
  start_tick_clock();
  run_until_tick(1);
  stop_tick_clock();
  for (const chain_record& r : chain_calls) EXPECT_NE(r.tick_before, 0);
}

struct signal_case {
  int sig;
  const char* message;
};

class FatalSignal : public FrameTest, public ::testing::WithParamInterface<signal_case> {};

TEST_P(FatalSignal, RestoresTextModeAndTheTimerThenExitsOne) {
  const signal_case& c = GetParam();
  tc::run_result r = headless_child({"--data=" + data_dir}, [&] {
    pc_setvect(8, fake_bios_timer);
    set_video_mode(0x13);
    tick_rate = 1000;
    next_music_tick = INT32_MAX;
    start_tick_clock();
    install_signal_handlers();
    // Runs during exit, so it reports the state the signal handler left; the expected text has it
    // directly after the message.
    pc_atexit([] {
      pc_regs regs = {};
      regs.ax = 0x0F00;
      pc_int86(0x10, &regs);
      pc_eprintf("[mode %02x, vector %s, clock %d]\n", regs.ax & 0xFF,
                 pc_getvect(8) == fake_bios_timer ? "restored" : "hooked", tick_clock_running);
    });
    while (tick_count < 5) wait_vertical_retrace();
    // If this returned, the child would end with status 0 and the check for 1 would fail.
    pc_raise(c.sig);
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string(c.message) + "[mode 03, vector restored, clock 0]\n"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(signal_case{PC_SIGINT, "interrupted\n"},
                                           signal_case{PC_SIGILL, "illegal operation\n"},
                                           signal_case{PC_SIGFPE, "floating point exception\n"},
                                           signal_case{PC_SIGSEGV, "segmentation fault\n"},
                                           signal_case{PC_SIGABRT, "abort\n"}),
                         [](const auto& info) { return std::to_string(info.param.sig); });

}  // namespace
