// Scene 1: demo1's logo layers and dissolve, demo2's title, interference, overlay and
// animation, and both frame routines' time lines.
#include <set>
#include <string>

#include "scenes_a_fixture.h"

namespace {

// Differs from 0, 1, 2, 4 and 19, the values in the layer pictures, so one byte of the back buffer
// tells which picture it came from.
constexpr uint8_t BACKGROUND = 7;

// Call start() before logo_pictures(): start() first releases what the fixture holds and sets up
// XMS again, so blocks filled earlier would be gone.
class logo : public scenes_a {
 protected:
  // Background colour 7; each layer one colour in a band of columns, colour 19 elsewhere;
  // layer 1 has colour 0 in columns 20-29.
  void logo_pictures() {
    // 19 is the layers' see-through value: the tests expect the background in its place and no 19
    // in the back buffer. Colour 0 must be copied like any other, which is why layer 1 gets a
    // stripe of it.
    std::vector<uint8_t> bg(64000, BACKGROUND), l1(64000, 19), l2(64000, 19), l4(64000, 19);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const int i = 320 * y + x;
        if (x < 60) l1[i] = (x >= 20 && x < 30) ? 0 : 1;
        if (x >= 100 && x < 160) l2[i] = 2;
        if (x >= 180 && x < 240) l4[i] = 4;
      }
    logo_blocks[0] = block(64, l1);
    logo_blocks[1] = block(64, l2);
    // The background sits at index 2, between the layers, so the third layer goes to index 3.
    logo_blocks[2] = block(64, bg);
    logo_blocks[3] = block(64, l4);
  }

  // One pixel is enough to count a row, so the result shows how far down a layer reaches whatever
  // its sideways shift.
  static std::set<int> rows_with(uint8_t colour) {
    std::set<int> rows;
    for (int i = 0; i < 64000; ++i)
      if (back_buffer[i] == colour) rows.insert(i / 320);
    return rows;
  }

  // The limit is exclusive: row_range(63, 83) is the 20 rows 63 to 82.
  static std::set<int> row_range(int first, int limit) {
    std::set<int> rows;
    for (int r = first; r < limit; ++r) rows.insert(r);
    return rows;
  }
};

TEST_F(logo, LayerRowsAt100And101) {
  start(EDITION_DEMO1);
  logo_pictures();
  struct rows {
    int32_t t;
    std::set<int> c1, c0, c2, c4;
  };
  // The layers grow downwards from row 63, each at its own pace. From t = 100 to 101 layer 2 goes
  // from 20 rows to 22, layer 4 from 20 to 21, and layer 1 appears with 2. By 160 all three fill
  // the 73 rows 63 to 135.
  const rows cases[] = {
      {100, {}, {}, row_range(63, 83), row_range(63, 83)},
      {101, {63, 64}, {63, 64}, row_range(63, 85), row_range(63, 84)},
      {160, row_range(63, 136), row_range(63, 136), row_range(63, 136), row_range(63, 136)},
  };
  for (const rows& r : cases) {
    SCOPED_TRACE("t " + std::to_string(r.t));
    build_logo(r.t);
    EXPECT_EQ(rows_with(1), r.c1);
    EXPECT_EQ(rows_with(0), r.c0);
    EXPECT_EQ(rows_with(2), r.c2);
    EXPECT_EQ(rows_with(4), r.c4);
    EXPECT_TRUE(rows_with(19).empty());
  }
}

TEST_F(logo, WholeLayersWithoutWaveFrom160) {
  start(EDITION_DEMO1);
  logo_pictures();
  build_logo(160);
  struct span {
    int from, to;
    uint8_t colour;
  };
  // The spans join up from column 0 to 320, so every pixel of a tested row is checked, including
  // the gaps where the background shows through.
  const span row[] = {{0, 20, 1},    {20, 30, 0},   {30, 60, 1},   {60, 100, 7},
                      {100, 160, 2}, {160, 180, 7}, {180, 240, 4}, {240, 320, 7}};
  // The first, a middle and the last row of the layers; rows 62 and 136 below are the nearest ones
  // outside and must hold background only.
  for (int y : {63, 100, 135})
    for (const span& s : row)
      for (int x = s.from; x < s.to; ++x)
        ASSERT_EQ(back_buffer[320 * y + x], s.colour) << x << "," << y;
  for (int x = 0; x < 320; ++x) {
    EXPECT_EQ(back_buffer[320 * 62 + x], BACKGROUND);
    EXPECT_EQ(back_buffer[320 * 136 + x], BACKGROUND);
  }
}

TEST_F(logo, BackgroundReloadedOnlyBefore200) {
  start(EDITION_DEMO1);
  logo_pictures();
  for (const auto& [t, expected] : {std::pair<int32_t, uint8_t>{199, BACKGROUND}, {200, 0x99}}) {
    std::memset(back_buffer, 0x99, 64000);
    build_logo(t);
    // The first and last pixels lie in rows 0 and 199, outside the layers' rows 63 to 135, so only
    // the background copy can replace the 0x99 there.
    EXPECT_EQ(back_buffer[0], expected) << "t " << t;
    EXPECT_EQ(back_buffer[63999], expected) << "t " << t;
  }
}

TEST_F(logo, DissolveInPlaceThresholds) {
  start(EDITION_DEMO1);
  // t = 302: even rows and columns, k = 2, h = ((y + x) >> 2) mod 32; row 4 reads 4 pixels on.
  struct pixel {
    int x;
    uint8_t source, expected;
  };
  // A source byte is ORed in when, read as signed, it is at most h. At x = 16, h = (4 + 16) >> 2 =
  // 5: source 5 gives 2 | 5 = 7, while 6 leaves the 2 alone. 0x85 is negative, so it passes any h.
  const pixel cases[] = {
      {16, 0x85, 0x87},                                   // negative as a signed byte: always ORed
      {16, 0xFF, 0xFF}, {16, 0x7F, 0x02}, {16, 5, 0x07},  // h = 5
      {16, 6, 0x02},    {16, 0, 0x02},    {120, 31, 0x1F},  // h = 31
      {120, 32, 0x02},  {128, 1, 0x03},                     // h = 33 mod 32 = 1
      {128, 2, 0x02},
  };
  scene_time = 302;
  for (const pixel& p : cases) {
    SCOPED_TRACE("x " + std::to_string(p.x) + " source " + std::to_string(p.source));
    std::memset(back_buffer, 0, 64000);
    back_buffer[320 * 4 + p.x] = 0x02;
    // Source and target share the back buffer, hence the source byte goes 4 pixels to the right of
    // the target in the same row.
    back_buffer[320 * 4 + p.x + 4] = p.source;
    dissolve_in_place();
    EXPECT_EQ(back_buffer[320 * 4 + p.x], p.expected);
  }
}

TEST_F(logo, DissolveFromVisitsOneParityAndStaysInsideTheSource) {
  start(EDITION_DEMO2);
  // 0xFF is -1 as a signed byte and passes every threshold, so the result depends only on which
  // pixels are visited.
  uint8_t* source = buffer(64000, 0xFF);
  std::memset(back_buffer, 0, 64000);
  scene_time = 81;  // odd rows and columns; row 199 reads 197 pixels on
  dissolve_from(source, back_buffer);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // Row 199 reads from 320 * 199 + 197 + x = 63877 + x, which stays below 64000 only for x <
      // 123; pixels beyond that must be skipped, not read past the end.
      const bool visited = (y & 1) && (x & 1) && (y < 199 || x < 123);
      ASSERT_EQ(back_buffer[320 * y + x], visited ? 0xFF : 0) << x << "," << y;
    }
}

TEST_F(logo, DissolveFromThresholdModulo8) {
  start(EDITION_DEMO2);
  uint8_t* source = buffer(64000);
  scene_time = 81;  // row 3 reads one pixel on; h = ((y + x) >> 2) mod 8
  // At x = 29, (3 + 29) >> 2 = 8 wraps to h = 0, so 1 is refused but the negative 0x80 passes. At
  // x = 25, h = 7: 7 is ORed into 0x10 and 8 is not.
  const std::tuple<int, uint8_t, uint8_t> cases[] = {
      {1, 1, 0x11}, {1, 2, 0x10}, {29, 1, 0x10}, {29, 0x80, 0x90}, {25, 7, 0x17}, {25, 8, 0x10}};
  for (const auto& [x, value, expected] : cases) {
    std::memset(back_buffer, 0x10, 64000);
    // 0x7F is above every threshold from 0 to 7, so the filler around the tested byte changes
    // nothing.
    std::memset(source, 0x7F, 64000);
    source[320 * 3 + x + 1] = value;
    dissolve_from(source, back_buffer);
    EXPECT_EQ(back_buffer[320 * 3 + x], expected) << "x " << x << " value " << (int)value;
  }
}

TEST_F(logo, LogoFrameTimeLine) {
  struct moment {
    int32_t t;
    bool drawn, hand_over;
  };
  const moment cases[] = {{0, false, false},
                          {1, true, false},
                          {599, true, false},
                          {600, false, false},
                          {601, false, true}};
  for (const moment& m : cases) {
    SCOPED_TRACE("t " + std::to_string(m.t));
    // Each moment gets a fresh start, since a frame may change the scene, the clock and the
    // buffers.
    start(EDITION_DEMO1);
    logo_pictures();
    scene = 1;
    std::memset(back_buffer, 0x99, 64000);
    const std::vector<uint8_t> shown = adapter().vmem;
    scene_start_tick = 77;
    // Scene time counts from the start tick rounded down to a multiple of 32. With start 77 the
    // base is 64, so t = 1 is tick 96, although only 19 ticks have passed since 77.
    drawn_frame(logo_scene_frame, 77 - 77 % 32 + m.t * 32);
    EXPECT_EQ(scene_time, m.t);
    // At 600 the frame neither draws nor hands over; the change to scene 3 comes one unit later.
    EXPECT_EQ(bytes(back_buffer, 64000) == std::vector<uint8_t>(64000, 0x99), !m.drawn);
    EXPECT_EQ(adapter().vmem, m.drawn ? bytes(back_buffer, 64000) : shown);
    EXPECT_EQ(scene, m.hand_over ? 3 : 1);
    EXPECT_EQ(scene_changed, m.hand_over ? 1 : 0);
  }
}

class title : public scenes_a {
 protected:
  void title_assets() {
    // 0x81 is negative as a signed byte, so the title passes every dissolve threshold.
    title_picture = buffer(64000, 0x81);
    f00_picture = buffer(64000, 0x05);
    for (int i = 0; i < 768; ++i) {
      // The two palettes differ in every byte, since the values add up to 63, so a DAC comparison
      // tells which one was loaded.
      picture_palettes[0][i] = (uint8_t)(i % 64);
      picture_palettes[1][i] = (uint8_t)(63 - i % 64);
    }
    anim_block = block(6400);
    // Only frames 0, 1 and 49 are filled, so tests must pick times that land on them. A record is
    // 64000 pixel bytes followed by its 768 palette bytes; f % 32 keeps the palette values within
    // the DAC's 6 bits.
    for (uint32_t f : {0u, 1u, 49u}) {
      put(anim_block, f * anim_record_size, std::vector<uint8_t>(64000, (uint8_t)(0x30 + f)));
      put(anim_block, f * anim_record_size + 64000,
          std::vector<uint8_t>(768, (uint8_t)(0x10 + f % 32)));
    }
  }
  static std::vector<uint8_t> dac() { return scene_support::adapter_dac(); }
};

TEST_F(title, InterferencePixelsAndOddRows) {
  start(EDITION_DEMO2);
  title_assets();
  struct pixel {
    int32_t t;
    int x, y;
    uint8_t value;
  };
  // At t = 450 the overlay is active too, but it writes only even columns at an even time, so
  // column 319 still shows the interference.
  const pixel cases[] = {
      {300, 0, 0, 87}, {300, 17, 42, 127}, {450, 319, 198, 95}, {499, 100, 100, 239}};
  for (const pixel& p : cases) {
    std::memset(back_buffer, 0x99, 64000);
    scene_time = p.t;
    draw_interference(p.t);
    EXPECT_EQ(back_buffer[320 * p.y + p.x], p.value) << "t " << p.t;
    for (int y = 1; y < 200; y += 2) ASSERT_EQ(back_buffer[320 * y + p.x], 0x99) << y;
    EXPECT_EQ(dac(), bytes(picture_palettes[0], 768));
  }
}

TEST_F(title, OverlayOnlyBetween401And479) {
  start(EDITION_DEMO2);
  title_assets();
  const std::pair<int32_t, bool> cases[] = {{400, false}, {401, true}, {479, true}, {480, false}};
  for (const auto& [t, overlaid] : cases) {
    // Set along with the argument because the overlay takes its column parity from scene_time.
    scene_time = t;
    draw_interference(t);
    int fives = 0;
    for (int y = 0; y < 200; y += 2)
      for (int x = t & 1; x < 320; x += 2) fives += back_buffer[320 * y + x] == 5;
    if (overlaid)
      EXPECT_EQ(fives, 100 * 160) << "t " << t;
    else
      EXPECT_LT(fives, 100 * 160) << "t " << t;
  }
}

TEST_F(title, OverlayJitterNeverWritesZero) {
  start(EDITION_DEMO2);
  uint8_t* source = buffer(64000);
  // Zeros are mixed in because a zero source byte must leave the target as it was.
  for (int i = 0; i < 64000; ++i) source[i] = (uint8_t)(i % 5 == 0 ? 0 : (i * 7) % 256);
  struct jitter {
    int32_t tick, time;  // m = tick >> 3; columns of the parity of time
  };
  for (const jitter& j : {jitter{0, 2}, jitter{80, 3}, jitter{8 * 0x3FF, 4}, jitter{8 * 0x55, 1}}) {
    SCOPED_TRACE("tick " + std::to_string(j.tick));
    tick_count = j.tick;
    scene_time = j.time;
    std::memset(back_buffer, 0xAA, 64000);
    overlay_jitter(source, back_buffer);
    const int32_t m = j.tick >> 3;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint8_t got = back_buffer[320 * y + x];
        ASSERT_NE(got, 0);
        uint8_t expected = 0xAA;
        if (y % 2 == 0 && x % 2 == j.time % 2) {
          // The row is read m & y pixels further on. With tick 80, m = 10: row 2 moves by 2, row 4
          // by 0 and row 10 by 10. With m = 0x3FF each row moves by its own number, at most 198
          // here, which keeps the read inside the source.
          const uint8_t c = source[320 * y + (m & y) + x];
          if (c) expected = c;
        }
        ASSERT_EQ(got, expected) << x << "," << y;
      }
  }
}

TEST_F(title, AnimationFramePaletteFromItsOwnRecord) {
  start(EDITION_DEMO2);
  title_assets();
  struct frame {
    int32_t u, time;
    uint8_t pixels, palette;
  };
  // A frame lasts two counts of u and the sequence wraps: 200 / 2 = 100 is frame 0 again, 298 / 2
  // = 149 is frame 49. The time is held at 700 for the last case because from 701 the palette is
  // no longer fetched.
  const frame cases[] = {{0, 500, 0x30, 0x10},
                         {1, 501, 0x30, 0x10},
                         {2, 502, 0x31, 0x11},
                         {200, 700, 0x30, 0x10},
                         {298, 700, 0x30 + 49, 0x10 + 17}};
  for (const frame& f : cases) {
    SCOPED_TRACE("u " + std::to_string(f.u));
    scene_time = f.time;
    play_animation_frame(f.u);
    EXPECT_EQ(bytes(anim_palette, 768), std::vector<uint8_t>(768, f.palette));
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, f.palette));
    EXPECT_EQ(back_buffer[0], f.pixels);
    EXPECT_EQ(adapter().vmem, bytes(back_buffer, 64000));
  }
}

TEST_F(title, AnimationPaletteFadesFrom701) {
  start(EDITION_DEMO2);
  title_assets();
  std::memset(anim_palette, 10, 768);
  scene_time = 701;
  play_animation_frame(201);  // frame 0: pixels fetched, palette not
  EXPECT_EQ(anim_palette[0], 10);
  // Bytes 3 and 764 are the first of colour 1 and the last of colour 254, and both drop by one.
  // Bytes 0 and 765 begin colours 0 and 255, which keep their value.
  EXPECT_EQ(anim_palette[3], 9);
  EXPECT_EQ(anim_palette[764], 9);
  EXPECT_EQ(anim_palette[765], 10);
  EXPECT_EQ(back_buffer[0], 0x30);
  EXPECT_EQ(dac(), bytes(anim_palette, 768));
}

TEST_F(title, TitleFrameTimeLine) {
  enum what { NOTHING, TITLE, DISSOLVE, INTERFERENCE, ANIMATION };
  struct moment {
    int32_t t;
    what drawn;
    bool hand_over;
  };
  const moment cases[] = {
      {0, NOTHING, false},        {1, TITLE, false},       {80, TITLE, false},
      {81, DISSOLVE, false},      {299, DISSOLVE, false},  {300, INTERFERENCE, false},
      {499, INTERFERENCE, false}, {500, ANIMATION, false}, {799, ANIMATION, false},
      {800, NOTHING, false},      {801, NOTHING, true}};
  for (const moment& m : cases) {
    SCOPED_TRACE("t " + std::to_string(m.t));
    start(EDITION_DEMO2);
    title_assets();
    scene = 1;
    std::memset(back_buffer, 0x00, 64000);
    // The interference skips odd rows, so this row must survive it.
    for (int x = 0; x < 320; ++x) back_buffer[320 + x] = 0x99;  // an odd row
    const std::vector<uint8_t> shown = adapter().vmem;
    scene_start_tick = 32 * 3;
    // The added 31 picks the last tick of the unit, where scene_time must still be t.
    drawn_frame(title_scene_frame, 32 * 3 + 32 * m.t + 31);
    EXPECT_EQ(scene_time, m.t);
    int title_pixels = 0;
    for (int i = 0; i < 64000; ++i) title_pixels += back_buffer[i] == 0x81;
    switch (m.drawn) {
      case NOTHING:
        EXPECT_EQ(title_pixels, 0);
        EXPECT_EQ(adapter().vmem, shown);
        break;
      case TITLE:
        EXPECT_EQ(title_pixels, 64000);
        EXPECT_EQ(dac(), bytes(picture_palettes[1], 768));
        break;
      case DISSOLVE:
        EXPECT_GT(title_pixels, 10000);
        // The dissolve visits one parity of rows and columns, at most 100 * 160 pixels. Row 1 adds
        // none, as 0x99 | 0x81 stays 0x99.
        EXPECT_LE(title_pixels, 16000);
        EXPECT_EQ(dac(), bytes(picture_palettes[1], 768));
        break;
      case INTERFERENCE:
        EXPECT_EQ(back_buffer[320], 0x99);
        EXPECT_EQ(dac(), bytes(picture_palettes[0], 768));
        break;
      // t = 799 is count 299 of the animation, and 299 / 2 = 149 wraps to frame 49.
      case ANIMATION: EXPECT_EQ(back_buffer[0], m.t == 500 ? 0x30 : 0x30 + 49); break;
    }
    if (m.drawn != NOTHING) {
      EXPECT_EQ(adapter().vmem, bytes(back_buffer, 64000));
    }
    EXPECT_EQ(scene, m.hand_over ? 3 : 1);
    EXPECT_EQ(scene_changed, m.hand_over ? 1 : 0);
  }
}

}  // namespace
