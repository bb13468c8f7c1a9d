// The flat triangle filler: depth limit, row walk, half clipping, span clipping, pixel modes.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "flatfill.h"
#include "scenes3d_fixture.h"

using namespace scenes3d;

namespace {

// Every test draws into a back_buffer with guard rows around it: whatever a test draws, nothing
// may land outside the 64000 bytes.
class FlatFill : public ::testing::Test {
 protected:
  // fresh_machine makes a back_buffer of its own, so install has to come after it or the tests
  // would draw without guard rows. In additive mode colour 4 adds 5 (4 OR its quarter), so every
  // drawn pixel of the zeroed buffer counts as lit.
  void SetUp() override {
    fresh_machine(EDITION_DEMO1);
    guarded_.install();
    flat_additive = 1;
  }
  void TearDown() override {
    EXPECT_EQ(guarded_.written(), "") << "the filler wrote outside the back buffer";
  }
  guarded_back_buffer guarded_;
};

std::set<int> columns(std::initializer_list<int> list) { return std::set<int>(list); }

// A case's name as a test name: "last row past the right edge" -> "last_row_past_the_right_edge".
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  // gtest accepts only letters, digits and underscores in a test name, and the names must still
  // differ after the replacement: "row -1" becomes "row__1". The cast is needed because isalnum is
  // undefined for a negative char.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace

struct depth_case {
  float z;
  bool drawn;
};

class FlatFillDepth : public FlatFill, public ::testing::WithParamInterface<depth_case> {};

// The z under test goes to one corner at a time while the other two stay at 1, so a limit applied
// to only some corners, or to their average, fails here.
TEST_P(FlatFillDepth, OnePointDecides) {
  const depth_case c = GetParam();
  for (int corner = 0; corner < 3; ++corner) {
    std::memset(back_buffer, 0, 64000);
    flat_point p[3] = {{10.5f, 10, 1}, {60.5f, 30, 1}, {20.5f, 50, 1}};
    p[corner].z = c.z;
    flat_triangle(p[0], p[1], p[2], 4);
    EXPECT_EQ(lit_pixels() > 0, c.drawn) << "z " << c.z << " at corner " << corner;
  }
}

// The limit is inclusive: 0.2 still draws, 0.19 does not.
INSTANTIATE_TEST_SUITE_P(Limits, FlatFillDepth,
                         ::testing::Values(depth_case{0.19f, false}, depth_case{0.2f, true},
                                           depth_case{-1.0f, false}, depth_case{5.0f, true}));

TEST_F(FlatFill, ExampleTriangleRows) {
  flat_triangle({10.5f, 20.7f, 1}, {30.2f, 20.2f, 1}, {15.0f, 40.9f, 1}, 4);
  // Top and middle share row 20: the upper half is the span from 30.2 to 30.2.
  EXPECT_EQ(row_columns(20), columns({30}));
  // The lower half walks up from (15.0, 40): its first span is empty.
  EXPECT_TRUE(row_columns(40).empty());
  // The edges leave (15.0, 40) for 10.5 and 30.2, twenty rows higher. One row up they are at 15 -
  // 4.5 / 20 = 14.8 and 15 + 15.2 / 20 = 15.8, hence columns 14 and 15; at row 21 they are at 10.7
  // and 29.4, hence 10 to 29.
  std::set<int> row39, row21;
  for (int x = 14; x <= 15; ++x) row39.insert(x);
  for (int x = 10; x <= 29; ++x) row21.insert(x);
  EXPECT_EQ(row_columns(39), row39);
  EXPECT_EQ(row_columns(21), row21);
  for (int y = 21; y <= 39; ++y) EXPECT_FALSE(row_columns(y).empty()) << "row " << y;
  for (int y = 0; y < 200; ++y) {
    if (y < 20 || y > 40) {
      EXPECT_TRUE(row_columns(y).empty()) << "row " << y;
    }
  }
}

struct half_case {
  const char* name;
  flat_point top, middle, bottom;
  int first_lit, last_lit;  // rows drawn; all others stay 0
};

class FlatFillHalves : public FlatFill, public ::testing::WithParamInterface<half_case> {};

TEST_P(FlatFillHalves, RowsDrawn) {
  const half_case c = GetParam();
  flat_triangle(c.top, c.middle, c.bottom, 4);
  for (int y = 0; y < 200; ++y) {
    const bool lit = !row_columns(y).empty();
    EXPECT_EQ(lit, y >= c.first_lit && y <= c.last_lit) << c.name << " row " << y;
  }
  // Rows -1 and 200 are guard rows: the fixture checks that they stay as they were.
  EXPECT_EQ(guarded_.written(), "") << c.name;
}

// A half is dropped whole, not cut at the screen edge: with the top at row -1, rows 0 to 10 stay
// empty although they are on the screen. The bottom x of 5.5 has a fraction so that the
// single-point span in the bottom row lights column 5; a whole x would leave that row dark.
INSTANTIATE_TEST_SUITE_P(
    Clipping, FlatFillHalves,
    ::testing::Values(half_case{"top at row 0", {10.5f, 0, 1}, {30, 10, 1}, {5.5f, 20, 1}, 0, 20},
                      half_case{"top at row -1 loses the upper half",
                                {10.5f, -1, 1},
                                {30, 10, 1},
                                {5.5f, 20, 1},
                                11,
                                20},
                      half_case{"bottom at row 200 keeps the lower half",
                                {10.5f, 0, 1},
                                {30, 100, 1},
                                {5.5f, 200, 1},
                                0,
                                199},
                      half_case{"bottom at row 201 loses the lower half",
                                {10.5f, 0, 1},
                                {30, 100, 1},
                                {5.5f, 201, 1},
                                0,
                                100},
                      half_case{
                          "one row", {10.5f, 50.2f, 1}, {30, 50.9f, 1}, {5.5f, 50.5f, 1}, 50, 50}),
    case_name<half_case>);

// The three compare-swaps put the points in row order whatever order they come in: each of the
// six orders of one triangle draws the same pixels.
TEST_F(FlatFill, EveryVertexOrderDrawsTheSameTriangle) {
  // The bottom x is the whole number 25.0, so the span on row 48 is empty and the last lit row is
  // 47.
  const flat_point p[3] = {{10.5f, 20.7f, 1}, {60.2f, 35.2f, 1}, {25.0f, 48.9f, 1}};
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<uint8_t> first;
  for (const auto& o : orders) {
    std::memset(back_buffer, 0, 64000);
    flat_triangle(p[o[0]], p[o[1]], p[o[2]], 4);
    const std::string order = std::to_string(o[0]) + std::to_string(o[1]) + std::to_string(o[2]);
    for (int y = 0; y < 200; ++y) {
      EXPECT_EQ(!row_columns(y).empty(), y >= 20 && y <= 47) << "order " << order << " row " << y;
    }
    // Row 35, the middle point's: from the long edge (10.5 + 14.5 * 14.5 / 28 = 18.0...) to
    // the middle point at 60.2.
    EXPECT_EQ(*row_columns(35).begin(), 18) << "order " << order;
    EXPECT_EQ(*row_columns(35).rbegin(), 60) << "order " << order;
    // The frames are compared by value, not just by lit columns: as spans add, a pixel drawn twice
    // in one order differs from the same pixel drawn once.
    const std::vector<uint8_t> frame(back_buffer, back_buffer + 64000);
    if (first.empty())
      first = frame;
    else
      EXPECT_TRUE(frame == first) << "order " << order << " draws another triangle";
  }
}

TEST_F(FlatFill, OneRowIsTheSpanAtTheTop) {
  // All three on row 50: the triangle reduces to the span from top.x to top.x.
  flat_triangle({10.5f, 50.2f, 1}, {30, 50.9f, 1}, {5.5f, 50.5f, 1}, 4);
  // 10.5 gives column 10; the 30 and 5.5 of the other points play no part.
  EXPECT_EQ(row_columns(50), columns({10}));
}

struct span_case {
  const char* name;
  float xa, xb, y;
  std::set<int> drawn;
};

class FlatSpan : public FlatFill, public ::testing::WithParamInterface<span_case> {};

TEST_P(FlatSpan, Columns) {
  const span_case c = GetParam();
  flat_span(c.xa, c.xb, c.y, 4);
  // A y off the screen is looked up as row 0, because row 200 would read guard bytes, which are
  // not 0 and would count as lit. The lit_pixels check covers the other rows.
  const int row = c.y >= 0 && c.y <= 199 ? static_cast<int>(c.y) : 0;
  EXPECT_EQ(row_columns(row), c.drawn) << c.name;
  EXPECT_EQ(lit_pixels(), static_cast<int>(c.drawn.size())) << c.name;
}

// A span starts at the truncated left end and stops before the right end: 1.5 to 3.5 gives 1, 2,
// 3, while an end of 2.0 leaves column 2 out. Two ends beyond 319 draw nothing, so 319.5 does not
// light column 319. 1e6 is outside the 16-bit range, where flat_trunc16 gives INT16_MIN, yet the
// span must still reach column 319.
INSTANTIATE_TEST_SUITE_P(
    Clipping, FlatSpan,
    ::testing::Values(
        span_case{"past the right edge", 318.5f, 325.0f, 7, {318, 319}},
        span_case{"ends swapped", 325.0f, 318.5f, 7, {318, 319}},
        span_case{"past the left edge", -3.7f, 2.0f, 7, {0, 1}},
        span_case{"both left", -9.0f, -0.5f, 7, {}}, span_case{"both right", 319.5f, 400.0f, 7, {}},
        span_case{"one column with a fraction", 30.2f, 30.2f, 7, {30}},
        span_case{"one column without a fraction", 15.0f, 15.0f, 7, {}},
        span_case{"last row", 1.5f, 3.5f, 199, {1, 2, 3}},
        span_case{"first row past the left edge", -3.7f, 2.0f, 0, {0, 1}},
        span_case{"first row, far left", -400.0f, 0.5f, 0, {0}},
        span_case{"last row past the right edge", 318.5f, 325.0f, 199, {318, 319}},
        span_case{"last row, far right", 300.5f, 1e6f, 199, {300, 301, 302, 303, 304, 305, 306,
                                                             307, 308, 309, 310, 311, 312, 313,
                                                             314, 315, 316, 317, 318, 319}},
        span_case{"row -1", 1.5f, 3.5f, -1, {}}, span_case{"row 200", 1.5f, 3.5f, 200, {}}),
    case_name<span_case>);

TEST_F(FlatFill, AdditiveAddsColourOrItsQuarter) {
  for (int x = 0; x < 4; ++x) back_buffer[320 * 5 + x] = static_cast<uint8_t>(60 * x);
  back_buffer[320 * 5 + 4] = 200;
  flat_span(0, 5.5f, 5, 64);
  // 64 OR 16 = 80 added, modulo 256.
  EXPECT_EQ(pixel(0, 5), 80);
  EXPECT_EQ(pixel(1, 5), 140);
  EXPECT_EQ(pixel(2, 5), 200);
  // 180 + 80 = 260 wraps to 4, and 200 + 80 = 280 to 24; the sum is not held at 255.
  EXPECT_EQ(pixel(3, 5), 4);
  EXPECT_EQ(pixel(4, 5), 24);
  EXPECT_EQ(pixel(5, 5), 80);
}

TEST_F(FlatFill, DitheredReplacesTheTwoLowBits) {
  flat_additive = 0;
  // The background of 99 shows that this mode overwrites: adding 64 would give 163. 67 already has
  // both low bits set and comes out unchanged in every column, while 64 turns up as each of 64 to
  // 67.
  std::memset(back_buffer, 99, 64000);
  flat_span(0, 320, 10, 64);
  flat_span(0, 320, 11, 67);
  std::set<int> seen;
  for (int x = 0; x < 320; ++x) {
    seen.insert(pixel(x, 10));
    EXPECT_EQ(pixel(x, 11), 67);
  }
  EXPECT_EQ(seen, columns({64, 65, 66, 67}));
  EXPECT_EQ(pixel(0, 12), 99);
}

// The fraction goes before the range counts, so 32767.5 and -32768.9 still fit. Beyond the range
// the result is INT16_MIN, the x87 integer indefinite, and not the low 16 bits, which for 40000
// would be -25536.
TEST(FlatTrunc16, TowardZeroOrIndefinite) {
  EXPECT_EQ(flat_trunc16(20.9L), 20);
  EXPECT_EQ(flat_trunc16(-3.7L), -3);
  EXPECT_EQ(flat_trunc16(32767.5L), 32767);
  EXPECT_EQ(flat_trunc16(-32768.9L), -32768);
  EXPECT_EQ(flat_trunc16(40000.0L), INT16_MIN);
  EXPECT_EQ(flat_trunc16(-1e30L), INT16_MIN);
}

// A float gives what its exact extended value gives, at every edge of the range.
TEST(FlatTrunc16, AFloatTruncatesAsItsExtendedValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The float next to -32769 towards zero still truncates to -32768, while -32769 itself is out of
  // range. NaN fails every ordered comparison, so a test that only looks for too small or too
  // large would let it through.
  for (float f : {0.0f, -0.0f, 0.999f, -0.999f, 20.9f, -3.7f, 32767.0f, 32767.998f, 32768.0f,
                  -32768.0f, -32768.998f, -32769.0f, std::nextafter(-32769.0f, 0.0f), 1e30f, -1e30f,
                  nan, inf, -inf, 1e-40f}) {
    EXPECT_EQ(flat_trunc16(f), flat_trunc16(static_cast<x87::real>(f))) << f;
  }
}
