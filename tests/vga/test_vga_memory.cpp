// Video memory: chain-4 with the map mask (mode 13h), the SVGA bank window (mode 38h), mode sets.
#include <gtest/gtest.h>

#include <vector>

#include "vga_test_util.h"

using namespace vga_test;

namespace {

// The same bytes are checked twice: linearly through the raw frame, then plane by plane after
// chain-4 is switched off, which ties the CPU's view to the storage layout underneath.
TEST(VgaChain4, OffsetLandsInPlaneOffsetMod4AndScansOutLinearly) {
  pc::Vga v;
  set_mode(v, 0x13);
  std::vector<uint8_t> frame(64000);
  // Neighbouring bytes differ by 7, so swapped planes show up. The i / 320 term keeps rows apart:
  // with i * 7 alone, row 4 would start at 1280 * 7 = 8960 = 35 * 256 and repeat row 0.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + i / 320);
  v.cpu_write(0xA0000, frame.data(), uint32_t(frame.size()));
  pc::RawFrame raw;
  v.raw(raw);
  EXPECT_EQ(raw.vmem, frame);
  // Planar view: with chain-4 off, plane p at address x holds what offset x wrote when x % 4 == p.
  outw(v, 0x3C4, 0x0604);  // memory mode: chain-4 off, odd/even off
  // The low byte of each word is the register index and the high byte its value. Clearing graphics
  // register 5 selects read mode 0, in which a read returns one byte of the plane chosen by read
  // map select.
  outw(v, 0x3CE, 0x0005);
  for (uint8_t plane = 0; plane < 4; ++plane) {
    outw(v, 0x3CE, uint16_t(plane << 8 | 0x04));  // read map select
    // The offset is not divided by 4 in the planar view: 321 is looked up at address 321 of plane
    // 1, and 63999 at address 63999 of plane 3.
    for (uint16_t x : {0, 1, 2, 3, 321, 4002, 63999})
      if (x % 4 == plane) {
        EXPECT_EQ(peek(v, 0xA000, x), frame[x]) << x;
      }
  }
}

// Bit x % 4 of the mask decides whether column x is written. 0x0A has bits 1 and 3 set, so columns
// 1, 3, 5, 7 and so on take the colour and the others keep the cleared 0.
TEST(VgaChain4, MapMaskLimitsWhichColumnsAWriteReaches) {
  struct Case {
    uint8_t mask;
    bool column[4];
  } cases[] = {{0x0F, {true, true, true, true}},
               {0x04, {false, false, true, false}},
               {0x01, {true, false, false, false}},
               {0x0A, {false, true, false, true}},
               {0x00, {false, false, false, false}}};
  for (const auto& c : cases) {
    // A new adapter for each case, so that no column still holds 0x2C from an earlier mask.
    pc::Vga v;
    set_mode(v, 0x13);
    outw(v, 0x3C4, uint16_t(c.mask << 8 | 0x02));
    std::vector<uint8_t> ones(64000, 0x2C);
    v.cpu_write(0xA0000, ones.data(), 64000);  // present_back_buffer's copy
    pc::RawFrame raw;
    v.raw(raw);
    for (int x = 0; x < 320; ++x)
      for (int y : {0, 99, 199})
        ASSERT_EQ(raw.vmem[size_t(y) * 320 + x], c.column[x % 4] ? 0x2C : 0)
            << "mask " << int(c.mask) << " x " << x << " y " << y;
  }
}

// Starts 0 to 3 give each alignment within a group of four, and lengths 1 to 9 give partial
// groups, whole groups and both together. Start 65530 runs up to the end of the 64 KB window.
TEST(VgaChain4, RunsOfAnyStartAndLengthHonourTheMask) {
  for (uint32_t start : {0u, 1u, 2u, 3u, 65530u}) {
    for (uint32_t len = 1; len <= 9; ++len) {
      pc::Vga v;
      set_mode(v, 0x13);
      outw(v, 0x3C4, 0x0502);  // planes 0 and 2
      uint8_t bytes[9];
      for (uint32_t i = 0; i < len; ++i) bytes[i] = uint8_t(0x40 + i);
      v.cpu_write(0xA0000 + start, bytes, len);
      outw(v, 0x3C4, 0x0F02);
      // Two bytes past the run are checked too, and must still be 0. The bound at 65536 keeps the
      // 16-bit offset from wrapping to the start of the window.
      for (uint32_t x = start; x < start + len + 2 && x < 65536; ++x) {
        const bool written = x < start + len && (x % 4 == 0 || x % 4 == 2);
        // Masked-off bytes still use up source data. With start 1 and length 4, offsets 1 to 4 are
        // sent 40h to 43h; offsets 2 and 4 keep 41h and 43h, while 1 and 3 stay 0.
        ASSERT_EQ(peek(v, 0xA000, uint16_t(x)), written ? 0x40 + (x - start) : 0)
            << "start " << start << " len " << len << " x " << x;
      }
    }
  }
}

TEST(VgaChain4, ModeSetRestoresTheMapMaskAndClearsUnlessBit7) {
  pc::Vga v;
  set_mode(v, 0x13);
  outw(v, 0x3C4, 0x0402);
  poke(v, 0xA000, 2, 9);
  poke(v, 0xA000, 3, 9);  // masked off
  EXPECT_EQ(peek(v, 0xA000, 2), 9);
  EXPECT_EQ(peek(v, 0xA000, 3), 0);
  // 0x93 is mode 0x13 with bit 7 set. Only the clearing is skipped; the registers are still reset,
  // which the next write to plane 3 shows.
  set_mode(v, 0x93);  // keep memory
  EXPECT_EQ(peek(v, 0xA000, 2), 9);
  poke(v, 0xA000, 3, 9);
  EXPECT_EQ(peek(v, 0xA000, 3), 9) << "map mask back to 0Fh";
  set_mode(v, 0x13);
  EXPECT_EQ(peek(v, 0xA000, 2), 0);
  EXPECT_EQ(peek(v, 0xA000, 3), 0);
}

TEST(VgaWindow, EachModeDecodesOnlyItsWindow) {
  pc::Vga v;
  set_mode(v, 0x13);
  poke(v, 0xB800, 0, 0x41);  // outside A000h-AFFFFh: ignored
  EXPECT_EQ(peek(v, 0xB800, 0), 0xFF);
  set_mode(v, 0x03);
  poke(v, 0xA000, 0, 0x41);
  EXPECT_EQ(peek(v, 0xA000, 0), 0xFF);
  // In text mode the even offsets hold characters and the odd ones their attributes.
  poke(v, 0xB800, 0, 0x41);
  poke(v, 0xB800, 1, 0x1E);
  EXPECT_EQ(peek(v, 0xB800, 0), 0x41);
  EXPECT_EQ(peek(v, 0xB800, 1), 0x1E);
  EXPECT_EQ(peek(v, 0xB800, 2), 0x20) << "a fresh text screen holds spaces";
  EXPECT_EQ(peek(v, 0xB800, 3), 0x07) << "with attribute 07h";
}

// Both writes are needed, and again after every mode set, because set_mode locks the extension.
// Until then writes to 3CDh have no effect.
void unlock_extension(pc::Vga& v) {
  out(v, 0x3BF, 0x03);
  out(v, 0x3D8, 0x0A);
}

// put_pixel_banked of the demo: bank y >> 6, offset x + (y & 63) * 1024.
void put_pixel_banked(pc::Vga& v, uint16_t x, uint16_t y, uint8_t colour) {
  // For x = 10, y = 70 this selects bank 1 and offset 10 + 6 * 1024 = 6154. The last row, 767,
  // needs bank 11, which still fits the low nibble, the write bank; the high nibble, the read
  // bank, becomes 0.
  out(v, 0x3CD, uint8_t(y >> 6));
  poke(v, 0xA000, uint16_t(x + (y & 63) * 1024), colour);
}

TEST(VgaSvga, BankWritesAreIgnoredUntilTheExtensionKey) {
  pc::Vga v;
  set_mode(v, 0x38);
  out(v, 0x3CD, 0x05);
  EXPECT_EQ(in(v, 0x3CD), 0x00) << "locked after the mode set";
  out(v, 0x3BF, 0x03);
  out(v, 0x3CD, 0x05);
  EXPECT_EQ(in(v, 0x3CD), 0x00) << "half the key";
  out(v, 0x3D8, 0x0A);
  out(v, 0x3CD, 0x05);
  EXPECT_EQ(in(v, 0x3CD), 0x05);
  set_mode(v, 0x38);
  out(v, 0x3CD, 0x02);
  // The 05h selected before the mode set is gone as well, so the bank does not survive it.
  EXPECT_EQ(in(v, 0x3CD), 0x00) << "a mode set locks the extension again";
  out(v, 0x3D8, 0x0A);  // the second half alone does nothing
  out(v, 0x3CD, 0x02);
  EXPECT_EQ(in(v, 0x3CD), 0x00);
}

TEST(VgaSvga, LockedBankLeavesEveryWriteInBankZero) {
  pc::Vga v;
  set_mode(v, 0x38);
  put_pixel_banked(v, 10, 70, 0x33);  // bank 1 not selected: lands on row 6
  pc::RawFrame raw;
  v.raw(raw);
  EXPECT_EQ(raw.vmem[6 * 1024 + 10], 0x33);
  // Row 70 starts in the second 64 KB: its byte 71690 is 65536 + 6154, and without the bank only
  // the 6154 counts.
  EXPECT_EQ(raw.vmem[70 * 1024 + 10], 0x00);
}

TEST(VgaSvga, BankedPixelsFormA1024By768FrameWith1024ByteRows) {
  pc::Vga v;
  set_mode(v, 0x38);
  unlock_extension(v);
  struct {
    uint16_t x, y;
    // The points include both sides of the first bank boundary (rows 63 and 64) and the frame's
    // last byte, at bank 11, offset 65535.
    uint8_t c;
  } pts[] = {{0, 0, 1},  {1023, 0, 2},   {500, 400, 3}, {503, 400, 4},
             {0, 64, 5}, {1023, 767, 6}, {7, 63, 7}};
  for (const auto& p : pts) put_pixel_banked(v, p.x, p.y, p.c);
  pc::RawFrame raw;
  v.raw(raw);
  ASSERT_EQ(raw.mode, 0x38);
  ASSERT_EQ(raw.vmem.size(), 1024u * 768);
  pc::RgbFrame f;
  v.scanout(f);
  ASSERT_EQ(f.width, 1024);
  ASSERT_EQ(f.height, 768);
  for (const auto& p : pts) {
    EXPECT_EQ(raw.vmem[size_t(p.y) * 1024 + p.x], p.c) << p.x << "," << p.y;
    // Default palette: 1-6 are EGA blue, green, cyan, red, magenta, brown.
    const uint8_t* d = &raw.dac[3 * p.c];
    // The DAC holds 6-bit levels and the scan-out 8-bit ones: 2Ah = 42 becomes 42 * 255 / 63 =
    // 170.
    EXPECT_EQ(pixel(f, p.x, p.y),
              (Rgb{uint8_t(d[0] * 255 / 63), uint8_t(d[1] * 255 / 63), uint8_t(d[2] * 255 / 63)}));
  }
  EXPECT_EQ(pixel(f, 1, 0), (Rgb{0, 0, 0}));
  // Reads use the high nibble of 3CDh.
  out(v, 0x3CD, 0x60);
  // 0x60 sets read bank 6 and write bank 0. Row 400 is row 16 of bank 6, so the point at column
  // 500 is read at offset 16 * 1024 + 500 = 16884.
  EXPECT_EQ(peek(v, 0xA000, 400 % 64 * 1024 + 500), 3);
}

// Entries 32 to 247 are three intensities of three saturations of 24 hues. An intensity block is
// 72 entries (32, 104, 176) and a saturation block 24 (32, 56, 80); the last entry is 32 + 2 * 72
// + 2 * 24 + 23 = 247.
TEST(VgaDefaultPalette, Mode13hLayoutFromItsFormulas) {
  pc::Vga v;
  set_mode(v, 0x13);
  pc::RawFrame raw;
  v.raw(raw);
  auto entry = [&](int i) { return Rgb{raw.dac[3 * i], raw.dac[3 * i + 1], raw.dac[3 * i + 2]}; };
  EXPECT_EQ(entry(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(1), (Rgb{0, 0, 0x2A}));
  EXPECT_EQ(entry(6), (Rgb{0x2A, 0x15, 0}));  // brown
  EXPECT_EQ(entry(7), (Rgb{0x2A, 0x2A, 0x2A}));
  EXPECT_EQ(entry(8), (Rgb{0x15, 0x15, 0x15}));
  EXPECT_EQ(entry(15), (Rgb{0x3F, 0x3F, 0x3F}));
  EXPECT_EQ(entry(16), (Rgb{0, 0, 0}));
  EXPECT_EQ(entry(31), (Rgb{0x3F, 0x3F, 0x3F}));
  for (int i = 17; i < 32; ++i) EXPECT_GT(entry(i).r, entry(i - 1).r) << "greys rise";
  EXPECT_EQ(entry(32), (Rgb{0, 0, 0x3F}));     // blue
  EXPECT_EQ(entry(36), (Rgb{0x3F, 0, 0x3F}));  // magenta
  EXPECT_EQ(entry(40), (Rgb{0x3F, 0, 0}));     // red
  EXPECT_EQ(entry(34), (Rgb{0x1F, 0, 0x3F}));
  EXPECT_EQ(entry(44), (Rgb{0x3F, 0x3F, 0}));      // yellow
  EXPECT_EQ(entry(48), (Rgb{0, 0x3F, 0}));         // green
  EXPECT_EQ(entry(52), (Rgb{0, 0x3F, 0x3F}));      // cyan
  EXPECT_EQ(entry(56), (Rgb{0x1F, 0x1F, 0x3F}));   // moderate saturation
  EXPECT_EQ(entry(80), (Rgb{0x2D, 0x2D, 0x3F}));   // low saturation
  EXPECT_EQ(entry(104), (Rgb{0, 0, 0x1C}));        // medium intensity
  EXPECT_EQ(entry(176), (Rgb{0, 0, 0x10}));        // low intensity
  EXPECT_EQ(entry(247), (Rgb{0x0B, 0x0C, 0x10}));  // the last ramp entry
  for (int i = 248; i < 256; ++i) EXPECT_EQ(entry(i), (Rgb{0, 0, 0}));
}

// A raw frame's RGBA is the scan-out's picture, with a palette of every 6-bit level and a pixel
// mask that folds entries together; a text mode has none.
TEST(VgaRawRgba, AGraphicsFrameShowsTheScanOutsColours) {
  for (uint8_t mode : {uint8_t(0x13), uint8_t(0x38)}) {
    for (uint8_t pel_mask : {uint8_t(0xFF), uint8_t(0x3C)}) {
      pc::Vga v;
      set_mode(v, mode);
      out(v, 0x3C8, 0);
      for (int i = 0; i < 768; ++i) out(v, 0x3C9, uint8_t((i * 37 + i / 3) & 0x3F));
      // The mask is ANDed with the pixel before the palette lookup. Under 0x3C, pixel 47h shows
      // entry 04h, and only 16 entries remain reachable.
      out(v, 0x3C6, pel_mask);
      const size_t n = mode == 0x13 ? 64000 : size_t(1024) * 768;
      std::vector<uint8_t> pixels(n);
      // 1024 * 131 is a multiple of 256, so without i / 1024 all the rows of mode 38h would be
      // alike and a wrong row could pass.
      for (size_t i = 0; i < n; ++i) pixels[i] = uint8_t(i * 131 + i / 1024);
      if (mode == 0x13) {
        v.cpu_write(0xA0000, pixels.data(), uint32_t(n));
      } else {
        // 786432 bytes do not fit the 64 KB window, so this mode is filled through the banks,
        // which have to be unlocked after the mode set.
        unlock_extension(v);
        for (size_t i = 0; i < n; ++i)
          put_pixel_banked(v, uint16_t(i % 1024), uint16_t(i / 1024), pixels[i]);
      }
      pc::RawFrame raw;
      v.raw(raw);
      pc::RgbFrame f;
      v.scanout(f);
      std::vector<uint8_t> rgba;
      int w = 0, h = 0;
      ASSERT_TRUE(pc::raw_rgba(raw, &rgba, &w, &h));
      ASSERT_EQ(w, f.width);
      ASSERT_EQ(h, f.height);
      ASSERT_EQ(rgba.size(), n * 4);
      // Mismatches are counted and reported once per combination, instead of one failure for each
      // of up to 786432 pixels.
      size_t wrong = 0;
      for (size_t i = 0; i < n; ++i)
        if (rgba[4 * i] != f.rgb[3 * i] || rgba[4 * i + 1] != f.rgb[3 * i + 1] ||
            rgba[4 * i + 2] != f.rgb[3 * i + 2] || rgba[4 * i + 3] != 0xFF)
          ++wrong;
      EXPECT_EQ(wrong, 0u) << "mode " << int(mode) << " mask " << int(pel_mask);
    }
  }
  pc::Vga v;
  set_mode(v, 0x03);
  pc::RawFrame raw;
  v.raw(raw);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  EXPECT_FALSE(pc::raw_rgba(raw, &rgba, &w, &h));
}

}  // namespace
