// Vertex pipeline: lighting, projection and viewport, points, primitive kinds, filler choice.
#include <cmath>
#include <limits>

#include "mingl_test_util.h"

namespace {

using MinglPipeline = MinglTest;
using MinglPipelineDeathTest = MinglTest;

// Lighting under identity matrices, one vertex at (0, 0, 0.5).
struct light_eval_case {
  const char* name;
  float nx, ny, nz;
  float intensity0, intensity1;  // lights 0 and 1
  // A fourth value of 0 makes the light a direction, 1 a position in space.
  mgl_light light1;              // light 0 stays at its initial (0, 0, 1, 0)
  float want;
};

class MinglLighting : public MinglTest, public ::testing::WithParamInterface<light_eval_case> {};

TEST_P(MinglLighting, SumsLightsWithoutNormalisingOrUpperClamp) {
  const light_eval_case& c = GetParam();
  mgl_enable(MGL_LIGHTING);
  mgl_light_intensity(0, c.intensity0);
  mgl_light_intensity(1, c.intensity1);
  mgl_ctx.state.lights[1] = c.light1;
  mgl_normal3f(c.nx, c.ny, c.nz);
  mgl_intensity(0.3f);  // not used with lighting on
  mgl_begin(MGL_TRIANGLES);
  mgl_vertex3f(0, 0, 0.5f);
  EXPECT_FLOAT_EQ(mgl_ctx.state.vertices[0].intensity, c.want);
}

// Each light adds intensity * max(0, normal dot direction): the normal (0, 0, 2) gives 2, and a
// light behind the surface adds 0 instead of cancelling the other. A positional light at (0, 4,
// 0.5) is (0, 4, 0) away from the vertex and is normalised to (0, 1, 0), which gives 1 rather than
// 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglLighting,
    ::testing::Values(
        light_eval_case{"long_normal_gives_two", 0, 0, 2, 1, 0, {0, 0, 1, 0}, 2.0f},
        light_eval_case{"facing_away_gives_zero", 0, 0, -1, 1, 0, {0, 0, 1, 0}, 0.0f},
        light_eval_case{"weighted_by_intensity", 0, 0, 1, 0.5f, 0, {0, 0, 1, 0}, 0.5f},
        light_eval_case{"two_lights_add", 0, 0, 1, 1, 0.25f, {0, 0, 1, 0}, 1.25f},
        light_eval_case{"negative_light_adds_nothing", 0, 0, 1, 1, 1, {0, 0, -1, 0}, 1.0f},
        light_eval_case{"positional_is_normalised", 0, 1, 0, 0, 1, {0, 4.0f, 0.5f, 1}, 1.0f},
        light_eval_case{"positional_behind", 0, 1, 0, 0, 1, {0, -4.0f, 0.5f, 1}, 0.0f},
        light_eval_case{"intensity_at_threshold_is_off", 0, 0, 1, 0.000001f, 0, {0, 0, 1, 0}, 0.0f},
        light_eval_case{"no_light_on", 0, 0, 1, 0, 0, {0, 0, 1, 0}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinglPipeline, NormalIsTransformedByTheModelviewOnly) {
  mgl_enable(MGL_LIGHTING);
  mgl_light_intensity(0, 1.0f);
  mgl_matrix_mode(MGL_MODELVIEW);
  mgl_scale(1, 1, 3);  // not inverse-transposed: the normal grows
  mgl_normal3f(0, 0, 1);
  mgl_begin(MGL_POINTS);
  mgl_vertex3f(0, 0, 0);
  EXPECT_FLOAT_EQ(mgl_ctx.state.vertices[0].intensity, 3.0f);
  EXPECT_EQ(mgl_ctx.state.vertices[0].nz, 1.0f);  // the record keeps the object normal
}

TEST_F(MinglPipeline, LightingOffKeepsTheCurrentIntensity) {
  mgl_light_intensity(0, 1.0f);
  mgl_intensity(0.7f);
  mgl_normal3f(0, 0, 1);
  mgl_begin(MGL_TRIANGLES);
  mgl_vertex3f(0, 0, 0);
  // Light 0 would give 1.0 for this normal, so 0.7 shows that the lights were not consulted.
  EXPECT_EQ(mgl_ctx.state.vertices[0].intensity, 0.7f);
}

TEST_F(MinglPipeline, FlatShadingGivesLaterVerticesTheFirstOnesLight) {
  mgl_enable(MGL_LIGHTING);
  mgl_light_intensity(0, 1.0f);
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth);
    smooth ? mgl_enable(MGL_SMOOTH) : mgl_disable(MGL_SMOOTH);
    mgl_begin(MGL_TRIANGLES);
    // The second pass starts with a different normal. Under flat shading its triangle must take
    // 0.5 rather than 1.0, so the light is computed again at the first vertex of each triangle and
    // not once per mgl_begin.
    for (int pass = 0; pass < 2; ++pass) {  // two triangles after one mgl_begin
      mgl_normal3f(0, 0, pass == 0 ? 1.0f : 0.5f);
      mgl_vertex3f(0, 0, 0);
      mgl_normal3f(0, 0, 0.25f);
      mgl_vertex3f(0.1f, 0, 0);
      mgl_normal3f(0, 0, 0.75f);
      mgl_vertex3f(0, 0.1f, 0);
      const mgl_vertex* v = mgl_ctx.state.vertices;
      const float first = pass == 0 ? 1.0f : 0.5f;
      EXPECT_FLOAT_EQ(v[0].intensity, first);
      EXPECT_FLOAT_EQ(v[1].intensity, smooth ? 0.25f : first);
      EXPECT_FLOAT_EQ(v[2].intensity, smooth ? 0.75f : first);
    }
  }
}

TEST_F(MinglPipeline, ViewportMappingAndDepth) {
  mgl_begin(MGL_TRIANGLES);
  mgl_color(9);
  mgl_texcoord2f(0.25f, 0.5f);
  mgl_vertex3f(0.5f, 0.5f, 0.25f);
  const mgl_vertex& v = mgl_ctx.state.vertices[0];
  // (0.5 + 1) * 320 / 2 = 240 and (1 - 0.5) * 200 / 2 = 50; z passes through unscaled.
  EXPECT_FLOAT_EQ(v.x, 240.0f);
  EXPECT_FLOAT_EQ(v.y, 50.0f);  // screen y grows downwards
  EXPECT_FLOAT_EQ(v.z, 0.25f);
  EXPECT_FLOAT_EQ(v.w, 1.0f);
  EXPECT_EQ(v.color, 9);
  EXPECT_EQ(v.s, 0.25f);
  EXPECT_EQ(v.t, 0.5f);
  mgl_viewport(10, 20, 100, 50);
  // The new viewport applies to the next vertex, even inside the bracket. The divide gives (-1, 1,
  // 1), the upper left corner, which is the viewport's own (10, 20); the record keeps the
  // undivided w.
  mgl_vertex4f(-2, 2, 2, 2);  // divided by w = 2
  const mgl_vertex& u = mgl_ctx.state.vertices[1];
  EXPECT_FLOAT_EQ(u.x, 10.0f);
  EXPECT_FLOAT_EQ(u.y, 20.0f);
  EXPECT_FLOAT_EQ(u.z, 1.0f);
  EXPECT_FLOAT_EQ(u.w, 2.0f);
}

TEST_F(MinglPipeline, ClipWNearZeroLandsAtTheOrigin) {
  // All three are below 0.000001 in magnitude. Dividing by 0.0000005 would put x at 600000 before
  // the viewport is applied, so the whole position, w included, becomes 0 instead.
  for (float w : {0.0f, 0.0000005f, -0.0000009f}) {
    SCOPED_TRACE(w);
    mgl_begin(MGL_TRIANGLES);
    mgl_vertex4f(0.3f, 0.4f, 0.5f, w);
    const mgl_vertex& v = mgl_ctx.state.vertices[0];
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 0.0f);
  }
}

TEST_F(MinglPipeline, VertexTwoAndThreeFillInZAndW) {
  mgl_begin(MGL_QUADS);
  mgl_vertex2f(0, 0);
  mgl_vertex3f(0, 0, 0.5f);
  EXPECT_EQ(mgl_ctx.state.vertices[0].z, 0.0f);
  EXPECT_EQ(mgl_ctx.state.vertices[0].w, 1.0f);
  EXPECT_EQ(mgl_ctx.state.vertices[1].z, 0.5f);
  // Two of a quad's four vertices wait here. mgl_end leaves the count alone; the reset belongs to
  // mgl_begin.
  EXPECT_EQ(mgl_ctx.state.vertex_count, 2);
  mgl_end();
  EXPECT_EQ(mgl_ctx.state.vertex_count, 2);  // kept until the next mgl_begin
  mgl_begin(MGL_QUADS);
  EXPECT_EQ(mgl_ctx.state.vertex_count, 0);
}

struct point_case {
  float x, y;
  int col, row;  // -1: not drawn
};

class MinglPoint : public MinglTest, public ::testing::WithParamInterface<point_case> {};

TEST_P(MinglPoint, RoundsHalfAwayFromZeroAndClips) {
  const point_case& c = GetParam();
  mgl_shade_scale(10);
  mgl_vertex v = screen_vertex(c.x, c.y, 0, 0, 0, 0.55f, 3);  // 10 * 0.55 + 3 = 8.5 -> 8
  mgl_draw_point(&v);
  // The loop compares just the pixels it finds, so an absent point would pass without this count.
  int drawn = 0;
  for (int y = 0; y < TH; ++y) {
    for (int x = 0; x < TW; ++x) {
      if (pixel(x, y) == 0) continue;
      ++drawn;
      EXPECT_EQ(pixel(x, y), 8);
      EXPECT_EQ(x, c.col);
      EXPECT_EQ(y, c.row);
    }
  }
  EXPECT_EQ(drawn, c.col < 0 ? 0 : 1);
}

// Unlike polygons, points reach column 319 and row 199. 319.5 rounds to 320 and -0.5 to -1, both
// off the screen, while -0.4 rounds to 0; 40000 does not fit int16_t and draws nothing either.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglPoint,
    ::testing::Values(point_case{319.4f, 10, 319, 10}, point_case{319.5f, 10, -1, -1},
                      point_case{10.5f, 199.4f, 11, 199}, point_case{10, 199.5f, -1, -1},
                      point_case{-0.4f, -0.49f, 0, 0}, point_case{-0.5f, 5, -1, -1},
                      point_case{40000.0f, 5, -1, -1}));

TEST_F(MinglPipeline, PointsArePlottedAsTheyArrive) {
  mgl_viewport(0, 0, 2, 2);  // screen = (x + 1, 1 - y)
  mgl_shade_scale(0);
  mgl_color(4);
  mgl_begin(MGL_POINTS);
  // Lands at column 3, beyond the viewport's width of 2: the viewport scales and places a point
  // but does not clip it.
  mgl_vertex2f(2, 0);
  EXPECT_EQ(pixel(3, 1), 4);
  EXPECT_EQ(mgl_ctx.state.vertex_count, 0);
  mgl_enable(MGL_DEPTH_TEST | MGL_TEXTURE);  // points are neither depth-tested nor textured
  mgl_clear_depth();
  // z = 7 is a depth the depth-testing fillers refuse, so a drawn pixel shows that the test was
  // skipped.
  mgl_vertex3f(5, -3, 7);
  EXPECT_EQ(pixel(6, 4), 4);
}

TEST_F(MinglPipelineDeathTest, LinesAreUnimplemented) {
  // The marker printed between the two vertices proves that the first one is taken quietly; the
  // failure comes from the second, which completes the line.
  EXPECT_DEATH(
      {
        mgl_begin(MGL_LINES);
        mgl_vertex2f(0, 0);
        pc_eprintf("one\n");
        mgl_vertex2f(1, 1);
      },
      "^one\ndraw_line unimplemented\n");
}

TEST_F(MinglPipelineDeathTest, InvalidPrimitiveKinds) {
  EXPECT_DEATH(
      {
        mgl_begin(0);
        mgl_vertex2f(0, 0);
      },
      "^invalid primitive: 0\n");
  EXPECT_DEATH(
      {
        mgl_begin(-3);
        mgl_vertex2f(0, 0);
      },
      "^invalid primitive: -3\n");
  // Kind 5 gets through mgl_begin and four vertices and is refused at the fifth, so a bad kind can
  // go unnoticed for a while.
  EXPECT_DEATH(
      {
        mgl_begin(5);
        for (int i = 0; i < 4; ++i) mgl_vertex2f(0, 0);
        pc_eprintf("four\n");
        mgl_vertex2f(0, 0);
      },
      "^four\ninvalid primitive: 5\n");
}

struct select_case {
  int16_t flags;
  bool texture_bound, tiles;
  int index;
};

class MinglSelect : public MinglTest, public ::testing::WithParamInterface<select_case> {};

TEST_P(MinglSelect, PairIndexFollowsBitsTextureAndTiles) {
  const select_case& c = GetParam();
  static uint8_t texels[16];
  if (c.texture_bound) mgl_texture(4, 4, texels);
  if (c.tiles) mgl_clear_depth();
  mgl_enable(c.flags);
  // The choice falls here, so texture, tiles and flags come first. A flag whose resource is absent
  // is ignored instead of failing: T | S | D without a texture gives 2 + 1 = 3.
  mgl_begin(MGL_TRIANGLES);
  EXPECT_EQ(mgl_ctx.raster.pair.edge, mgl_filler_table[c.index].edge);
  EXPECT_EQ(mgl_ctx.raster.pair.span, mgl_filler_table[c.index].span);
}

// These must be constants: S | D is an int, and braces accept it for the int16_t field only as a
// constant expression whose value fits.
constexpr int16_t T = MGL_TEXTURE, S = MGL_SMOOTH, D = MGL_DEPTH_TEST;
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglSelect,
    ::testing::Values(select_case{0, true, true, 0}, select_case{D, true, true, 1},
                      select_case{S, true, true, 2}, select_case{S | D, true, true, 3},
                      select_case{T, true, true, 4}, select_case{T | D, true, true, 5},
                      select_case{T | S, true, true, 6}, select_case{T | S | D, true, true, 7},
                      select_case{T | S | D | MGL_CULL | MGL_LIGHTING, true, true, 7},
                      select_case{T | S | D, false, true, 3},  // no texture bound
                      select_case{T | S | D, true, false, 6},  // no depth tiles yet
                      select_case{T | D, false, false, 0}));

TEST_F(MinglPipeline, TextureToggleInsideABracketWaitsForTheNextBegin) {
  static uint8_t texels[16];
  for (auto& t : texels) t = 9;
  mgl_texture(4, 4, texels);
  // Maps object units to pixels one to one with y downwards, so the square's coordinates are
  // screen coordinates.
  mgl_ortho(0, 320, 200, 0, -1, 1);
  mgl_shade_scale(0);
  mgl_color(5);
  auto square = [](float x) {
    mgl_vertex2f(x, 10);
    mgl_vertex2f(x, 20);
    mgl_vertex2f(x + 10, 20);
    mgl_vertex2f(x + 10, 10);
  };
  mgl_begin(MGL_QUADS);
  mgl_enable(MGL_TEXTURE);
  square(10);
  EXPECT_EQ(mgl_ctx.raster.pair.span, mgl_filler_table[0].span);
  EXPECT_EQ(pixel(15, 15), 5);
  // The first quad was drawn at its fourth vertex, so nothing is pending when this second
  // mgl_begin picks pair 4.
  mgl_begin(MGL_QUADS);
  square(40);
  EXPECT_EQ(mgl_ctx.raster.pair.span, mgl_filler_table[4].span);
  EXPECT_EQ(pixel(45, 15), 9);
}

TEST_F(MinglPipeline, WindingFollowsFrontAndCullFace) {
  const struct {
    int16_t front, cull, winding;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {0, 0, 1}, {1, 0, 0}};
  for (const auto& c : cases) {
    mgl_front_face(c.front);
    mgl_cull_face(c.cull);
    mgl_begin(MGL_TRIANGLES);
    EXPECT_EQ(mgl_ctx.state.winding, c.winding) << c.front << " " << c.cull;
  }
}

TEST_F(MinglPipeline, CounterClockwiseOnScreenIsTheFrontFace) {
  mgl_ortho(0, 320, 200, 0, -1, 1);
  mgl_enable(MGL_CULL);
  mgl_color(5);
  mgl_shade_scale(0);
  auto triangle = [] {
    mgl_vertex2f(10, 10);
    mgl_vertex2f(10, 30);  // down the left side first: counter-clockwise as seen
    mgl_vertex2f(30, 30);
  };
  mgl_begin(MGL_TRIANGLES);
  triangle();
  EXPECT_EQ(pixel(12, 25), 5);
  // Without the clear the first triangle's pixel would still be there and hide whether the second
  // one was culled.
  mgl_clear_color(0);
  mgl_front_face(1);  // clockwise fronts: this one is now a back face
  mgl_begin(MGL_TRIANGLES);
  triangle();
  EXPECT_EQ(pixel(12, 25), 0);
  mgl_cull_face(0);  // cull front faces: the back face shows
  mgl_begin(MGL_TRIANGLES);
  triangle();
  EXPECT_EQ(pixel(12, 25), 5);
}

}  // namespace

namespace {

// Conversions: truncation toward zero as the x87 does it in extended precision, pixel rounding
// half away from zero, and the integer indefinite for what does not fit.
TEST(MinglConvert, TruncKeepsExtendedPrecision) {
  // Needs a long double with a 64-bit mantissa: just below 5 its steps are 2^-61, so 5 - 2^-60 is
  // exact, while a double's steps there are 2^-50 and the value would round to 5.
  const long double tiny = std::ldexp(1.0L, -60);
  const struct {
    long double v;
    int32_t want;
  } cases[] = {{5.0L - tiny, 4},  // a double would round this up to 5
               {-(5.0L - tiny), -4},
               {5.0L, 5},
               {0.999999999999L, 0},
               {-0.5L, 0},
               {2147483647.9L, 2147483647},
               {-2147483648.9L, INT32_MIN},
               {2147483648.0L, INT32_MIN},  // out of range: integer indefinite
               {-2147483649.0L, INT32_MIN},
               {std::numeric_limits<long double>::quiet_NaN(), INT32_MIN},
               {std::numeric_limits<long double>::infinity(), INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(mgl_trunc(c.v), c.want) << static_cast<double>(c.v);
  // The product is about 65534.34, so a depth just under 1 stays below 65535, the value of a
  // cleared depth cell.
  EXPECT_EQ(mgl_trunc(0.99999f * 65535.0), 65534);
  EXPECT_EQ(mgl_trunc(-3.7), -3);
  EXPECT_EQ(mgl_trunc(3.0e9), INT32_MIN);
}

TEST(MinglConvert, RoundHalfAwayFromZeroAsInt16) {
  const struct {
    float v;
    int16_t want;
  } cases[] = {{10.5f, 11},
               {-10.5f, -11},
               {10.49999f, 10},
               {-0.49f, 0},
               {0.0f, 0},
               {32767.4f, 32767},
               {32767.5f, INT16_MIN},
               {-32768.4f, -32768},
               {-32768.5f, INT16_MIN},
               {1e30f, INT16_MIN},
               {std::numeric_limits<float>::quiet_NaN(), INT16_MIN}};
  // INT16_MIN is -32768, which is also the proper result for -32768.4, so the return value alone
  // cannot tell an out-of-range input from that one.
  for (const auto& c : cases) EXPECT_EQ(mgl_round(c.v), c.want) << c.v;
}

}  // namespace
