// Polygon fillers: the rows and columns a polygon covers in each of the eight pairs, clipping,
// attributes at the clipped top, depth test, OR/AND pixel mixing and texel addressing.
#include <initializer_list>

#include "mingl_test_util.h"

namespace {

uint8_t plain_texels[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

class MinglFill : public MinglTest {
 protected:
  // Makes pair `index` current (4 T + 2 S + D) for the next polygons.
  static void use_pair(int index, uint8_t* texels = plain_texels, int16_t tw = 4, int16_t th = 4) {
    mgl_disable(MGL_TEXTURE | MGL_SMOOTH | MGL_DEPTH_TEST);
    if (index & 4) {
      mgl_texture(tw, th, texels);
      mgl_enable(MGL_TEXTURE);
    }
    if (index & 2) mgl_enable(MGL_SMOOTH);
    if (index & 1) {
      // A depth pair is chosen only once depth tiles exist, so this clear has to come before
      // mgl_begin. It also sets the cells to 0xFFFF, the farthest value.
      mgl_clear_depth();
      mgl_enable(MGL_DEPTH_TEST);
    }
    // With scale 0 the intensity adds nothing to a pixel. A test that wants shading must set its
    // scale after use_pair, or this line undoes it.
    mgl_shade_scale(0);
    // The pair is picked here, so flags, texture and tiles must all be set before it.
    mgl_begin(MGL_TRIANGLES);
    ASSERT_EQ(mgl_ctx.raster.pair.span, mgl_filler_table[index].span);
  }
  static void draw(std::initializer_list<mgl_vertex> vs) {
    mgl_draw_polygon(vs.begin(), static_cast<int16_t>(vs.size()));
  }
  // Axis-aligned quad with constant attributes, counter-clockwise on screen.
  static void rect(float x0, float y0, float x1, float y1, float z = 0.5f, float s = 0.0f,
                   float t = 0.0f, float in = 0.0f, int16_t color = 5) {
    draw({screen_vertex(x0, y0, z, s, t, in, color), screen_vertex(x0, y1, z, s, t, in, color),
          screen_vertex(x1, y1, z, s, t, in, color), screen_vertex(x1, y0, z, s, t, in, color)});
  }
  // Columns [first, end) of row y that are not 0; -1, -1 when none, and no gaps allowed.
  static std::pair<int, int> covered(int y) {
    // A pixel of value 0 counts as not covered, so callers need nonzero results. With columns 10,
    // 11 and 13 set, end is 12 when x reaches 13 and the gap is reported.
    int first = -1, end = -1;
    for (int x = 0; x < TW; ++x) {
      if (pixel(x, y) == 0) continue;
      if (first < 0) first = x;
      EXPECT_TRUE(end < 0 || end == x) << "gap in row " << y;
      end = x + 1;
    }
    return {first, end};
  }
};

// The triangle (10.4, 10.4), (10.4, 20.6), (30.0, 20.6): rows 10 to 20, columns from 10 up to
// round(right x); row 10 is zero wide.
struct triangle_case {
  int pair;
  bool reversed, cull, drawn;
};

class MinglTriangle : public MinglFill, public ::testing::WithParamInterface<triangle_case> {};

TEST_P(MinglTriangle, CoversTheRoundedRowsAndColumns) {
  const triangle_case& c = GetParam();
  use_pair(c.pair);
  // Culling is switched on after mgl_begin and still has to act on the next polygon, so this flag
  // is not frozen with the filler pair.
  if (c.cull) mgl_enable(MGL_CULL);
  const mgl_vertex a = screen_vertex(10.4f, 10.4f), b = screen_vertex(10.4f, 20.6f),
                   d = screen_vertex(30.0f, 20.6f);
  c.reversed ? draw({d, b, a}) : draw({a, b, d});
  const uint8_t colour = c.pair & 4 ? 9 : 5;
  for (int y = 0; y < TH; ++y) {
    SCOPED_TRACE(y);
    const auto [first, end] = covered(y);
    // Rows round like columns: 10.4 gives 10 and 20.6 gives 21, which is exclusive. In row 10 both
    // edges still stand at 10.4, so nothing is filled there.
    if (!c.drawn || y <= 10 || y > 20) {
      EXPECT_EQ(first, -1);
      continue;
    }
    EXPECT_EQ(first, 10);
    // The right edge starts in row 10 with the vertex's own 10.4 and gains 19.6 / 10.2, about
    // 1.92, a row: row 11 has 12.32, which rounds to 12, and row 20 has 29.62, which rounds to 30.
    EXPECT_EQ(end, 10 + 2 * (y - 10));  // right x = 10.4 + 1.92 (y - 10.4), rounded
    EXPECT_EQ(pixel(first, y), colour);
  }
}

std::vector<triangle_case> triangle_cases() {
  std::vector<triangle_case> v;
  for (int pair = 0; pair < 8; ++pair) {
    v.push_back({pair, false, false, true});
    v.push_back({pair, false, true, true});
    v.push_back({pair, true, false, true});
    v.push_back({pair, true, true, false});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, MinglTriangle, ::testing::ValuesIn(triangle_cases()),
                         [](const auto& info) {
                           const triangle_case& c = info.param;
                           return "pair" + std::to_string(c.pair) +
                                  (c.reversed ? "_reversed" : "_forward") + (c.cull ? "_cull" : "");
                         });

class MinglPair : public MinglFill, public ::testing::WithParamInterface<int> {};

TEST_P(MinglPair, NeverWritesTheLastColumnOrRow) {
  use_pair(GetParam());
  // Reaches past the right and bottom sides. The clip limits 319 and 199 are exclusive, so column
  // 318 and row 198 are the last ones written.
  rect(300, 150, 400, 260);
  EXPECT_EQ(covered(150), std::make_pair(300, 319));
  EXPECT_EQ(covered(198), std::make_pair(300, 319));
  EXPECT_EQ(covered(199).first, -1);
  EXPECT_EQ(covered(149).first, -1);
}

TEST_P(MinglPair, PolygonsWhollyOutsideDrawNothing) {
  use_pair(GetParam());
  rect(330, 10, 400, 20);
  rect(-100, 30, -10, 40);
  rect(10, 210, 20, 300);
  rect(10, -50, 20, -10);
  for (int y = 0; y < TH; ++y) ASSERT_EQ(covered(y).first, -1) << y;
}

TEST_P(MinglPair, LeftPartPastColumnZeroStartsAtZero) {
  use_pair(GetParam());
  rect(-20.7f, 5, 3.2f, 7);
  EXPECT_EQ(covered(5), std::make_pair(0, 3));
  EXPECT_EQ(covered(6), std::make_pair(0, 3));
}

TEST_P(MinglPair, SpanNarrowerThanHalfAPixel) {
  // Ends at 10.3 and 10.7 round to columns 10 and 11: only the plain pair fills column 10.
  use_pair(GetParam());
  rect(10.3f, 5, 10.7f, 8);
  for (int y = 5; y < 8; ++y) {
    EXPECT_EQ(covered(y), GetParam() == 0 ? std::make_pair(10, 11) : std::make_pair(-1, -1)) << y;
  }
  EXPECT_EQ(covered(8).first, -1);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, MinglPair, ::testing::Range(0, 8));

// Pixel mixing: colour 5 over a row of background colour.
struct mix_case {
  int pair;
  uint8_t background, first, middle, after;
};

class MinglMix : public MinglFill, public ::testing::WithParamInterface<mix_case> {};

// For pair 1 on background 2, column 10 becomes 2 OR 5 = 7 and column 11 becomes 2 AND 5 = 0, then
// 0 OR 5 = 5 when its turn comes. The AND also runs past the end, so column 20 drops from 2 to 0.
TEST_P(MinglMix, OrIntoThePixelAndIntoTheNext) {
  const mix_case& c = GetParam();
  static uint8_t fives[16] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  use_pair(c.pair, fives);
  mgl_clear_color(c.background);
  rect(10, 5, 20, 6);
  EXPECT_EQ(pixel(9, 5), c.background);
  EXPECT_EQ(pixel(10, 5), c.first);
  for (int x = 11; x < 20; ++x) EXPECT_EQ(pixel(x, 5), c.middle) << x;
  EXPECT_EQ(pixel(20, 5), c.after);
  EXPECT_EQ(pixel(21, 5), c.background);
}

std::vector<mix_case> mix_cases() {
  // Pair 0 overwrites, so column 20 keeps its background. Background 0 gives the same result for
  // both kinds of pair; 2 shares no bit with 5 and tells them apart.
  std::vector<mix_case> v{{0, 0, 5, 5, 0}, {0, 2, 5, 5, 2}};
  for (int pair = 1; pair < 8; ++pair) {
    v.push_back({pair, 0, 5, 5, 0});
    v.push_back({pair, 2, 7, 5, 0});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, MinglMix, ::testing::ValuesIn(mix_cases()));

TEST_F(MinglFill, TopAboveRowZeroStartsWithTheAttributesAtYZero) {
  static uint8_t texels[64 * 64];
  for (int i = 0; i < 64 * 64; ++i)
    texels[i] = static_cast<uint8_t>(i % 64 + (i / 64 == 16 ? 100 : 0));
  use_pair(7, texels, 64, 64);
  mgl_shade_scale(100);
  // Left edge from (10, -10) to (30, 30): at y = 0 a quarter of the way down.
  const mgl_vertex top = screen_vertex(10, -10, 0.0f, 0.0f, 0.0f, 0.0f, 0);
  // The edges span 40 rows and row 0 is 10 rows down, so z there is 0.8 / 4 = 0.2. x is 10 + 20 /
  // 4 = 15 on the left and 10 + 50 / 4 = 22.5 on the right.
  const mgl_vertex left = screen_vertex(30, 30, 0.8f, 1.0f, 1.0f, 1.0f, 0);
  const mgl_vertex right = screen_vertex(60, 30, 0.8f, 1.0f, 1.0f, 1.0f, 0);
  draw({top, left, right});
  const mgl_vertex& a0 = mgl_ctx.raster.edge_a[0];
  EXPECT_FLOAT_EQ(a0.x, 15.0f);
  EXPECT_FLOAT_EQ(a0.z, 0.2f);
  EXPECT_FLOAT_EQ(a0.s, 0.25f);
  EXPECT_FLOAT_EQ(a0.t, 0.25f);
  EXPECT_FLOAT_EQ(a0.intensity, 0.25f);
  EXPECT_FLOAT_EQ(mgl_ctx.raster.edge_a[1].x, 15.5f);
  EXPECT_FLOAT_EQ(mgl_ctx.raster.edge_b[0].x, 22.5f);
  EXPECT_EQ(covered(0), std::make_pair(15, 23));
  // Texel row trunc(64 * 0.25) = 16 (marked +100), column 16, plus 100 * 0.25.
  EXPECT_EQ(pixel(15, 0), 100 + 16 + 25);
  const uint16_t depth = mgl_ctx.framebuffer.ztiles[0][15];
  // Expected from the stored a0.z rather than from 0.2, so a last-bit float difference cannot move
  // the truncated value and fail the test.
  EXPECT_EQ(depth, static_cast<uint16_t>(a0.z * 65535.0));  // trunc (z * 65535)
}

TEST_F(MinglFill, EdgeStartsAtTheVertexWithoutRowCorrection) {
  use_pair(2);
  mgl_shade_scale(100);
  const mgl_vertex a = screen_vertex(10, 4.4f, 0, 0, 0, 0.5f, 0),
                   b = screen_vertex(10, 24.4f, 0, 0, 0, 0.5f, 0),
                   c = screen_vertex(30, 24.4f, 0, 0, 0, 0.5f, 0);
  draw({a, b, c});
  EXPECT_FLOAT_EQ(mgl_ctx.raster.edge_b[4].x, 10.0f);  // the vertex's x, though row 4 is 0.4 below
  // The slope is 20 / 20 = 1 a row. A start corrected for the 0.4 would hold 10.6 here, which also
  // rounds to column 11, so only the edge table shows the difference.
  EXPECT_FLOAT_EQ(mgl_ctx.raster.edge_b[5].x, 11.0f);
  EXPECT_EQ(covered(4).first, -1);
  EXPECT_EQ(covered(5), std::make_pair(10, 11));
  EXPECT_EQ(pixel(10, 5), 50);
}

TEST_F(MinglFill, HorizontalEdgesAndFlatTrianglesContributeNothing) {
  for (int pair : {0, 3, 7}) {
    use_pair(pair);
    // All three y values round to row 10, so each edge starts and ends on the same row and the
    // polygon has no rows to fill.
    draw({screen_vertex(10, 10.2f), screen_vertex(20, 10.3f), screen_vertex(30, 9.9f)});
    for (int y = 0; y < TH; ++y) ASSERT_EQ(covered(y).first, -1) << pair << " " << y;
  }
}

TEST_F(MinglFill, SmoothSpanInterpolatesIntensity) {
  use_pair(2);
  mgl_shade_scale(80);
  const mgl_vertex l0 = screen_vertex(10, 5, 0, 0, 0, 0.0f, 0),
                   l1 = screen_vertex(10, 6, 0, 0, 0, 0.0f, 0);
  const mgl_vertex r1 = screen_vertex(18, 6, 0, 0, 0, 1.0f, 0),
                   r0 = screen_vertex(18, 5, 0, 0, 0, 1.0f, 0);
  draw({l0, l1, r1, r0});
  // Column 10 must hold 0, which covered would read as a missing pixel, so the pixels are compared
  // directly. Multiples of 1/8 are exact in float, so no step is lost to truncation.
  for (int x = 10; x < 18; ++x) EXPECT_EQ(pixel(x, 5), (x - 10) * 10) << x;  // steps of 1/8
}

// Depth test with pair 1: a square at z1, the colour buffer cleared, the same square at z2.
struct depth_case {
  float z1, z2;
  bool first_drawn, second_drawn;
};

class MinglDepth : public MinglFill, public ::testing::WithParamInterface<depth_case> {};

TEST_P(MinglDepth, WritesOnlyInsideTheRangeAndNotBehind) {
  const depth_case& c = GetParam();
  use_pair(1);
  rect(10, 10, 20, 20, c.z1, 0, 0, 0, 1);
  EXPECT_EQ(pixel(15, 15), c.first_drawn ? 1 : 0);
  // Clears the colours but not the depth cells: the second square is judged against the depth the
  // first one left.
  mgl_clear_color(0);
  rect(10, 10, 20, 20, c.z2, 0, 0, 0, 2);
  EXPECT_EQ(pixel(15, 15), c.second_drawn ? 2 : 0);
}

// A refused square must not store its depth either. In the last case 1.5 would truncate to 98302
// and wrap to 32766 in a 16-bit cell, and 0.7, which is 45874, would then count as farther and
// vanish.
INSTANTIATE_TEST_SUITE_P(Cases, MinglDepth,
                         ::testing::Values(depth_case{1.0f, 1.0f, false, false},
                                           depth_case{-0.25f, -0.0001f, false, false},
                                           depth_case{0.0f, 0.0f, true, true},
                                           depth_case{0.5f, 0.5f, true, true},  // later wins
                                           depth_case{0.5f, 0.6f, true, false},
                                           depth_case{0.5f, 0.4f, true, true},
                                           depth_case{0.99999f, 0.0f, true, true},
                                           depth_case{1.5f, 0.7f, false, true}));

TEST_F(MinglFill, DepthCellsLiveInTilesOfSixteenThousandCells) {
  use_pair(1);
  rect(0, 40, 319, 60, 0.5f);  // rows 40 to 59 cross from tile 0 into tile 1 at cell 16384
  const uint16_t d = static_cast<uint16_t>(0.5 * 65535.0);
  uint16_t** tiles = mgl_ctx.framebuffer.ztiles;
  for (int y : {40, 51, 59}) {
    for (int x : {0, 100, 318}) {
      // Tile 1 begins at cell 16384 = 51 * 320 + 64, so in row 51 column 0 is cell 16320 of tile 0
      // and column 100 is cell 36 of tile 1.
      const int k = y * TW + x;
      EXPECT_EQ(tiles[k >> 14][k & 0x3FFF], d) << x << " " << y;
    }
    const int k = y * TW + 319;
    EXPECT_EQ(tiles[k >> 14][k & 0x3FFF], 0xFFFF) << y;
  }
  const int k = 60 * TW + 5;
  EXPECT_EQ(tiles[k >> 14][k & 0x3FFF], 0xFFFF);
  // A nearer square over the tile boundary wins, a farther one does not.
  rect(0, 50, 319, 53, 0.25f, 0, 0, 0, 2);
  EXPECT_EQ(pixel(100, 51), 2);  // (5 AND 2) OR 2
  rect(0, 50, 319, 53, 0.75f, 0, 0, 0, 8);
  EXPECT_EQ(pixel(100, 51), 2);
}

// Texel addressing with pair 4 on a one-row span of constant s, t.
struct texel_case {
  int16_t tw, th;
  float s, t;
  uint8_t want;
};

class MinglTexel : public MinglFill, public ::testing::WithParamInterface<texel_case> {};

TEST_P(MinglTexel, WrapsThroughTheMasks) {
  const texel_case& c = GetParam();
  static uint8_t texels[64 * 2];
  // Each byte holds its offset plus one, so a wanted value of 5 means byte 4 was read, whatever
  // size the texture is given.
  for (int i = 0; i < 64 * 2; ++i) texels[i] = static_cast<uint8_t>(i + 1);
  use_pair(4, texels, c.tw, c.th);
  rect(10, 5, 14, 6, 0.5f, c.s, c.t);
  EXPECT_EQ(pixel(10, 5), c.want);
}

// The offset is row * (mask + 1) + column. For 6 x 2 at s 0.2 and t 0.5 the column is trunc(1.2) =
// 1 and the row is 1, so the offset is 4 + 1 = 5 and the value 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglTexel,
    ::testing::Values(texel_case{64, 2, 1.0f, 0.0f, 1},         // 64 AND 63 = column 0
                      texel_case{64, 2, 63.5f / 64, 0.0f, 64},  // column 63
                      texel_case{64, 2, -0.5f / 64, 0.0f, 1},   // truncation toward zero
                      texel_case{64, 2, 0.0f, 0.5f, 65},        // row 1
                      texel_case{64, 2, 0.0f, 1.0f, 1},         // row 2 AND 1 = 0
                      // 6 x 2 texels: shift 2, mask 3; rows 4 bytes apart in the lookup
                      texel_case{6, 2, 0.5f, 0.0f, 4},  // trunc 3
                      texel_case{6, 2, 0.7f, 0.0f, 1},  // trunc 4 AND 3 = 0
                      texel_case{6, 2, 0.9f, 0.0f, 2},  // trunc 5 AND 3 = 1
                      texel_case{6, 2, 0.0f, 0.5f, 5},  // byte 4, not 6
                      texel_case{6, 2, 0.2f, 0.5f, 6}));

TEST_F(MinglFill, TexturedPairsIgnoreTheColourAndAddTheShade) {
  static uint8_t texels[16] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
  use_pair(4, texels);
  mgl_shade_scale(63);
  rect(10, 5, 14, 6, 0.5f, 0, 0, 0.5f, 100);
  EXPECT_EQ(pixel(10, 5), 20 + 31);
  use_pair(0);
  mgl_shade_scale(63);
  rect(10, 7, 14, 8, 0.5f, 0, 0, 0.5f, 100);
  EXPECT_EQ(pixel(10, 7), 100 + 31);
  rect(10, 9, 14, 10, 0.5f, 0, 0, 4.5f, 100);  // no clamp: the byte wraps
  // 63 * 4.5 = 283.5 truncates to 283, and 383 modulo 256 leaves 127.
  EXPECT_EQ(pixel(10, 9), static_cast<uint8_t>(100 + 283));
}

}  // namespace
