// Text modes: 9-dot cells, glyphs, blink, cursor; the BIOS teletype in text and mode 13h.
#include <gtest/gtest.h>

#include <string>

#include "font.h"
#include "vga_test_util.h"

using namespace vga_test;

namespace {

// Checks what text mode shows and what the BIOS and conio calls leave in memory and in the cursor.
// put_cell pokes characters and attributes, int10 calls set the font and cursor, and scanout
// renders a frame whose dots are compared with the glyphs of font_console. A new pc::Vga starts in
// 80 x 25 text mode; tests for another mode or font set it first. on_retrace moves the frame count
// that blinking follows, so it has to come before the scanout it should affect.
const Rgb kBlack{0, 0, 0}, kGrey{0xAA, 0xAA, 0xAA}, kBlue{0, 0, 0xAA}, kWhite{255, 255, 255};
// These are 8-bit values after DAC scaling: 15h becomes 55h, 2Ah becomes AAh and 3Fh becomes FFh.
const Rgb kYellow{0xFF, 0xFF, 0x55};

// A cell is two bytes, the character at the even offset and the attribute behind it. The row
// length is fixed at 80: column 79 of row 49 is at 2 * 3999 = 7998.
void put_cell(pc::Vga& v, int col, int row, uint8_t ch, uint8_t attr) {
  const uint16_t off = uint16_t(2 * (row * 80 + col));
  poke(v, 0xB800, off, ch);
  poke(v, 0xB800, uint16_t(off + 1), attr);
}

// Function 01h sets the cursor shape, and bit 5 of CH (here 20h) hides it. Otherwise its lines
// could fall among the dots being compared.
void cursor_off(pc::Vga& v) {
  pc_regs r{};
  r.ax = 0x0100;
  r.cx = 0x2000;
  v.int10(&r, 0);
}

// Function 1112h loads the 8-line font. The picture keeps its 400 lines, so 400 / 8 = 50 rows fit.
void font_c4350(pc::Vga& v) {
  pc_regs r{};
  r.ax = 0x1112;
  v.int10(&r, 0);
}

// The 9 x h dots of cell (col, row): true where the foreground shows.
std::string cell_dots(const pc::RgbFrame& f, int col, int row, int h, Rgb fg) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    // Any colour other than fg counts as background, so a wrong foreground colour shows up as
    // missing dots.
    for (int x = 0; x < 9; ++x) s += pixel(f, col * 9 + x, row * h + y) == fg ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Builds the picture cell_dots should return. Bit 7 is the leftmost dot, and the ninth column is
// either a copy of bit 0 or blank: a row of FFh gives nine '#' when it repeats, otherwise eight
// and a dot.
std::string expected_dots(const uint8_t* glyph, int h, bool ninth_repeats) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < 8; ++x) s += (glyph[y] & (0x80 >> x)) ? '#' : '.';
    s += (ninth_repeats && (glyph[y] & 1)) ? '#' : '.';
    s += '\n';
  }
  return s;
}

struct TextCase {
  const char* name;
  bool fifty_rows;
  uint8_t ch;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class VgaTextCell : public ::testing::TestWithParam<TextCase> {};

TEST_P(VgaTextCell, KnownCharacterScansOutWithTheNinthColumnRule) {
  const TextCase& c = GetParam();
  pc::Vga v;
  if (c.fifty_rows) font_c4350(v);
  cursor_off(v);
  const int h = c.fifty_rows ? 8 : 16;
  const int rows = c.fifty_rows ? 50 : 25;
  const int last = rows - 1;
  put_cell(v, 0, 0, c.ch, 0x07);
  // The last cell shows errors in row length or glyph height that the first cell would hide.
  put_cell(v, 79, last, c.ch, 0x1E);  // yellow on blue, last cell
  pc::RgbFrame f;
  v.scanout(f);
  ASSERT_EQ(f.width, 720);
  ASSERT_EQ(f.height, 400);
  const pc::ConsoleFont& font = pc::font_console();
  const uint8_t* g = c.fifty_rows ? font.glyph8[c.ch] : font.glyph16[c.ch];
  // Only C0h to DFh repeat the eighth dot, so C4h and DBh reach the next cell while 41h and B1h
  // leave a gap.
  const bool repeats = c.ch >= 0xC0 && c.ch <= 0xDF;
  EXPECT_EQ(cell_dots(f, 0, 0, h, kGrey), expected_dots(g, h, repeats));
  EXPECT_EQ(cell_dots(f, 79, last, h, kYellow), expected_dots(g, h, repeats));
  EXPECT_EQ(pixel(f, 9, 0), kBlack) << "the next cell is a blank";
}

INSTANTIATE_TEST_SUITE_P(
    Cells, VgaTextCell,
    ::testing::Values(TextCase{"A_80x25", false, 0x41}, TextCase{"A_80x50", true, 0x41},
                      TextCase{"hline_80x25", false, 0xC4}, TextCase{"hline_80x50", true, 0xC4},
                      TextCase{"block_80x25", false, 0xDB}, TextCase{"shade_80x50", true, 0xB1}),
    [](const auto& info) { return std::string(info.param.name); });

// A row of C4h is one unbroken line; a row of 41h has a gap in every ninth column.
TEST(VgaText, LineGraphicsJoinAcrossCellsOtherCharactersDoNot) {
  for (bool fifty : {false, true}) {
    pc::Vga v;
    if (fifty) font_c4350(v);
    cursor_off(v);
    const int h = fifty ? 8 : 16;
    for (int c = 0; c < 80; ++c) {
      put_cell(v, c, 0, 0xC4, 0x07);
      put_cell(v, c, 1, 0x41, 0x07);
    }
    pc::RgbFrame f;
    v.scanout(f);
    int line_row = -1;
    // The height of the line depends on the font, so it is looked up as the first glyph row whose
    // dot 4 is lit.
    for (int y = 0; y < h && line_row < 0; ++y)
      if (pixel(f, 4, y) == kGrey) line_row = y;
    ASSERT_GE(line_row, 0);
    for (int x = 0; x < 720; ++x) ASSERT_EQ(pixel(f, x, line_row), kGrey) << x;
    // c * 9 + 8 is the ninth column of cell c, which must stay black on every line of the row of
    // 'A'.
    for (int y = h; y < 2 * h; ++y)
      for (int c = 0; c < 80; ++c) ASSERT_EQ(pixel(f, c * 9 + 8, y), kBlack) << c << "," << y;
  }
}

TEST(VgaText, ShadeBlockAndBoxGlyphsArePresent) {
  const pc::ConsoleFont& font = pc::font_console();
  const uint8_t codes[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xB3, 0xBA, 0xC4, 0xCD,
                           0xC9, 0xBB, 0xC8, 0xBC, 0xDA, 0xBF, 0xC0, 0xD9, 0xC5, 0xCE};
  for (uint8_t c : codes) {
    for (uint8_t f : font.fallback16) EXPECT_NE(f, c) << "8x16 fell back for " << int(c);
    for (uint8_t f : font.fallback8) EXPECT_NE(f, c) << "8x8 fell back for " << int(c);
  }
  for (int y = 0; y < 16; ++y) EXPECT_EQ(font.glyph16[0xDB][y], 0xFF) << "full block row " << y;
  for (int y = 0; y < 8; ++y) EXPECT_EQ(font.glyph8[0xDB][y], 0xFF);
  int dots[3] = {};
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < 16; ++y) dots[i] += __builtin_popcount(font.glyph16[0xB0 + i][y]);
  EXPECT_LT(dots[0], dots[1]);
  EXPECT_LT(dots[1], dots[2]);
  // A solid 8 x 16 block has 128 dots, so the darkest shade must stay below that.
  EXPECT_LT(dots[2], 128);
}

TEST(VgaText, Attribute7BlinksTheForegroundOver32Frames) {
  pc::Vga v;
  // 9Eh is 1001 1110b: blink, background 1, foreground 0Eh. When the foreground is off, the full
  // block shows its blue background.
  put_cell(v, 0, 0, 0xDB, 0x9E);  // blink, yellow on blue
  put_cell(v, 1, 0, 0xDB, 0x1E);  // steady
  pc::RgbFrame f;
  for (int frame = 0; frame < 64; ++frame) {
    // 14,000,000,000 ps is 14 ms, close to one frame at 70 Hz.
    v.on_retrace(pc::ps_t(frame) * 14'000'000'000LL);
    v.scanout(f);
    ASSERT_EQ(f.index, uint64_t(frame));
    // The foreground is on for 16 frames and off for 16; 64 frames cover two periods and both ways
    // of switching.
    const bool on = (frame % 32) < 16;
    EXPECT_EQ(pixel(f, 4, 8), on ? kYellow : kBlue) << "frame " << frame;
    EXPECT_EQ(pixel(f, 13, 8), kYellow) << "frame " << frame;
  }
}

TEST(VgaText, BlinkDisabledGivesSixteenBackgrounds) {
  pc::Vga v;
  in(v, 0x3DA);
  // 30h is index 10h plus bit 5. On a VGA, clearing that bit cuts the picture off from the
  // palette, so it has to stay set for the scanout.
  out(v, 0x3C0, 0x30);            // mode control, palette source on
  // 04h clears bit 3, blink, and keeps bit 2, the ninth-column rule for line graphics.
  out(v, 0x3C0, 0x04);            // blink off
  // With blink off, bit 7 joins the background: 9Eh has background 9. A space shows nothing but
  // that background.
  put_cell(v, 0, 0, 0x20, 0x9E);  // bright blue background
  pc::RgbFrame f;
  for (int frame = 0; frame < 32; ++frame) {
    v.on_retrace(frame);
    v.scanout(f);
    EXPECT_EQ(pixel(f, 4, 8), (Rgb{0x55, 0x55, 0xFF})) << frame;
  }
}

TEST(VgaText, StartAddressSelectsTheFirstCellShown) {
  pc::Vga v;
  cursor_off(v);
  put_cell(v, 0, 1, 0xDB, 0x0E);  // memory row 1
  // Registers 0Ch and 0Dh are the high and low byte of the start address, which counts cells here,
  // not bytes: 0050h = 80 is one row.
  outw(v, 0x3D4, 0x000C);
  outw(v, 0x3D4, 0x500D);  // start at cell 80
  pc::RgbFrame f;
  v.scanout(f);
  EXPECT_EQ(pixel(f, 4, 8), kYellow) << "memory row 1 on screen row 0";
  EXPECT_EQ(pixel(f, 4, 24), kBlack);
  pc::RawFrame raw;
  v.raw(raw);
  // raw follows the start address too, so its first byte comes from memory offset 160.
  EXPECT_EQ(raw.vmem[0], 0xDB);
  EXPECT_EQ(raw.vmem[1], 0x0E);
}

TEST(VgaText, CursorDrawnWhereTheBiosPutsItAndBlinks) {
  pc::Vga v;
  pc_regs r{};
  r.ax = 0x0200;
  r.dx = 0x0305;  // row 3, column 5
  v.int10(&r, 0);
  pc::RgbFrame f;
  auto cursor_line = [&](int line) { return pixel(f, 5 * 9 + 3, 3 * 16 + line); };
  for (int frame = 0; frame < 16; ++frame) {
    v.on_retrace(frame);
    v.scanout(f);
    // The cursor blinks twice as fast as characters do: 8 frames on, 8 off.
    const bool on = frame < 8;
    EXPECT_EQ(cursor_line(13), on ? kGrey : kBlack) << frame;  // lines 13-14 of 16
    EXPECT_EQ(cursor_line(14), on ? kGrey : kBlack) << frame;
    EXPECT_EQ(cursor_line(12), kBlack);
  }
  r.ax = 0x0100;
  r.cx = 0x2000;  // cursor off
  v.int10(&r, 0);
  v.on_retrace(16);
  v.scanout(f);
  EXPECT_EQ(cursor_line(13), kBlack);
  r.ax = 0x0300;
  v.int10(&r, 0);
  // Hiding the cursor changes its shape only; function 03h still returns the old position in DX.
  EXPECT_EQ(r.dx, 0x0305);
}

TEST(VgaTeletype, TextScrollsAndKeepsTheAttribute) {
  pc::Vga v;
  for (int i = 0; i < 25; ++i) {
    v.teletype(uint8_t('a' + i));
    v.teletype('\r');
    v.teletype('\n');
  }
  // 25 lines and a final newline: line "a" scrolled away, "b" at the top, the last row blank.
  EXPECT_EQ(peek(v, 0xB800, 0), 'b');
  EXPECT_EQ(peek(v, 0xB800, 1), 0x07);
  // 'a' + 24 = 'y' is the 25th line. The newline after it scrolled the screen and moved it from
  // row 24 to row 23.
  EXPECT_EQ(peek(v, 0xB800, 2 * 80 * 23), 'y');
  EXPECT_EQ(peek(v, 0xB800, 2 * 80 * 24), ' ');
  EXPECT_EQ(peek(v, 0xB800, 2 * 80 * 24 + 1), 0x07);
  pc_text_info ti{};
  v.text_info(&ti);
  EXPECT_EQ(ti.cury, 25);
  EXPECT_EQ(ti.curx, 1);
  // BEL is ignored, BS steps back, a full line wraps.
  v.teletype('x');
  v.teletype(7);
  // Backspace only moves the cursor, so the 'y' that follows replaces the 'x' in column 0.
  v.teletype(8);
  v.teletype('y');
  EXPECT_EQ(peek(v, 0xB800, 2 * 80 * 24), 'y');
  v.text_info(&ti);
  EXPECT_EQ(ti.curx, 2);
  // The cursor is in the second column, so 79 characters fill the row exactly. The last one wraps
  // at the bottom row, which scrolls the 'y' up to row 23.
  for (int i = 0; i < 79; ++i) v.teletype('z');
  v.text_info(&ti);
  EXPECT_EQ(ti.cury, 25);
  EXPECT_EQ(ti.curx, 1);
  EXPECT_EQ(peek(v, 0xB800, 2 * 80 * 23), 'y') << "the wrap scrolled one line";
}

TEST(VgaTeletype, Mode13hDrawsEightByEightGlyphsAndScrollsByEightRows) {
  pc::Vga v;
  set_mode(v, 0x13);
  const pc::ConsoleFont& font = pc::font_console();
  v.teletype('A', 0x0E);
  pc::RawFrame raw;
  v.raw(raw);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(raw.vmem[size_t(y) * 320 + x], (font.glyph8['A'][y] & (0x80 >> x)) ? 0x0E : 0);
  v.teletype('\r');
  // 200 lines / 8 make 25 text rows, so 24 newlines bring the cursor from row 0 to the last row;
  // only the next one has to scroll.
  for (int i = 0; i < 24; ++i) v.teletype('\n');  // cursor on row 24: no scroll yet
  v.raw(raw);
  EXPECT_EQ(raw.vmem[1 * 320 + 1], font.glyph8['A'][1] & 0x40 ? 0x0E : 0);
  v.teletype('\n');  // scrolls by 8 pixel rows
  v.raw(raw);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(raw.vmem[size_t(y) * 320 + x], 0) << x << "," << y;
  v.teletype('B', 0x0C);
  v.raw(raw);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(raw.vmem[size_t(192 + y) * 320 + x],
                (font.glyph8['B'][y] & (0x80 >> x)) ? 0x0C : 0);
  pc_regs r{};
  r.ax = 0x0800;
  r.bx = 0;
  pc_regs m{};
  m.ax = 0x0200;
  // Teletype moved the cursor past the 'B', so it is set back to row 18h = 24, column 0. Memory
  // holds only pixels in this mode, so function 08h has to find the character by comparing them
  // with the font.
  m.dx = 0x1800;  // back onto the B
  v.int10(&m, 0);
  v.int10(&r, 0);
  EXPECT_EQ(r.ax & 0xFF, 'B') << "read character matches the glyph";
}

TEST(VgaTeletype, Mode38hDrawsEightBySixteenGlyphs) {
  pc::Vga v;
  set_mode(v, 0x38);
  const pc::ConsoleFont& font = pc::font_console();
  v.teletype('Q', 0x0F);
  pc::RawFrame raw;
  v.raw(raw);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(raw.vmem[size_t(y) * 1024 + x], (font.glyph16['Q'][y] & (0x80 >> x)) ? 0x0F : 0);
}

TEST(VgaBios, ModeQueriesFontsAndScrollWindow) {
  pc::Vga v;
  pc_regs r{};
  r.ax = 0x0F00;
  v.int10(&r, 0);
  // AH holds the number of columns, 50h = 80, and AL the mode, 03h.
  EXPECT_EQ(r.ax, 0x5003);
  EXPECT_EQ(r.bx >> 8, 0);
  r = {};
  r.ax = 0x1130;
  v.int10(&r, 0);
  EXPECT_EQ(r.cx, 16);
  EXPECT_EQ(r.dx & 0xFF, 24) << "rows - 1";
  font_c4350(v);
  r = {};
  r.ax = 0x1130;
  v.int10(&r, 0);
  EXPECT_EQ(r.cx, 8);
  EXPECT_EQ(r.dx & 0xFF, 49);
  r = {};
  // Function 1114h loads the 16-line font again, which brings back 25 rows.
  r.ax = 0x1114;
  v.int10(&r, 0);
  r.ax = 0x1130;
  v.int10(&r, 0);
  EXPECT_EQ(r.dx & 0xFF, 24);
  // Scroll a window up by one with attribute 1Fh; outside it nothing moves.
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 10; ++col) put_cell(v, col, row, uint8_t('0' + row), 0x07);
  r = {};
  // AH = 06h scrolls up by AL = 1 row, and BH is the attribute of the row that opens up. In the
  // window, rows 1 to 3 held '1', '2', '3' and now hold '2', '3' and blanks.
  r.ax = 0x0601;
  r.bx = 0x1F00;
  r.cx = 0x0102;  // top row 1, left column 2
  r.dx = 0x0305;  // bottom row 3, right column 5
  v.int10(&r, 0);
  EXPECT_EQ(peek(v, 0xB800, 2 * (1 * 80 + 2)), '2');
  EXPECT_EQ(peek(v, 0xB800, 2 * (2 * 80 + 5)), '3');
  EXPECT_EQ(peek(v, 0xB800, 2 * (3 * 80 + 3)), ' ');
  EXPECT_EQ(peek(v, 0xB800, 2 * (3 * 80 + 3) + 1), 0x1F);
  EXPECT_EQ(peek(v, 0xB800, 2 * (1 * 80 + 1)), '1');
  EXPECT_EQ(peek(v, 0xB800, 2 * (4 * 80 + 3)), '4');
  // The window and attribute are still in r, so only AX changes. '2' and '3' go back to rows 2 and
  // 3, and the blank row opens at the top, row 1.
  r.ax = 0x0701;  // and back down
  v.int10(&r, 0);
  EXPECT_EQ(peek(v, 0xB800, 2 * (2 * 80 + 2)), '2');
  EXPECT_EQ(peek(v, 0xB800, 2 * (1 * 80 + 2)), ' ');
  // Write character and attribute three times; write character only keeps the attribute.
  r = {};
  r.ax = 0x0200;
  // Row 0Ah = 10, column 0 is cell 10 * 80 = 800.
  r.dx = 0x0A00;
  v.int10(&r, 0);
  r.ax = 0x0948;
  r.bx = 0x004E;
  r.cx = 3;
  v.int10(&r, 0);
  // Function 09h wrote 'H' to cells 800 to 802 without moving the cursor. 'I' therefore replaces
  // the first one and keeps its attribute, 4Eh.
  r.ax = 0x0A49;
  r.cx = 1;
  v.int10(&r, 0);
  EXPECT_EQ(peek(v, 0xB800, 2 * 800), 'I');
  EXPECT_EQ(peek(v, 0xB800, 2 * 800 + 1), 0x4E);
  EXPECT_EQ(peek(v, 0xB800, 2 * 802), 'H');
  EXPECT_EQ(peek(v, 0xB800, 2 * 803), ' ');
  r.ax = 0x0800;
  v.int10(&r, 0);
  EXPECT_EQ(r.ax, 0x4E49);
}

TEST(VgaConioMembers, TextModeInfoAndClearScreen) {
  pc::Vga v;
  set_mode(v, 0x13);
  v.text_mode(PC_C4350, 0);
  pc_text_info ti{};
  v.text_info(&ti);
  // Fifty rows come from the font, not from another video mode, so mode() still gives 03h while
  // currmode reports PC_C4350.
  EXPECT_EQ(v.mode(), 0x03);
  EXPECT_EQ(ti.currmode, PC_C4350);
  EXPECT_EQ(ti.screenheight, 50);
  EXPECT_EQ(ti.screenwidth, 80);
  EXPECT_EQ(ti.winleft, 1);
  EXPECT_EQ(ti.wintop, 1);
  EXPECT_EQ(ti.winright, 80);
  EXPECT_EQ(ti.winbottom, 50);
  EXPECT_EQ(ti.attribute, 0x07);
  EXPECT_EQ(ti.normattr, 0x07);
  // Row 49 exists only with 50 rows, so the clear has to follow the current row count. The
  // teletype calls below move the cursor away from home, so that its return can be seen.
  put_cell(v, 7, 49, 'q', 0x4F);
  for (int i = 0; i < 3; ++i) v.teletype('x');
  v.clear_screen();
  v.text_info(&ti);
  EXPECT_EQ(ti.curx, 1);
  EXPECT_EQ(ti.cury, 1);
  EXPECT_EQ(peek(v, 0xB800, 2 * (49 * 80 + 7)), ' ');
  EXPECT_EQ(peek(v, 0xB800, 2 * (49 * 80 + 7) + 1), 0x07);
  v.text_mode(PC_C80, 0);
  v.text_info(&ti);
  EXPECT_EQ(ti.currmode, PC_C80);
  EXPECT_EQ(ti.screenheight, 25);
  pc::RawFrame raw;
  v.raw(raw);
  EXPECT_EQ(raw.text_rows, 25);
  EXPECT_EQ(raw.vmem.size(), 2u * 80 * 25);
}

TEST(VgaConioMembers, UnsupportedModeIsReportedAndChangesNothing) {
  pc::Vga v;
  v.text_mode(PC_C4350, 0);
  testing::internal::CaptureStderr();
  v.text_mode(1, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unsupported text mode 1"), std::string::npos) << err;
  pc_text_info ti{};
  v.text_info(&ti);
  // Still 50 rows, so the refused call did not fall back to the 25-row default.
  EXPECT_EQ(ti.screenheight, 50);
}

}  // namespace
