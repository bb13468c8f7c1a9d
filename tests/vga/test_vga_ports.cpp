// Registers: DAC, CRTC write protection, attribute controller, miscellaneous output, ports.
#include <gtest/gtest.h>

#include "vga_test_util.h"

using namespace vga_test;

namespace {

// Drives a fresh pc::Vga in each test through its I/O ports and checks what the registers keep,
// protect or wrap. Most results come back through the same ports; the DAC tests also look at raw()
// and at scanned-out pixels, and the CRTC test at refresh_hz(). Order matters throughout: an index
// goes out before its data, a DAC entry takes three data bytes, and the attribute controller takes
// index and data through one port.
TEST(VgaDac, WriteIndexAutoIncrementsAndWrapsOver256Entries) {
  pc::Vga v;
  out(v, 0x3C8, 0xFE);
  for (int i = 0; i < 4 * 3; ++i) out(v, 0x3C9, uint8_t(i + 1));  // FEh, FFh, 00h, 01h
  // Twelve bytes fill four entries, so the index runs from FEh to 102h, which is kept as 02h.
  EXPECT_EQ(in(v, 0x3C8), 0x02);
  const uint8_t expect[4][4] = {
      {0xFE, 1, 2, 3}, {0xFF, 4, 5, 6}, {0x00, 7, 8, 9}, {0x01, 10, 11, 12}};
  for (const auto& e : expect) {
    out(v, 0x3C7, e[0]);
    EXPECT_EQ(in(v, 0x3C9), e[1]) << "entry " << int(e[0]);
    EXPECT_EQ(in(v, 0x3C9), e[2]);
    EXPECT_EQ(in(v, 0x3C9), e[3]);
  }
  pc::RawFrame raw;
  v.raw(raw);
  EXPECT_EQ(raw.dac[0], 7);
  // The table is flat, three bytes per entry: 255 * 3 + 2 is the last component of entry FFh, the
  // sixth byte written.
  EXPECT_EQ(raw.dac[255 * 3 + 2], 6);
}

TEST(VgaDac, KeepsOnlyTheLowSixBitsOfEachByte) {
  pc::Vga v;
  struct {
    uint8_t written, kept;
  } cases[] = {{0x00, 0x00}, {0x3F, 0x3F}, {0x40, 0x00}, {0x7F, 0x3F},
               {0x80, 0x00}, {0xC5, 0x05}, {0xFF, 0x3F}};
  for (const auto& c : cases) {
    // The previous round read just one byte of three, so this index write has to start a new
    // triple.
    out(v, 0x3C8, 0x10);
    out(v, 0x3C9, c.written);
    out(v, 0x3C9, c.written);
    out(v, 0x3C9, c.written);
    out(v, 0x3C7, 0x10);
    EXPECT_EQ(in(v, 0x3C9), c.kept) << std::hex << int(c.written);
  }
}

TEST(VgaDac, ReadIndexAutoIncrementsAfterEachTriple) {
  pc::Vga v;
  out(v, 0x3C8, 0);
  for (int i = 0; i < 768; ++i) out(v, 0x3C9, uint8_t(i));
  out(v, 0x3C7, 0);
  // Both the written byte and the kept bits wrap: i = 200 is C8h, and C8h & 3Fh = 08h.
  for (int i = 0; i < 768; ++i) ASSERT_EQ(in(v, 0x3C9), uint8_t(i) & 0x3F) << i;
  EXPECT_EQ(in(v, 0x3C9), 0x00) << "the read index wraps to entry 0";
  EXPECT_EQ(in(v, 0x3C7), 3) << "DAC state after 3C7h";
  out(v, 0x3C8, 0);
  EXPECT_EQ(in(v, 0x3C7), 0) << "DAC state after 3C8h";
}

TEST(VgaDac, PelMaskAppliesToTheScanOut) {
  pc::Vga v;
  set_mode(v, 0x13);
  poke(v, 0xA000, 0, 0x1F);  // the last grey: white
  out(v, 0x3C6, 0x0F);       // 1Fh & 0Fh = 0Fh: white too
  // Entry 0Fh is recoloured because both entries start out white; only a pixel of the new grey
  // proves that the mask picked the entry.
  out(v, 0x3C8, 0x0F);
  for (int i = 0; i < 3; ++i) out(v, 0x3C9, 0x15);
  pc::RgbFrame f;
  v.scanout(f);
  EXPECT_EQ(pixel(f, 0, 0), (Rgb{0x55, 0x55, 0x55}));  // 15h * 255 / 63 = 85
  EXPECT_EQ(in(v, 0x3C6), 0x0F);
}

TEST(VgaDac, SixBitValuesScaleToEightBitsRounded) {
  pc::Vga v;
  set_mode(v, 0x13);
  struct {
    // 32 * 255 / 63 = 129.5 and 62 * 255 / 63 = 250.95, so truncation would give 129 and 250 and
    // fail here.
    uint8_t v6, v8;
  } cases[] = {{0, 0}, {1, 4}, {2, 8}, {31, 125}, {32, 130}, {62, 251}, {63, 255}};
  pc::RgbFrame f;
  for (const auto& c : cases) {
    out(v, 0x3C8, 0);
    out(v, 0x3C9, c.v6);
    out(v, 0x3C9, c.v6);
    out(v, 0x3C9, c.v6);
    v.scanout(f);
    EXPECT_EQ(pixel(f, 0, 0).r, c.v8) << int(c.v6);
  }
}

TEST(VgaCrtc, WriteProtectionIgnoresRegisters0To7ExceptLineCompareBit) {
  pc::Vga v;
  set_mode(v, 0x13);
  auto crtc = [&](uint8_t i) {
    out(v, 0x3D4, i);
    return in(v, 0x3D5);
  };
  ASSERT_TRUE(crtc(0x11) & 0x80) << "the BIOS leaves the protection on";
  const double hz = v.refresh_hz();
  for (uint8_t i = 0; i <= 7; ++i) {
    const uint8_t before = crtc(i);
    // The low byte selects register i and the high byte 5Ah is the data, which has bit 4 set.
    outw(v, 0x3D4, uint16_t(0x5A00 | i));
    if (i == 7)
      EXPECT_EQ(crtc(7), uint8_t((before & ~0x10) | (0x5A & 0x10))) << "bit 4 goes through";
    else
      EXPECT_EQ(crtc(i), before) << "register " << int(i);
  }
  // The totals sit in the protected registers, so the rate must not have moved.
  EXPECT_DOUBLE_EQ(v.refresh_hz(), hz);
  outw(v, 0x3D4, 0x0E11);  // protection off
  outw(v, 0x3D4, 0x0B06);
  EXPECT_EQ(crtc(0x06), 0x0B);
  outw(v, 0x3D4, 0x1208);  // 08h and up were never protected
  EXPECT_EQ(crtc(0x08), 0x12);
}

TEST(VgaAttribute, FlipFlopResetByStatusReadAndRegistersStored) {
  pc::Vga v;
  in(v, 0x3DA);
  out(v, 0x3C0, 0x10);  // mode control
  EXPECT_EQ(in(v, 0x3C1), 0x0C) << "text mode: line graphics and blink on";
  // Reading 3C1h must leave the flip-flop alone, or this byte would be taken as an index.
  out(v, 0x3C0, 0x04);  // data: blink off
  out(v, 0x3C0, 0x01);  // an index again
  out(v, 0x3C0, 0x2A);  // palette 1 = 2Ah
  in(v, 0x3DA);
  out(v, 0x3C0, 0x10);
  EXPECT_EQ(in(v, 0x3C1), 0x04);
  out(v, 0x3C0, 0x31);  // half-written: data expected
  in(v, 0x3DA);         // reset: next write is an index
  // Without the reset this would be data for register 11h (31h & 1Fh). As an index, 21h selects
  // palette register 1 with bit 5 set, and 3C0h reads back the whole byte.
  out(v, 0x3C0, 0x21);
  EXPECT_EQ(in(v, 0x3C1), 0x2A);
  EXPECT_EQ(in(v, 0x3C0), 0x21);
}

TEST(VgaRegisters, SequencerGraphicsAndMiscStoreWhatIsWritten) {
  pc::Vga v;
  outw(v, 0x3C4, 0x0402);
  EXPECT_EQ(in(v, 0x3C5), 0x04);
  outw(v, 0x3CE, 0x4005);
  EXPECT_EQ(in(v, 0x3CF), 0x40);
  outw(v, 0x3CE, 0x0506);
  EXPECT_EQ(in(v, 0x3CF), 0x05);
  EXPECT_EQ(in(v, 0x3CC), 0x67) << "mode 03h: 28.322 MHz clock";
  set_mode(v, 0x13);
  EXPECT_EQ(in(v, 0x3CC), 0x63) << "mode 13h: 25.175 MHz clock";
  // The map mask was 04h from the first write of this test.
  out(v, 0x3C4, 0x02);
  EXPECT_EQ(in(v, 0x3C5), 0x0F) << "mode set resets the map mask";
}

TEST(VgaPorts, OnlyVgaPortsAreClaimed) {
  pc::Vga v;
  uint8_t value = 0;
  // A false return means the port is not claimed; the list includes neighbours inside the
  // 3B0h-3DFh range.
  for (uint16_t port : {0x3B0, 0x3B4, 0x3BA, 0x3C3, 0x3D0, 0x3DB, 0x3DF, 0x388, 0x40})
    EXPECT_FALSE(v.read_port(port, &value, 0)) << std::hex << port;
  for (uint16_t port : {0x3BF, 0x3C0, 0x3C2, 0x3C4, 0x3C5, 0x3C6, 0x3C7, 0x3C8, 0x3C9, 0x3CD, 0x3CE,
                        0x3CF, 0x3D4, 0x3D5, 0x3D8, 0x3DA})
    EXPECT_TRUE(v.write_port(uint16_t(port), 0, 0)) << std::hex << port;
}

}  // namespace
