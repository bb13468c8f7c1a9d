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

// Channel 0's count at time t, from its load: the divisor less the PIT clocks since, modulo the
// divisor (a rate generator counting down and reloading).
uint16_t count_at(ps_t t) {
  const pc::Pit& p = pc::machine().pit;
  const __int128 clocks = static_cast<__int128>(t - p.load_time) * 1193182 / PS_PER_SECOND;
  return static_cast<uint16_t>(p.divisor - static_cast<uint32_t>(clocks % p.divisor));
}

struct LatchCase {
  const char* name;
  uint8_t access;    // 1: low byte only, 2: high byte only, 3: low then high
  uint16_t written;  // the count as written in that access mode
};

// The latch holds the count of its moment while the counter runs on, for as many reads as the
// access mode takes (one byte, or the low and then the high byte, with time passing between the
// two); the read after those is the live count again. IRQ 0 is masked: nothing but the reads
// runs meanwhile.
TEST_F(Timer, TheLatchHoldsItsCountOverARunningCounterInEveryAccessMode) {
  const LatchCase cases[] = {
      {"low byte only", 1, 0xC8}, {"high byte only", 2, 0xC8}, {"low then high byte", 3, 0xE0A7}};
  for (const LatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fresh());
    outp(0x21, 0x01);
    outp(0x43, static_cast<uint8_t>(c.access << 4 | 2 << 1));  // channel 0, mode 2
    if (c.access != 2) outp(0x40, static_cast<uint8_t>(c.written & 0xFF));
    if (c.access != 1) outp(0x40, static_cast<uint8_t>(c.written >> 8));
    run_until(pc_now_ps() + 3 * PS_PER_MS);

    const ps_t at = pc_now_ps();
    outp(0x43, 0x00);  // latch channel 0
    const uint16_t latched = count_at(at);
    run_until(at + 7 * PS_PER_MS + 300 * PS_PER_US);
    ASSERT_NE(count_at(pc_now_ps()) >> (c.access == 2 ? 8 : 0) & 0xFF,
              latched >> (c.access == 2 ? 8 : 0) & 0xFF)
        << "the test needs a counter that has moved on";
    outp(0x43, 0x00);  // a second latch before the read is ignored
    if (c.access == 3) {
      const uint8_t lo = inp(0x40);
      run_until(pc_now_ps() + 5 * PS_PER_MS);
      ASSERT_NE(count_at(pc_now_ps()) >> 8, latched >> 8);
      const uint8_t hi = inp(0x40);
      EXPECT_EQ(lo | hi << 8, latched) << "the latch was let go after its low byte";
    } else {
      const uint8_t b = inp(0x40);
      EXPECT_EQ(b, c.access == 1 ? latched & 0xFF : latched >> 8);
    }

    // Read: the latch is let go, the next read is the counter as it runs.
    run_until(pc_now_ps() + 2 * PS_PER_MS + 100 * PS_PER_US);
    ps_t live_at = pc_now_ps();
    const uint8_t first = inp(0x40);
    if (c.access == 2) {
      EXPECT_EQ(first, count_at(live_at) >> 8);
    } else {
      EXPECT_EQ(first, count_at(live_at) & 0xFF);
    }
    if (c.access == 3) {
      live_at = pc_now_ps();
      EXPECT_EQ(inp(0x40), count_at(live_at) >> 8);
    }
  }
}

TEST_F(Timer, AControlWordDropsALatchNotYetRead) {
  ASSERT_TRUE(fresh());
  outp(0x21, 0x01);
  program_pit(0xE0A7);
  run_until(pc_now_ps() + 3 * PS_PER_MS);
  outp(0x43, 0x00);
  run_until(pc_now_ps() + 9 * PS_PER_MS);
  outp(0x43, 0x34);  // channel 0, low then high, mode 2: the counter waits for its count
  outp(0x40, 0x00);
  outp(0x40, 0x40);
  run_until(pc_now_ps() + 2 * PS_PER_MS);
  const ps_t at = pc_now_ps();
  const uint8_t lo = inp(0x40);
  const uint8_t hi = inp(0x40);
  EXPECT_EQ(lo, count_at(at) & 0xFF);
  EXPECT_EQ(hi, count_at(at + 500 * PS_PER_NS) >> 8);
}

}  // namespace

// What a run of writes leaves: the clock, the interrupts' times, and every retrace's picture.
struct WriteTrace {
  ps_t end = 0;
  std::vector<ps_t> irqs;
  std::vector<uint64_t> pictures;  // FNV-1a of each retrace's DAC and video memory
  bool operator==(const WriteTrace&) const = default;
};

struct PictureHashes final : pc::FrontEnd {
  std::vector<uint64_t>* out = nullptr;
  bool wants_raw() const override { return true; }
  void raw(const pc::RawFrame& f) override {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const uint8_t* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(f.dac, sizeof f.dac);
    mix(f.vmem.data(), f.vmem.size());
    out->push_back(h);
  }
};

enum class WriteRun { pokes, dac };

// Interrupts at 1 kHz and a retrace every 14 ms fall inside the writes, which last 20 ms.
WriteTrace trace_writes(WriteRun kind, bool as_run) {
  WriteTrace t;
  EXPECT_TRUE(fresh({"--cpu-vmem-ns=4000", "--cpu-port-ns=26000"}));
  auto hashes = std::make_unique<PictureHashes>();
  hashes->out = &t.pictures;
  pc::add_front_end(std::move(hashes));
  pc_regs r{};
  r.ax = 0x0013;
  pc_int86(0x10, &r);
  g_irq_times.clear();
  pc_setvect(8, isr_eoi);
  program_pit(0x04A9);
  std::vector<uint8_t> values(5000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint8_t>(i * 7 + 1);
  if (kind == WriteRun::pokes) {
    // From 300 bytes below the end of the segment: the offsets wrap to 0.
    const uint16_t from = 0xFFFF - 299;
    if (as_run) {
      pc_vmem_poke_run(0xA000, from, values.data(), 5000);
    } else {
      for (uint16_t i = 0; i < 5000; ++i)
        pc_vmem_poke(0xA000, static_cast<uint16_t>(from + i), values[i]);
    }
  } else {
    outp(0x3C8, 0);
    if (as_run) {
      pc_outp_run(0x3C9, values.data(), 768);
    } else {
      for (int i = 0; i < 768; ++i) outp(0x3C9, values[i]);
    }
  }
  t.end = pc_now_ps();
  t.irqs = g_irq_times;
  return t;
}

TEST_F(Timer, RunsOfWritesAreTheirCallsOneByOne) {
  for (const WriteRun kind : {WriteRun::pokes, WriteRun::dac}) {
    SCOPED_TRACE(kind == WriteRun::pokes ? "video memory" : "DAC");
    const WriteTrace single = trace_writes(kind, false);
    const WriteTrace run = trace_writes(kind, true);
    ASSERT_GE(single.irqs.size(), 15u);
    ASSERT_GE(single.pictures.size(), 1u);
    EXPECT_TRUE(single == run);
  }
}
