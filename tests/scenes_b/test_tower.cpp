// Scene 4, the tower: the reveal, demo1's picture index, demo2's strip window, the palette and
// the hand-over.
#include "scene_tower.h"

#include <algorithm>

#include "scenes_b_fixture.h"

namespace {

// Adds nothing to scene_machine; it names the suite and is the common base of the parameterised
// fixtures below, so a member added here reaches them as well.
class Tower : public scene_machine {};

// Rows revealed at t: every row whose start offset is below min(256 t, 64000).
struct reveal_case {
  int32_t t;
  int rows;
};

class TowerRevealRows : public Tower, public ::testing::WithParamInterface<reveal_case> {};

TEST_P(TowerRevealRows, EvenColumnsOfTheFirstRows) {
  const reveal_case& k = GetParam();
  start(EDITION_DEMO1);
  // The two fills differ, so every byte tells whether it was copied from work_buffer or left
  // alone; odd columns and rows not yet revealed must keep 0x11.
  std::memset(work_buffer, 0xAB, 64000);
  std::memset(back_buffer, 0x11, 64000);
  tower_reveal(k.t);
  for (int row = 0; row < 200; ++row)
    for (int x = 0; x < 320; ++x) {
      const uint8_t expected = (row < k.rows && x % 2 == 0) ? 0xAB : 0x11;
      ASSERT_EQ(back_buffer[row * 320 + x], expected)
          << "t " << k.t << " row " << row << " x " << x;
    }
}

// A row counts as soon as its first byte is below the limit. At t = 5 the limit is 1280, exactly
// where row 4 starts, so 4 rows show; at 6 it is 1536 and row 4 joins. At 248 the limit 63488
// still misses row 199, which starts at 63680; 249 gives 63744 and completes the screen.
INSTANTIATE_TEST_SUITE_P(Times, TowerRevealRows,
                         ::testing::Values(reveal_case{-5, 0}, reveal_case{0, 0}, reveal_case{1, 1},
                                           reveal_case{2, 2}, reveal_case{3, 3}, reveal_case{5, 4},
                                           reveal_case{6, 5}, reveal_case{248, 199},
                                           reveal_case{249, 200}, reveal_case{250, 200},
                                           reveal_case{5000, 200}));

// demo1: which of the five pictures the position selects (P / 64000, toward zero).
struct index_case {
  // A byte offset into the pictures laid end to end, 320 bytes to a row and 64000 to a picture.
  int32_t position;
  int16_t index;
};

class TowerIndex : public ::testing::TestWithParam<index_case> {};

TEST_P(TowerIndex, PictureOfPosition) {
  EXPECT_EQ(tower_picture_index(GetParam().position), GetParam().index) << GetParam().position;
}

// The pairs sit on both sides of each limit. Division toward zero keeps -1 to -63999 on picture 0,
// and -64000 is the first to give -1. At the other end 320000 would be picture 5, which does not
// exist, and must also give -1.
INSTANTIATE_TEST_SUITE_P(Positions, TowerIndex,
                         ::testing::Values(index_case{204160, 3}, index_case{192000, 3},
                                           index_case{191999, 2}, index_case{64000, 1},
                                           index_case{63999, 0}, index_case{0, 0},
                                           index_case{-1, 0}, index_case{-63999, 0},
                                           index_case{-64000, -1}, index_case{319999, 4},
                                           index_case{320000, -1}));

// The position is 204160 - 320 * (t / 2) with whole-number division, so an odd t repeats the value
// before it. 204160 is 638 rows, hence zero at 1276 and the first negative value at 1278.
TEST(TowerView, PositionRisesOneRowPerTwoUnits) {
  EXPECT_EQ(tower_position(0), 204160);
  EXPECT_EQ(tower_position(1), 204160);
  EXPECT_EQ(tower_position(2), 203840);
  EXPECT_EQ(tower_position(1276), 0);
  EXPECT_EQ(tower_position(1277), 0);
  EXPECT_EQ(tower_position(1278), -320);
}

// demo1 through the frame: each block holds its picture number + 1 everywhere.
struct picture_case {
  int32_t t;
  uint8_t shown;  // block index + 1
};

class TowerDemo1 : public Tower, public ::testing::WithParamInterface<picture_case> {};

TEST_P(TowerDemo1, PictureShown) {
  const picture_case& k = GetParam();
  start(EDITION_DEMO1);
  for (int i = 0; i < 5; ++i)
    tower_blocks[i] = block(64, std::vector<uint8_t>(64000, (uint8_t)(i + 1)));
  std::memset(back_buffer, 0xC0, 64000);  // the city's last frame
  drawn_frame(tower_scene_frame, 60, 4, k.t);
  EXPECT_EQ(back_buffer[0], k.shown) << "t " << k.t;
  // Column 1 is odd, so the earlier contents must survive the tower's drawing.
  EXPECT_EQ(back_buffer[1], 0xC0);
  EXPECT_EQ(shown_memory(), std::vector<uint8_t>(back_buffer, back_buffer + 64000));
}

// The changes fall where the position crosses a multiple of 64000: t = 77 gives 192000, picture 3,
// shown as 4, while 78 gives 191680, picture 2. From 1278 the position is negative but stays above
// -64000 up to 1400 (-19840), so picture 0 remains.
INSTANTIATE_TEST_SUITE_P(Times, TowerDemo1,
                         ::testing::Values(picture_case{1, 4}, picture_case{77, 4},
                                           picture_case{78, 3}, picture_case{477, 3},
                                           picture_case{478, 2}, picture_case{877, 2},
                                           picture_case{878, 1}, picture_case{1277, 1},
                                           picture_case{1278, 1}, picture_case{1400, 1}));

// demo2: the five pictures read as one strip; the window starts at strip row P / 320.
class TowerDemo2 : public Tower {
 protected:
  // Builds a strip of 834 rows (834 * 320 = 266880 bytes) whose rows identify themselves. Row
  // numbers exceed 255, so they take two bytes, and all marks sit in even columns because the
  // reveal copies just those. The 0xDD in column 4 tells a strip row from zeroed memory.
  void load() {
    start(EDITION_DEMO2);
    // Strip row k carries its number in columns 0 (low byte) and 2 (high byte).
    std::vector<uint8_t> strip(266880, 0);
    for (int row = 0; row < 834; ++row) {
      strip[row * 320] = (uint8_t)row;
      strip[row * 320 + 2] = (uint8_t)(row >> 8);
      strip[row * 320 + 4] = 0xDD;
    }
    tower_block = block(500, strip);
    anim_block = block(6400, {});
    // Each animation record is filled with its own value, 0x80 to 0xE3, so a single odd-column
    // byte identifies the frame.
    for (uint32_t f = 0; f < 100; f += 1)
      put(anim_block, f * anim_record_size, std::vector<uint8_t>(64000, (uint8_t)(0x80 + f)));
  }
  // Decodes the number load() stored in the strip row now at the top of the screen; it needs t of
  // at least 1, when row 0 is revealed.
  static int strip_row_shown() { return back_buffer[0] | back_buffer[2] << 8; }
};

TEST_F(TowerDemo2, WindowFollowsTheStrip) {
  load();
  struct {
    int32_t t;
    int row;
  } const cases[] = {{1, 638}, {2, 637}, {100, 588}, {1275, 1}, {1276, 0}, {1277, 0}};
  for (const auto& k : cases) {
    drawn_frame(tower_scene_frame, 60, 4, k.t);
    EXPECT_EQ(strip_row_shown(), k.row) << "t " << k.t;
    EXPECT_EQ(back_buffer[4], 0xDD);
  }
}

TEST_F(TowerDemo2, ReadsZerosPastTheEndOfTheStrip) {
  load();
  // A non-zero fill, so zeros found later must have been written by the frame and cannot be
  // leftovers.
  std::memset(work_buffer, 0x77, 64000);
  drawn_frame(tower_scene_frame, 60, 4, 7);     // window: rows 635 to 834 of an 834-row strip
  EXPECT_EQ(work_buffer[198 * 320 + 4], 0xDD);  // strip row 833
  EXPECT_EQ(work_buffer[199 * 320 + 4], 0);     // past byte 266880: the zeroed block
  drawn_frame(tower_scene_frame, 60, 4, 1);     // rows 638 to 837
  EXPECT_EQ(work_buffer[195 * 320 + 4], 0xDD);
  // Window rows 196 to 199 would be strip rows 834 to 837, so exactly four rows of zeros are
  // expected.
  EXPECT_EQ(std::count(work_buffer + 196 * 320, work_buffer + 64000, 0), 4 * 320);
}

// From t = 1278 the position is negative and work_buffer must be left as it is, while the reveal
// goes on copying it to the screen; that is why the 0x5A fill appears in the first and last even
// columns.
TEST_F(TowerDemo2, NoTowerLoadPastTheTop) {
  load();
  drawn_frame(tower_scene_frame, 60, 4, 1277);
  std::memset(work_buffer, 0x5A, 64000);  // a load would overwrite this
  for (int32_t t : {1278, 1279, 1400}) {
    drawn_frame(tower_scene_frame, 60, 4, t);
    EXPECT_EQ(back_buffer[0], 0x5A) << "t " << t;
    EXPECT_EQ(back_buffer[64000 - 2], 0x5A) << "t " << t;
  }
}

TEST_F(TowerDemo2, AnimationBehindTheOddColumns) {
  load();
  struct {
    int32_t tick;
    uint8_t frame;
  } const cases[] = {{16, 0}, {63, 0}, {64, 1}, {6399, 99}, {6400, 0}, {6400 * 3 + 64 * 42, 42}};
  // Ticks are set directly because cases such as 63 and 6399 are not multiples of 16. The frame is
  // tick / 64 modulo 100: 21888 / 64 = 342, which gives 42. Setting pass_count to 59 makes the
  // single call the one that draws.
  for (const auto& k : cases) {
    scene_start_tick = 0;
    tick_count = k.tick;
    pass_count = 59;
    tower_scene_frame();
    EXPECT_EQ(back_buffer[1], 0x80 + k.frame) << "tick " << k.tick;
    EXPECT_EQ(back_buffer[63999], 0x80 + k.frame) << "tick " << k.tick;
  }
}

TEST_F(Tower, PaletteUploadedUntil600ThenRotated) {
  start(EDITION_DEMO1);
  for (int i = 0; i < 5; ++i) tower_blocks[i] = block(64, {});
  std::vector<uint8_t> palette(768);
  // Neighbouring entries differ, so a shift by one place shows up, and values stay within 0-63.
  for (int i = 0; i < 768; ++i) palette[i] = (uint8_t)(i / 3 % 64);
  std::memcpy(tower_palette, palette.data(), 768);

  drawn_frame(tower_scene_frame, 60, 4, 600);
  EXPECT_EQ(std::vector<uint8_t>(tower_palette, tower_palette + 768), palette);
  EXPECT_EQ(dac(), palette);

  drawn_frame(tower_scene_frame, 60, 4, 601);
  std::vector<uint8_t> rotated = palette;  // entries 1-255 one place towards 1
  // The range starts at byte 3, which leaves entry 0 fixed; entry 1 takes entry 2, and entry 255
  // takes the old entry 1.
  std::rotate(rotated.begin() + 3, rotated.begin() + 6, rotated.end());
  EXPECT_EQ(std::vector<uint8_t>(tower_palette, tower_palette + 768), rotated);
  EXPECT_EQ(dac(), rotated);
}

struct hand_over_case {
  int16_t edition;
  int32_t t;
  bool hands_over;
};

class TowerHandOver : public Tower, public ::testing::WithParamInterface<hand_over_case> {};

TEST_P(TowerHandOver, After1400) {
  const hand_over_case& k = GetParam();
  start(k.edition);
  // The editions draw from different blocks, so each case supplies what its own edition reads:
  // five separate pictures, or one strip plus the animation.
  if (k.edition == EDITION_DEMO1) {
    for (int i = 0; i < 5; ++i) tower_blocks[i] = block(64, {});
  } else {
    tower_block = block(500, {});
    anim_block = block(6400, {});
  }
  scene = 4;
  drawn_frame(tower_scene_frame, 60, 4, k.t);
  // Confirms that the frame really ran at the intended t before the hand-over is judged.
  EXPECT_EQ(scene_time, k.t);
  EXPECT_EQ(scene, k.hands_over ? 5 : 4);
  EXPECT_EQ(scene_changed, k.hands_over ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, TowerHandOver,
                         ::testing::Values(hand_over_case{EDITION_DEMO1, 1400, false},
                                           hand_over_case{EDITION_DEMO1, 1401, true},
                                           hand_over_case{EDITION_DEMO2, 1400, false},
                                           hand_over_case{EDITION_DEMO2, 1401, true}));

// Subtracting first would give (16 - 15) >> 4 = 0 and reveal nothing. Byte 318 is the last even
// column of row 0, and byte 320 starts row 1, which must still be hidden.
TEST_F(Tower, SceneTimeShiftsEachTickCountBeforeSubtracting) {
  start(EDITION_DEMO1);
  for (int i = 0; i < 5; ++i) tower_blocks[i] = block(64, std::vector<uint8_t>(64000, 9));
  scene_start_tick = 15;  // 15 >> 4 = 0
  tick_count = 16;        // 16 >> 4 = 1: t = 1, one row revealed
  pass_count = 59;
  tower_scene_frame();
  EXPECT_EQ(scene_time, 1);
  EXPECT_EQ(back_buffer[318], 9);
  EXPECT_EQ(back_buffer[320], 0);
}

// The first 59 calls just count; the 60th draws and resets the counter. At t = 300 the whole
// screen is revealed, so a byte still 0 after 59 calls means no frame was drawn, not that the
// reveal had yet to reach it.
TEST_F(Tower, DrawsOnceIn60Passes) {
  start(EDITION_DEMO1);
  for (int i = 0; i < 5; ++i) tower_blocks[i] = block(64, std::vector<uint8_t>(64000, 9));
  tick_count = 300 << 4;
  pass_count = 0;
  for (int pass = 1; pass < 60; ++pass) tower_scene_frame();
  EXPECT_EQ(pass_count, 59);
  EXPECT_EQ(back_buffer[0], 0);
  tower_scene_frame();
  EXPECT_EQ(pass_count, 0);
  EXPECT_EQ(back_buffer[0], 9);
}

}  // namespace
