// PIT channel 0, the 8259's IRQ 0 and the BIOS timer handler, on the emulated timeline.
#include "platform_test.h"

namespace {

using namespace platform_test;

std::vector<ps_t> g_irq_times;
int g_isr_ports = 0;

void isr_eoi() {
  g_irq_times.push_back(pc_now_ps());
  for (int i = 0; i < g_isr_ports; i++) inp(0x61);
  outp(0x20, 0x20);
}

// Without the acknowledgement IRQ 0 stays in service and the 8259 holds back the next one.
void isr_no_eoi() { g_irq_times.push_back(pc_now_ps()); }

void isr_frozen_clock() {
  ps_t before = pc_now_ps();
  outp(0x61, 0);
  outp(0x61, 0);
  EXPECT_EQ(pc_now_ps(), before);
  g_irq_times.push_back(before);
  outp(0x20, 0x20);
}

class Timer : public ::testing::Test {
 protected:
  // The routines are plain functions that can only write to globals, so each test has to start
  // with these empty.
  void SetUp() override {
    g_irq_times.clear();
    g_isr_ports = 0;
  }
};

// Time of the n-th interrupt after the load, counting from 1. Dividing last keeps rounding from
// adding up over many ticks. The 128-bit product is needed: with divisor 65536 it passes the
// signed 64-bit range at n = 141.
ps_t expected_irq(ps_t load, uint64_t n, uint32_t divisor) {
  return load + static_cast<ps_t>(static_cast<__int128>(n) * divisor * PS_PER_SECOND / 1193182);
}

// divisor is what the written count means to the chip: a written 0 stands for 65536.
struct RateCase {
  uint16_t written;
  uint32_t divisor;
  double hz;
};

TEST_F(Timer, IrqTimesFollowTheDivisorExactly) {
  const RateCase cases[] = {{0x0852, 0x0852, 560.18},
                            {0x04A9, 0x04A9, 1000.15},
                            {0xFFFF, 0xFFFF, 18.2068},
                            {0x0000, 0x10000, 18.2065}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(fresh());
    g_irq_times.clear();
    pc_setvect(8, isr_eoi);
    outp(0x43, 0x36);
    outp(0x40, static_cast<uint8_t>(c.written & 0xFF));
    // Taken before the write, because the count loads at the start of the access and the cost of
    // the access follows.
    ps_t load = pc_now_ps();  // the count is loaded by the high byte
    outp(0x40, static_cast<uint8_t>(c.written >> 8));
    run_until(load + 3 * PS_PER_SECOND);
    ASSERT_GT(g_irq_times.size(), 50u);
    for (size_t n = 0; n < g_irq_times.size(); n++)
      ASSERT_EQ(g_irq_times[n], expected_irq(load, n + 1, c.divisor)) << "irq " << n;
    // A number of interrupts spans one period fewer, hence the - 1.
    double hz = static_cast<double>(g_irq_times.size() - 1) * PS_PER_SECOND /
                static_cast<double>(g_irq_times.back() - g_irq_times.front());
    EXPECT_NEAR(hz, c.hz, c.hz * 2e-5);
  }
}

TEST_F(Timer, PowerOnRateIsDivisorZero) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_eoi);
  run_until(2 * PS_PER_SECOND);
  ASSERT_GE(g_irq_times.size(), 36u);
  // The load time is 0: channel 0 has been counting since power-on. In 2 s at 18.2065 Hz, 36
  // interrupts fit.
  EXPECT_EQ(g_irq_times[0], expected_irq(0, 1, 65536));
  EXPECT_EQ(g_irq_times[35], expected_irq(0, 36, 65536));
}

TEST_F(Timer, WithoutEoiNoFurtherIrq) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_no_eoi);
  program_pit(0x04A9);
  run_until(PS_PER_SECOND);
  EXPECT_EQ(g_irq_times.size(), 1u);
}

TEST_F(Timer, LatchedRequestIsDeliveredAfterTheEoiAtItsOwnTime) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_no_eoi);
  program_pit(0x04A9);
  ps_t load = pc_now_ps() - 500 * PS_PER_NS;  // the high byte's write; its cost followed
  run_until(10 * PS_PER_MS);
  ASSERT_EQ(g_irq_times.size(), 1u);
  outp(0x20, 0x20);  // the main line acknowledges: the one latched request runs
  ASSERT_EQ(g_irq_times.size(), 2u);
  // The routine runs at 10 ms but sees the time of its request, about 2 ms after the load. The
  // requests in between are lost, as only one can be latched.
  EXPECT_EQ(g_irq_times[1], expected_irq(load, 2, 0x04A9));
  run_until(20 * PS_PER_MS);
  // This routine does not acknowledge either, so the line is blocked again.
  EXPECT_EQ(g_irq_times.size(), 2u);
}

TEST_F(Timer, MaskedIrqWaitsForTheUnmask) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_eoi);
  program_pit(0x04A9);
  outp(0x21, 0x01);
  run_until(10 * PS_PER_MS);
  EXPECT_TRUE(g_irq_times.empty());
  outp(0x21, 0x00);
  // About ten periods passed while masked, but a single latched request is delivered at the
  // unmask.
  EXPECT_EQ(g_irq_times.size(), 1u);
  run_until(20 * PS_PER_MS);
  EXPECT_GE(g_irq_times.size(), 10u);
}

TEST_F(Timer, IrqsDuringALongVideoCopyAreAllDeliveredInOrder) {
  ASSERT_TRUE(fresh({"--cpu-vmem-ns=1000"}));
  pc_setvect(8, isr_eoi);
  program_pit(0x04A9);
  ps_t load = pc_now_ps() - 500 * PS_PER_NS;
  std::vector<uint8_t> bytes(64000, 7);
  ps_t start = pc_now_ps();
  g_irq_times.clear();
  pc_vmem_write(0xA000, 0, bytes.data(), 64000);  // 64 ms of copying
  ps_t end = pc_now_ps();
  ASSERT_GE(g_irq_times.size(), 63u);
  // The copy, then each routine's acknowledgement (one port access) after it returned.
  EXPECT_EQ(end, start + 64 * PS_PER_MS + static_cast<ps_t>(g_irq_times.size()) * 500 * PS_PER_NS);
  for (size_t i = 0; i < g_irq_times.size(); i++) {
    EXPECT_GT(g_irq_times[i], start);
    EXPECT_LE(g_irq_times[i], end);
    if (i) {
      // Differences of the expected times, not a fixed period, because rounding each time down
      // makes neighbouring periods differ by 1 ps.
      EXPECT_EQ(g_irq_times[i] - g_irq_times[i - 1],
                expected_irq(load, i + 1, 0x04A9) - expected_irq(load, i, 0x04A9));
    }
  }
}

TEST_F(Timer, RoutineSeesAFrozenClockAndItsCostFollowsIt) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_frozen_clock);
  program_pit(0x04A9);
  ps_t t0 = pc_now_ps();
  // Long enough for the first interrupt, at just under 1 ms, and too short for the second.
  run_until(t0 + PS_PER_MS + 100 * PS_PER_US);
  ASSERT_EQ(g_irq_times.size(), 1u);
  // One keyboard test per pass (5 us); the routine's three port accesses (1.5 us) follow it.
  ps_t t = pc_now_ps();
  EXPECT_EQ((t - t0) % (5 * PS_PER_US), 1500 * PS_PER_NS);
}

TEST_F(Timer, BiosHandlerCountsDayTicks) {
  ASSERT_TRUE(fresh());
  run_until(10 * PS_PER_SECOND);
  // The BIOS tick count at 0040:006C, four bytes with the low one first. The argument packs
  // segment and offset into one number.
  uint8_t* ticks = pc_conv_ptr(0x0040006C);
  uint32_t count =
      ticks[0] | ticks[1] << 8 | ticks[2] << 16 | static_cast<uint32_t>(ticks[3]) << 24;
  EXPECT_EQ(count, 182u);  // 18.2065 per second
}

TEST_F(Timer, BiosHandlerRollsOverAtMidnight) {
  ASSERT_TRUE(fresh());
  uint8_t* ticks = pc_conv_ptr(0x0040006C);
  // One tick short of a full day, which has 0x1800B0 of them, so the next interrupt brings the
  // count back to 0 and sets the midnight flag at 0040:0070.
  const uint32_t before = 0x1800AF;
  for (int i = 0; i < 4; i++) ticks[i] = static_cast<uint8_t>(before >> (8 * i));
  run_until(60 * PS_PER_MS);  // the first IRQ 0 at 54.9 ms
  EXPECT_EQ(ticks[0] | ticks[1] << 8 | ticks[2] << 16, 0);
  EXPECT_EQ(*pc_conv_ptr(0x00400070), 1);
}

int g_user_ticks = 0;
void user_tick() { g_user_ticks++; }
pc_isr g_old_vector = nullptr;
// Sends no acknowledgement of its own. If the chained handler did not send it, the interrupts
// would stop after the first.
void chaining_isr() {
  g_irq_times.push_back(pc_now_ps());
  pc_chain_intr(g_old_vector);  // the BIOS handler acknowledges
}

TEST_F(Timer, ChainedBiosHandlerCallsInt1CAndAcknowledges) {
  ASSERT_TRUE(fresh());
  g_user_ticks = 0;
  pc_setvect(0x1C, user_tick);
  g_old_vector = pc_getvect(8);
  pc_setvect(8, chaining_isr);
  program_pit(0x04A9);
  run_until(100 * PS_PER_MS);
  EXPECT_GE(g_irq_times.size(), 99u);
  // INT 1Ch is called exactly once for each timer interrupt.
  EXPECT_EQ(g_user_ticks, static_cast<int>(g_irq_times.size()));
}

TEST_F(Timer, SoftwareInt8CallsTheVector) {
  ASSERT_TRUE(fresh());
  pc_setvect(8, isr_eoi);
  pc_regs r{};
  // Called by software, the routine runs at once, without a request from the timer.
  pc_int86(0x08, &r);
  EXPECT_EQ(g_irq_times.size(), 1u);
}

TEST_F(Timer, LatchedCountReadsBack) {
  ASSERT_TRUE(fresh());
  program_pit(1000);
  outp(0x43, 0x00);  // latch channel 0
  // The latched count comes low byte first. The two declarations are evaluated in order, so lo and
  // hi cannot swap.
  uint8_t lo = inp(0x40), hi = inp(0x40);
  uint16_t count = static_cast<uint16_t>(lo | hi << 8);
  EXPECT_LE(count, 1000);
  // A port access takes 500 ns, about 0.6 of a timer clock, so the count has fallen only a little
  // from 1000 when it is latched.
  EXPECT_GT(count, 990);
}

}  // namespace
