// Scene 5, the curve: the plot palette, the point budget, positions and colours, demo1's
// back-buffer plotting with its 16-bit wrap, demo2's banked runs of four, the palette time line
// and the hand-over.
#include "scene_curve.h"

#include <algorithm>
#include <cmath>

#include "scenes_b_fixture.h"

namespace {

class Curve : public scene_machine {
 protected:
  // Prepares demo2's banked video mode. The bank register and bank_cache must be reset together:
  // the register is written only when the wanted bank differs from the cached one, so if they
  // disagreed, pixels would go to the wrong 64 rows.
  void start_demo2() {
    start(EDITION_DEMO2, 0x38);
    outp(0x3BF, 0x03);  // the extension key, as the frame's set-up
    outp(0x3D8, 0x0A);
    outp(0x3CD, 0);  // the machine is shared between tests
    bank_cache = 0;
  }
  // Gives the three components of entry e the same value, e % 64, so a rotation by a whole entry
  // shifts the values by one step and is easy to check.
  static std::vector<uint8_t> palette_ramp() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[i] = (uint8_t)(i / 3 % 64);
    return p;
  }
  // A copy of the palette that the curve scene rotates, fades and rebuilds, so later frames don't
  // alter a saved result.
  static std::vector<uint8_t> palette() { return {city_palettes[1], city_palettes[1] + 768}; }
  static int nonzero(const uint8_t* p, size_t n) { return (int)(n - std::count(p, p + n, 0)); }
};

// ---------------------------------------------------------------------------------------------
// build_plot_palette

TEST(PlotPalette, EntriesForShift0) {
  // The filler shows which bytes were written: entry 0 must still hold 0x77 afterwards.
  std::vector<uint8_t> p(768, 0x77);
  // build_plot_palette advances this global on each call, so a test has to set it first or the
  // result depends on what ran before.
  plot_palette_shift = 0;
  build_plot_palette(p.data());
  EXPECT_EQ(plot_palette_shift, 1);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 3), std::vector<uint8_t>(3, 0x77))
      << "entry 0";
  // The entries checked are the ends of four ramps, at 1 to 64, 65 to 128, 129 to 192 and 193 to
  // 255. The last ramp is one entry short, so its falling components stop at 1 instead of 0.
  struct {
    int entry;
    uint8_t r, g, b;
  } const cases[] = {{1, 0, 0, 0},    {64, 63, 0, 0},   {65, 63, 0, 0},   {128, 0, 63, 0},
                     {129, 0, 63, 0}, {192, 0, 63, 63}, {193, 0, 63, 63}, {255, 0, 1, 1}};
  for (const auto& k : cases) {
    EXPECT_EQ(p[3 * k.entry], k.r) << "entry " << k.entry;
    EXPECT_EQ(p[3 * k.entry + 1], k.g) << "entry " << k.entry;
    EXPECT_EQ(p[3 * k.entry + 2], k.b) << "entry " << k.entry;
  }
}

TEST(PlotPalette, ShiftAddsIn8BitsAndCountsUp) {
  std::vector<uint8_t> p(768, 0x77);
  plot_palette_shift = 200;
  build_plot_palette(p.data());
  EXPECT_EQ(plot_palette_shift, 201);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 3), std::vector<uint8_t>(3, 0x77))
      << "entry 0";
  // In the formulas s is the shift, 200, and k the position within the ramp, from 0. Entry 64 has
  // k = 63, so its red is 63 + 200 / 4 = 113; entry 255 has k = 62, so its green is 63 - 62 + 200
  // = 201. Sums past 255 wrap and are not clamped.
  struct {
    int entry;
    uint8_t r, g, b;
  } const cases[] = {
      {1, 50, 100, 200},                                            // (k + s/4, s/2, s)
      {64, 113, 100, 200}, {65, (uint8_t)(63 + 200), 0, 0},         // (63 - k + s, k, 0): 263 -> 7
      {128, 200, 63, 0},   {129, (uint8_t)400, 63, 0},              // (2s, 63, k): 400 -> 144
      {192, 144, 63, 63},  {193, 100, (uint8_t)263, (uint8_t)263},  // (s/2, 63 - k + s, 63 - k + s)
      {255, 100, 201, 201}};
  for (const auto& k : cases) {
    EXPECT_EQ(p[3 * k.entry], k.r) << "entry " << k.entry;
    EXPECT_EQ(p[3 * k.entry + 1], k.g) << "entry " << k.entry;
    EXPECT_EQ(p[3 * k.entry + 2], k.b) << "entry " << k.entry;
  }
}

// ---------------------------------------------------------------------------------------------
// Radius, position, colour

struct radius_case {
  int16_t edition;
  int32_t t, base, k;
};

class CurveRadiusOf : public Curve, public ::testing::WithParamInterface<radius_case> {};

TEST_P(CurveRadiusOf, ACosUPlusWobble) {
  const radius_case& c = GetParam();
  demo_edition = c.edition;
  // The shift halves in whole numbers, so neighbouring values of k can share one angle. The angle
  // is in radians, not a table index.
  const int32_t u = (c.t - c.base + c.k) >> 1;
  const double a = c.edition == EDITION_DEMO1 ? 0.7 : 2.0;
  const double b = c.edition == EDITION_DEMO1 ? 4e-06 : 1e-05;
  // d can be negative, since the wobble is switched on by t itself and not by t - base: t = 1001
  // with base 1000 gives d = -549. As d enters squared, the sign doesn't change the sine's
  // argument.
  const int32_t d = c.t - c.base - 550;
  double approx = a * std::cos((double)u);
  if (c.t > 550) approx += std::sin((double)d * b * d);
  EXPECT_NEAR(curve_radius(c.t, c.base, c.k), approx, 1e-6) << "t " << c.t << " k " << c.k;
  // Bit for bit the extended-precision formula, first and later calls alike.
  float exact = (float)((long double)a * cosl((long double)u));
  if (c.t > 550)
    exact = (float)((long double)exact + sinl((long double)d * (long double)b * (long double)d));
  // The second call must give the same bits as the first, whether the value is calculated or
  // remembered.
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(curve_radius(c.t, c.base, c.k), exact)
        << "t " << c.t << " k " << c.k << " call " << call;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CurveRadiusOf,
    ::testing::Values(radius_case{EDITION_DEMO1, 4, 0, 0}, radius_case{EDITION_DEMO1, 9, 0, 396},
                      radius_case{EDITION_DEMO1, 550, 0, 12}, radius_case{EDITION_DEMO1, 551, 0, 0},
                      radius_case{EDITION_DEMO1, 1001, 1000, 1996},  // d < 0 still wobbles
                      radius_case{EDITION_DEMO1, 2600, 1000, 100},
                      radius_case{EDITION_DEMO2, 4, 0, 0},
                      radius_case{EDITION_DEMO2, 2999, 1000, 1000},
                      radius_case{EDITION_DEMO2, 3000, 1000, 1996},
                      radius_case{EDITION_DEMO1, 9000, 0, 0}));  // u past the remembered range

// At t = 0 the cosine is 1 and there is no wobble, so the radius must equal the edition's factor
// exactly, with no tolerance.
TEST_F(Curve, RadiusAtZeroIsA) {
  demo_edition = EDITION_DEMO1;
  EXPECT_EQ(curve_radius(0, 0, 0), 0.7f);
  demo_edition = EDITION_DEMO2;
  EXPECT_EQ(curve_radius(0, 0, 0), 2.0f);
}

struct position_case {
  int32_t t, base, k;
  float r;
  int16_t x, y;
};

class CurvePositionOf : public Curve, public ::testing::WithParamInterface<position_case> {};

TEST_P(CurvePositionOf, TableIndexMod255Truncated) {
  const position_case& c = GetParam();
  // Needed even though nothing is drawn, because start() builds the wave tables that
  // curve_position reads.
  start(EDITION_DEMO1);
  // No case expects 99, so an output that is never written fails the test.
  int16_t x = 99, y = 99;
  curve_position(c.t, c.base, c.k, c.r, &x, &y);
  EXPECT_EQ(x, c.x) << "t " << c.t << " k " << c.k << " r " << c.r;
  EXPECT_EQ(y, c.y) << "t " << c.t << " k " << c.k << " r " << c.r;
}

// The index is (t - base + k) % 255, with x a quarter turn ahead of y. Products are cut toward
// zero, not down: 126 * 0.7 = 88.2 gives 88 and -88.2 gives -88. A radius of 0, of either sign,
// puts the point at the centre for any index.
INSTANTIATE_TEST_SUITE_P(
    Samples, CurvePositionOf,
    ::testing::Values(position_case{0, 0, 0, 0.7f, 88, 0},        // 127 * 0.7 = 88.9
                      position_case{255, 0, 0, 0.7f, 88, 0},      // index 255 -> 0
                      position_case{1255, 1000, 0, 0.7f, 88, 0},  // base subtracted first
                      position_case{64, 0, 0, 0.7f, 0, 88},       // sin_table[64] = 126: 88.2
                      position_case{128, 0, 0, 0.7f, -88, 0},     // -88.2 toward zero
                      position_case{0, 0, 128, -1.0f, 126, 0}, position_case{0, 0, 0, 3.0f, 381, 0},
                      position_case{0, 0, 0, 0.0f, 0, 0}, position_case{77, 0, 0, 0.0f, 0, 0},
                      position_case{1300, 1000, 1996, 0.0f, 0, 0},
                      position_case{1300, 1000, 1996, -0.0f, 0, 0}));

TEST(CurveColours, ErasingWindows) {
  // Both windows exclude their ends: t is erasing between 1000 and 1600 and between 2200 and 2800.
  struct {
    int32_t t;
    bool erasing;
  } const cases[] = {{0, false},    {1000, false}, {1001, true}, {1599, true},  {1600, false},
                     {2200, false}, {2201, true},  {2799, true}, {2800, false}, {3000, false}};
  for (const auto& k : cases) EXPECT_EQ(curve_erasing(k.t), k.erasing) << "t " << k.t;
}

TEST(CurveColours, F4MinusTwiceTheDistanceIn8Bits) {
  // The distance is |x| + |y|, not the straight line: (-100, 100) is 200 away, so 0xF4 - 400 =
  // -156, which is 100 in 8 bits. While erasing, the colour is 0 wherever the point lies.
  struct {
    int32_t t;
    int16_t x, y;
    uint8_t c;
  } const cases[] = {{10, 0, 0, 0xF4},   {10, 10, 0, 0xE0},  {10, 0, 10, 0xE0},
                     {10, 0, 122, 0x00}, {10, 0, 123, 0xFE}, {10, -100, 100, 100},
                     {1001, 3, 9, 0},    {2201, 0, 0, 0},    {1600, 0, 0, 0xF4}};
  for (const auto& k : cases)
    EXPECT_EQ(curve_colour(k.t, k.x, k.y), k.c) << "t " << k.t << " x " << k.x << " y " << k.y;
}

// ---------------------------------------------------------------------------------------------
// demo1: one pixel of back_buffer at 320 y + x + 32160, in 16 bits; 64000 and above skipped.

struct plot_case {
  int16_t x, y;
  int32_t at;  // -1: skipped
};

class CurvePlotDemo1 : public Curve, public ::testing::WithParamInterface<plot_case> {};

TEST_P(CurvePlotDemo1, PositionWrapsIn16Bits) {
  const plot_case& k = GetParam();
  start(EDITION_DEMO1);
  curve_plot(k.x, k.y, 0x5C, false);
  // The whole frame is compared, so a skipped point has to leave every byte at 0 and a wrapped one
  // may touch only its own.
  std::vector<uint8_t> expected(64000, 0);
  if (k.at >= 0) expected[k.at] = 0x5C;
  EXPECT_EQ(std::vector<uint8_t>(back_buffer, back_buffer + 64000), expected) << k.x << ", " << k.y;
}

// Only sums that land in 64000..65535 after the 16-bit wrap are dropped. Larger ones come back in
// at the top: (0, 110) gives 67360 - 65536 = 1824, row 5, column 224.
INSTANTIATE_TEST_SUITE_P(
    Positions, CurvePlotDemo1,
    ::testing::Values(plot_case{0, 0, 32160},  // the centre: column 160, row 100
                      plot_case{-160, -100, 0}, plot_case{159, 99, 63999},
                      plot_case{-160, 100, -1},  // 64000
                      plot_case{0, 100, -1},     // 64160
                      plot_case{95, 104, -1},    // 65535
                      plot_case{96, 104, 0},     // 65536 -> 0: the top
                      plot_case{100, 104, 4},
                      plot_case{0, 110, 32160 + 35200 - 65536},  // row 5 of the frame
                      plot_case{-161, -100, -1},                 // -1 -> 65535
                      plot_case{-100, -150, 49596}));            // -15940 -> 49596

TEST_F(Curve, Demo1CentreForRadius0) {
  start(EDITION_DEMO1);
  // All 500 points fall on the same pixel, each with its own number as colour. Only the last may
  // remain, which checks the drawing order too: 1996 / 4 + 1 = 500 is stored as 244.
  for (int32_t k = 0; k < 2000; k += 4) {
    int16_t x, y;
    curve_position(1300, 1000, k, 0.0f, &x, &y);
    curve_plot(x, y, (uint8_t)(k / 4 + 1), false);
  }
  EXPECT_EQ(back_buffer[32160], (uint8_t)(1996 / 4 + 1));
  EXPECT_EQ(nonzero(back_buffer, 64000), 1);
}

// ---------------------------------------------------------------------------------------------
// demo2: four pixels at (x + 500 .. x + 503, y + 400) through the bank window.

TEST_F(Curve, Demo2CentreForRadius0) {
  start_demo2();
  int16_t x, y;
  curve_position(40, 0, 0, 0.0f, &x, &y);
  curve_plot(x, y, 0x10, false);
  const std::vector<uint8_t> vmem = shown_memory();
  ASSERT_EQ(vmem.size(), 1024u * 768u);
  const uint8_t* row = vmem.data() + 400 * 1024;
  // The run adds 15 per pixel: 10h, 1Fh, 2Eh, 3Dh. One byte on either side is included to show
  // that the run is exactly four wide.
  EXPECT_EQ(std::vector<uint8_t>(row + 499, row + 505),
            (std::vector<uint8_t>{0, 0x10, 0x1F, 0x2E, 0x3D, 0}));
  EXPECT_EQ(nonzero(vmem.data(), vmem.size()), 4);
  // A bank of 64 KB holds 64 rows of 1024 pixels, so row 400 is in bank 6.
  EXPECT_EQ(bank_cache, 400 >> 6);
}

TEST_F(Curve, Demo2RunColoursWrapAndEraseTo0) {
  start_demo2();
  curve_plot(10, 20, 0xF4, false);   // F4h, 03h, 12h, 21h
  // If erasing used the colour passed in, this run would leave four more nonzero bytes and the
  // count below would be 8.
  curve_plot(-10, -20, 0x55, true);  // erasing: all four 0
  const std::vector<uint8_t> vmem = shown_memory();
  const uint8_t* row = vmem.data() + 420 * 1024 + 510;
  EXPECT_EQ(std::vector<uint8_t>(row, row + 4), (std::vector<uint8_t>{0xF4, 0x03, 0x12, 0x21}));
  EXPECT_EQ(nonzero(vmem.data(), vmem.size()), 4);
}

TEST_F(Curve, Demo2ErasingClearsWhatWasDrawn) {
  start_demo2();
  curve_plot(-10, -20, 0x55, false);
  EXPECT_EQ(nonzero(shown_memory().data(), 1024 * 768), 4);
  // The same position and colour as the first call; only the erasing flag differs, so the pixels
  // must be cleared by the flag and not by the colour.
  curve_plot(-10, -20, 0x55, true);
  EXPECT_EQ(nonzero(shown_memory().data(), 1024 * 768), 0);
}

TEST_F(Curve, Demo2NoBankWriteUntilRow64) {
  start_demo2();
  // Select bank 5 behind put_pixel_banked's back: while it writes no bank register, its pixels
  // land in bank 5.
  outp(0x3CD, 5);
  // The row is y + 400 = 60, so the wanted bank is 0, which matches the cache. The run therefore
  // goes through the window still set to bank 5 and appears at row 5 * 64 + 60 = 380.
  curve_plot(0, -340, 0x21, false);  // row 60: bank 0 as cached, no write
  curve_plot(0, -337, 0x22, false);  // row 63
  EXPECT_EQ(bank_cache, 0);
  // Row 64 is the first row of bank 1. It differs from the cached bank, so the register is written
  // at last and the pixels land where they belong.
  curve_plot(0, -336, 0x23, false);  // row 64: bank 1 written, row offset 0
  EXPECT_EQ(bank_cache, 1);
  curve_plot(0, -335, 0x24, false);  // row 65: same bank
  const std::vector<uint8_t> vmem = shown_memory();
  EXPECT_EQ(vmem[(5 * 64 + 60) * 1024 + 500], 0x21);
  EXPECT_EQ(vmem[(5 * 64 + 63) * 1024 + 500], 0x22);
  EXPECT_EQ(vmem[64 * 1024 + 500], 0x23);
  EXPECT_EQ(vmem[65 * 1024 + 503], (uint8_t)(0x24 + 45));
  // Row 60 itself must stay empty; a pixel here would mean that the bank register had been written
  // for a bank already cached.
  EXPECT_EQ(vmem[60 * 1024 + 500], 0);
  // Four runs of four pixels, none of whose colours wraps to 0, so nothing was lost or drawn twice
  // elsewhere.
  EXPECT_EQ(nonzero(vmem.data(), vmem.size()), 16);
}

// ---------------------------------------------------------------------------------------------
// The frame

TEST_F(Curve, Budget0To3PlotsNothingButRotates) {
  start(EDITION_DEMO1);
  const std::vector<uint8_t> ramp = palette_ramp();
  std::memcpy(city_palettes[1], ramp.data(), 768);
  std::vector<uint8_t> rotated = ramp;
  // The budget is t >> 2, which is 0 for these four times. The palette carries over from frame to
  // frame, so the expected one is rotated once more each time and not rebuilt from the ramp.
  for (int32_t t = 0; t <= 3; ++t) {
    drawn_frame(curve_scene_frame, 10, 3, t);
    // Moves entries 1 to 255 down by one, with entry 1 going to the end. Entry 0 stays out of the
    // rotation, hence the offset of 3 bytes.
    std::rotate(rotated.begin() + 3, rotated.begin() + 6, rotated.end());
    EXPECT_EQ(palette(), rotated) << "t " << t;
    EXPECT_EQ(dac(), rotated) << "t " << t;
    EXPECT_EQ(nonzero(back_buffer, 64000), 0) << "t " << t;
  }
}

TEST_F(Curve, BudgetOfNOver4Points) {
  start(EDITION_DEMO1);
  // n = min(t >> 2, 400), 2000 from t = 1001; points k = 0, 4, ... below n.
  struct {
    // Points are n / 4 rounded up: t = 20 gives n = 5, so k = 0 and 4 are drawn, two points; t =
    // 399 gives n = 99 and k = 0 to 96, 25 points.
    int32_t t;
    int points;
  } const cases[] = {{4, 1},     {7, 1},      {8, 1},      {16, 1},     {20, 2},    {399, 25},
                     {1000, 63}, {1001, 500}, {1600, 500}, {2200, 500}, {2201, 500}};
  for (const auto& k : cases) {
    // The erasing times 1001 and 2201 draw in colour 0, which could not be seen on a cleared
    // buffer.
    std::memset(back_buffer, 0xFF, 64000);  // no point has colour FFh: F4h - 2d is even
    drawn_frame(curve_scene_frame, 10, 3, k.t);
    const int32_t base = k.t > 1000 ? 1000 : 0;
    std::vector<uint8_t> expected(64000, 0xFF);
    // Points are replayed in rising k, as a later point overwrites an earlier one on the same
    // pixel. Radius, position and colour come from the scene's own functions, which have their own
    // tests above; what is checked here is the number of points, their order and the base.
    for (int32_t j = 0; j < k.points; ++j) {
      int16_t x, y;
      curve_position(k.t, base, 4 * j, curve_radius(k.t, base, 4 * j), &x, &y);
      const uint16_t q = (uint16_t)(320 * y + x + 32160);
      if (q < 64000) expected[q] = curve_colour(k.t, x, y);
    }
    // Makes sure that at least one expected point is visible, so that a frame that plots nothing
    // can't pass.
    ASSERT_NE(expected, std::vector<uint8_t>(64000, 0xFF)) << "t " << k.t;
    EXPECT_EQ(std::vector<uint8_t>(back_buffer, back_buffer + 64000), expected) << "t " << k.t;
    EXPECT_EQ(shown_memory(), expected) << "presented, t " << k.t;
  }
}

TEST_F(Curve, Demo2PlotsIntoVideoMemoryAndLeavesBackBuffer) {
  start_demo2();
  drawn_frame(curve_scene_frame, 10, 3, 400);
  // In this edition the points go straight to video memory, so back_buffer must keep its zeros.
  EXPECT_EQ(nonzero(back_buffer, 64000), 0);
  const std::vector<uint8_t> vmem = shown_memory();
  // The last of the 25 points (k = 96): no later point covers its run.
  int16_t x, y;
  curve_position(400, 0, 96, curve_radius(400, 0, 96), &x, &y);
  const uint8_t c = curve_colour(400, x, y);
  for (int j = 0; j < 4; ++j)
    EXPECT_EQ(vmem[(y + 400) * 1024 + x + 500 + j], (uint8_t)(c + 15 * j));
  EXPECT_GE(nonzero(vmem.data(), vmem.size()), 4);
}

TEST_F(Curve, FrameDrawsOnceIn10Passes) {
  start(EDITION_DEMO1);
  // Scene time 100 gives a budget of 25 and so 7 points; the empty buffer after nine calls is then
  // due to the pass count and not to a budget of 0.
  tick_count = 100 << 3;
  pass_count = 0;
  for (int pass = 1; pass < 10; ++pass) curve_scene_frame();
  EXPECT_EQ(pass_count, 9);
  EXPECT_EQ(nonzero(back_buffer, 64000), 0);
  curve_scene_frame();
  EXPECT_EQ(pass_count, 0);
  EXPECT_GT(nonzero(back_buffer, 64000), 0);
}

// Palette time line and hand-over.
struct timeline_case {
  int16_t edition;
  int32_t t;
  // What the frame must do besides rotating: fades lowers the components by 1, rebuilds calls for
  // a fresh plot palette, and hands_over moves on to scene 6.
  bool fades, rebuilds, hands_over;
};

class CurveTimeline : public Curve, public ::testing::WithParamInterface<timeline_case> {};

TEST_P(CurveTimeline, FadesRebuildsHandsOver) {
  const timeline_case& k = GetParam();
  if (k.edition == EDITION_DEMO1)
    start(EDITION_DEMO1);
  else
    start_demo2();
  std::vector<uint8_t> ramp = palette_ramp();
  ramp[0] = 40;  // entry 0: never built, rotated or faded
  std::memcpy(city_palettes[1], ramp.data(), 768);
  // A known start value, so a rebuild shows as exactly one step, from 3 to 4, and its result can
  // be reproduced below.
  plot_palette_shift = 3;
  scene = 5;
  drawn_frame(curve_scene_frame, 10, 3, k.t);

  std::vector<uint8_t> expected = ramp;
  // Rotation has to come before the fade because the fade stops short of entry 255. The old entry
  // 1, with value 1, is moved to the end and keeps that 1; fading first would have made it 0.
  std::rotate(expected.begin() + 3, expected.begin() + 6, expected.end());
  if (k.fades)
    for (int i = 3; i < 765; ++i) expected[i] = expected[i] > 1 ? (uint8_t)(expected[i] - 1) : 0;
  if (k.rebuilds) {
    // Checked before the next lines set the shift back to 3 and build the expected palette, since
    // that call advances it as well.
    EXPECT_EQ(plot_palette_shift, 4);
    std::vector<uint8_t> built(768, 0);
    plot_palette_shift = 3;
    build_plot_palette(built.data());
    // A rebuild replaces entries 1 to 255 outright, so nothing of the rotation remains in such a
    // frame. Entry 0 keeps the marked value 40.
    std::copy(built.begin() + 3, built.end(), expected.begin() + 3);
  } else {
    EXPECT_EQ(plot_palette_shift, 3);
  }
  EXPECT_EQ(palette(), expected) << "t " << k.t;
  EXPECT_EQ(scene, k.hands_over ? 6 : 5) << "t " << k.t;
  EXPECT_EQ(scene_changed, k.hands_over ? 1 : 0) << "t " << k.t;
}

// The windows exclude their ends: both editions fade between 1500 and 1600, then rebuild from
// 1601, and at 1600 do neither. The second fade lies between 2500 and 2600 in demo1 and between
// 2700 and 2800 in demo2, with the hand-over after 2600 and after 3000.
INSTANTIATE_TEST_SUITE_P(Times, CurveTimeline,
                         ::testing::Values(timeline_case{EDITION_DEMO1, 1500, false, false, false},
                                           timeline_case{EDITION_DEMO1, 1501, true, false, false},
                                           timeline_case{EDITION_DEMO1, 1599, true, false, false},
                                           timeline_case{EDITION_DEMO1, 1600, false, false, false},
                                           timeline_case{EDITION_DEMO1, 1601, false, true, false},
                                           timeline_case{EDITION_DEMO1, 1604, false, true, false},
                                           timeline_case{EDITION_DEMO1, 1605, false, false, false},
                                           timeline_case{EDITION_DEMO1, 2500, false, false, false},
                                           timeline_case{EDITION_DEMO1, 2501, true, false, false},
                                           timeline_case{EDITION_DEMO1, 2599, true, false, false},
                                           timeline_case{EDITION_DEMO1, 2600, false, false, false},
                                           timeline_case{EDITION_DEMO1, 2601, false, false, true},
                                           timeline_case{EDITION_DEMO2, 1501, true, false, false},
                                           timeline_case{EDITION_DEMO2, 1602, false, true, false},
                                           timeline_case{EDITION_DEMO2, 2501, false, false, false},
                                           timeline_case{EDITION_DEMO2, 2601, false, false, false},
                                           timeline_case{EDITION_DEMO2, 2701, true, false, false},
                                           timeline_case{EDITION_DEMO2, 2799, true, false, false},
                                           timeline_case{EDITION_DEMO2, 2800, false, false, false},
                                           timeline_case{EDITION_DEMO2, 3000, false, false, false},
                                           timeline_case{EDITION_DEMO2, 3001, false, false, true}));

}  // namespace
