// Retrace polling on 3DAh: wait loops jump to the edge of the retrace bit; frames at retraces.
#include "platform_test.h"
#include "vga.h"

namespace {

using namespace platform_test;

int g_reads = 0;
uint8_t status() {
  g_reads++;
  return inp(0x3DA);
}

// The first loop leaves a retrace that is already running. Without it a call made during one would
// return at once, somewhere in its middle, and not at a start.
void wait_retrace() {
  while (status() & 8) {}
  while (!(status() & 8)) {}
}

void set_mode(uint8_t mode) {
  pc_regs r{};
  r.ax = mode;
  pc_int86(0x10, &r);
}

TEST(Retrace, WaitLoopEndsAtTheRetraceStartWithFewReads) {
  ASSERT_TRUE(fresh());
  set_mode(0x13);
  outp(0x21, 0x01);  // no timer routine costs in between
  // The cost of one port access when no option changes it. The clock has already moved on by this
  // much when inp returns.
  const ps_t port = 500 * PS_PER_NS;
  pc::Vga& vga = pc::machine_vga();
  for (int i = 0; i < 5; i++) {
    g_reads = 0;
    wait_retrace();
    EXPECT_LE(g_reads, 4);
    ps_t read_at = pc_now_ps() - port;  // the last read, before its own cost
    EXPECT_TRUE(vga.in_retrace(read_at));
    // The search finds a start later than its argument, hence the step back of 1 ps: equality
    // means the read fell exactly on the edge.
    EXPECT_EQ(vga.next_retrace_start(read_at - 1), read_at);
  }
}

TEST(Retrace, SuccessiveWaitsAreOneRefreshApart) {
  ASSERT_TRUE(fresh());
  set_mode(0x13);
  wait_retrace();
  ps_t a = pc_now_ps();
  wait_retrace();
  ps_t b = pc_now_ps();
  double hz = static_cast<double>(PS_PER_SECOND) / static_cast<double>(b - a);
  EXPECT_NEAR(hz, pc::machine_vga().refresh_hz(), 0.01);
  EXPECT_NEAR(hz, 70.09, 0.05);
}

TEST(Retrace, InterruptsPassedByAJumpAreDeliveredOnTheWay) {
  ASSERT_TRUE(fresh());
  // Static because the lambda below must capture nothing to convert to a plain function pointer.
  static std::vector<ps_t> irqs;
  irqs.clear();
  pc_setvect(8, [] {
    irqs.push_back(pc_now_ps());
    outp(0x20, 0x20);
  });
  program_pit(0x04A9);
  // Seven waits span at least six whole refreshes, about 86 ms at 70 Hz, so a timer near 1000 Hz
  // must get past 80 interrupts.
  for (int i = 0; i < 7; i++) wait_retrace();  // about 100 ms
  ASSERT_GE(irqs.size(), 80u);
  for (size_t i = 1; i < irqs.size(); i++) EXPECT_GT(irqs[i], irqs[i - 1]);
}

TEST(Retrace, FrontEndsGetOneFramePerRetraceInOrder) {
  ASSERT_TRUE(fresh());
  Sink* sink = add_sink();
  sink->rgb = true;
  set_mode(0x13);
  run_until(PS_PER_SECOND);
  ASSERT_GE(sink->frame_times.size(), 69u);
  ASSERT_LE(sink->frame_times.size(), 71u);
  for (size_t i = 1; i < sink->frame_times.size(); i++) {
    EXPECT_EQ(sink->frame_indices[i], sink->frame_indices[i - 1] + 1);
    EXPECT_EQ(pc::machine_vga().next_retrace_start(sink->frame_times[i - 1]), sink->frame_times[i]);
  }
}

TEST(Retrace, PacePointsComeEveryMillisecond) {
  ASSERT_TRUE(fresh());
  Sink* sink = add_sink();
  run_until(20 * PS_PER_MS);
  ASSERT_GE(sink->polls.size(), 19u);
  for (size_t i = 1; i < sink->polls.size(); i++)
    EXPECT_EQ(sink->polls[i] - sink->polls[i - 1], PS_PER_MS);
}

}  // namespace
