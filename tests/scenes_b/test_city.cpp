// Scene 3, the city: layer transparency, placement and wrap, lift, credits strip, hand-over.
#include "scene_city.h"

#include <algorithm>

#include "scenes_b_fixture.h"

namespace {

// No layer pixel in these tests is deliberately given this value, so a byte of SKY on screen means
// that the background was loaded there and nothing covered it.
constexpr uint8_t SKY = 0xEE;  // the test background

enum city_layer_id { BACKGROUND = 0, FAR = 1, MIDDLE = 2, FRONT = 3 };
// Widths of the pictures, indexed by city_layer_id. A pixel sits at r * width + c, so the same r
// and c give a different byte in each layer.
constexpr int LAYER_COLS[4] = {320, 213, 272, 272};
// The colour each layer skips when drawn. The front layer skips 16 and paints 0, the middle layer
// does the reverse, so the two values must not be swapped.
constexpr uint8_t LAYER_CLEAR[4] = {0, 0, 0, 16};

// A full set of source pictures that draws nothing but background until a test sets a pixel. Each
// upper layer starts filled with its own transparent colour, so whatever appears over SKY comes
// from set().
struct city_pictures {
  std::vector<uint8_t> layer[4];
  std::vector<uint8_t> credits;

  city_pictures() {
    layer[BACKGROUND].assign(64000, SKY);
    for (int i = FAR; i <= FRONT; ++i) layer[i].assign(64000, LAYER_CLEAR[i]);
    // 34 rows of 320 bytes, row n filled with 100 + n. A screen byte therefore tells which strip
    // row it came from: 109 is row 9.
    credits.assign(10880, 0);
    for (int row = 0; row < 34; ++row) std::memset(credits.data() + row * 320, 100 + row, 320);
  }
  // The position is not range checked, so c must stay below the layer's width. Row 20, column 150
  // of MIDDLE is byte 20 * 272 + 150 = 5590.
  void set(int id, int r, int c, uint8_t colour) { layer[id][r * LAYER_COLS[id] + c] = colour; }
};

class City : public scene_machine {
 protected:
  // Puts the pictures where the edition's drawing code reads them: demo1 takes one block per layer
  // plus one for the credits, demo2 a single block with layer i at offset i * 64000. start() has
  // to run first, because it readies XMS and makes the buffers and palettes written here.
  void load(int16_t edition, const city_pictures& pictures) {
    start(edition);
    // credits_y is a global that draw_city leaves unchanged up to t = 300, so a value left by an
    // earlier test would show up as a strip in the next one.
    credits_y = 0;
    if (edition == EDITION_DEMO1) {
      for (int i = 0; i < 4; ++i) city_blocks[i] = block(64, pictures.layer[i]);
      credits_block = block(64, pictures.credits);
    } else {
      city_block = block(500, {});
      for (int i = 0; i < 4; ++i) put(city_block, (uint32_t)i * 64000, pictures.layer[i]);
      std::memcpy(city_palettes[0], palette_ramp().data(), 768);
    }
  }
  // Values stay in 0..63, the range of a VGA DAC component, so what the adapter holds can be
  // compared byte for byte with what was loaded.
  static std::vector<uint8_t> palette_ramp() {
    std::vector<uint8_t> p(768);
    for (int i = 0; i < 768; ++i) p[i] = (uint8_t)(i % 64);
    return p;
  }
  // draw_city with every layer of demo1 enabled (scene_time past 150).
  static void draw(int16_t lift, int32_t t, int32_t at_scene_time = 1000) {
    // The layer thresholds are tested against scene_time while scrolling and credits follow t, so
    // the two are set separately. The default of 1000 is past the last threshold, 150.
    scene_time = at_scene_time;
    draw_city(lift, t);
  }
  // The background covers 40000 bytes, rows 0 to 124. The rest is 0 on the assumption that the
  // back buffer was clear before the draw; a test that fills it first needs its own expectation.
  static std::vector<uint8_t> expected_background() {
    std::vector<uint8_t> b(64000, 0);
    std::memset(b.data(), SKY, 40000);
    return b;
  }
};

// Which colour a layer pixel leaves on screen; -1 = not drawn.
struct ink_case {
  int layer;
  uint8_t pixel;
  int expected;
};

class CityInk : public City, public ::testing::WithParamInterface<std::tuple<int16_t, ink_case>> {};

TEST_P(CityInk, TransparentColourAndSilhouette) {
  const auto [edition, k] = GetParam();
  city_pictures pictures;
  // A pixel is repeated only when c + repeat <= 320. Column 150 gives 150 + 193 = 343 for the far
  // layer and 150 + 272 = 422 for the middle one; column 100 gives 100 + 240 = 340 for the front.
  const int r = 3, c = 150 - 50 * (k.layer == FRONT);  // columns drawn once
  pictures.set(k.layer, r, c, k.pixel);
  load(edition, pictures);
  draw(0, 0);
  // FAR and MIDDLE land at 960 + 150 + 4800 = 5910, FRONT at 960 + 100 + 24000 = 25060. Both are
  // below 40000 and so lie over SKY, where even a drawn 0 can be told from an undrawn pixel.
  const int32_t at = r * 320 + c + (k.layer == FRONT ? 24000 : 4800);
  std::vector<uint8_t> expected = expected_background();
  if (k.expected >= 0) expected[at] = (uint8_t)k.expected;
  EXPECT_EQ(std::vector<uint8_t>(back_buffer, back_buffer + 64000), expected)
      << "layer " << k.layer << " pixel " << int(k.pixel);
}

// Each pixel runs in both editions. Colours 0 and 16 are tried on all three layers because one
// layer's transparent colour is ink on another, and any far pixel other than 0 must come out as 0.
INSTANTIATE_TEST_SUITE_P(
    Layers, CityInk,
    ::testing::Combine(::testing::Values(EDITION_DEMO1, EDITION_DEMO2),
                       ::testing::Values(ink_case{FRONT, 16, -1}, ink_case{FRONT, 0, 0},
                                         ink_case{FRONT, 77, 77}, ink_case{MIDDLE, 0, -1},
                                         ink_case{MIDDLE, 16, 16}, ink_case{MIDDLE, 200, 200},
                                         ink_case{FAR, 0, -1}, ink_case{FAR, 16, 0},
                                         ink_case{FAR, 77, 0}, ink_case{FAR, 255, 0})));

// Where one layer pixel lands: positions are linear modulo 64000, and columns with
// c + repeat <= 320 are drawn a second time at + repeat.
struct place_case {
  const char* what;
  int layer, r, c;
  int16_t lift;
  int32_t t;
  // Every screen offset the pixel must reach; the whole buffer is compared, so an extra copy fails
  // too. With two entries, the second is the first plus the layer's repeat (193, 272 or 240),
  // modulo 64000.
  std::vector<int32_t> at;
};

class CityPlace : public City, public ::testing::WithParamInterface<place_case> {};

TEST_P(CityPlace, LandsAt) {
  const place_case& k = GetParam();
  city_pictures pictures;
  pictures.set(k.layer, k.r, k.c, 7);
  load(EDITION_DEMO1, pictures);
  draw(k.lift, k.t);
  std::vector<uint8_t> expected = expected_background();
  for (int32_t p : k.at) {
    if (k.layer == FAR) {
      // Below row 124 the expected buffer is already 0, the silhouette's own colour, so a far
      // pixel landing there would pass without proving anything. This guards the table, not the
      // drawing code.
      ASSERT_LT(p, 40000) << k.what << ": a silhouette shows over the background only";
    }
    expected[p] = k.layer == FAR ? 0 : 7;
  }
  EXPECT_EQ(std::vector<uint8_t>(back_buffer, back_buffer + 64000), expected) << k.what;
}

// The pairs at c = 127/128, 48/49 and 80/81 sit on either side of the repeat limit, which includes
// 320. For the middle wrap, t = 9602 scrolls by 4801, so 4800 - 4801 = -1 becomes 63999 and its
// copy, 272 further on, becomes 271.
INSTANTIATE_TEST_SUITE_P(
    Positions, CityPlace,
    ::testing::Values(
        place_case{"far top left, twice", FAR, 0, 0, 0, 0, {4800, 4993}},
        place_case{"far c = 127 still twice", FAR, 0, 127, 0, 0, {4927, 5120}},
        place_case{"far c = 128 once", FAR, 0, 128, 0, 0, {4928}},
        place_case{"far scrolls by t / 4", FAR, 10, 150, 0, 203, {3200 + 150 - 50 + 4800}},
        place_case{"far lift / 8 rows", FAR, 10, 150, 62, 0, {(10 + 7) * 320 + 150 + 4800}},
        place_case{"middle c = 48 twice", MIDDLE, 0, 48, 0, 0, {4848, 5120}},
        place_case{"middle c = 49 once", MIDDLE, 0, 49, 0, 0, {4849}},
        place_case{"middle lift / 4 rows", MIDDLE, 2, 100, 62, 0, {(2 + 15) * 320 + 100 + 4800}},
        place_case{"middle left of 0 wraps to the end", MIDDLE, 0, 0, 0, 9602, {63999, 271}},
        place_case{"front c = 80 twice", FRONT, 0, 80, 0, 0, {24080, 24320}},
        place_case{"front c = 81 once", FRONT, 0, 81, 0, 0, {24081}},
        place_case{"front past the left edge: row above", FRONT, 0, 0, 0, 1, {23999, 24239}},
        place_case{"front lift / 2 rows", FRONT, 0, 100, 62, 0, {31 * 320 + 100 + 24000}},
        place_case{"front below row 199 wraps to the top",
                   FRONT,
                   103,
                   200,
                   62,
                   0,
                   {(103 + 31) * 320 + 200 + 24000 - 64000}},
        place_case{
            "front repeat wraps too",
            FRONT,
            103,
            70,
            62,
            0,
            {(103 + 31) * 320 + 70 + 24000 - 64000, (103 + 31) * 320 + 310 + 24000 - 64000}}));

// The layers pixel by pixel in the order described, for comparison with the drawing routine.
void reference_layer(std::vector<uint8_t>& screen, const std::vector<uint8_t>& picture, int rows,
                     int cols, int32_t top, int32_t row_shift, int32_t scroll, int32_t repeat,
                     uint8_t transparent, bool silhouette) {
  // Each pixel is written together with its copy, row by row, and the order shows in the result.
  // In the front layer column 0's copy falls on column 240, and column 240 of the same row, drawn
  // later, replaces it if opaque.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const uint8_t p = picture[r * cols + c];
      if (p == transparent) continue;
      // C++ keeps the sign of a remainder, so one % is not enough when the scroll exceeds the
      // offset: 4800 - 25000 = -20200 must become 43800.
      const int32_t at = (((r + row_shift) * 320 + c - scroll + top) % 64000 + 64000) % 64000;
      screen[at] = silhouette ? 0 : p;
      if (c + repeat <= 320) screen[(at + repeat) % 64000] = silhouette ? 0 : p;
    }
}

TEST_F(City, LayersMatchThePixelByPixelOrderOnRandomPictures) {
  city_pictures pictures;
  uint32_t seed = 12345;
  for (int i = FAR; i <= FRONT; ++i)
    for (uint8_t& b : pictures.layer[i]) {
      // The pictures repeat from run to run because the seed is fixed. The colour is taken from
      // bits 16 to 23, as the low bits of such a generator have very short periods.
      seed = seed * 1103515245u + 12345u;
      const uint8_t v = (uint8_t)(seed >> 16);
      b = (v & 3) ? v : LAYER_CLEAR[i];  // a quarter transparent, some runs of colour 0/16
    }
  load(EDITION_DEMO1, pictures);
  std::vector<uint8_t> middle = pictures.layer[MIDDLE];
  // The middle layer draws 150 * 272 = 40800 bytes but only 40000 are loaded, so the reference
  // picture needs the same tail as work_buffer.
  std::memset(middle.data() + 40000, 0, 800);  // what work_buffer holds past the load
  struct {
    int16_t lift;
    // The large times exercise the 16-bit scroll: at t = 100000 the front scroll becomes -31072
    // and the middle one, from 50000, becomes -15536.
    int32_t t;
  } const cases[] = {{0, 0}, {0, 1}, {5, 299}, {62, 1399}, {62, 19999}, {17, 24321}, {3, 100000}};
  for (const auto& k : cases) {
    std::memset(work_buffer + 40000, 0, 800);
    std::memset(back_buffer, 0, 64000);  // rows 125-169 keep the last frame
    draw(k.lift, k.t);
    std::vector<uint8_t> expected = expected_background();
    // Far, middle and front are laid down in this order because each may cover the one before. The
    // int16_t casts belong to the expected behaviour; without them the large times would scroll
    // elsewhere.
    reference_layer(expected, pictures.layer[FAR], 142, 213, 4800, k.lift >> 3, (int16_t)(k.t >> 2),
                    193, 0, true);
    reference_layer(expected, middle, 150, 272, 4800, k.lift >> 2, (int16_t)(k.t >> 1), 272, 0,
                    false);
    reference_layer(expected, pictures.layer[FRONT], 104, 272, 24000, k.lift >> 1, (int16_t)k.t,
                    240, 16, false);
    if (credits_y >> 2) {
      const int h = credits_y >> 2;
      std::copy(pictures.credits.begin(), pictures.credits.begin() + h * 320,
                expected.begin() + (200 - h) * 320);
    }
    // Finding the first mismatch keeps a failure readable, instead of printing two 64000-byte
    // vectors. The iterators are dereferenced only in the message, which is evaluated only on
    // failure, when they are not at the end.
    const auto diff = std::mismatch(expected.begin(), expected.end(), back_buffer);
    EXPECT_TRUE(diff.first == expected.end())
        << "lift " << k.lift << " t " << k.t << ": first difference at "
        << (diff.first - expected.begin()) << ", drawn " << int(*diff.second) << ", expected "
        << int(*diff.first);
  }
}

TEST_F(City, MiddleLayerReadsThe800BytesPastItsLoadFromWorkBuffer) {
  city_pictures pictures;
  load(EDITION_DEMO1, pictures);
  // This must come after load(), which creates the buffer, and before the draw that reads it. The
  // value 9 is opaque in the middle layer.
  std::memset(work_buffer + 40000, 9, 800);  // rows 147.06 to 149 of the 272-wide picture
  draw(0, 0);
  EXPECT_EQ(back_buffer[147 * 320 + 16 + 4800], 9);   // byte 40000: row 147, column 16
  EXPECT_EQ(back_buffer[149 * 320 + 271 + 4800], 9);  // byte 40799: row 149, column 271
  EXPECT_EQ(back_buffer[147 * 320 + 15 + 4800], 0);   // byte 39999: loaded, 0
}

TEST_F(City, DrawClearsRows170To199AndReloadsTheBackground) {
  city_pictures pictures;
  load(EDITION_DEMO2, pictures);
  // A value that neither the background nor the clearing produces, so the three bands can be told
  // apart: rows 0 to 124 replaced, 125 to 169 kept, 170 to 199 set to 0.
  std::memset(back_buffer, 0x33, 64000);
  draw(0, 0);
  EXPECT_EQ(std::vector<uint8_t>(back_buffer, back_buffer + 40000),
            std::vector<uint8_t>(40000, SKY));
  EXPECT_EQ(std::vector<uint8_t>(back_buffer + 40000, back_buffer + 54400),
            std::vector<uint8_t>(14400, 0x33));
  EXPECT_EQ(std::vector<uint8_t>(back_buffer + 54400, back_buffer + 64000),
            std::vector<uint8_t>(9600, 0));
  // demo2 loads the city palette with every frame.
  EXPECT_EQ(dac(), palette_ramp());
}

// demo1 brings the layers in one by one: background after 50, far after 100, the rest after 150.
struct stage_case {
  // The thresholds are exclusive, hence the pairs 50/51, 100/101 and 150/151.
  int32_t at_scene_time;
  bool background, far, middle_front;
};

class CityStage : public City, public ::testing::WithParamInterface<stage_case> {};

TEST_P(CityStage, Demo1LayersBySceneTime) {
  const stage_case& k = GetParam();
  city_pictures pictures;
  pictures.set(FAR, 0, 150, 5);
  pictures.set(MIDDLE, 20, 150, 6);
  pictures.set(FRONT, 20, 150, 8);
  load(EDITION_DEMO1, pictures);
  // With no background loaded yet, the old buffer content has to show through, so it must differ
  // from SKY and from the three layer pixels.
  std::memset(back_buffer, 0x44, 64000);
  draw(0, 0, k.at_scene_time);
  const uint8_t under = k.background ? SKY : 0x44;
  // Offset 100 is above all the layers and shows the background alone. The others are 4950, 11350
  // and 30550, one pixel per layer, none covering another.
  EXPECT_EQ(back_buffer[100], under);
  EXPECT_EQ(back_buffer[4800 + 150], k.far ? 0 : under);
  EXPECT_EQ(back_buffer[4800 + 20 * 320 + 150], k.middle_front ? 6 : under);
  EXPECT_EQ(back_buffer[24000 + 20 * 320 + 150], k.middle_front ? 8 : under);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, CityStage,
    ::testing::Values(stage_case{50, false, false, false}, stage_case{51, true, false, false},
                      stage_case{100, true, false, false}, stage_case{101, true, true, false},
                      stage_case{150, true, true, false}, stage_case{151, true, true, true}));

// The credits strip: credits_y over 300, 420, 540, 660; h = credits_y >> 2 rows at the bottom.
struct credits_case {
  int32_t t;
  // before is credits_y on entry, credits_y the value expected afterwards, and rows the height of
  // strip that must be visible.
  int16_t before, credits_y, rows;
};

class CityCredits : public City, public ::testing::WithParamInterface<credits_case> {};

TEST_P(CityCredits, StripHeight) {
  const credits_case& k = GetParam();
  city_pictures pictures;
  load(EDITION_DEMO1, pictures);
  // Set after load(), which would reset it to 0.
  credits_y = k.before;
  draw(0, k.t);
  EXPECT_EQ(credits_y, k.credits_y);
  for (int row = 170; row < 200; ++row) {
    // Negative above the strip, where the cleared rows must be 0. With 10 rows the strip starts at
    // screen row 190, which shows 100, and row 199 shows 109.
    const int strip_row = row - (200 - k.rows);
    const uint8_t expected = strip_row >= 0 ? (uint8_t)(100 + strip_row) : 0;
    EXPECT_EQ(std::vector<uint8_t>(back_buffer + row * 320, back_buffer + row * 320 + 320),
              std::vector<uint8_t>(320, expected))
        << "row " << row;
  }
}

// The value rises as t - 300, holds at 120 and falls as 660 - t: at t = 600 it is 60, giving 15
// rows. At 661 a leftover 120 must be forced to 0.
INSTANTIATE_TEST_SUITE_P(
    Heights, CityCredits,
    ::testing::Values(credits_case{0, 0, 0, 0}, credits_case{300, 0, 0, 0},
                      credits_case{300, 40, 40, 10},  // kept until t passes 300
                      credits_case{301, 0, 1, 0}, credits_case{304, 0, 4, 1},
                      credits_case{419, 0, 119, 29}, credits_case{420, 0, 120, 30},
                      credits_case{421, 0, 120, 30}, credits_case{540, 0, 120, 30},
                      credits_case{541, 0, 119, 29}, credits_case{600, 0, 60, 15},
                      credits_case{659, 0, 1, 0}, credits_case{660, 0, 0, 0},
                      credits_case{661, 120, 0, 0}, credits_case{1399, 0, 0, 0}));

TEST_F(City, Demo2HasNoCreditsStrip) {
  city_pictures pictures;
  load(EDITION_DEMO2, pictures);
  // At t = 450 demo1 would show its full 30 rows, so an empty bottom here is a difference between
  // editions and not of timing.
  draw(0, 450);
  EXPECT_EQ(credits_y, 0);
  EXPECT_EQ(std::vector<uint8_t>(back_buffer + 54400, back_buffer + 64000),
            std::vector<uint8_t>(9600, 0));
}

// The frame: lift from t = 400, hand-over after 1400.
struct frame_case {
  int16_t edition;
  int32_t t;
  int16_t lift;  // -1: nothing drawn
  bool hands_over;
};

class CityFrame : public City, public ::testing::WithParamInterface<frame_case> {};

TEST_P(CityFrame, LiftAndHandOver) {
  const frame_case& k = GetParam();
  city_pictures pictures;
  pictures.set(FRONT, 0, 100, 0x40);  // above the dissolve's thresholds: never ORed
  load(k.edition, pictures);
  scene = 3;
  drawn_frame(city_scene_frame, 60, 4, k.t);
  EXPECT_EQ(scene_time, k.t);
  EXPECT_EQ(pass_count, 0);
  EXPECT_EQ(scene, k.hands_over ? 4 : 3);
  EXPECT_EQ(scene_changed, k.hands_over ? 1 : 0);
  if (k.lift >= 0) {
    // At t = 599 the lift is (599 - 400) >> 4 = 12, so the pixel lands at 6 * 320 + 100 - 599 +
    // 24000 = 25421.
    const int32_t at = (k.lift >> 1) * 320 + 100 - k.t + 24000;
    EXPECT_EQ(back_buffer[at], 0x40) << "front pixel for lift " << k.lift;
    EXPECT_EQ(std::count(back_buffer, back_buffer + 40000, 0x40), 1);
  } else {
    // Nothing drawn means the buffer is still all 0, without even the background.
    EXPECT_EQ(std::count(back_buffer, back_buffer + 64000, 0), 64000);
  }
  // Every drawn frame is presented.
  const std::vector<uint8_t> shown = shown_memory();
  EXPECT_EQ(shown, std::vector<uint8_t>(back_buffer, back_buffer + 64000));
}

// At 1400 the scene neither draws nor hands over; the change of scene comes one step later, at
// 1401.
INSTANTIATE_TEST_SUITE_P(
    Times, CityFrame,
    ::testing::Values(
        frame_case{EDITION_DEMO1, 0, -1, false}, frame_case{EDITION_DEMO1, 399, 0, false},
        frame_case{EDITION_DEMO1, 400, 0, false}, frame_case{EDITION_DEMO1, 415, 0, false},
        frame_case{EDITION_DEMO1, 416, 1, false}, frame_case{EDITION_DEMO1, 599, 12, false},
        frame_case{EDITION_DEMO1, 600, 12, false}, frame_case{EDITION_DEMO1, 1399, 62, false},
        frame_case{EDITION_DEMO1, 1400, -1, false}, frame_case{EDITION_DEMO1, 1401, -1, true},
        frame_case{EDITION_DEMO2, 1, 0, false}, frame_case{EDITION_DEMO2, 400, 0, false},
        frame_case{EDITION_DEMO2, 699, 18, false}, frame_case{EDITION_DEMO2, 1399, 62, false},
        frame_case{EDITION_DEMO2, 1400, -1, false}, frame_case{EDITION_DEMO2, 1401, -1, true}));

TEST_F(City, FrameDrawsOnceIn60Passes) {
  city_pictures pictures;
  load(EDITION_DEMO1, pictures);
  scene_start_tick = 0;
  // Scene time 200 is past all the layer thresholds, so a missing picture can only be due to the
  // pass count.
  tick_count = 200 << 4;
  pass_count = 0;
  for (int pass = 1; pass < 60; ++pass) {
    city_scene_frame();
    ASSERT_EQ(pass_count, pass);
  }
  // After 59 calls the buffer must be untouched; the 60th draws and sets the count back to 0.
  EXPECT_EQ(back_buffer[0], 0);
  city_scene_frame();
  EXPECT_EQ(pass_count, 0);
  EXPECT_EQ(back_buffer[0], SKY);
}

}  // namespace
