// Refresh timing derived from the registers; the retrace bit of 3DAh and the timing queries.
#include <gtest/gtest.h>

#include "vga_test_util.h"

using namespace vga_test;
using pc::ps_t;

namespace {

// Rising edges of 3DAh bit 3 within [from, from + span), found by following the status edges.
struct Edges {
  int rising = 0;
  ps_t first = -1, last = -1;
};
Edges count_retraces(pc::Vga& v, ps_t from, ps_t span) {
  Edges e;
  bool prev = in(v, 0x3DA, from) & 8;
  for (ps_t t = v.next_status_edge(from); t < from + span; t = v.next_status_edge(t)) {
    const bool now = in(v, 0x3DA, t) & 8;
    EXPECT_NE(now, prev) << "an edge changes bit 3, at " << t;
    EXPECT_EQ(bool(in(v, 0x3DA, t - 1) & 8), prev) << "and only at the edge, " << t;
    if (now && !prev) {
      if (e.first < 0) e.first = t;
      e.last = t;
      ++e.rising;
    }
    prev = now;
  }
  return e;
}

double measured_hz(const Edges& e) {
  return double(e.rising - 1) * double(pc::PS_PER_SECOND) / double(e.last - e.first);
}

struct RateCase {
  const char* name;
  uint8_t mode;
  bool retimed;
  double hz;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class VgaRefresh : public ::testing::TestWithParam<RateCase> {};

TEST_P(VgaRefresh, StatusBit3FollowsTheRateOfTheRegisters) {
  const RateCase& c = GetParam();
  pc::Vga v;
  const ps_t t0 = 3 * pc::PS_PER_MS;
  set_mode(v, c.mode, t0);
  if (c.retimed) retime_60hz(v, t0);
  EXPECT_NEAR(v.refresh_hz(), c.hz, 0.0006);
  const Edges e = count_retraces(v, t0, 2 * pc::PS_PER_SECOND);
  EXPECT_NEAR(measured_hz(e), c.hz, 0.001);
  EXPECT_NEAR(e.rising, 2 * c.hz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VgaRefresh,
    ::testing::Values(RateCase{"mode13h", 0x13, false, 25.175e6 / (800.0 * 449)},      // 70.086
                      RateCase{"mode03h", 0x03, false, 28.322e6 / (900.0 * 449)},      // 70.087
                      RateCase{"mode13h_60hz", 0x13, true, 25.175e6 / (800.0 * 525)},  // 59.94
                      RateCase{"mode38h", 0x38, false, 65e6 / (1344.0 * 806)},         // 60.004
                      // the 9-dot cells keep 28.322 MHz: 900 dots over 525 lines, 59.94
                      RateCase{"mode03h_60hz", 0x03, true, 28.322e6 / (900.0 * 525)},
                      // the SVGA clock stays; 1344 dots over 525 lines
                      RateCase{"mode38h_60hz", 0x38, true, 65e6 / (1344.0 * 525)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VgaRefresh, KnownRatesRoundAsDocumented) {
  pc::Vga v;
  set_mode(v, 0x13);
  EXPECT_NEAR(v.refresh_hz(), 70.086, 0.0005);
  set_mode(v, 0x03);
  EXPECT_NEAR(v.refresh_hz(), 70.087, 0.0005);
  set_mode(v, 0x13);
  retime_60hz(v, 0);
  EXPECT_NEAR(v.refresh_hz(), 59.94, 0.0005);
}

TEST(VgaRefresh, ClockSelectAndDotsPerCharacterChangeTheRate) {
  pc::Vga v;
  set_mode(v, 0x13);    // 25.175 MHz, 8 dots
  out(v, 0x3C2, 0x67);  // 28.322 MHz
  EXPECT_NEAR(v.refresh_hz(), 28.322e6 / (800.0 * 449), 1e-9);
  outw(v, 0x3C4, 0x0001);  // 9 dots
  EXPECT_NEAR(v.refresh_hz(), 28.322e6 / (900.0 * 449), 1e-9);
  outw(v, 0x3D4, 0x0E11);
  outw(v, 0x3D4, 0x6300);  // horizontal total 63h + 5 characters
  EXPECT_NEAR(v.refresh_hz(), 28.322e6 / (104.0 * 9 * 449), 1e-9);
}

TEST(VgaTiming, RetraceStartsAreExactWithoutAccumulatedRounding) {
  pc::Vga v;
  const ps_t epoch = 12345;
  set_mode(v, 0x13, epoch);
  // Line n starts at epoch + floor(n * 800 * 10^12 / 25175000); retrace at line 412 of 449.
  auto start = [&](int64_t k) {
    const __int128 n = __int128(k) * 449 + 412;
    return epoch + ps_t(n * 800 * pc::PS_PER_SECOND / 25175000);
  };
  ps_t t = epoch;
  for (int64_t k = 0; k < 5000; ++k) {
    t = v.next_retrace_start(t);
    ASSERT_EQ(t, start(k)) << "frame " << k;
  }
  EXPECT_EQ(v.next_retrace_start(start(1000000) - 1), start(1000000));
  EXPECT_EQ(v.next_retrace_start(start(1000000)), start(1000001));
}

TEST(VgaTiming, QueriesAgreeWithEachOther) {
  pc::Vga v;
  set_mode(v, 0x13, 777);
  ps_t t = 0;
  for (int i = 0; i < 200; ++i) {
    const ps_t start = v.next_retrace_start(t);
    EXPECT_TRUE(v.in_retrace(start));
    EXPECT_FALSE(v.in_retrace(start - 1));
    EXPECT_EQ(v.next_status_edge(start - 1), start);
    const ps_t end = v.next_status_edge(start);
    EXPECT_GT(end, start);
    EXPECT_TRUE(v.in_retrace(end - 1));
    EXPECT_FALSE(v.in_retrace(end));
    EXPECT_EQ(v.next_status_edge(end - 1), end);
    EXPECT_EQ(v.next_status_edge(end), v.next_retrace_start(end)) << "the next edge is a start";
    // Mode 13h: 2 lines of retrace, each 800 dots at 25.175 MHz.
    EXPECT_NEAR(double(end - start), 2 * 800 * 1e12 / 25.175e6, 1.0);
    EXPECT_EQ(bool(in(v, 0x3DA, start) & 8), true);
    EXPECT_EQ(bool(in(v, 0x3DA, end) & 8), false);
    t = end + i * 997;
  }
}

TEST(VgaTiming, RetimingRestartsTheFrameAtTheChange) {
  pc::Vga v;
  set_mode(v, 0x13, 0);
  const ps_t change = 5 * pc::PS_PER_MS + 321;
  outw(v, 0x3D4, 0x0E11, change);
  outw(v, 0x3D4, 0x0B06, change);                        // vertical total 10Bh + 2 = 269 lines
  outw(v, 0x3D4, 0x3E07, change);                        // 20Bh + 2 = 525, start line 19Ch = 412
  const ps_t line = 800 * pc::PS_PER_SECOND / 25175000;  // 31.78 us, truncated
  const ps_t first = v.next_retrace_start(change);
  EXPECT_EQ(first, change + ps_t(__int128(412) * 800 * pc::PS_PER_SECOND / 25175000));
  EXPECT_NEAR(double(v.next_retrace_start(first) - first), 525.0 * double(line), 525.0);
  EXPECT_EQ(v.next_retrace_start(change - 3 * line), first) << "no start of it before the change";
  EXPECT_EQ(v.next_status_edge(0), first);
  // A write that changes neither the clock nor a total keeps the frame going.
  outw(v, 0x3D4, 0xC310, change + 1000);  // start line 1C3h = 451
  EXPECT_EQ(v.next_retrace_start(change + 1000),
            change + ps_t(__int128(451) * 800 * pc::PS_PER_SECOND / 25175000));
}

TEST(VgaTiming, StatusBit0ShowsBlankingOutsideTheDisplay) {
  pc::Vga v;
  set_mode(v, 0x13, 0);
  // Line 0 starts at 0: 640 of 800 dots shown, lines 0-399 shown.
  EXPECT_EQ(in(v, 0x3DA, 1000000) & 1, 0) << "1 us into line 0";
  EXPECT_EQ(in(v, 0x3DA, 30000000) & 1, 1) << "30 us into line 0: horizontal blanking";
  const ps_t line = 800 * pc::PS_PER_SECOND / 25175000;
  EXPECT_EQ(in(v, 0x3DA, 405 * line) & 1, 1) << "line 405: vertical blanking";
  EXPECT_EQ(in(v, 0x3DA, 449 * line + line / 2) & 1, 0) << "next frame, line 0";
}

}  // namespace

namespace {

uint8_t crtc(pc::Vga& v, uint8_t index) {
  out(v, 0x3D4, index);
  return in(v, 0x3D5);
}

// The 80 x 50 switch (conio's textmode C4350, or INT 10h AX = 1112h straight) from a given start.
struct FiftyLineCase {
  const char* name;
  uint8_t mode;    // the mode set first
  bool retimed;    // then the 60 Hz retiming
  bool via_int10;  // AX = 1112h instead of textmode
  double hz;       // the refresh after the switch
};

void PrintTo(const FiftyLineCase& c, std::ostream* os) { *os << c.name; }

class VgaFiftyLines : public ::testing::TestWithParam<FiftyLineCase> {};

}  // namespace

TEST_P(VgaFiftyLines, FontLoadKeepsTheVerticalTiming) {
  const FiftyLineCase& c = GetParam();
  const ps_t t0 = 2 * pc::PS_PER_MS, t1 = 37 * pc::PS_PER_MS;
  pc::Vga v, unswitched;
  for (pc::Vga* a : {&v, &unswitched}) {
    set_mode(*a, c.mode, t0);
    if (c.retimed) retime_60hz(*a, t0);
  }
  const uint8_t kept[] = {0x06, 0x07, 0x10, 0x11, 0x15, 0x16};
  uint8_t before[sizeof kept];
  for (size_t i = 0; i < sizeof kept; ++i) before[i] = crtc(v, kept[i]);
  if (c.via_int10) {
    pc_regs r{};
    r.ax = 0x1112;
    v.int10(&r, t1);
  } else {
    v.text_mode(PC_C4350, t1);
  }

  pc_text_info ti{};
  v.text_info(&ti);
  EXPECT_EQ(ti.screenheight, 50);
  EXPECT_EQ(v.mode(), 0x03);
  EXPECT_NEAR(v.refresh_hz(), c.hz, 0.0006);
  // The cell: 8 lines, cursor on lines 6-7, underline row 7; 400 lines displayed.
  EXPECT_EQ(crtc(v, 0x09) & 0x1F, 7);
  EXPECT_EQ(crtc(v, 0x0A) & 0x1F, 6);
  EXPECT_EQ(crtc(v, 0x0B) & 0x1F, 7);
  EXPECT_EQ(crtc(v, 0x14) & 0x1F, 7);
  EXPECT_EQ(crtc(v, 0x12), 0x8F);
  if (c.mode != 0x03) return;  // from graphics the switch sets mode 03h first
  // From the text mode only the font is loaded: total, retrace and blanking stay, and the
  // frame goes on without a restart, retrace for retrace.
  for (size_t i = 0; i < sizeof kept; ++i) EXPECT_EQ(crtc(v, kept[i]), before[i]) << int(kept[i]);
  for (ps_t t = t1; t < t1 + pc::PS_PER_SECOND / 4; t = v.next_retrace_start(t))
    ASSERT_EQ(v.next_retrace_start(t), unswitched.next_retrace_start(t)) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, VgaFiftyLines,
    ::testing::Values(
        // 9-dot cells at 28.322 MHz, 525 lines: the retimed frame survives the switch
        FiftyLineCase{"retimed_text", 0x03, true, false, 28.322e6 / (900.0 * 525)},
        FiftyLineCase{"retimed_text_int10", 0x03, true, true, 28.322e6 / (900.0 * 525)},
        FiftyLineCase{"bios_text", 0x03, false, false, 28.322e6 / (900.0 * 449)},
        FiftyLineCase{"from_mode13h", 0x13, true, false, 28.322e6 / (900.0 * 449)}),
    [](const auto& info) { return std::string(info.param.name); });
