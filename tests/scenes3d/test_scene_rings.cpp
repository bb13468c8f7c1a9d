// Scene 7: renderer set-up, ring positions and drops, the per-frame texture, erosion, the fade,
// the end of the scene, the keys' bits, and the missing renderer or texture.
#include <gtest/gtest.h>

#include <vector>

#include "mglpal.h"
#include "mingl.h"
#include "scene_rings.h"
#include "scenes3d_fixture.h"

using namespace scenes3d;

namespace {

// The scene's double constants, widened as the coprocessor loads them.
const long double LD_0_01 = 0.01;
// Written as a double literal and not as 0.9L, so the double's rounding error survives the
// widening and the expected scroll is computed from the same value.
const long double LD_0_9 = 0.9;

class RingScene : public ::testing::Test {
 protected:
  // Puts the scene's globals in the state of a first entry: no renderer, no board, frame and ring
  // 0, and the colour clear still pending. It does not set the renderer up, so a test can change
  // the conditions before setup_3d_scene.
  void start(int16_t edition) {
    fresh_machine(edition);
    mgl_palette_reset();
    ring_scene_ready = 0;
    ring_pixels = nullptr;
    ring_texture = nullptr;
    frame_count = 0;
    first_ring = 0;
    smear_counter = 0;
    clear_pending = 1;
    scene_support::reset_scene_clock();
    scene = 7;
  }
  // Demo1's set-up already draws a frame, so frame_count is 1 afterwards there and 0 in demo2.
  // Tests that need a given frame set the counters after this call.
  void start_scene(int16_t edition) {
    start(edition);
    ASSERT_EQ(setup_3d_scene(), 0);
  }
  void TearDown() override {
    // The renderer is shut down just when set-up succeeded; the test in which it fails to start
    // arrives here with the flag at 0.
    if (ring_scene_ready) mgl_shutdown();
    ring_scene_ready = 0;
  }
  // Takes every far-heap byte it can, in big blocks then small ones.
  void exhaust_heap(void) {
    // Each size is requested until farmalloc returns null, then halved: 65000, 32500, down to 1.
    // The halving of 1 gives 0 and ends the loop, so even one-byte gaps are taken.
    for (uint32_t size = 65000; size >= 1; size /= 2) {
      while (void* p = farmalloc(size)) hog_.push_back(p);
    }
  }
  // Clearing the list after the frees keeps a second call from freeing the same blocks again.
  void release_heap(void) {
    for (void* p : hog_) farfree(p);
    hog_.clear();
  }
  // Returns the top of the modelview stack. After a frame it still holds the transform of the last
  // ring drawn, and element 14 is its z translation, which the depth checks read.
  static const float* modelview(void) {
    return mgl_ctx.state.matrices[MGL_MODELVIEW][mgl_ctx.state.stack_depth[MGL_MODELVIEW]];
  }
  std::vector<void*> hog_;
};

}  // namespace

TEST_F(RingScene, SetUpDemo1) {
  start(EDITION_DEMO1);
  ASSERT_EQ(setup_3d_scene(), 0);
  EXPECT_EQ(ring_scene_ready, 1);
  EXPECT_EQ(ring_pixels, mgl_get_pixels());
  EXPECT_EQ(ring_ramps[RING_WHITE], 0);
  EXPECT_EQ(ring_ramps[RING_RED], 64);
  EXPECT_EQ(ring_ramps[RING_GREEN], 128);
  EXPECT_EQ(ring_ramps[RING_SECOND], 0);
  // Each ramp has 64 entries and shades scale by 63, so ramp start plus shade stays inside it: red
  // covers 64 to 127 and green 128 to 191. That is why entries 127 and 191 are read below as the
  // ramp tops.
  EXPECT_EQ(ring_shades, 64);
  EXPECT_EQ(mgl_ctx.state.shade_scale, 63);
  EXPECT_EQ(mgl_ctx.state.flags,
            MGL_CULL | MGL_DEPTH_TEST | MGL_SMOOTH | MGL_LIGHTING | MGL_TEXTURE);
  // The palette went to the DAC through set_palette_entry (8-bit components >> 2).
  const dac_entry red_top = read_dac(127);
  EXPECT_EQ(red_top.r, 254 >> 2);
  EXPECT_EQ(red_top.g, 0);
  const dac_entry green_top = read_dac(191);
  EXPECT_EQ(green_top.g, (mgl_palette_rgb()[3 * 191 + 1]) >> 2);
  // demo1 has already drawn and shown one frame (and freed its board).
  EXPECT_EQ(frame_count, 1);
  EXPECT_EQ(clear_pending, 0);
  EXPECT_EQ(ring_texture, nullptr);
  EXPECT_GT(lit_pixels(screen().data()), 0);
  EXPECT_EQ(screen(), std::vector<uint8_t>(ring_pixels, ring_pixels + 64000));
}

TEST_F(RingScene, SetUpDemo2) {
  start(EDITION_DEMO2);
  ASSERT_EQ(setup_3d_scene(), 0);
  EXPECT_EQ(ring_scene_ready, 1);
  EXPECT_EQ(ring_ramps[RING_RED], 64);
  EXPECT_EQ(ring_ramps[RING_SECOND], 192);
  EXPECT_EQ(mgl_palette_rgb()[3 * 127], 127);  // the ramp to (128, 0, 0)
  EXPECT_EQ(frame_count, 0);
  ASSERT_NE(ring_texture, nullptr);
  EXPECT_EQ(ring_texture->width, 128);
  EXPECT_EQ(mgl_ctx.state.tex_pixels, ring_texture->pixels);
  EXPECT_EQ(ring_texture->pixels[0], 64);
  // Pixel 8 in the second colour means larger squares than in the per-frame boards: with 4-pixel
  // squares, pixel 8 would be back at 64.
  EXPECT_EQ(ring_texture->pixels[8], 192);
}

TEST_F(RingScene, RendererThatDoesNotStart) {
  start(EDITION_DEMO2);
  // The heap must be full before set-up, so that the renderer's own allocation fails and
  // setup_3d_scene returns -1.
  exhaust_heap();
  testing::internal::CaptureStderr();
  EXPECT_EQ(setup_3d_scene(), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mgl init failed\n"), std::string::npos) << err;
  EXPECT_EQ(ring_scene_ready, 0);
  ring_scene_frame();  // never draws without a renderer
  EXPECT_EQ(frame_count, 0);
  release_heap();
}

// The three values fit -30 - 4 * ring + scroll: ring 6 starts at -54, and a scroll of 0.9 brings
// it to -53.1.
TEST(RingDepth, FirstFrame) {
  EXPECT_EQ(ring_depth(0, 0), -30);
  EXPECT_EQ(ring_depth(6, 0), -54);
  EXPECT_FLOAT_EQ(ring_depth(6, 0.9f), -53.1f);
}

struct drop_case {
  int16_t edition;
  int32_t frame;
  int16_t first_ring_after;
};

class RingSceneDrop : public RingScene, public ::testing::WithParamInterface<drop_case> {};

TEST_P(RingSceneDrop, RingPassesTheViewer) {
  const drop_case c = GetParam();
  start_scene(c.edition);
  frame_count = c.frame;
  // Demo1 adds 0.01 to the frame number and demo2 does not. The sum is made in long double and
  // rounded to float, as is the scroll below, to keep the expected depth within float tolerance.
  const float t = c.edition == EDITION_DEMO1 ? static_cast<float>(c.frame + LD_0_01)
                                             : static_cast<float>(c.frame);
  // Traced: demo1 frame 31 gives 31.01 * 0.9 = 27.909, short of 28.5, and frame 32 gives 28.809,
  // which drops ring 0. Demo2 needs 29.5: frame 32 gives 28.8 and frame 33 gives 29.7.
  const float scroll = static_cast<float>(t * LD_0_9);
  draw_ring_frame();
  EXPECT_EQ(first_ring, c.first_ring_after);
  EXPECT_EQ(frame_count, c.frame + 1);
  // Seven rings are drawn whatever was dropped: the last one is first_ring + 6.
  EXPECT_FLOAT_EQ(modelview()[14],
                  ring_depth(static_cast<int16_t>(c.first_ring_after + 6), scroll));
}

// Ring 0 is dropped once scroll reaches 28.5 (demo1) or 29.5 (demo2).
INSTANTIATE_TEST_SUITE_P(Scroll, RingSceneDrop,
                         ::testing::Values(drop_case{EDITION_DEMO2, 0, 0},
                                           drop_case{EDITION_DEMO1, 31, 0},
                                           drop_case{EDITION_DEMO1, 32, 1},
                                           drop_case{EDITION_DEMO2, 32, 0},
                                           drop_case{EDITION_DEMO2, 33, 1}));

TEST_F(RingScene, RingsPushedThroughAtTheEnd) {
  start_scene(EDITION_DEMO1);
  // Set-up has already drawn demo1's first frame, so the counters go back to 0 to make the scroll
  // 0.01 * 0.9 = 0.009.
  frame_count = 0;
  first_ring = 0;
  scene_time = 1000;  // e = 11000: every ring moved by (e - 9000) * 0.1
  draw_ring_frame();
  // draw_ring_frame stores eleven times the time back into scene_time, so a caller must set the
  // raw time again before a further draw.
  EXPECT_EQ(scene_time, 11000);
  // The push is (11000 - 9000) * 0.1 = 200, so ring 6 ends at about -54 + 0.009 + 200 = 146.009.
  EXPECT_FLOAT_EQ(modelview()[14], ring_depth(6, static_cast<float>(0.01f * LD_0_9)) + 200);
}

struct texture_case {
  int32_t scene_time;
  int16_t width, height;
};

class RingSceneTexture : public RingScene, public ::testing::WithParamInterface<texture_case> {};

TEST_P(RingSceneTexture, BoardGrowsWithTime) {
  const texture_case c = GetParam();
  start_scene(EDITION_DEMO2);
  scene_time = c.scene_time;
  draw_ring_frame();
  EXPECT_EQ(scene_time, 11 * c.scene_time);
  ASSERT_NE(ring_texture, nullptr);
  EXPECT_EQ(ring_texture->width, c.width);
  EXPECT_EQ(ring_texture->height, c.height);
  EXPECT_EQ(mgl_ctx.state.tex_width, c.width);
  EXPECT_EQ(mgl_ctx.state.tex_height, c.height);
  // 4 x 4 squares, the red ramp at the top left.
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // The colour depends on whether the two square indices differ in parity: (4, 0) is 192, (4,
      // 4) is 64 again. Rows are packed, with width bytes from one to the next.
      const int expected = ((x >> 2) & 1) != ((y >> 2) & 1) ? 192 : 64;
      ASSERT_EQ(ring_texture->pixels[y * c.width + x], expected) << x << "," << y;
    }
  }
}

// The sizes fit 4 + e / 500 by 4 + e / 2000, truncated, with e = 11 * scene_time: 800 gives e =
// 8800, hence 4 + 17 = 21 by 4 + 4 = 8.
INSTANTIATE_TEST_SUITE_P(Times, RingSceneTexture,
                         ::testing::Values(texture_case{0, 4, 4}, texture_case{100, 6, 4},
                                           texture_case{800, 21, 8}, texture_case{1300, 32, 11}));

TEST_F(RingScene, Demo1FreesEachFramesBoard) {
  start_scene(EDITION_DEMO1);
  const uint32_t blocks = pc_far_heap_blocks();
  for (int i = 0; i < 3; ++i) draw_ring_frame();
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
  EXPECT_EQ(ring_texture, nullptr);
  // The renderer keeps the size of the last board although the board itself has been freed.
  EXPECT_EQ(mgl_ctx.state.tex_width, 4);
}

TEST_F(RingScene, Demo2KeepsOneBoard) {
  start_scene(EDITION_DEMO2);
  draw_ring_frame();
  // Counted after one frame, when the set-up board has been replaced by a per-frame one; from then
  // on each frame must free one board for the one it allocates.
  const uint32_t blocks = pc_far_heap_blocks();
  for (int i = 0; i < 3; ++i) draw_ring_frame();
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
  ASSERT_NE(ring_texture, nullptr);
  EXPECT_EQ(mgl_ctx.state.tex_pixels, ring_texture->pixels);
}

TEST_F(RingScene, ErosionEverySecondFrame) {
  start_scene(EDITION_DEMO2);
  uint8_t* p = ring_pixels;
  const int row = 199 * 320;  // polygons never draw the bottom row
  const uint8_t pattern[] = {0xFF, 0xF0, 0x3C, 0xFF, 0x00};
  const auto lay = [&] {
    std::memset(p + row, 0, 320);
    std::memcpy(p + row + 10, pattern, sizeof pattern);
    p[63999] = 0x0F;
    p[63998] = 0xFF;
  };
  lay();
  draw_ring_frame();  // smear_counter 0 -> 1: no erosion
  EXPECT_EQ(smear_counter, 1);
  EXPECT_EQ(std::memcmp(p + row + 10, pattern, sizeof pattern), 0);
  draw_ring_frame();  // 2: erosion, each pixel ANDed with its old right neighbour
  EXPECT_EQ(smear_counter, 0);
  // Traced: FF & F0 = F0, F0 & 3C = 30, 3C & FF = 3C, FF & 00 = 00. The neighbour must be the old
  // value: working from right to left would give FF & 30 = 30 for the first pixel.
  const uint8_t eroded[] = {0xF0, 0x30, 0x3C, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(p + row + 10, eroded, sizeof eroded), 0);
  EXPECT_EQ(p[63998], 0x0F);
  EXPECT_EQ(p[63999], 0x0F);  // the last pixel is left as it is
  // The last pixel of a row is combined with the first of the next.
  p[row - 1] = 0xFF;
  p[row] = 0x81;
  draw_ring_frame();
  draw_ring_frame();
  // Asks that no bit outside 0x81 is left: an untouched 0xFF would fail, since 0xFF & 0x81 is
  // 0x81. Two draws are needed because smear_counter starts at 0.
  EXPECT_EQ(p[row - 1] & 0x81, p[row - 1]);
}

TEST_F(RingScene, Demo1ClearsTheColourBufferOnce) {
  start(EDITION_DEMO1);
  ASSERT_EQ(setup_3d_scene(), 0);
  EXPECT_EQ(clear_pending, 0);
  std::memset(ring_pixels + 199 * 320, 0x55, 320);
  // Set-up's own frame has used up the clear, so it is armed again by hand. The bottom row shows
  // the result because polygons do not reach it.
  clear_pending = 1;
  smear_counter = 0;
  draw_ring_frame();
  for (int x = 0; x < 320; ++x) ASSERT_EQ(ring_pixels[199 * 320 + x], 0) << x;
  EXPECT_EQ(clear_pending, 0);
  std::memset(ring_pixels + 199 * 320, 0x55, 320);
  smear_counter = 0;
  draw_ring_frame();
  for (int x = 0; x < 320; ++x) ASSERT_EQ(ring_pixels[199 * 320 + x], 0x55) << x;
}

struct frame_case {
  int16_t edition;
  int32_t scene_time;
  int16_t running_after;
  int16_t scene_after;
  uint8_t faded_3, faded_200;  // entry 1's red 3 and blue 200 after the frame
};

class RingSceneFrame : public RingScene, public ::testing::WithParamInterface<frame_case> {};

TEST_P(RingSceneFrame, FadeAndEnd) {
  const frame_case c = GetParam();
  start_scene(c.edition);
  uint8_t* rgb = mgl_palette_rgb();
  rgb[3] = 3;
  rgb[4] = 0;
  rgb[5] = 200;
  scene_start_tick = 1 << 12;
  // Demo1 has 16 ticks per time unit and demo2 has 32: time 850 is 13600 ticks after the start in
  // demo1. The start tick is not zero, so the subtraction is tested too.
  tick_count = scene_start_tick + (c.scene_time << (c.edition == EDITION_DEMO1 ? 4 : 5));
  const int32_t frames = frame_count;
  ring_scene_frame();
  EXPECT_EQ(frame_count, frames + 1);
  EXPECT_EQ(scene_time, 11 * c.scene_time);
  EXPECT_EQ(running, c.running_after);
  EXPECT_EQ(scene, c.scene_after);
  EXPECT_EQ(scene_changed, c.scene_after == 7 ? 0 : 1);
  EXPECT_EQ(rgb[3], c.faded_3);
  EXPECT_EQ(rgb[4], 0);
  EXPECT_EQ(rgb[5], c.faded_200);
  // The fade sends every entry again; without it the DAC keeps the set-up's white ramp.
  const bool faded = c.edition == EDITION_DEMO1 && c.scene_time > 800;
  const dac_entry e = read_dac(1);
  // The bytes planted above reach the DAC just when the fade resends them. At 801 the step is 0
  // and they stay 3 and 200, yet the DAC changes from 1 to 0 and 50.
  EXPECT_EQ(e.r, faded ? c.faded_3 >> 2 : 4 >> 2);
  EXPECT_EQ(e.b, faded ? c.faded_200 >> 2 : 4 >> 2);
}

// The step is a tenth of the time past 800, truncated: 1300 gives 50, so 200 becomes 150. Past
// 1300 demo1 clears running and stays in scene 7; past 800 demo2 goes to scene 2 without fading.
INSTANTIATE_TEST_SUITE_P(
    Times, RingSceneFrame,
    ::testing::Values(frame_case{EDITION_DEMO1, 800, 1, 7, 3, 200},
                      frame_case{EDITION_DEMO1, 801, 1, 7, 3, 200},  // step trunc(0.1) = 0
                      frame_case{EDITION_DEMO1, 850, 1, 7, 0, 195},  // step 5: 3 -> 0, not 254
                      frame_case{EDITION_DEMO1, 1300, 1, 7, 0, 150},
                      frame_case{EDITION_DEMO1, 1301, 0, 7, 0, 150},
                      frame_case{EDITION_DEMO2, 800, 1, 7, 3, 200},
                      frame_case{EDITION_DEMO2, 801, 1, 2, 3, 200}));

TEST_F(RingScene, FadeAccumulates) {
  start_scene(EDITION_DEMO1);
  uint8_t* rgb = mgl_palette_rgb();
  rgb[5] = 200;
  tick_count = 850 << 4;
  // Each call takes the time from the ticks again, so the factor of 11 does not compound. Both
  // frames step by 5: 200, 195, 190.
  ring_scene_frame();
  ring_scene_frame();
  EXPECT_EQ(rgb[5], 190);
}

TEST_F(RingScene, KeysBits) {
  start_scene(EDITION_DEMO2);
  // Resets what one frame leaves for the next, including the colour buffer, which demo2 does not
  // clear between frames. Two calls with the same renderer flags then give identical pixels.
  const auto frame_from_scratch = [&] {
    frame_count = 40;
    first_ring = 0;
    smear_counter = 0;
    scene_time = 0;
    mgl_clear_color(0);
    draw_ring_frame();
    return std::vector<uint8_t>(ring_pixels, ring_pixels + 64000);
  };
  const std::vector<uint8_t> smooth = frame_from_scratch();
  EXPECT_GT(lit_pixels(smooth.data()), 0);
  // "t": the toggle does not last, the frame enables texturing again.
  mgl_disable(MGL_TEXTURE);
  EXPECT_EQ(frame_from_scratch(), smooth);
  EXPECT_EQ(mgl_is_enabled(MGL_TEXTURE), 1);
  // "s": flat shading stays and changes the picture.
  mgl_disable(MGL_SMOOTH);
  const std::vector<uint8_t> flat = frame_from_scratch();
  EXPECT_EQ(mgl_is_enabled(MGL_SMOOTH), 0);
  EXPECT_NE(flat, smooth);
  mgl_enable(MGL_SMOOTH);
  EXPECT_EQ(frame_from_scratch(), smooth);
}

TEST_F(RingScene, NoBoardDrawsUntexturedGreen) {
  start_scene(EDITION_DEMO2);
  frame_count = 40;
  draw_ring_frame();
  // Hold the board back so that freeing it leaves no room for the next one.
  mgl_image* held = ring_texture;
  // With the pointer cleared, the frame has no old board to free, and the full heap refuses a new
  // one.
  ring_texture = nullptr;
  exhaust_heap();
  frame_count = 40;
  first_ring = 0;
  // The textured picture must go first: its leftover red shades lie outside the range checked
  // below.
  mgl_clear_color(0);
  draw_ring_frame();
  EXPECT_EQ(ring_texture, nullptr);
  EXPECT_EQ(mgl_ctx.state.tex_pixels, nullptr);
  int lit = 0;
  for (int i = 0; i < 64000; ++i) {
    if (ring_pixels[i] == 0) continue;
    ++lit;
    // Green shades are 128 to 191. This second draw also erodes, and ANDing two such values keeps
    // bit 7 set and bit 6 clear, so a pixel stays in range or turns 0.
    ASSERT_GE(ring_pixels[i], 128) << i;
    ASSERT_LT(ring_pixels[i], 192) << i;
  }
  EXPECT_GT(lit, 0);
  release_heap();
  // The scene no longer knows this board, so the test frees it. The next draw then shows that
  // texturing recovers once memory is back.
  mgl_free_image(held);
  draw_ring_frame();
  ASSERT_NE(ring_texture, nullptr);
  EXPECT_EQ(mgl_ctx.state.tex_pixels, ring_texture->pixels);
}
