// The PCX reader: run decoding, the pixel count, the palette, the progress dots, damaged files.
#include <gtest/gtest.h>

#include "child_process.h"
#include "demo_data.h"
#include "test_files.h"
#include "frame_test.h"
#include "sonvira.h"

namespace {

// Runs down from 255 and starts again after 256 bytes, so neighbouring bytes differ and a palette
// read one byte off would show.
tc::bytes ramp_palette() {
  tc::bytes p(768);
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(255 - i % 256);
  return p;
}

// Header, the run stream, a marker byte of our choice, the palette.
tc::bytes raw_pcx(const tc::bytes& stream, uint8_t marker, const tc::bytes& palette) {
  tc::bytes f = tc::pcx_raw(stream, palette);
  // The marker sits right after the 128-byte header and the run stream, and the 768 palette bytes
  // follow it.
  f[128 + stream.size()] = marker;
  return f;
}

struct decode_case {
  const char* name;
  tc::bytes file;
  uint16_t width, height;
  tc::bytes pixels;  // the whole expected pixel count
};

// C0h is a run of length zero: it uses up its value byte 09h and writes nothing, then C3h 07h
// writes three sevens. In the cut case C5h asks for five pixels, but after the first one a 2 x 2
// picture has room for three.
std::vector<decode_case> decode_cases() {
  // One row for a picture asked for as 256 x 257. That product is 65792, which is 256 in 16 bits,
  // so exactly this row must be written.
  tc::bytes wide(256);
  for (int i = 0; i < 256; ++i) wide[i] = static_cast<uint8_t>(i);
  return {
      {"literal_pixels",
       raw_pcx({1, 2, 3, 4, 5, 6}, 0x0C, ramp_palette()),
       3,
       2,
       {1, 2, 3, 4, 5, 6}},
      {"runs_and_c0_run_writing_nothing",
       raw_pcx({0xC0, 0x09, 0xC3, 0x07, 0x01, 0xC2, 0xC5}, 0x0C, ramp_palette()),
       3,
       2,
       {7, 7, 7, 1, 0xC5, 0xC5}},
      {"last_run_cut_at_pixel_count_marker_not_checked",
       raw_pcx({0x01, 0xC5, 0x09}, 0x77, ramp_palette()),
       2,
       2,
       {1, 9, 9, 9}},
      {"pixel_count_modulo_65536", tc::pcx_file(256, 1, wide, ramp_palette()), 256, 257, wide},
      {"encoder_output",
       tc::pcx_file(5, 3, {0, 0, 0, 0xC0, 0xFF, 5, 5, 5, 5, 5, 1, 2, 2, 3, 0}, ramp_palette()),
       5,
       3,
       {0, 0, 0, 0xC0, 0xFF, 5, 5, 5, 5, 5, 1, 2, 2, 3, 0}},
  };
}

class PcxDecode : public FrameTest, public ::testing::WithParamInterface<decode_case> {};

TEST_P(PcxDecode, WritesExactlyThePixelCountAndThePalette) {
  const decode_case& c = GetParam();
  tc::write_file(data_dir + "/pic.pcx", c.file);
  // Bytes after each buffer that must still hold EEh afterwards, which shows a write past the end.
  const size_t guard = 64;
  std::vector<uint8_t> pixels(c.pixels.size() + guard, 0xEE);
  std::vector<uint8_t> palette(768 + guard, 0xEE);
  ::testing::internal::CaptureStdout();
  // The name is in capitals while the file on disk is in lower case, so the open must ignore case
  // as DOS does.
  load_pcx("PIC.PCX", pixels.data(), c.width, c.height, palette.data());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + c.pixels.size()), c.pixels);
  EXPECT_EQ(std::vector<uint8_t>(pixels.end() - guard, pixels.end()),
            std::vector<uint8_t>(guard, 0xEE));
  tc::bytes want = ramp_palette();
  // The loader turns 8-bit colours into the 6-bit ones of the VGA palette: 255 becomes 63.
  for (uint8_t& b : want) b = static_cast<uint8_t>(b >> 2);
  EXPECT_EQ(std::vector<uint8_t>(palette.begin(), palette.begin() + 768), want);
  EXPECT_EQ(std::vector<uint8_t>(palette.end() - guard, palette.end()),
            std::vector<uint8_t>(guard, 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Streams, PcxDecode, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, PcxPrintsOneDotEveryTwentiethPicture) {
  tc::write_file(data_dir + "/pic.pcx", tc::flat_pcx(4, 4, 3));
  uint8_t pixels[16], palette[768];
  // The calls that printed a dot. Their distance is what gets checked, not the place of the first,
  // since the count may have been moved on by pictures loaded earlier.
  std::vector<int> dotted;
  for (int i = 0; i < 45; ++i) {
    ::testing::internal::CaptureStdout();
    load_pcx("pic.pcx", pixels, 4, 4, palette);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (!out.empty()) {
      EXPECT_EQ(out, ".");
      dotted.push_back(i);
    }
  }
  // Fatal, as the next line needs both entries.
  ASSERT_EQ(dotted.size(), 2u);
  EXPECT_EQ(dotted[1] - dotted[0], 20);
}

// Each call leaves out one destination, and the other must still be filled.
TEST_F(FrameTest, PcxNullDestinationsReceiveNothing) {
  tc::write_file(data_dir + "/pic.pcx", tc::flat_pcx(4, 4, 3));
  uint8_t palette[768] = {};
  uint8_t pixels[16] = {};
  ::testing::internal::CaptureStdout();
  load_pcx("pic.pcx", nullptr, 4, 4, palette);
  load_pcx("pic.pcx", pixels, 4, 4, nullptr);
  ::testing::internal::GetCapturedStdout();
  // The first byte of colour 200, shifted to 6 bits: 50.
  EXPECT_EQ(palette[3 * 200], 200 >> 2);
  EXPECT_EQ(pixels[15], 3);
}

struct damaged_case {
  const char* name;
  bool present;
  tc::bytes file;
  uint16_t width, height;
  // Empty for a file that must load; the test then expects exit status 0 in place of 1.
  const char* message;
};

// A header of zeros and then only the run stream, with no marker or palette, so the data ends
// where the stream does.
tc::bytes header_then(std::initializer_list<uint8_t> stream) {
  tc::bytes f(128, 0);
  for (uint8_t b : stream) f.push_back(b);
  return f;
}

// C3h 01h fills three of the six pixels and then the file ends; 01h C3h ends between a run's count
// and its value. The sizes on both sides of the limit show that 65535 bytes still load and 65536
// do not.
std::vector<damaged_case> damaged_cases() {
  tc::bytes short_palette = tc::flat_pcx(3, 2, 1);
  // Leaves 700 of the 768 palette bytes.
  short_palette.resize(short_palette.size() - 68);
  // A file image is its length plus one byte, in one 64 KB segment: 65535 bytes fit.
  tc::bytes big = tc::pcx_raw(tc::bytes(65536 - 128 - 769, 1), tc::grey_palette());
  // 128 bytes of header and 769 for marker and palette are taken off, so the whole file has
  // exactly the length that the message must name.
  tc::bytes bigger = tc::pcx_raw(tc::bytes(70000 - 128 - 769, 1), tc::grey_palette());
  tc::bytes fits = tc::pcx_raw(tc::bytes(65535 - 128 - 769, 1), tc::grey_palette());
  tc::bytes just_fits = tc::pcx_raw(tc::bytes(65534 - 128 - 769, 1), tc::grey_palette());
  return {
      {"missing", false, {}, 3, 2, "load_pcx: cannot read picture pic.pcx\n"},
      {"shorter_than_header", true, tc::bytes(100, 0), 3, 2,
       "load_pcx: picture pic.pcx is damaged\n"},
      {"run_data_ends_early", true, header_then({0xC3, 0x01}), 3, 2,
       "load_pcx: picture pic.pcx is damaged\n"},
      {"run_value_missing", true, header_then({0x01, 0xC3}), 3, 2,
       "load_pcx: picture pic.pcx is damaged\n"},
      {"palette_cut_short", true, short_palette, 3, 2, "load_pcx: picture pic.pcx is damaged\n"},
      {"length_65536", true, big, 320, 200,
       "load_pcx: picture pic.pcx is too large (65536 bytes, more than 65535)\n"},
      {"length_70000", true, bigger, 320, 200,
       "load_pcx: picture pic.pcx is too large (70000 bytes, more than 65535)\n"},
      {"length_65535_is_read", true, fits, 65535 - 128 - 769, 1, ""},
      {"length_65534_is_read", true, just_fits, 65534 - 128 - 769, 1, ""},
  };
}

class PcxDamaged : public FrameTest, public ::testing::WithParamInterface<damaged_case> {};

TEST_P(PcxDamaged, StopsWithAMessageNamingTheFile) {
  const damaged_case& c = GetParam();
  if (c.present) tc::write_file(data_dir + "/pic.pcx", c.file);
  // load_pcx ends the program on a bad picture, so it runs in a forked child, and its message and
  // status are read from there.
  tc::run_result r = headless_child({"--data=" + data_dir}, [&] {
    // Sized with the 16-bit pixel count that load_pcx works with; 320 x 200 gives 64000 and needs
    // no reduction.
    std::vector<uint8_t> pixels(static_cast<uint16_t>(c.width * c.height) + 1u);
    std::vector<uint8_t> palette(768);
    load_pcx("pic.pcx", pixels.data(), c.width, c.height, palette.data());
    return 0;
  });
  EXPECT_EQ(r.out, c.message);
  EXPECT_EQ(r.status, c.message[0] ? 1 : 0) << r.err;
  // The file image is released on the way out.
  EXPECT_EQ(r.err.find("still allocated"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, PcxDamaged, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(FrameTest, PictureOf65535BytesIsReadWhole) {
  // Literal pixels 0 to BFh over and over, then the marker and a grey palette: the file is
  // 65535 bytes, its image with the extra byte one full 64 KB segment.
  constexpr uint16_t kPixels = 65535 - 128 - 769;
  tc::bytes stream(kPixels);
  // Values below C0h are not taken for run counts, so each byte of the stream is one pixel and the
  // stream itself is the expected picture.
  for (uint16_t i = 0; i < kPixels; ++i) stream[i] = static_cast<uint8_t>(i % 0xC0);
  const tc::bytes file = tc::pcx_raw(stream, tc::grey_palette());
  ASSERT_EQ(file.size(), 65535u);
  tc::write_file(data_dir + "/pic.pcx", file);
  // The checks run in the child, where gtest failures would not reach the parent, so each returns
  // a status of its own: 2 for the pixels, 3 for the palette, 4 for memory still held.
  tc::run_result r = headless_child({"--data=" + data_dir}, [&] {
    std::vector<uint8_t> pixels(kPixels);
    std::vector<uint8_t> palette(768);
    load_pcx("pic.pcx", pixels.data(), kPixels, 1, palette.data());
    if (pixels != stream) return 2;
    // In the grey palette the three bytes of a colour equal its number, so byte i is expected to
    // be i / 3, shifted to 6 bits: byte 600 gives 200 and then 50.
    for (int i = 0; i < 768; ++i)
      if (palette[i] != (i / 3) >> 2) return 3;
    return pc_far_heap_blocks() == 0 ? 0 : 4;  // the file image is released
  });
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
