// The conio text services through the machine: textmode, gettextinfo, clrscr.
#include <gtest/gtest.h>

#include "pc.h"
#include "vga.h"

namespace {

// Drives the conio calls on the shared machine and checks the outcome through them, through video
// memory and through machine_vga(). Each test resets the machine first, since its state outlives a
// test.
TEST(VgaConio, TextModeC4350GivesEightyByFiftyAndBack) {
  ASSERT_TRUE(pc_reset_machine());
  pc_textmode(PC_C4350);
  pc_text_info ti{};
  pc_gettextinfo(&ti);
  EXPECT_EQ(ti.currmode, PC_C4350);
  EXPECT_EQ(ti.screenwidth, 80);
  EXPECT_EQ(ti.screenheight, 50);
  EXPECT_EQ(ti.winbottom, 50);
  EXPECT_EQ(ti.attribute, 0x07);
  EXPECT_EQ(pc::machine_vga().mode(), 0x03);
  pc_textmode(PC_C80);
  pc_gettextinfo(&ti);
  EXPECT_EQ(ti.currmode, PC_C80);
  EXPECT_EQ(ti.screenheight, 25);
}

TEST(VgaConio, ClrscrFillsSpacesWithAttribute7AndHomesTheCursor) {
  ASSERT_TRUE(pc_reset_machine());
  pc_textmode(PC_C4350);
  const uint8_t junk[4] = {'x', 0x4F, 'y', 0x1E};
  // Offset 2 * (49 * 80 + 78) = 7996, so the four bytes fill the last two cells of the 8000-byte
  // page; a clear that stopped at 25 rows would leave them.
  pc_vmem_write(0xB800, 2 * (49 * 80 + 78), junk, 4);
  pc::machine_vga().teletype('z');
  pc_clrscr();
  uint8_t cells[2 * 80 * 50];
  pc_vmem_read(0xB800, 0, cells, sizeof cells);
  for (size_t i = 0; i < sizeof cells; i += 2) {
    ASSERT_EQ(cells[i], ' ') << i;
    ASSERT_EQ(cells[i + 1], 0x07) << i;
  }
  pc_text_info ti{};
  pc_gettextinfo(&ti);
  EXPECT_EQ(ti.curx, 1);
  EXPECT_EQ(ti.cury, 1);
}

}  // namespace
