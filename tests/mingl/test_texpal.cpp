// Colour table, PPM texture files and checkerboards.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "mglpal.h"
#include "mgltex.h"
#include "mingl_test_util.h"

namespace {

// The palette is shared by the whole program, so the colour list is emptied before each test. A
// reset does not clear what an earlier build produced, so a test must build before it reads
// entries.
class MinglPalette : public ::testing::Test {
 protected:
  void SetUp() override { mgl_palette_reset(); }
  // Entries are three bytes each, in the order red, green, blue, with the full range of 0 to 255.
  static const uint8_t* entry(int i) { return mgl_palette_rgb() + 3 * i; }
};

// The 256 entries are divided evenly among the colours, 256 / 4 = 64 each, in the order they were
// added. Each ramp runs from black up to its colour, and mgl_palette_index returns the dark end:
// the third colour starts at 2 * 64 = 128. A colour that was not added gives -1.
TEST_F(MinglPalette, FourColoursGiveFourRampsOfSixtyFour) {
  ASSERT_EQ(mgl_palette_add(255, 255, 255), 0);
  ASSERT_EQ(mgl_palette_add(255, 0, 0), 0);
  ASSERT_EQ(mgl_palette_add(0, 204, 0), 0);
  ASSERT_EQ(mgl_palette_add(0, 0, 204), 0);
  EXPECT_EQ(mgl_palette_build(), 256);
  EXPECT_EQ(mgl_palette_shades(), 64);
  EXPECT_EQ(mgl_palette_size(), 256);
  EXPECT_EQ(mgl_palette_index(255, 255, 255), 0);
  EXPECT_EQ(mgl_palette_index(255, 0, 0), 64);
  EXPECT_EQ(mgl_palette_index(0, 204, 0), 128);
  EXPECT_EQ(mgl_palette_index(0, 0, 204), 192);
  EXPECT_EQ(mgl_palette_index(1, 2, 3), -1);
  // Red ramp: step 255 * 256 / 63 = 1036, entry k = (1036 k) >> 8.
  for (int k = 0; k < 64; ++k) {
    const uint8_t* e = entry(64 + k);
    EXPECT_EQ(e[0], (1036 * k) >> 8) << k;
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(e[2], 0);
  }
  EXPECT_EQ(entry(64)[0], 0);
  EXPECT_EQ(entry(65)[0], 4);
  EXPECT_EQ(entry(66)[0], 8);
  EXPECT_EQ(entry(127)[0], 254);  // the truncated step stays one below 255
  EXPECT_EQ(entry(63)[1], 254);
  // For 204 the step is 204 * 256 / 63 = 828, and 828 * 63 >> 8 is 203.
  EXPECT_EQ(entry(191)[1], 203);
  EXPECT_EQ(entry(255)[2], 203);
  EXPECT_EQ(entry(128)[1], 0);
}

// From 129 colours on, 256 / count is 1, so there is no room for ramps. mgl_palette_build then
// returns 0 instead of the number of entries, each colour is stored unchanged, and its index is
// its position in the list.
TEST_F(MinglPalette, MoreThan128ColoursArePaletteItself) {
  for (int i = 0; i < 129; ++i) ASSERT_EQ(mgl_palette_add(i, 255 - i, i / 2), 0);
  EXPECT_EQ(mgl_palette_build(), 0);
  EXPECT_EQ(mgl_palette_shades(), 1);
  EXPECT_EQ(mgl_palette_size(), 129);
  for (int i = 0; i < 129; ++i) {
    EXPECT_EQ(mgl_palette_index(i, 255 - i, i / 2), i);
    EXPECT_EQ(entry(i)[0], i);
    EXPECT_EQ(entry(i)[1], 255 - i);
    EXPECT_EQ(entry(i)[2], i / 2);
  }
}

// The step divides by 127, one less than the ramp length. For 127 it is exactly 256 and the ramp
// ends on 127; for 255 it is 514 and ends on 254; for 16 it is 32 and ends on 15.
TEST_F(MinglPalette, TwoColoursGiveRampsOf128) {
  mgl_palette_add(0, 127, 255);
  mgl_palette_add(0x110, -1, 3);  // low bytes: (16, 255, 3)
  EXPECT_EQ(mgl_palette_build(), 256);
  EXPECT_EQ(mgl_palette_shades(), 128);
  EXPECT_EQ(mgl_palette_index(16, 255, 3), 128);
  EXPECT_EQ(entry(127)[1], (127 * (127 * 256 / 127)) >> 8);
  EXPECT_EQ(entry(127)[2], 254);
  EXPECT_EQ(entry(255)[0], (127 * (16 * 256 / 127)) >> 8);
}

// Reset only forgets the list of colours. Building from an empty list returns -1 and keeps the
// previous size, shade count and entries, while lookups already fail because they go through the
// list.
TEST_F(MinglPalette, NoColoursLeavesThePaletteAlone) {
  mgl_palette_add(255, 0, 0);
  ASSERT_EQ(mgl_palette_build(), 256);
  mgl_palette_reset();
  EXPECT_EQ(mgl_palette_build(), -1);
  EXPECT_EQ(mgl_palette_size(), 256);
  EXPECT_EQ(mgl_palette_shades(), 256);
  EXPECT_EQ(entry(255)[0], 255);  // one ramp of 256: step 256
  EXPECT_EQ(mgl_palette_index(255, 0, 0), -1);
}

// The 257th colour is refused and does not enter the list. When a colour has been added twice, the
// search returns the earlier position.
TEST_F(MinglPalette, HoldsAtMost256ColoursFirstMatchWins) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(mgl_palette_add(i, 0, 0), 0);
  EXPECT_EQ(mgl_palette_add(1, 1, 1), -1);
  EXPECT_EQ(mgl_palette_find(1, 1, 1), -1);
  EXPECT_EQ(mgl_palette_find(7, 0, 0), 7);
  mgl_palette_reset();
  mgl_palette_add(5, 5, 5);
  mgl_palette_add(5, 5, 5);
  EXPECT_EQ(mgl_palette_find(5, 5, 5), 0);
}

// PPM files in a data directory of their own.
class MinglPpm : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/mgltexXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const std::string opt = "--data=" + dir;
    const char* opts[] = {opt.c_str()};
    ASSERT_TRUE(pc_reset_machine(1, opts));
    mgl_palette_reset();
    // Taken after the reset, so the tests can compare against it to see whether every image block
    // was released.
    blocks = pc_far_heap_blocks();
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so each file that write recorded has to go first.
    for (const std::string& f : files) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  }
  void write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before a test loads it. Binary mode keeps them unchanged.
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    files.push_back(name);
  }
  // Loads name, returning what the error stream got.
  static std::string load(const char* name, mgl_image** image) {
    ::testing::internal::CaptureStderr();
    *image = mgl_load_ppm(name);
    // Ends the capture begun above; gtest allows only one on stderr at a time, so the two calls
    // must stay paired.
    return ::testing::internal::GetCapturedStderr();
  }
  std::string dir;
  std::vector<std::string> files;
  uint32_t blocks = 0;
};

// The length is given because the data holds zero bytes; without it the string would end after the
// first byte.
const std::string four_pixels("\xff\0\0\0\xcc\0\xff\0\0\0\0\xcc", 12);  // red, green, red, blue

// The name serves both as the file name and as the test's name. The message is used as a format,
// so it must hold exactly one %s.
struct ppm_case {
  const char* name;
  std::string bytes;
  const char* message;  // %s is the file name; null: loads
  int16_t width, height;
};

class MinglPpmHeader : public MinglPpm, public ::testing::WithParamInterface<ppm_case> {};

// A good header leaves an image with its size set, the file still open and no pixels yet; those
// come from the second pass. In both branches the heap must return to its starting count, so a
// refused file may not leave a record behind.
TEST_P(MinglPpmHeader, ChecksTheHeader) {
  const ppm_case& c = GetParam();
  const std::string file = std::string(c.name) + ".ppm";
  write(file, c.bytes);
  mgl_image* image = nullptr;
  const std::string err = load(file.c_str(), &image);
  if (!c.message) {
    ASSERT_NE(image, nullptr) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->pixels, nullptr);
    EXPECT_NE(image->file, nullptr);
    mgl_free_image(image);
  } else {
    EXPECT_EQ(image, nullptr);
    char want[256];
    std::snprintf(want, sizeof want, c.message, file.c_str());
    EXPECT_EQ(err, want);
  }
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

// 152 bytes with its newline. A loader that stopped reading partway would take the remaining x
// characters for the next header line.
const std::string long_comment = "#" + std::string(150, 'x') + "\n";

// Only the start of the P6 and maximum lines counts, and the maximum must be 255. Comments are
// skipped before the header lines but not after the last one: in pixel_data_after_max the # is the
// red byte of the only pixel. The texel count must fit a signed 16-bit number, so 128 * 255 =
// 32640 loads and 128 * 256 = 32768 does not. Sizes too large for 32 bits are refused too, and
// data one byte short of 12 is found while loading.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinglPpmHeader,
    ::testing::Values(
        ppm_case{"plain", "P6\n2 2\n255\n" + four_pixels, nullptr, 2, 2},
        ppm_case{"comments", "# a\nP6\n# b\n#c\n2 2\n# d\n255\n" + four_pixels, nullptr, 2, 2},
        ppm_case{"p6_first_two_chars", "P6junk\n2 2\n255 whatever\n" + four_pixels, nullptr, 2, 2},
        ppm_case{"pixel_data_after_max", "P6\n1 1\n255\n#ab", nullptr, 1, 1},
        ppm_case{"long_comment", long_comment + "P6\n" + long_comment + "2 2\n255\n" + four_pixels,
                 nullptr, 2, 2},
        ppm_case{"long_p6_line", "P6" + std::string(100, ' ') + "\n2 2\n255\n" + four_pixels,
                 nullptr, 2, 2},
        ppm_case{"largest", "P6\n128 255\n255\n" + std::string(3 * 128 * 255, '\x10'), nullptr, 128,
                 255},
        ppm_case{"p5", "P5\n2 2\n255\n" + four_pixels, "invalid pixmap: %s\n", 0, 0},
        ppm_case{"one_size", "P6\n2\n255\n" + four_pixels, "invalid pixmap: %s\n", 0, 0},
        ppm_case{"max_65535", "P6\n2 2\n65535\n" + four_pixels + four_pixels,
                 "invalid pixmap: %s\n", 0, 0},
        ppm_case{"max_15", "P6\n2 2\n15\n" + four_pixels, "invalid pixmap: %s\n", 0, 0},
        ppm_case{"empty", "", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"only_comments", "# x\n# y\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"no_max_line", "P6\n2 2\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"zero_width", "P6\n0 2\n255\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"negative_height", "P6\n2 -2\n255\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"too_many_texels", "P6\n128 256\n255\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"huge_sizes", "P6\n99999999999 99999999999\n255\n", "invalid pixmap: %s\n", 0, 0},
        ppm_case{"short_data", "P6\n2 2\n255\n" + four_pixels.substr(0, 11),
                 "unexpected EOF while reading: %s\n", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MinglPpm, MissingFileFailsToOpen) {
  mgl_image* image = nullptr;
  EXPECT_EQ(load("nothere.ppm", &image), "failed to open texture: nothere.ppm\n");
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

// The load collects the distinct colours, the build fixes where their ramps start, and only then
// can the pixel pass turn colours into texels. Three colours give 256 / 3 = 85 shades, so the
// ramps start at 0, 85 and 170.
TEST_F(MinglPpm, TwoPassesGiveRampStarts) {
  write("four.ppm", "P6\n2 2\n255\n" + four_pixels);
  mgl_image* image = nullptr;
  ASSERT_EQ(load("four.ppm", &image), "");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(mgl_palette_find(255, 0, 0), 0);  // distinct colours in order of appearance
  EXPECT_EQ(mgl_palette_find(0, 204, 0), 1);
  EXPECT_EQ(mgl_palette_find(0, 0, 204), 2);
  EXPECT_EQ(mgl_palette_find(0, 0, 0), -1);
  ASSERT_EQ(mgl_palette_build(), 255);  // 3 ramps of 85
  uint8_t* texels = mgl_load_ppm_pixels(image);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[0], 0);
  EXPECT_EQ(texels[1], 85);
  EXPECT_EQ(texels[2], 0);
  EXPECT_EQ(texels[3], 170);
  EXPECT_EQ(image->pixels, texels);
  // The file is closed once the pixels are in, so a repeated call has to return the existing block
  // rather than read again.
  EXPECT_EQ(image->file, nullptr);
  EXPECT_EQ(mgl_load_ppm_pixels(image), texels);  // already loaded
  mgl_free_image(image);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

TEST_F(MinglPpm, ColoursBeyond256BecomeTexel255) {
  std::string data;
  // Every pixel is a different colour: red counts up to 255, then pixel 256 wraps to red 0 with
  // green 1.
  for (int i = 0; i < 257; ++i) data += {static_cast<char>(i & 255), static_cast<char>(i >> 8), 7};
  write("many.ppm", "P6\n257 1\n255\n" + data);
  mgl_image* image = nullptr;
  ASSERT_EQ(load("many.ppm", &image), "");
  EXPECT_EQ(mgl_palette_find(0, 1, 7), -1);  // the 257th was dropped
  ASSERT_EQ(mgl_palette_build(), 0);
  const uint8_t* texels = mgl_load_ppm_pixels(image);
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels[5], 5);
  // This is the last colour that fitted. The dropped one shares its texel: its lookup gives -1,
  // whose low byte is 255.
  EXPECT_EQ(texels[255], 255);
  EXPECT_EQ(texels[256], 255);
  mgl_free_image(image);
}

TEST_F(MinglPpm, FileShortOnTheSecondPassFailsCleanly) {
  write("shrink.ppm", "P6\n2 2\n255\n" + four_pixels);
  mgl_image* image = nullptr;
  ASSERT_EQ(load("shrink.ppm", &image), "");
  ASSERT_NE(image, nullptr);
  // Three rows of two pixels need 18 bytes and the file has 12.
  image->height = 3;  // the second pass now wants a row more than the file holds
  mgl_palette_build();
  // Counted while the image record is alive, so an equal count after the failure means the texel
  // block was released and the record was not. The record still belongs to the caller, a retry
  // returns null again because no file is open, and mgl_free_image is still needed.
  const uint32_t with_image = pc_far_heap_blocks();
  EXPECT_EQ(mgl_load_ppm_pixels(image), nullptr);
  EXPECT_EQ(image->pixels, nullptr);
  EXPECT_EQ(image->file, nullptr);
  EXPECT_EQ(pc_far_heap_blocks(), with_image);
  EXPECT_EQ(mgl_load_ppm_pixels(image), nullptr);
  mgl_free_image(image);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

// An image can be dropped between the two passes; freeing it then must also give back whatever the
// open file holds on the far heap.
TEST_F(MinglPpm, FreeAcceptsNullAndAnOpenFile) {
  mgl_free_image(nullptr);
  write("open.ppm", "P6\n2 2\n255\n" + four_pixels);
  mgl_image* image = nullptr;
  ASSERT_EQ(load("open.ppm", &image), "");
  mgl_free_image(image);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
}

// A square is 1 << 3 = 8 texels wide. Texels get the first colour where (row >> 3) + (col >> 3) is
// even: (8, 8) gives 1 + 1, and (127, 127) gives 15 + 15.
TEST(MinglChecker, SquaresOfTwoToTheShift) {
  ASSERT_TRUE(pc_reset_machine());
  mgl_image* image = mgl_checker_image(128, 128, 3, 3, 0x107, 9);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 128);
  EXPECT_EQ(image->height, 128);
  EXPECT_EQ(image->file, nullptr);
  auto at = [&](int row, int col) { return image->pixels[row * 128 + col]; };
  EXPECT_EQ(at(0, 0), 7);  // the low byte of a
  EXPECT_EQ(at(0, 7), 7);
  EXPECT_EQ(at(0, 8), 9);
  EXPECT_EQ(at(7, 0), 7);
  EXPECT_EQ(at(8, 0), 9);
  EXPECT_EQ(at(8, 8), 7);
  EXPECT_EQ(at(127, 127), 7);
  mgl_free_image(image);

  image = mgl_checker_image(5, 3, 2, 0, 1, 2);  // 4 wide, 1 high; not a power of two
  ASSERT_NE(image, nullptr);
  // Three rows of five. Each row begins with the other colour, so the pattern would be wrong if
  // rows were laid out with any width but 5.
  const uint8_t want[15] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 2};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(image->pixels[i], want[i]) << i;
  mgl_free_image(image);
}

// The limit is again a texel count that fits a signed 16-bit number: 200 * 200 = 40000 is refused,
// while 181 * 181 = 32761 is the largest square that passes.
TEST(MinglChecker, RefusesSizesTheRecordCannotHold) {
  ASSERT_TRUE(pc_reset_machine());
  const uint32_t blocks = pc_far_heap_blocks();
  EXPECT_EQ(mgl_checker_image(0, 4, 1, 1, 1, 2), nullptr);
  EXPECT_EQ(mgl_checker_image(4, -4, 1, 1, 1, 2), nullptr);
  EXPECT_EQ(mgl_checker_image(200, 200, 1, 1, 1, 2), nullptr);
  EXPECT_EQ(pc_far_heap_blocks(), blocks);
  mgl_image* image = mgl_checker_image(181, 181, 1, 1, 1, 2);
  ASSERT_NE(image, nullptr);
  mgl_free_image(image);
  // The 256 texels cannot fit into 200 bytes, so the call must fail and release anything it had
  // already taken.
  use_far_heap_down_to(200);
  const uint32_t filled = pc_far_heap_blocks();
  EXPECT_EQ(mgl_checker_image(16, 16, 1, 1, 1, 2), nullptr);  // allocation failure
  EXPECT_EQ(pc_far_heap_blocks(), filled);
}

}  // namespace
