// The depth-sorted triangle list: capacity, colours, transform order, projection, draw order.
#include <gtest/gtest.h>

#include <cmath>

#include "scenes3d_fixture.h"
#include "trilist.h"

using namespace scenes3d;

namespace {

constexpr flat_point ZERO = {0, 0, 0};
constexpr float PI_F = 3.1415927f;

class TriList : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_machine(EDITION_DEMO1);
    guarded_.install();
    flat_additive = 1;
    flat_list_reset();
  }
  void TearDown() override { EXPECT_EQ(guarded_.written(), "") << "drawn outside the buffer"; }
  guarded_back_buffer guarded_;
  static void transform_plain(void) { flat_list_transform(ZERO, ZERO, ZERO, ZERO); }
};

}  // namespace

struct projection_case {
  flat_point in;
  float x, y;
};

class TriListProjection : public TriList, public ::testing::WithParamInterface<projection_case> {};

TEST_P(TriListProjection, ScreenPoint) {
  const projection_case c = GetParam();
  flat_list_add(c.in, c.in, c.in, 1);
  transform_plain();
  EXPECT_FLOAT_EQ(flat_list[0].x, c.x);
  EXPECT_FLOAT_EQ(flat_list[0].y, c.y);
  EXPECT_FLOAT_EQ(flat_list[0].z, c.in.z);
}

INSTANTIATE_TEST_SUITE_P(Points, TriListProjection,
                         ::testing::Values(projection_case{{1, 0, 0}, 320, 100},
                                           projection_case{{0, 1, 2}, 160, 180},
                                           projection_case{{0, 0, 0}, 160, 100},
                                           projection_case{{-2, -1, 6}, 80, 60}));

TEST_F(TriList, TransformOrder) {
  // Rotate by first_angles, move by first_offset, rotate by second_angles, move by final_offset:
  // (1, 0, 0) -> (1, 0, 1) -> c = pi/2 in the x-y plane: (0, 1, 1) -> (0, 1, 2) -> (160, 180).
  flat_point p = {1, 0, 0};
  flat_list_add(p, p, p, 1);
  flat_list_transform({0, 0, 1}, ZERO, {0, 0, 1}, {0, 0, PI_F / 2});
  EXPECT_NEAR(flat_list[0].x, 160, 1e-4);
  EXPECT_NEAR(flat_list[0].y, 180, 1e-4);
  EXPECT_NEAR(flat_list[0].z, 2, 1e-6);
}

struct rotation_case {
  const char* plane;
  flat_point angles, in, out;
};

class TriListRotation : public TriList, public ::testing::WithParamInterface<rotation_case> {};

TEST_P(TriListRotation, QuarterTurns) {
  const rotation_case c = GetParam();
  flat_list_add(c.in, c.in, c.in, 1);
  // Move far away first so the projection is easy to undo: r = 1 + z / 2.
  flat_list_transform({0, 0, 0}, c.angles, {0, 0, 0}, ZERO);
  const float z = flat_list[0].z;
  const float r = 1 + z / 2;
  EXPECT_NEAR((flat_list[0].x - 160) * r / 160, c.out.x, 1e-5) << c.plane;
  EXPECT_NEAR((flat_list[0].y - 100) * r / 160, c.out.y, 1e-5) << c.plane;
  EXPECT_NEAR(z, c.out.z, 1e-6) << c.plane;
}

INSTANTIATE_TEST_SUITE_P(
    Planes, TriListRotation,
    ::testing::Values(
        // x <- x cos a - z sin a, z <- z cos a + x sin a
        rotation_case{"x-z", {PI_F / 2, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        // y <- y cos b - z sin b, z <- y sin b + z cos b
        rotation_case{"y-z", {0, PI_F / 2, 0}, {0, 1, 0}, {0, 0, 1}},
        // x <- x cos c - y sin c, y <- y cos c + x sin c
        rotation_case{"x-y", {0, 0, PI_F / 2}, {1, 0, 0}, {0, 1, 0}},
        // the x-z step runs first, then y-z on its result: (1,0,0) -> (0,0,1) -> (0,-1,0)
        rotation_case{"x-z then y-z", {PI_F / 2, PI_F / 2, 0}, {1, 0, 0}, {0, -1, 0}}));

struct list_depth_case {
  float z;
  bool drawn;
};

class TriListDepth : public TriList, public ::testing::WithParamInterface<list_depth_case> {};

TEST_P(TriListDepth, AllPointsMustBeNearEnough) {
  const list_depth_case c = GetParam();
  // 0.1 fails the list's own test; 0.15 passes it but flat_triangle needs 0.2.
  flat_list_add({-0.5f, -0.5f, c.z}, {0.5f, -0.5f, c.z}, {0, 0.5f, c.z}, 8);
  transform_plain();
  flat_list_draw();
  EXPECT_EQ(lit_pixels() > 0, c.drawn) << c.z;
}

INSTANTIATE_TEST_SUITE_P(Limits, TriListDepth,
                         ::testing::Values(list_depth_case{0.1f, false},
                                           list_depth_case{0.15f, false},
                                           list_depth_case{0.2f, true},
                                           list_depth_case{0.3f, true}));

TEST_F(TriList, ColourIsItsLowByte) {
  flat_additive = 0;
  flat_list_add({-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 0.5f, 1}, 300);
  EXPECT_EQ(flat_list[0].colour, 44.0f);
  EXPECT_EQ(flat_list[2].colour, 44.0f);
  transform_plain();
  flat_list_draw();
  std::set<int> seen;
  for (int i = 0; i < 64000; ++i) {
    if (back_buffer[i] != 0) seen.insert(back_buffer[i]);
  }
  EXPECT_EQ(seen, std::set<int>({44, 45, 46, 47}));
}

TEST_F(TriList, EmptyListDrawsNothing) {
  transform_plain();
  flat_list_draw();
  EXPECT_EQ(lit_pixels(), 0);
}

TEST_F(TriList, SingleTriangleIsDrawn) {
  flat_list_add({-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 0.5f, 1}, 8);
  transform_plain();
  flat_list_draw();
  EXPECT_GT(lit_pixels(), 0);
  // Additive over zeros: 8 OR 2.
  EXPECT_EQ(pixel(160, 100), 10);
}

TEST_F(TriList, CapacityDropsTheRest) {
  // Room for the largest mesh a model converts to (606 triangles); what comes after is dropped.
  for (int i = 0; i < 610; ++i) {
    const float x = static_cast<float>(i);
    flat_list_add({x, 0, 1}, {x, 1, 1}, {x, 2, 1}, static_cast<int16_t>(i));
  }
  EXPECT_EQ(flat_list_count, 1818);
  EXPECT_EQ(flat_list[1815].x, 605.0f);
  EXPECT_EQ(flat_list[1815].colour, static_cast<float>(605 & 255));
  flat_list_reset();
  EXPECT_EQ(flat_list_count, 0);
}

TEST_F(TriList, FullListIsSortedAndDrawnWhole) {
  // 606 small triangles in rising depth, laid out apart on the screen in rows of 150: after the
  // sort the farthest comes first, and every one of them is drawn.
  flat_additive = 1;
  constexpr int N = 606;
  const auto col = [](int i) { return 10 + 2 * (i % 150); };
  const auto row = [](int i) { return 20 + 10 * (i / 150); };
  for (int i = 0; i < N; ++i) {
    const float z = 1.0f + 0.001f * static_cast<float>(i);
    const float r = 1 + z / 2;  // the projection's divisor
    const float x = (static_cast<float>(col(i)) + 0.25f - 160) / 160 * r;
    const float y = (static_cast<float>(row(i)) + 0.25f - 100) / 160 * r;
    const float w = r / 160;  // one pixel
    flat_list_add({x, y, z}, {x + w, y, z}, {x, y + 2 * w, z}, 1);
  }
  transform_plain();
  for (int t = 0; t + 1 < N; ++t) ASSERT_GT(flat_list[3 * t].z, flat_list[3 * t + 3].z) << t;
  flat_list_draw();
  int drawn = 0;
  for (int i = 0; i < N; ++i) {
    bool lit = false;
    for (int dy = 0; dy <= 2; ++dy)
      for (int dx = 0; dx <= 1; ++dx) lit = lit || pixel(col(i) + dx, row(i) + dy) != 0;
    if (lit) ++drawn;
  }
  EXPECT_EQ(drawn, N);
}

TEST_F(TriList, FarthestIsDrawnLast) {
  flat_additive = 0;
  // Added near first, far second; both cover the screen centre.
  flat_list_add({-1, -1, 1}, {1, -1, 1}, {0, 1, 1}, 0x10);
  flat_list_add({-1.5f, -1.5f, 5}, {1.5f, -1.5f, 5}, {0, 1.5f, 5}, 0x20);
  flat_list_add({-1, -1, 3}, {1, -1, 3}, {0, 1, 3}, 0x30);
  transform_plain();
  // Sorted by (z0 + z1 + z2) / 2, largest first.
  EXPECT_EQ(flat_list[0].colour, 0x20);
  EXPECT_EQ(flat_list[3].colour, 0x30);
  EXPECT_EQ(flat_list[6].colour, 0x10);
  flat_list_draw();
  EXPECT_EQ(pixel(160, 100) & 0xFC, 0x20);
}
