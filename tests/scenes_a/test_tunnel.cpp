// Scene 2: the XOR pattern, single samples, the wrap of writes, the frame against a plain
// extended-precision rendering, demo2's Map Mask and texture rows, palettes and hand-over.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "scenes_a_fixture.h"

namespace {

// The pattern as described, sample by sample in extended precision, for comparison.
void reference_tunnel(int32_t t, bool demo2, uint8_t* out) {
  // The remainders keep the sign of t, so a negative time can start the grid outside the picture:
  // t = -3 gives p2 = -1 and p4 = -3, and the first sample is at x = -2, y = 0.
  const int32_t p2 = t % 2, p4 = t % 4;
  int32_t n = 0;
  for (int32_t y = p2 + 1; y < 200; y += 2, ++n) {
    const int32_t w = sin_table[((y % 256) + t) & 255] % 32;
    int32_t j = 0;
    for (int32_t x = p4 + 1; x < 320; x += 4, ++j) {
      const long double a = atan2l(x - 160 + p4, x + y + p4);
      // The scaled angle is cut to an integer and its low byte is read as signed. Converting
      // through int32_t first keeps the wrap defined for values outside a byte.
      const int32_t u = (int8_t)(uint8_t)(int32_t)(a * 320 / (long double)3.1415927f);
      // The squared distance wraps to 16 bits. The absolute value of -32768 wraps back to -32768,
      // so its root is not a number; that case and division by zero both end as v = 0 through the
      // isfinite test.
      const int16_t d = (int16_t)(uint16_t)((y - 100) * (y - 100) + (x - 160 + w + p4) * (x - 160));
      const int16_t ad = (int16_t)(uint16_t)std::abs((int32_t)d);
      const long double q = (long double)(4 * (int64_t)t) / sqrtl((long double)ad);
      const int32_t v = std::isfinite(q) ? (int8_t)(uint8_t)(int64_t)q : 0;
      // The editions lift negative bytes differently: -1 becomes 254 in demo1 and 255 in demo2.
      const int32_t bias = demo2 ? 256 : 255;
      const int32_t U = u < 0 ? u + bias : u, V = v < 0 ? v + bias : v;
      const int32_t c = (U + (t >> 2)) ^ (V + (t >> 2));
      int32_t k = 1;
      if (demo2) {
        // Two screen samples down advance the texture by one row, and the limit of 309 keeps the
        // highest index at 309 * 160 + 158 = 49598, inside the 49664-byte picture.
        int32_t row = (2 * (tex_row_base + n) + (t < 0 ? -1 : 0)) >> 2;
        row = row < 0 ? 0 : row > 309 ? 309 : row;
        k = (int8_t)(uint8_t)((3 - scroll_picture[row * 160 + 2 * j]) | (w >> 1));
      }
      // Each sample writes two bytes, the pattern and a mark. The double remainder brings
      // positions before 0 as well as past 63999 back into the buffer. In demo1 k is 1, so the
      // mark is (1 - 2) AND 80h = 80h.
      out[((320 * y + x + p2 + 1) % 64000 + 64000) % 64000] = (uint8_t)(c * k);
      out[((320 * y + x + p4 + 2) % 64000 + 64000) % 64000] = (uint8_t)((k - 2) & 0x80);
    }
  }
}

// Port 3C4h selects sequencer register 2, the Map Mask, and 3C5h reads it. The call leaves that
// index selected.
uint8_t map_mask() {
  outp(0x3C4, 2);
  return inp(0x3C5);
}

class tunnel : public scenes_a {
 protected:
  // The same seed gives the same bytes, so two calls make two separate but equal pictures.
  void scroll(uint32_t seed) {
    scroll_picture = buffer(49664);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < 49664; ++i) scroll_picture[i] = (uint8_t)random();
  }
};

TEST_F(tunnel, XorPattern) {
  struct xor_case {
    int16_t a, b;
    int32_t t;
    int16_t result;
  };
  // Both operands get t >> 2 added and wrap to 16 bits before the XOR. The shift rounds down: at t
  // = -1 it adds -1, giving -1 XOR 0 = -1, where a division by 4 would add 0 and give 1.
  const xor_case cases[] = {
      {0, 0, 0, 0},           {1, 2, 0, 3},
      {255, 0, 4, 257},       {5, 5, 1000, 0},
      {0, 1, -4, -1},         {0, 1, -1, -1},
      {0x7FFF, 0, 4, -32767}, {100, 200, 2003, (int16_t)((100 + 500) ^ (200 + 500))},
      {0, 0, 0x40000, 0},     {3, 0, 0x40000 * 4 + 8, (5 ^ 2)},
  };
  for (const xor_case& c : cases)
    EXPECT_EQ(xor_pattern(c.a, c.b, c.t), c.result) << c.a << " " << c.b << " " << c.t;
}

TEST_F(tunnel, DistanceByte) {
  struct distance {
    int16_t d;
    int32_t t;
    int8_t v;
  };
  // The byte is 4t divided by the root of |d|, truncated and then wrapped: d = 4, t = 100 gives
  // 400 / 2 = 200, which reads as -56. Distances 0 and -32768 have no usable quotient and give 0.
  const distance
      cases[] =
          {
              {0, 7, 0},       {0, 0, 0},         {-32768, 7, 0},    {-32768, 0, 0},
              {100, 0, 0},     {1, 10, 40},       {-1, 10, 40},      {16, -3, -3},
              {2, 100, 26},    {4, 100, -56},     {32767, 2000, 44}, {-32767, 2000, 44},
              {3, 300000, 84}, {5, -300001, -82},  // beyond the double range: extended precision
          };
  for (const distance& c : cases)
    EXPECT_EQ(tunnel_distance_byte(c.d, c.t), c.v) << c.d << " " << c.t;
}

TEST_F(tunnel, RampPalette) {
  std::vector<uint8_t> p(768, 0xEE);
  build_ramp_palette(p.data());
  // Neighbouring ramps meet in the same colour, as at 63 and 64, and the last returns to black.
  // Entry 100 is 127 - 100 = 27 red and 100 - 64 = 36 green.
  const std::pair<int, std::array<uint8_t, 3>> entries[] = {
      {0, {0, 0, 0}},     {63, {63, 0, 0}},   {64, {63, 0, 0}},   {127, {0, 63, 0}},
      {128, {0, 63, 0}},  {191, {0, 63, 63}}, {192, {0, 63, 63}}, {255, {0, 0, 0}},
      {100, {27, 36, 0}}, {200, {0, 55, 55}},
  };
  for (const auto& [i, rgb] : entries)
    EXPECT_EQ((std::array<uint8_t, 3>{p[3 * i], p[3 * i + 1], p[3 * i + 2]}), rgb) << i;
}

TEST_F(tunnel, SampleWithZeroDistance) {
  start(EDITION_DEMO1);
  std::memset(back_buffer, 0x11, 64000);
  // At t = 7 the grid starts at x = 4, y = 2, so it hits the centre exactly. The angle gives
  // atan2(3, 263) * 320 / pi = 1.16, cut to 1. The sample goes to 32000 + 160 + 2 and its mark to
  // 32000 + 160 + 5.
  draw_tunnel(7);                    // x = 160, y = 100: D = 0, v = 0, u = 1
  EXPECT_EQ(back_buffer[32162], 3);  // (1 + 1) XOR (0 + 1)
  EXPECT_EQ(back_buffer[32165], 0x80);
}

TEST_F(tunnel, WritesPast63999WrapToTheStart) {
  start(EDITION_DEMO1);
  struct wrap {
    int32_t t;
    int32_t at_c, at_mark;  // the wrapped positions of the one sample
    uint8_t c;
    std::vector<int32_t> untouched;
  };
  // At t = 2 the last sample's pattern byte falls on 63999 + 1 = 64000, hence 0, and its mark on
  // 64003, hence 3. At t = -3 the first one falls on -2 and -3, counted back from the end.
  const wrap cases[] = {
      {2, 0, 3, 30, {1, 2, 4, 5}},                 // x = 319, y = 199
      {-3, 63998, 63997, 163, {63999, 63996, 0}},  // x = -2, y = 0
  };
  for (const wrap& w : cases) {
    SCOPED_TRACE("t " + std::to_string(w.t));
    std::memset(back_buffer, 0x11, 64000);
    draw_tunnel(w.t);
    EXPECT_EQ(back_buffer[w.at_c], w.c);
    EXPECT_EQ(back_buffer[w.at_mark], 0x80);
    for (int32_t i : w.untouched) EXPECT_EQ(back_buffer[i], 0x11) << i;
  }
}

// At t = 0 the distance byte is 0 and nothing is added before the XOR, so the pattern byte is the
// angle byte itself. The 11h filling shows that the column of the sample point is left alone.
TEST_F(tunnel, Demo1FrameAtZeroDependsOnTheAngleAlone) {
  start(EDITION_DEMO1);
  std::memset(back_buffer, 0x11, 64000);
  draw_tunnel(0);
  int samples = 0;
  for (int y = 1; y < 200; y += 2)
    for (int x = 1; x < 320; x += 4, ++samples) {
      const long double a = atan2l(x - 160, x + y);
      const int32_t u = (int8_t)(uint8_t)(int32_t)(a * 320 / (long double)3.1415927f);
      ASSERT_EQ(back_buffer[320 * y + x + 1], u < 0 ? u + 255 : u) << x << "," << y;
      ASSERT_EQ(back_buffer[320 * y + x + 2], 0x80) << x << "," << y;
      ASSERT_EQ(back_buffer[320 * y + x], 0x11) << x << "," << y;
    }
  EXPECT_EQ(samples, 8000);
  // The angle is atan2(-159, 2), which scales to -158.7 and is cut to -158; its low byte is 98.
  EXPECT_EQ(back_buffer[322], 98);  // x = 1, y = 1
}

TEST_F(tunnel, FrameMatchesThePlainExtendedPrecisionRendering) {
  const int32_t times[] = {0,    1,    2,    3,  7,  250, 999, 1001, 1900,   1901,
                           1902, 1903, 2001, -1, -2, -3,  -4,  -501, 300001, -300002};
  for (int16_t edition : {EDITION_DEMO1, EDITION_DEMO2})
    for (int32_t t : times) {
      SCOPED_TRACE("edition " + std::to_string(edition) + " t " + std::to_string(t));
      start(edition);
      scroll(42);
      // Extreme times push the row to both limits: 300001 >> 2 = 75000 wraps to 9464 and ends at
      // row 309, while -300002 >> 2 = -75001 wraps to -9465 and ends at row 0.
      tex_row_base = (int16_t)(t >> 2);
      // Both buffers start with the same filling, so the comparison also covers the bytes that a
      // frame must not write.
      std::vector<uint8_t> expected(64000, 0x5A);
      std::memset(back_buffer, 0x5A, 64000);
      reference_tunnel(t, edition == EDITION_DEMO2, expected.data());
      draw_tunnel(t);
      ASSERT_EQ(bytes(back_buffer, 64000), expected);
    }
}

// In mode 13h byte i belongs to plane i mod 4, and a mask with a single bit lets just that plane
// through. The other columns keep the zeros that the screen memory started with.
TEST_F(tunnel, Demo2MapMaskLimitsTheCopyToOnePlane) {
  struct plane {
    int32_t t;
    uint8_t mask;
    int column;  // x mod 4 of the columns that reach the screen
  };
  const plane cases[] = {{1900, 0x04, 2}, {1901, 0x01, 0}, {1902, 0x01, 0}, {1903, 0x04, 2}};
  for (const plane& p : cases) {
    SCOPED_TRACE("t " + std::to_string(p.t));
    start(EDITION_DEMO2);
    scroll(7);
    scene = 2;
    scene_start_tick = 25600;               // t = (tick >> 3) - 800 - 500
    std::memset(back_buffer, 0x3C, 64000);  // every column non-zero
    drawn_frame(tunnel_scene_frame, (p.t + 1300) * 8);
    EXPECT_EQ(scene_time, p.t);
    EXPECT_EQ(map_mask(), p.mask);
    const pc::RawFrame shown = adapter();
    ASSERT_EQ(shown.vmem.size(), 64000u);
    for (int i = 0; i < 64000; ++i) {
      const uint8_t expected = (i % 4 == p.column) ? back_buffer[i] : 0;
      ASSERT_EQ(shown.vmem[i], expected) << "x " << i % 320 << " y " << i / 320;
    }
  }
}

TEST_F(tunnel, Demo2TextureRowsStayWithin0To299) {
  start(EDITION_DEMO2);
  scroll(1);
  // The two pictures agree in rows 0 to 299 and differ after that, so a frame that used a later
  // row could come out different.
  uint8_t* same_rows = scroll_picture;
  scroll(1);
  uint8_t* other_tail = scroll_picture;
  for (uint32_t i = 300 * 160; i < 49664; ++i) other_tail[i] = (uint8_t)(i * 13 + 1);
  scroll_picture = same_rows;
  scene = 2;
  scene_start_tick = 25600;
  std::vector<uint8_t> before(64000), drawn(64000);
  int frames = 0;
  int32_t highest = 0;
  // Eight ticks advance the time by one, from 1900 until the scene hands over at 2001. The limit
  // of 200 frames ends the test if the hand-over does not come.
  for (int32_t tick = 25600; scene == 2; tick += 8, ++frames) {
    ASSERT_LT(frames, 200);
    const int16_t base = tex_row_base;
    EXPECT_LE(base, 500);
    for (int32_t n = 0; n < 100; ++n)
      highest = std::max(highest, tunnel_texture_row(base, n, (tick >> 3) - 1300));
    std::memcpy(before.data(), back_buffer, 64000);
    drawn_frame(tunnel_scene_frame, tick);
    if (frames == 0) {
      EXPECT_EQ(scene_time, 1900);
    }
    std::memcpy(drawn.data(), back_buffer, 64000);
    // The same frame with other content in rows 300-310 of the picture.
    const int16_t after = tex_row_base;
    std::memcpy(back_buffer, before.data(), 64000);
    tex_row_base = base;
    scroll_picture = other_tail;
    draw_tunnel(scene_time);
    scroll_picture = same_rows;
    tex_row_base = after;
    ASSERT_EQ(bytes(back_buffer, 64000), drawn) << "t " << scene_time;
  }
  EXPECT_EQ(scene_time, 2001);
  EXPECT_EQ(tex_row_base, 500);
  EXPECT_EQ(highest, 299);
}

TEST_F(tunnel, PalettesAndHandOver) {
  struct moment {
    int16_t edition;
    int32_t t;
    enum { KEPT, FADED, RAMP } palette;
    bool hand_over;
  };
  const moment cases[] = {
      {EDITION_DEMO1, 500, moment::KEPT, false},   {EDITION_DEMO1, 800, moment::FADED, false},
      {EDITION_DEMO1, 1000, moment::FADED, false}, {EDITION_DEMO1, 1001, moment::FADED, true},
      {EDITION_DEMO2, 1799, moment::RAMP, false},  {EDITION_DEMO2, 1800, moment::FADED, false},
      {EDITION_DEMO2, 2000, moment::FADED, false}, {EDITION_DEMO2, 2001, moment::FADED, true},
  };
  for (const moment& m : cases) {
    SCOPED_TRACE("edition " + std::to_string(m.edition) + " t " + std::to_string(m.t));
    start(m.edition);
    scroll(3);
    scene = 2;
    std::memset(city_palettes[1], 10, 768);
    std::memset(back_buffer, 0, 64000);
    scene_start_tick = 64;
    if (m.edition == EDITION_DEMO1)
      drawn_frame(tunnel_scene_frame, 64 + 16 * m.t + 15);
    else
      drawn_frame(tunnel_scene_frame, (m.t + 2 + 500) * 8 + 7);
    EXPECT_EQ(scene_time, m.t);
    std::vector<uint8_t> expected(768, 10);
    if (m.palette == moment::FADED) std::fill(expected.begin() + 3, expected.begin() + 765, 9);
    if (m.palette == moment::RAMP) build_ramp_palette(expected.data());
    EXPECT_EQ(bytes(city_palettes[1], 768), expected);
    if (m.palette != moment::KEPT) {
      EXPECT_EQ(bytes(adapter().dac, 768), expected);
    }
    EXPECT_EQ(scene, m.hand_over ? 0 : 2);
    EXPECT_EQ(scene_changed, m.hand_over ? 1 : 0);
    // The crossing frame too is drawn and presented.
    EXPECT_NE(bytes(back_buffer, 64000), std::vector<uint8_t>(64000, 0));
    const std::vector<uint8_t> shown = adapter().vmem;
    const int plane = (m.t % 4 == 0 || m.t % 4 == 3) ? 2 : 0;
    for (int i = 0; i < 64000; ++i) {
      if (m.edition == EDITION_DEMO1 || i % 4 == plane) {
        ASSERT_EQ(shown[i], back_buffer[i]) << i;
      }
    }
  }
}

}  // namespace
