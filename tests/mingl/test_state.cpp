// Renderer context: start-up, buffers, state bits, matrix stacks and builders, lights, textures.
#include <cmath>

#include "mingl_test_util.h"

namespace {

// Matrices are stored by column: a translation lands in elements 12 to 14, as the expected values
// further down show.
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compares with a tolerance of a few units in the last place, so rounding in a matrix product
// passes and 0 equals -0. The index in the message tells which of the sixteen elements differs.
void expect_matrix(const float* m, const float* want) {
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], want[i]) << "element " << i;
}

using MinglState = MinglTest;
using MinglStateDeathTest = MinglTest;

// Nothing here calls mgl_init, so these values are what the fixture leaves before a test body
// runs. Other tests build on them: those that never set a matrix mode work on the projection stack
// because MGL_PROJECTION is the starting mode.
TEST_F(MinglState, InitSetsTheDocumentedState) {
  const mgl_state& st = mgl_ctx.state;
  EXPECT_EQ(st.flags, 0);
  EXPECT_EQ(st.matrix_mode, MGL_PROJECTION);
  EXPECT_EQ(st.front_face, 0);
  EXPECT_EQ(st.cull_face, 1);
  EXPECT_EQ(st.color, 0);
  EXPECT_EQ(st.intensity, 1.0f);
  EXPECT_EQ(st.normal[0], 0.0f);
  EXPECT_EQ(st.normal[2], 0.0f);
  EXPECT_EQ(st.stack_depth[0], 0);
  EXPECT_EQ(st.stack_depth[1], 0);
  expect_matrix(top(MGL_MODELVIEW), identity);
  expect_matrix(top(MGL_PROJECTION), identity);
  EXPECT_EQ(st.viewport[0], 0);
  EXPECT_EQ(st.viewport[1], 0);
  EXPECT_EQ(st.viewport[2], 320);
  EXPECT_EQ(st.viewport[3], 200);
  EXPECT_EQ(st.shade_scale, 256);
  // Each light starts as a direction along +z (w is 0) with intensity 0.
  for (int i = 0; i < MAX_LIGHTS; ++i) {
    EXPECT_EQ(st.lights[i].x, 0.0f);
    EXPECT_EQ(st.lights[i].y, 0.0f);
    EXPECT_EQ(st.lights[i].z, 1.0f);
    EXPECT_EQ(st.lights[i].w, 0.0f);
    EXPECT_EQ(st.light_intensity[i], 0.0f);
  }
  EXPECT_EQ(mgl_ctx.framebuffer.width, 320);
  EXPECT_EQ(mgl_ctx.framebuffer.height, 200);
  // Null because the depth tiles are allocated by the first mgl_clear_depth, not by mgl_init.
  EXPECT_EQ(mgl_ctx.framebuffer.ztiles, nullptr);
  EXPECT_NE(mgl_get_pixels(), nullptr);
  EXPECT_EQ(mgl_ctx.raster.pair.edge, mgl_filler_table[0].edge);
  EXPECT_EQ(mgl_ctx.raster.pair.span, mgl_filler_table[0].span);
}

// mgl_init must not wipe the whole state: the texture binding and the texture coordinate outlive a
// shutdown and a new start. The texels are static because mgl_ctx can still point at them after
// the test has returned.
TEST_F(MinglState, InitLeavesTheBoundTextureAlone) {
  static uint8_t texels[16];
  mgl_texture(4, 4, texels);
  mgl_texcoord2f(0.25f, 0.75f);
  mgl_shutdown();
  ASSERT_EQ(mgl_init(TW, TH), 0);
  EXPECT_EQ(mgl_ctx.state.tex_pixels, texels);
  EXPECT_EQ(mgl_ctx.state.tex_width, 4);
  EXPECT_EQ(mgl_ctx.state.texcoord[1], 0.75f);
}

TEST_F(MinglState, ShutdownReleasesEverything) {
  mgl_shutdown();
  // Counted with no context alive, so the later count must come back to exactly this number. The
  // depth clear in between matters, since without it there would be no tiles for mgl_shutdown to
  // release.
  const uint32_t blocks = pc_far_heap_blocks();
  ASSERT_EQ(mgl_init(TW, TH), 0);
  mgl_clear_depth();
  mgl_shutdown();
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
  EXPECT_EQ(mgl_get_pixels(), nullptr);
  EXPECT_EQ(mgl_ctx.framebuffer.ztiles, nullptr);
  ASSERT_EQ(mgl_init(TW, TH), 0);  // for TearDown
}

TEST_F(MinglState, ClearColorUsesTheLowByte) {
  mgl_clear_color(0x1234);
  for (int i = 0; i < TW * TH; ++i) ASSERT_EQ(mgl_get_pixels()[i], 0x34) << i;
}

// 320 x 200 is 64000 depth values at 16384 to a tile, which rounds up to four tiles. The first
// three cover 49152 values and the last needs only 14848, yet it is allocated and filled whole.
TEST_F(MinglState, FirstDepthClearAllocatesFourFullTilesLaterOnesRefill) {
  const uint32_t before = pc_far_heap_blocks();
  mgl_clear_depth();
  const mgl_framebuffer& fb = mgl_ctx.framebuffer;
  ASSERT_NE(fb.ztiles, nullptr);
  EXPECT_EQ(fb.ztile_count, 4);
  EXPECT_EQ(pc_far_heap_blocks(), before + 5);  // the array and four tiles
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 16384; ++k) ASSERT_EQ(fb.ztiles[t][k], 0xFFFF) << t << " " << k;
  }
  // The pointer is kept to show that a second clear refills the same tile instead of replacing it.
  uint16_t* tile2 = fb.ztiles[2];
  tile2[100] = 7;
  fb.ztiles[3][16383] = 9;  // past the last pixel: whole tiles are kept
  mgl_clear_depth();
  EXPECT_EQ(pc_far_heap_blocks(), before + 5);
  EXPECT_EQ(fb.ztiles[2], tile2);
  EXPECT_EQ(tile2[100], 0xFFFF);
  EXPECT_EQ(fb.ztiles[3][16383], 0xFFFF);
}

TEST_F(MinglState, EnableDisableAndIsEnabled) {
  mgl_enable(MGL_SMOOTH | MGL_CULL);
  EXPECT_EQ(mgl_ctx.state.flags, MGL_SMOOTH | MGL_CULL);
  // One set bit out of those asked for is enough: smooth is on and texture is off, and the answer
  // is 1.
  EXPECT_EQ(mgl_is_enabled(MGL_SMOOTH | MGL_TEXTURE), 1);
  EXPECT_EQ(mgl_is_enabled(MGL_TEXTURE), 0);
  mgl_disable(MGL_SMOOTH);
  EXPECT_EQ(mgl_is_enabled(MGL_SMOOTH | MGL_TEXTURE), 0);
  EXPECT_EQ(mgl_is_enabled(MGL_CULL), 1);
}

// Depth counts the pushes, so the initial matrix plus seven more makes eight levels, and each mode
// has its own count. A push copies the top, which is why the translation is still visible, and the
// pop drops the scale by 5 together with its level.
TEST_F(MinglState, SevenPushesSucceedAndCopyTheTop) {
  mgl_matrix_mode(MGL_MODELVIEW);
  mgl_translate(1, 2, 3);
  for (int i = 0; i < 7; ++i) mgl_push_matrix();
  EXPECT_EQ(mgl_ctx.state.stack_depth[MGL_MODELVIEW], 7);
  EXPECT_EQ(mgl_ctx.state.stack_depth[MGL_PROJECTION], 0);
  EXPECT_EQ(top(MGL_MODELVIEW)[13], 2.0f);
  mgl_scale(5, 5, 5);
  mgl_pop_matrix();
  EXPECT_EQ(mgl_ctx.state.stack_depth[MGL_MODELVIEW], 6);
  EXPECT_EQ(top(MGL_MODELVIEW)[0], 1.0f);
}

// The statement runs in a child process, so the overflow does not disturb this one. The "seven"
// marker, anchored at the start of the pattern, proves that the first seven pushes returned
// without a message and that the eighth is the one that stops the program.
TEST_F(MinglStateDeathTest, EighthPushOverflows) {
  EXPECT_DEATH(
      {
        for (int i = 0; i < 7; ++i) mgl_push_matrix();
        pc_eprintf("seven\n");
        mgl_push_matrix();
      },
      "^seven\nmgl_push_matrix: stack overflow\n");
}

TEST_F(MinglStateDeathTest, PopRightAfterInitUnderflows) {
  EXPECT_DEATH(mgl_pop_matrix(), "^mgl_pop_matrix: stack underflow\n");
}

TEST_F(MinglStateDeathTest, MatrixModeOutsideZeroAndOneIsAnAssertion) {
  EXPECT_DEATH(mgl_matrix_mode(2),
               "^Assertion failed: mode == MGL_MODELVIEW \\|\\| mode == MGL_PROJECTION, "
               "file src/mingl/mingl.cpp, line [0-9]+\n");
}

// The new matrix goes on the right, so the last call acts on a point first. Translate then scale
// keeps the offset (1, 2, 3); the opposite order would give (2, 8, 24). Likewise the quarter turn
// followed by a step of 1 along x ends up at y = 1.
TEST_F(MinglState, MultMatrixPostMultiplies) {
  mgl_matrix_mode(MGL_MODELVIEW);
  mgl_translate(1, 2, 3);
  mgl_scale(2, 4, 8);
  const float want[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
  expect_matrix(top(MGL_MODELVIEW), want);
  const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // z quarter turn
  mgl_load_identity();
  mgl_mult_matrix(m);
  mgl_translate(1, 0, 0);
  EXPECT_FLOAT_EQ(top(MGL_MODELVIEW)[12], 0.0f);
  EXPECT_FLOAT_EQ(top(MGL_MODELVIEW)[13], 1.0f);
  mgl_load_matrix(want);
  expect_matrix(top(MGL_MODELVIEW), want);
}

TEST_F(MinglState, RotateDoesNotNormaliseTheAxis) {
  mgl_rotate(90, 0, 0, 2);
  const float* m = top(MGL_PROJECTION);
  // The cosine is not exactly 0, because pi/2 rounded to float is slightly off. It is therefore
  // worked out from the same rounded angle; a literal 0 would fail a comparison that allows only a
  // few units in the last place.
  const float c =
      static_cast<float>(std::cos(static_cast<long double>(static_cast<float>(M_PI / 2))));
  EXPECT_FLOAT_EQ(m[0], c);
  EXPECT_FLOAT_EQ(m[1], 2.0f);
  EXPECT_FLOAT_EQ(m[4], -2.0f);
  EXPECT_FLOAT_EQ(m[5], c);
  EXPECT_FLOAT_EQ(m[10], 4.0f);  // z^2 + (1 - z^2) c: the axis length shows
  EXPECT_EQ(m[2], 0.0f);
  EXPECT_EQ(m[8], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
}

TEST_F(MinglState, RotateAboutAUnitAxisIsARotation) {
  mgl_rotate(90, 1, 0, 0);
  const float* m = top(MGL_PROJECTION);
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_FLOAT_EQ(m[6], 1.0f);   // y axis goes to +z
  EXPECT_FLOAT_EQ(m[9], -1.0f);  // z axis goes to -y
  // An absolute tolerance is needed here, since the cosine of the rounded angle is a tiny non-zero
  // number.
  EXPECT_NEAR(m[5], 0.0f, 1e-7);
}

// With near 1 and far 3, element 10 is -(3 + 1) / (3 - 1) = -2 and element 14 is -2 * 3 * 1 / 2 =
// -3. Element 15 stays 1, where the usual frustum matrix has 0, and that adds 1 to every w.
TEST_F(MinglState, FrustumKeepsElementFifteen) {
  mgl_frustum(-1, 1, -1, 1, 1, 3);
  const float* m = top(MGL_PROJECTION);
  EXPECT_FLOAT_EQ(m[0], 1.0f);
  EXPECT_FLOAT_EQ(m[5], 1.0f);
  EXPECT_FLOAT_EQ(m[8], 0.0f);
  EXPECT_FLOAT_EQ(m[10], -2.0f);
  EXPECT_FLOAT_EQ(m[11], -1.0f);
  EXPECT_FLOAT_EQ(m[14], -3.0f);
  EXPECT_EQ(m[15], 1.0f);
  // w_clip = 1 - z_eye: a point at eye depth -1 gets w 2.
  mgl_begin(MGL_TRIANGLES);
  mgl_vertex3f(0, 0, -1);
  EXPECT_FLOAT_EQ(mgl_ctx.state.vertices[0].w, 2.0f);
}

TEST_F(MinglState, PerspectiveCallsFrustumWithTheHalfHeight) {
  mgl_perspective(90, 2, 1, 10);
  const float* m = top(MGL_PROJECTION);
  EXPECT_FLOAT_EQ(m[0], 0.5f);  // 2n / (2 aspect h), h = tan 45 degrees
  EXPECT_FLOAT_EQ(m[5], 1.0f);
  EXPECT_FLOAT_EQ(m[14], -20.0f / 9.0f);
}

// Bottom is 200 and top is 0, so y is flipped: (0, 0) maps to (-1, 1) and (320, 200) to (1, -1).
TEST_F(MinglState, OrthoMapsTheBoxOntoTheUnitCube) {
  mgl_ortho(0, 320, 200, 0, -1, 1);
  const float* m = top(MGL_PROJECTION);
  EXPECT_FLOAT_EQ(m[0], 2.0f / 320);
  EXPECT_FLOAT_EQ(m[5], -0.01f);
  EXPECT_FLOAT_EQ(m[10], -1.0f);
  EXPECT_FLOAT_EQ(m[12], -1.0f);
  EXPECT_FLOAT_EQ(m[13], 1.0f);
  EXPECT_FLOAT_EQ(m[14], 0.0f);
}

struct light_case {
  const char* name;
  float x, y, z, w;
  bool translated;  // modelview translated by (1, 2, 3)
  mgl_light want;
};

class MinglLight : public MinglTest, public ::testing::WithParamInterface<light_case> {};

// The modelview matrix must be used whatever the current mode is, so the light is set while the
// projection is current and holds a translation that would show up in the result.
TEST_P(MinglLight, PositionIsTransformedAndNormalised) {
  const light_case& c = GetParam();
  mgl_matrix_mode(MGL_PROJECTION);
  mgl_translate(9, 9, 9);  // the projection never applies
  mgl_matrix_mode(MGL_MODELVIEW);
  if (c.translated) mgl_translate(1, 2, 3);
  mgl_matrix_mode(MGL_PROJECTION);
  mgl_light_position(2, c.x, c.y, c.z, c.w);
  const mgl_light& l = mgl_ctx.state.lights[2];
  EXPECT_FLOAT_EQ(l.x, c.want.x);
  EXPECT_FLOAT_EQ(l.y, c.want.y);
  EXPECT_FLOAT_EQ(l.z, c.want.z);
  EXPECT_FLOAT_EQ(l.w, c.want.w);
}

// With w well away from 0, x, y and z are divided by w and w itself is kept: (0, 0, 2, 2) becomes
// (0, 0, 1, 2). Otherwise the vector is scaled to length 1, so (0, -3, 4) becomes (0, -0.6, 0.8),
// and a zero vector is left as it is. A w of 0.0000005 takes the second way; dividing by it would
// turn 3 into 6000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglLight,
    ::testing::Values(
        light_case{"directional", 0, 0, 2, 0, false, {0, 0, 1, 0}},
        light_case{"positional_keeps_w", 0, 0, 2, 2, false, {0, 0, 1, 2}},
        light_case{"directional_ignores_translation", 0, -3, 4, 0, true, {0, -0.6f, 0.8f, 0}},
        light_case{"positional_translated", 1, 1, 1, 1, true, {2, 3, 4, 1}},
        light_case{"zero_direction_stays_zero", 0, 0, 0, 0, false, {0, 0, 0, 0}},
        light_case{"tiny_w_is_directional", 0, 3, 0, 0.0000005f, false, {0, 1, 0, 0.0000005f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinglState, LightIntensityIsStored) {
  mgl_light_intensity(3, 0.75f);
  EXPECT_EQ(mgl_ctx.state.light_intensity[3], 0.75f);
}

TEST_F(MinglStateDeathTest, LightIndexOutsideZeroToThreeIsAnAssertion) {
  // The whole line (the backslash doubled for the pattern), then the run time's abort message.
  const auto line = [](int n) {
    return "^Assertion failed: ltidx >= 0 && ltidx < MAX_LIGHTS, file src\\\\mingl, line " +
           std::to_string(n) + "\nAbnormal program termination\n";
  };
  // These numbers are part of the expected text, so they must change whenever the reported line of
  // either assertion does.
  EXPECT_DEATH(mgl_light_position(4, 0, 0, 1, 0), line(191));
  EXPECT_DEATH(mgl_light_position(-1, 0, 0, 1, 0), line(191));
  EXPECT_DEATH(mgl_light_intensity(-1, 1.0f), line(184));
  EXPECT_DEATH(mgl_light_intensity(4, 1.0f), line(184));
}

// The shifts and masks are compared only when bound is true; a refused size is expected to leave a
// null pixel pointer.
struct texture_case {
  int16_t width, height;
  bool bound;
  int16_t shift_s, mask_s, shift_t, mask_t;
};

class MinglTextureBind : public MinglTest, public ::testing::WithParamInterface<texture_case> {};

// The sizes are stored even when the texture is refused, so tex_pixels is what tells whether one
// is bound. Only the address of texels matters here, which is why four bytes do for every size.
TEST_P(MinglTextureBind, ShiftsMasksAndRefusals) {
  const texture_case& c = GetParam();
  static uint8_t texels[4];
  mgl_texture(c.width, c.height, texels);
  const mgl_state& st = mgl_ctx.state;
  EXPECT_EQ(st.tex_width, c.width);
  EXPECT_EQ(st.tex_height, c.height);
  EXPECT_EQ(st.tex_pixels, c.bound ? texels : nullptr);
  if (c.bound) {
    EXPECT_EQ(st.tex_shift_s, c.shift_s);
    EXPECT_EQ(st.tex_mask_s, c.mask_s);
    EXPECT_EQ(st.tex_shift_t, c.shift_t);
    EXPECT_EQ(st.tex_mask_t, c.mask_t);
  }
}

// The shift is the base 2 logarithm rounded down and the mask is that power of two less 1: 6 gives
// 2 and 3, and 4095 gives 11 and 2047. A side of 4096, zero or a negative one is refused.
INSTANTIATE_TEST_SUITE_P(Cases, MinglTextureBind,
                         ::testing::Values(texture_case{128, 128, true, 7, 127, 7, 127},
                                           texture_case{3, 6, true, 1, 1, 2, 3},
                                           texture_case{1, 2048, true, 0, 0, 11, 2047},
                                           texture_case{4095, 4, true, 11, 2047, 2, 3},
                                           texture_case{4096, 4, false, 0, 0, 0, 0},
                                           texture_case{0, 4, false, 0, 0, 0, 0},
                                           texture_case{4, 0, false, 0, 0, 0, 0},
                                           texture_case{-8, 4, false, 0, 0, 0, 0}));

// Allocation failures, on a machine whose far heap has been used up on purpose.
class MinglAlloc : public ::testing::Test {
 protected:
  // Only the machine is reset; each test calls mgl_init itself, once it has set how much far heap
  // is left.
  void SetUp() override { ASSERT_TRUE(pc_reset_machine()); }
};
using MinglAllocDeathTest = MinglAlloc;

constexpr uint32_t edge_bytes = 200 * sizeof(mgl_vertex);

// The colour buffer takes 320 * 200 = 64000 bytes, and the extra half edge buffer in the later
// sizes is too small for the next request. The block count is taken after the heap has been
// filled, so an equal count means that whatever mgl_init had obtained before failing was given
// back.
TEST_F(MinglAlloc, InitFailsCleanlyWhenABufferIsMissing) {
  // Room for nothing, for the colour buffer only, for the colour buffer and one edge buffer.
  for (uint32_t left : {1000u, 64000u + edge_bytes / 2, 64000u + edge_bytes + edge_bytes / 2}) {
    SCOPED_TRACE(left);
    ASSERT_TRUE(pc_reset_machine());
    use_far_heap_down_to(left);
    const uint32_t blocks = pc_far_heap_blocks();
    EXPECT_EQ(mgl_init(TW, TH), -1);
    EXPECT_EQ(pc_far_heap_blocks(), blocks);
  }
}

// 320 x 240 needs 76800 bytes. The product of -320 and -200 is a harmless looking 64000, so the
// sign of the sides has to be checked as well as their product.
TEST_F(MinglAlloc, InitRefusesSizesBeyondOneBlock) {
  const uint32_t blocks = pc_far_heap_blocks();
  EXPECT_EQ(mgl_init(320, 240), -1);
  EXPECT_EQ(mgl_init(0, 200), -1);
  EXPECT_EQ(mgl_init(-320, -200), -1);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

// Two tiles of 32768 bytes fit and the remaining 16000 hold the pointer array but no third tile,
// which is number 2 counting from zero. mgl_init comes first so that its own buffers are not
// affected by the shortage.
TEST_F(MinglAllocDeathTest, DepthTileFailuresAbortWithTheirMessage) {
  EXPECT_DEATH(
      {
        ASSERT_EQ(mgl_init(TW, TH), 0);
        use_far_heap_down_to(2 * 32768 + 16000);
        mgl_clear_depth();
      },
      "^failed to allocate ztile 2\n");
  // With nothing left, the pointer array fails before any tile is tried. The earlier case used up
  // the heap in its own child process, so this one starts from the fixture's fresh machine.
  EXPECT_DEATH(
      {
        ASSERT_EQ(mgl_init(TW, TH), 0);
        use_far_heap_down_to(0);
        mgl_clear_depth();
      },
      "^failed to allocate ztile array\n");
}

}  // namespace
