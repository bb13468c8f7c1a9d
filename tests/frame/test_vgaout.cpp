// Palette routines, the banked pixel writer, the 60 Hz retiming, retrace waits, wave tables.
#include <gtest/gtest.h>

#include <array>

#include "frame_test.h"
#include "sonvira.h"
#include "vgaout.h"

namespace {

using palette_t = std::array<uint8_t, 768>;

// Drives the video routines on the emulated VGA and reads the results back through ports and video
// memory. Palette tests build 768-byte palettes, three bytes per entry, run a routine on them and
// compare the array, the DAC or both. The pixel test checks bank selection against bank_cache, the
// timing test measures the time between retraces, and the copy test reads video memory. Setup puts
// the fixture's tests in mode 13h; the wave tables are checked without the fixture.
palette_t read_dac() {
  palette_t dac;
  outp(0x3C7, 0);
  for (uint8_t& b : dac) b = inp(0x3C9);
  return dac;
}

palette_t pattern_palette() {
  palette_t p;
  // Multiplying by the odd 7 gives all 256 entries different first bytes, so a misplaced entry
  // shows; many values exceed 63, so the six-bit mask is exercised too.
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

class Vgaout : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    set_video_mode(0x13);
  }
};

TEST_F(Vgaout, UploadPaletteLoadsTheLowSixBitsOfEveryByte) {
  palette_t p = pattern_palette();
  upload_palette(p.data());
  palette_t dac = read_dac();
  for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], p[i] & 63) << i;
}

TEST_F(Vgaout, SetPaletteEntryShiftsEightBitColours) {
  // Each component loses its low two bits: 255 becomes 63, 128 becomes 32, 3 becomes 0. Entry 5
  // starts at DAC byte 15.
  set_palette_entry(5, 255, 128, 3);
  palette_t dac = read_dac();
  EXPECT_EQ(dac[15], 63);
  EXPECT_EQ(dac[16], 32);
  EXPECT_EQ(dac[17], 0);
}

TEST_F(Vgaout, RotatePaletteMovesEntriesTowardsOneAndLeavesZero) {
  palette_t start = pattern_palette();
  palette_t p = start;
  rotate_palette(p.data());
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p[3 * 1 + c], start[3 * 2 + c]);
    EXPECT_EQ(p[3 * 254 + c], start[3 * 255 + c]);
    EXPECT_EQ(p[3 * 255 + c], start[3 * 1 + c]);
    EXPECT_EQ(p[c], start[c]);
  }
  for (int i = 1; i < 255; ++i) rotate_palette(p.data());
  EXPECT_EQ(p, start);  // 255 rotations: the first order again
  // Nothing here uploads p, so the DAC matches only if rotate_palette loads it itself.
  palette_t dac = read_dac();
  for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], start[i] & 63);
}

TEST_F(Vgaout, FadeOutStepByteValues) {
  // The results fit a byte decrement followed by a signed test: 0x80 falls to 0x7F and stays,
  // while 0x81 falls to 0x80, which is negative, and becomes 0. 0x00 wraps to 0xFF and ends at 0
  // as well.
  const std::vector<std::pair<uint8_t, uint8_t>> cases = {
      {0x00, 0x00}, {0x01, 0x00}, {0x02, 0x01}, {0x40, 0x3F}, {0x7F, 0x7E},
      {0x80, 0x7F}, {0x81, 0x00}, {0xC0, 0x00}, {0xFF, 0x00},
  };
  for (auto [in, out] : cases) {
    palette_t p;
    p.fill(in);
    fade_out_step(p.data());
    EXPECT_EQ(p[3], out) << int(in);
    // Byte 764 is the last of entry 254, as byte 3 is the first of entry 1: the two ends of the
    // faded range.
    EXPECT_EQ(p[764], out) << int(in);
    EXPECT_EQ(p[2], in) << "entry 0 untouched";
    EXPECT_EQ(p[765], in) << "entry 255 untouched";
  }
}

TEST_F(Vgaout, SixtyThreeFadeOutStepsReachBlackButEntriesZeroAndTwoFiftyFiveStay) {
  palette_t p;
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i % 64);
  palette_t start = p;
  for (int k = 0; k < 63; ++k) fade_out_step(p.data());
  for (int i = 3; i < 765; ++i) ASSERT_EQ(p[i], 0) << i;
  for (int i : {0, 1, 2, 765, 766, 767}) EXPECT_EQ(p[i], start[i]);
  for (int k = 0; k < 100; ++k) fade_out_step(p.data());
  for (int i : {0, 1, 2, 765, 766, 767}) EXPECT_EQ(p[i], start[i]);
}

TEST_F(Vgaout, FadeInArmsOnceAndClimbsWithinItsTarget) {
  fade_in_armed = 1;
  palette_t target;
  for (int i = 0; i < 768; ++i) target[i] = static_cast<uint8_t>(i % 64);
  target[0] = 0x90;  // negative as a signed byte: never climbed to
  palette_t p = target;
  // The armed call takes p as the target, then blanks both p and the DAC. The climb starts with
  // the next call, and the largest reachable value, 63, needs 63 of them.
  fade_in_step(p.data());
  EXPECT_EQ(fade_in_armed, 0);
  EXPECT_EQ(p, palette_t{});
  EXPECT_EQ(read_dac(), palette_t{});
  for (int k = 1; k <= 63; ++k) {
    palette_t before = p;
    fade_in_step(p.data());
    for (int i = 1; i < 768; ++i) {
      ASSERT_GE(p[i], before[i]);
      ASSERT_LE(p[i], target[i]);
    }
  }
  for (int i = 1; i < 768; ++i) ASSERT_EQ(p[i], target[i]) << i;
  EXPECT_EQ(p[0], 0);

  // Disarmed for good: a new palette climbs towards the first target, which stays.
  palette_t other;
  other.fill(0);
  fade_in_step(other.data());
  EXPECT_EQ(other[3 * 10], 1);
  EXPECT_EQ(fade_target[3 * 10], target[3 * 10]);
  EXPECT_EQ(fade_in_armed, 0);
}

// The window's read bank is the high nibble of 3CDh; the demo selects only the write bank.
uint8_t read_banked(uint8_t bank, uint16_t offset) {
  // Sets both nibbles, so reading also moves the write bank; the test therefore sets 3CDh again
  // before it plots the next pixel.
  outp(0x3CD, static_cast<uint8_t>(bank << 4 | bank));
  uint8_t v = 0;
  pc_vmem_read(0xA000, offset, &v, 1);
  return v;
}

TEST_F(Vgaout, PutPixelBankedWritesTheBankOnlyWhenItChanges) {
  set_video_mode(0x38);
  outp(0x3BF, 0x03);
  outp(0x3D8, 0x0A);
  bank_cache = 0;
  outp(0x3CD, 3);  // the window is elsewhere than the cache says: a bank write would move it
  put_pixel_banked(1, 0, 0x41);
  put_pixel_banked(9, 63, 0x42);
  EXPECT_EQ(bank_cache, 0);
  EXPECT_EQ(read_banked(3, 1), 0x41);
  // Rows are 1024 bytes, so a 64 KB bank holds 64 of them: row 63 still belongs to bank 0, at
  // offset 64521 for x = 9, and row 64 opens bank 1.
  EXPECT_EQ(read_banked(3, 9 + 63 * 1024), 0x42);

  outp(0x3CD, 0);
  put_pixel_banked(2, 64, 0x43);  // bank 1, row offset 0
  EXPECT_EQ(bank_cache, 1);
  EXPECT_EQ(read_banked(1, 2), 0x43);
  outp(0x3CD, 1);
  put_pixel_banked(5, 767, 0x44);  // the last row: bank 11, row 63 of its window
  EXPECT_EQ(bank_cache, 11);
  EXPECT_EQ(read_banked(11, 5 + 63 * 1024), 0x44);
}

double retrace_period_ms() {
  // The first wait lines up with a retrace, so the second one spans a whole period.
  wait_vertical_retrace();
  int64_t a = pc_now_ps();
  wait_vertical_retrace();
  int64_t b = pc_now_ps();
  return (b - a) / 1e9;
}

TEST_F(Vgaout, SixtyHertzTimingWritesTheCrtcAndSlowsTheRefresh) {
  EXPECT_NEAR(retrace_period_ms(), 1000.0 / 70.086, 0.05);
  set_60hz_timing();
  EXPECT_EQ(inp(0x3CC), 0xE3);
  const std::vector<std::pair<uint8_t, uint8_t>> crtc = {{0x06, 0x0B}, {0x07, 0x3E}, {0x10, 0xC3},
                                                         {0x11, 0x8C}, {0x12, 0x8F}, {0x15, 0x90},
                                                         {0x16, 0x0B}};
  for (auto [index, value] : crtc) {
    outp(0x3D4, index);
    EXPECT_EQ(inp(0x3D5), value) << int(index);
  }
  EXPECT_NEAR(retrace_period_ms(), 1000.0 / 59.94, 0.05);
}

TEST_F(Vgaout, FrameCopiesReachVideoMemory) {
  std::vector<uint8_t> frame(64000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
  back_buffer = frame.data();
  present_back_buffer();
  std::vector<uint8_t> shown(64000);
  pc_vmem_read(0xA000, 0, shown.data(), 64000);
  EXPECT_EQ(shown, frame);
  frame.assign(64000, 9);
  copy_frame_to_vga(frame.data());
  pc_vmem_read(0xA000, 0, shown.data(), 64000);
  EXPECT_EQ(shown, frame);
  // The global must not keep pointing into frame, which dies with this test.
  back_buffer = nullptr;

  set_video_mode(0x03);
  std::vector<uint8_t> text(8000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i);
  text_buffer = text.data();
  present_text_buffer();
  std::vector<uint8_t> cells(8000);
  pc_vmem_read(0xB800, 0, cells.data(), 8000);
  EXPECT_EQ(cells, text);
  text_buffer = nullptr;
}

TEST(WaveTables, EdgeValues) {
  build_wave_tables();
  struct entry {
    const int8_t* table;
    int index, value;
  };
  // sin_table holds 126 a quarter turn in, where cos_table starts at 127, so neither is simply the
  // other shifted by 64 entries.
  const entry cases[] = {
      {sin_table, 0, 0},         {sin_table, 64, 126},   {sin_table, 192, -126},
      {cos_table, 0, 127},       {cos_table, 64, 0},     {cos_table, 128, -126},
      {slow_sin_table, 0, 0},    {slow_sin_table, 5, 0}, {slow_sin_table, 6, 1},
      {slow_sin_table, 255, 48},
  };
  for (const entry& e : cases) EXPECT_EQ(e.table[e.index], e.value) << e.index;
  for (int i = 0; i < 255; ++i)
    ASSERT_LE(slow_sin_table[i], slow_sin_table[i + 1]) << "rises slowly";
}

}  // namespace
