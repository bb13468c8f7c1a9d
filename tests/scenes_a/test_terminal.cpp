// Scene 0: the terminal's constants, the picture layer, the noise field, the logos and their
// message window, and the scene's pacing and hand-over.
#include <set>
#include <string>

#include "scenes_a_fixture.h"

namespace {

// A cell is two bytes, the code at [0] and the attribute at [1], so cell(15, 5) is byte 2 * 415 =
// 830. The range is not checked: callers must keep c below 80 and r below 50.
uint8_t* cell(int c, int r) { return text_buffer + 2 * (80 * r + c); }

// Shade codes a logo puts on its cells; the message is plain ASCII.
bool logo_code(uint8_t ch) { return ch >= 0xAF && ch <= 0xB2; }

// Top-left cells of the logos on screen, found by their bottom line: one "Z" (B1h/B2h) and
// 45 "X" (AFh/B0h).
std::vector<std::pair<int, int>> logos_on_screen() {
  // The bottom line lies 12 rows under the top one, so the scan begins at row 12 and stores r -
  // 12. Going row by row lists the logos from top to bottom, which the expected lists and the pick
  // of the middle logo rely on.
  std::vector<std::pair<int, int>> found;
  for (int r = 12; r < 50; ++r)
    for (int c = 0; c + 46 <= 80; ++c) {
      if (cell(c, r)[0] != 0xB1 && cell(c, r)[0] != 0xB2) continue;
      bool run = true;
      for (int i = 1; i < 46 && run; ++i)
        run = cell(c + i, r)[0] == 0xAF || cell(c + i, r)[0] == 0xB0;
      if (run) found.push_back({c, r - 12});
    }
  return found;
}

class terminal : public scenes_a {};

TEST_F(terminal, LogoIsAFramedThirteenLineText) {
  const std::string logo = terminal_logo;
  // 13 lines of 46 cells and a newline give 13 * 47 = 611; the other tests index the text as 47 *
  // line + col on that basis.
  ASSERT_EQ(logo.size(), 611u);
  for (int line = 0; line < 13; ++line) {
    const std::string l = logo.substr(47 * line, 47);
    SCOPED_TRACE("line " + std::to_string(line));
    ASSERT_EQ(l.back(), '\n');
    // The first character outside the set must be the newline at 46, so the cells before it hold
    // nothing but spaces, X, Y and Z.
    EXPECT_EQ(l.find_first_not_of(" XYZ"), 46u);
    if (line == 0) {
      EXPECT_EQ(l.substr(0, 46), std::string(46, 'Z'));
    }
    if (line == 12) {
      EXPECT_EQ(l.substr(0, 46), "Z" + std::string(45, 'X'));
    }
    if (line > 0 && line < 12) {
      EXPECT_EQ(l[0], 'Z');
      EXPECT_EQ(l[45], 'X');
      const bool letters = l.substr(1, 44).find_first_not_of(' ') != std::string::npos;
      EXPECT_EQ(letters, line >= 2 && line <= 10);
    }
  }
}

// The zeros after the text matter as much as the text: late in the scene the 36-cell window slides
// past character 287, and a zero there leaves the logo's own cell showing.
TEST_F(terminal, MessageIsTheStatusTextZeroFilled) {
  EXPECT_EQ(std::strlen(terminal_message), 288u);
  EXPECT_EQ(std::string(terminal_message, 36), "** ACCESS CONTROL TERMINAL V. 1.922A");
  EXPECT_EQ(std::string(terminal_message + 256), "now loading all memory backups..");
  for (int i = 288; i < TERMINAL_MESSAGE_SIZE; ++i) ASSERT_EQ(terminal_message[i], 0) << i;
}

// The code is the pixel's signed high nibble times the scene time, shifted right by 8, so negative
// products round down: F0h at t = 399 gives -399 >> 8 = -2, or FEh. In all five cases the
// attribute equals A0h minus four times that signed code, here A0h + 8 = A8h.
TEST_F(terminal, PictureLayerTakesEveryFourthPixelOfEveryFourthRow) {
  start(EDITION_DEMO1, 0x03);
  struct sample {
    int r, c;
    uint8_t pixel;
    int32_t t;
    uint8_t ch, attr;
  };
  const sample cases[] = {
      {0, 0, 0x7F, 100, 0x02, 0x98},  // (7 * 100) >> 8
      {1, 2, 0x80, 100, 0xFC, 0xB0},  // signed: (-8 * 100) >> 8 = -4
      {49, 79, 0x10, 300, 0x01, 0x9C}, {20, 40, 0xF0, 399, 0xFE, 0xA8},
      {7, 7, 0x00, 50, 0x00, 0xA0},
  };
  for (const sample& s : cases) {
    SCOPED_TRACE("cell " + std::to_string(s.c) + "," + std::to_string(s.r));
    std::memset(work_buffer, 0x7F, 64000);
    work_buffer[1280 * s.r + 4 * s.c] = s.pixel;
    work_buffer[1280 * s.r + 4 * s.c + 1] = 0x55;    // not sampled
    work_buffer[1280 * s.r + 4 * s.c + 320] = 0x55;  // not sampled
    scene_time = s.t;
    draw_picture_as_text();
    EXPECT_EQ(cell(s.c, s.r)[0], s.ch);
    EXPECT_EQ(cell(s.c, s.r)[1], s.attr);
  }
}

// The cases fit frame (t >> 1) modulo 100: t = 206 gives 103, hence frame 3, and t = 601 gives
// 300, hence frame 0. Filling each record with its own marker and looking at the first and last
// pixel shows that the whole 64000-byte picture was fetched.
TEST_F(terminal, Demo2PictureLayerFetchesTheAnimationFrameOfSceneTime) {
  start(EDITION_DEMO2, 0x03);
  anim_block = block(256);
  for (uint32_t f = 0; f < 4; ++f)
    put(anim_block, f * anim_record_size, std::vector<uint8_t>(64000, (uint8_t)(0x40 + f)));
  const std::pair<int32_t, uint8_t> cases[] = {
      {0, 0x40}, {1, 0x40}, {7, 0x43}, {206, 0x43}, {601, 0x40}};
  for (const auto& [t, marker] : cases) {
    scene_time = t;
    draw_picture_as_text();
    EXPECT_EQ(work_buffer[0], marker) << "t " << t;
    EXPECT_EQ(work_buffer[63999], marker) << "t " << t;
  }
}

// The field is drawn from 151 to 169 and again from 191, with both ends of the gap tested. It
// covers columns 3 to 76 and rows 3 to 46, which is 74 * 44 cells.
TEST_F(terminal, NoiseFieldWindows) {
  start(EDITION_DEMO1, 0x03);
  struct window {
    int32_t t;
    bool drawn;
    int c, r;  // a cell of the field and its value on an empty buffer
    uint8_t ch, attr;
  };
  const window cases[] = {
      {150, false, 3, 3, 0, 0},     {151, true, 3, 3, 192, 120}, {169, true, 76, 46, 98, 122},
      {170, false, 3, 3, 0, 0},     {190, false, 3, 3, 0, 0},    {191, true, 23, 13, 208, 120},
      {250, true, 63, 8, 198, 122}, {300, true, 3, 3, 0, 0},
  };
  for (const window& w : cases) {
    SCOPED_TRACE("t " + std::to_string(w.t));
    // The buffer must be empty before each case, because a touched cell is recognised by a
    // non-zero code or attribute.
    std::memset(text_buffer, 0, 8000);
    draw_terminal_overlay(w.t);
    int touched = 0, outside = 0;
    for (int r = 0; r < 50; ++r)
      for (int c = 0; c < 80; ++c) {
        const bool any = cell(c, r)[0] || cell(c, r)[1];
        touched += any;
        if (any && (r < 3 || r >= 47 || c < 3 || c >= 77)) ++outside;
      }
    EXPECT_EQ(outside, 0);
    if (!w.drawn) {
      EXPECT_EQ(touched, 0);
      continue;
    }
    // Noise can leave a cell at zero, so just half of the field's cells have to be non-zero.
    EXPECT_GT(touched, 74 * 44 / 2);
    if (w.ch || w.attr) {
      EXPECT_EQ(cell(w.c, w.r)[0], w.ch);
      EXPECT_EQ(cell(w.c, w.r)[1], w.attr);
    }
  }
}

// The limits are strict: at 300 and at exactly 600 there is no logo, while 301, 599 and 601 have
// them. The positions move with the time, so the expected cells belong to these moments alone.
TEST_F(terminal, ThreeTerminalsUntil599OneAfter600) {
  start(EDITION_DEMO1, 0x03);
  using logos = std::vector<std::pair<int, int>>;
  const std::pair<int32_t, logos> cases[] = {
      {300, {}},
      {301, {{7, 1}, {11, 16}, {13, 31}}},
      {599, {{19, 2}, {17, 17}, {16, 32}}},
      {600, {}},
      {601, {{16, 17}}},
  };
  for (const auto& [t, expected] : cases) {
    SCOPED_TRACE("t " + std::to_string(t));
    std::memset(text_buffer, 0, 8000);
    draw_terminal_overlay(t);
    EXPECT_EQ(logos_on_screen(), expected);
    // The middle logo (and the only one after 600) is drawn in mode 1: attribute 70h on "Z".
    if (!expected.empty()) {
      // The attribute bytes start at zero, and in demo1 mode 0 would AND them and leave zero.
      // Finding 70h therefore tells mode 1 from mode 0.
      const auto [x, y] = expected.size() == 3 ? expected[1] : expected[0];
      EXPECT_EQ(cell(x, y)[1], 0x70);
    }
  }
}

// The window starts 8 columns right of and 4 rows below the logo's corner: for a logo at (7, 1)
// that is column 15, row 5. At 301 the message offset (t - 301) >> 1 is 0, so the first 36
// characters show. In demo2 a code may be raised by one, but its attribute still comes from the
// unraised character.
TEST_F(terminal, MessageWindowAt301) {
  for (int16_t edition : {EDITION_DEMO1, EDITION_DEMO2}) {
    SCOPED_TRACE("edition " + std::to_string(edition));
    start(edition, 0x03);
    draw_terminal(7, 1, 1, 301);
    const std::string first(terminal_message, 36);
    for (int i = 0; i < 36; ++i) {
      const uint8_t shown = cell(15 + i, 5)[0], ch = (uint8_t)first[i];
      if (edition == EDITION_DEMO1) {
        EXPECT_EQ(shown, ch) << i;
        EXPECT_EQ(cell(15 + i, 5)[1], 0x0F) << i;
      } else {
        EXPECT_TRUE(shown == ch || shown == ch + 1) << i;
        EXPECT_EQ(cell(15 + i, 5)[1], (uint8_t)(ch - 117)) << i;  // k = sin_table[208]
      }
    }
    EXPECT_TRUE(logo_code(cell(14, 5)[0]));  // column x + 7 is the logo's
  }
}

// At 876 the offset is 575 >> 1 = 287, the last character; at 877 it is 288, the first zero. From
// then on every window cell must still carry a shade code from the logo.
TEST_F(terminal, MessageWindowEmptyFrom877) {
  for (int16_t edition : {EDITION_DEMO1, EDITION_DEMO2})
    for (int32_t t : {876, 877, 900, 1000, 1200}) {
      SCOPED_TRACE("edition " + std::to_string(edition) + " t " + std::to_string(t));
      start(edition, 0x03);
      draw_terminal(10, 10, 1, t);
      for (int i = 0; i < 36; ++i) {
        const uint8_t ch = cell(18 + i, 14)[0];
        if (t == 876 && i == 0)
          EXPECT_TRUE(ch == '.' || ch == '/');  // the last character of the text
        else
          EXPECT_TRUE(logo_code(ch)) << i << ": " << (int)ch;
      }
    }
}

TEST_F(terminal, MessageAttributes) {
  struct attributes {
    int16_t edition, mode;
    int32_t t;
    uint8_t fill;         // attribute of every cell before the logo is drawn
    uint8_t expected[4];  // window cells 0, 1, 10 and 35
  };
  // Here a is the logo's own attribute under the window: 70h on a letter, (t >> 6) + 4 on a space.
  // Sums wrap in a byte. For demo2, mode 0, t = 301, cell 0 gives 10h + 70h + B5h = 135h, stored
  // as 35h; cell 1 lies over a space, so a is 8 and the result is CDh.
  const attributes cases[] = {
      {EDITION_DEMO1, 1, 301, 0xFF, {0x0F, 0x0F, 0x0F, 0x0F}},  // s = 102: steady
      {EDITION_DEMO1, 0, 301, 0xFF, {0x7F, 0x17, 0x7F, 0x7F}},  // (fill AND a) + 0Fh
      {EDITION_DEMO1, 1, 350, 0xFF, {0x0D, 0x0E, 0x0B, 0x01}},  // ((ch + k) >> 3) & 0Fh
      {EDITION_DEMO1, 0, 350, 0xFF, {0x60, 0xF9, 0x60, 0x70}},  // + (((ch + k) >> 2) & F0h)
      {EDITION_DEMO2, 1, 301, 0x10, {0xB5, 0xB5, 0xCE, 0xCC}},  // ch + k
      {EDITION_DEMO2, 0, 301, 0x10, {0x35, 0xCD, 0x4E, 0x4C}},  // fill + a + ch + k
      {EDITION_DEMO2, 1, 336, 0x10, {0x0F, 0x0F, 0x0F, 0x0F}},  // s = 126: steady
      {EDITION_DEMO2, 0, 336, 0x10, {0x8F, 0x28, 0x8F, 0x8F}},
  };
  for (const attributes& a : cases) {
    SCOPED_TRACE("edition " + std::to_string(a.edition) + " mode " + std::to_string(a.mode) +
                 " t " + std::to_string(a.t));
    start(a.edition, 0x03);
    for (int i = 0; i < 4000; ++i) text_buffer[2 * i + 1] = a.fill;
    draw_terminal(20, 20, a.mode, a.t);
    const int cells[4] = {0, 1, 10, 35};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cell(28 + cells[i], 24)[1], a.expected[i]) << cells[i];
  }
}

// With zero underneath, demo1's AND gives zero whatever the logo cell is, while demo2's addition
// gives a itself. Mode 1 stores a in both editions.
TEST_F(terminal, Mode0AndInDemo1AddInDemo2OverAttributeZero) {
  for (int16_t edition : {EDITION_DEMO1, EDITION_DEMO2})
    for (int16_t mode : {0, 1}) {
      SCOPED_TRACE("edition " + std::to_string(edition) + " mode " + std::to_string(mode));
      start(edition, 0x03);
      draw_terminal(20, 10, mode, 400);
      for (int line = 0; line < 13; ++line)
        for (int col = 0; col < 46; ++col) {
          if (line == 4 && col >= 8 && col < 44) continue;  // the message window
          const bool space = terminal_logo[47 * line + col] == ' ';
          const uint8_t a = space ? (400 >> 6) + 4 : 0x70;
          const uint8_t expected = (mode == 0 && edition == EDITION_DEMO1) ? 0 : a;
          ASSERT_EQ(cell(20 + col, 10 + line)[1], expected) << col << "," << line;
        }
    }
}

// The order of the random calls is part of the result: first one for each of the 13 * 46 = 598
// logo cells, then one for each of the 36 message characters. The test takes the same sequence
// beforehand and predicts each cell from it.
TEST_F(terminal, RandomNumbersAreDrawnInDrawingOrder) {
  start(EDITION_DEMO1, 0x03);
  pc_srand(1234);
  std::vector<int> r(598 + 36);
  for (int& v : r) v = pc_rand();
  pc_srand(1234);
  const int32_t t = 350;  // s < 64: every message character draws one
  draw_terminal(5, 5, 1, t);
  const int32_t first = (t - 301) >> 1;
  // n also advances over the window's cells, because the logo draws its numbers there before the
  // message covers them. Skipping them would shift every later prediction.
  int n = 0;
  for (int line = 0; line < 13; ++line)
    for (int col = 0; col < 46; ++col, ++n) {
      if (line == 4 && col >= 8 && col < 44) continue;
      const char ch = terminal_logo[47 * line + col];
      // Adding 57h turns X (58h) into AFh and Z (5Ah) into B1h; the random bit may raise either by
      // one.
      const uint8_t expected = ch == ' ' ? 0xB0 + r[n] % 3 : (uint8_t)(ch + 0x57 + r[n] % 2);
      ASSERT_EQ(cell(5 + col, 5 + line)[0], expected) << col << "," << line;
    }
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(cell(13 + i, 9)[0], (uint8_t)(terminal_message[first + i] + r[598 + i] % 2)) << i;
  // Replaying 634 calls from the same seed must lead to the same next value, which catches an
  // extra or a missing call.
  const int next = pc_rand();  // nothing more was drawn
  pc_srand(1234);
  for (int i = 0; i < 598 + 36; ++i) pc_rand();
  EXPECT_EQ(next, pc_rand());
}

// The first pass just counts and clears: the 33h filling has to be gone, yet the screen memory
// stays as it was. The drawing pass then resets the counter and presents the buffer.
TEST_F(terminal, DrawsOnceIn60PassesAndClearsOnEveryPass) {
  start(EDITION_DEMO1, 0x03);
  pc_textmode(PC_C4350);
  std::memset(work_buffer, 0x7F, 64000);
  const std::vector<uint8_t> before = adapter().vmem;
  std::memset(text_buffer, 0x33, 8000);
  tick_count = 50 * 32;
  pass_count = 0;
  terminal_scene_frame();
  EXPECT_EQ(pass_count, 1);
  EXPECT_EQ(bytes(text_buffer, 8000), std::vector<uint8_t>(8000, 0));
  EXPECT_EQ(adapter().vmem, before);

  // A unit of scene time is 32 ticks, so tick 50 * 32 + 31 is the last one that still counts as
  // 50.
  drawn_frame(terminal_scene_frame, 50 * 32 + 31);  // scene time 50
  EXPECT_EQ(pass_count, 0);
  EXPECT_EQ(scene_time, 50);
  EXPECT_EQ(cell(0, 0)[0], (7 * 50) >> 8);
  EXPECT_EQ(adapter().vmem, bytes(text_buffer, 8000));
}

// The picture stops at 400 in demo1 and at 800 in demo2; the scene hands over once the time
// exceeds 900 or 1000. Each limit is tested on both sides.
TEST_F(terminal, TimeLineAndHandOver) {
  struct moment {
    int16_t edition;
    int32_t t;
    bool picture, hand_over;
  };
  const moment cases[] = {
      {EDITION_DEMO1, 100, true, false},   {EDITION_DEMO1, 399, true, false},
      {EDITION_DEMO1, 400, false, false},  {EDITION_DEMO1, 900, false, false},
      {EDITION_DEMO1, 901, false, true},   {EDITION_DEMO2, 400, true, false},
      {EDITION_DEMO2, 799, true, false},   {EDITION_DEMO2, 800, false, false},
      {EDITION_DEMO2, 1000, false, false}, {EDITION_DEMO2, 1001, false, true},
  };
  for (const moment& m : cases) {
    SCOPED_TRACE("edition " + std::to_string(m.edition) + " t " + std::to_string(m.t));
    start(m.edition, 0x03);
    pc_textmode(PC_C4350);
    if (m.edition == EDITION_DEMO2) {
      anim_block = block(6400);
      for (uint32_t f : {0u, 99u})  // the frames of t = 400 and 799
        put(anim_block, f * anim_record_size, std::vector<uint8_t>(64000, 0x7F));
    } else {
      std::memset(work_buffer, 0x7F, 64000);
    }
    scene = 0;
    // A start away from zero and from a multiple of 32 shows that the time is counted from the
    // scene's own start tick.
    scene_start_tick = 1000 * 32 + 5;
    drawn_frame(terminal_scene_frame, scene_start_tick + m.t * 32);
    EXPECT_EQ(scene_time, m.t);
    // Cell (0, 0) lies outside the noise field, so it tells whether the picture layer was drawn:
    // 7Fh at t = 399 gives 2793 >> 8 = 10, and zero means the cleared buffer.
    const uint8_t expected = m.picture ? (uint8_t)((7 * m.t) >> 8) : 0;
    EXPECT_EQ(cell(0, 0)[0], expected);
    EXPECT_EQ(scene, m.hand_over ? 1 : 0);
    EXPECT_EQ(scene_changed, m.hand_over ? 1 : 0);
    EXPECT_EQ(adapter().vmem, bytes(text_buffer, 8000));  // presented, hand-over or not
  }
}

}  // namespace
