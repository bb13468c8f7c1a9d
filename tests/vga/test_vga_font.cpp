// The console font: CP437 -> Unicode, PSF1/PSF2 reading, font preference, fallbacks, errors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "font.h"
#include "vga.h"

namespace fs = std::filesystem;

namespace {

// Checks how the console font is put together: the CP437 table, the glyphs taken from the host's
// fonts, and font_load on directories of synthetic fonts. psf2 and psf1 build font bytes in
// memory, write_gz stores them compressed, and the FontDir fixture supplies the directory that
// font_load then reads. The fill byte of a synthetic glyph gives its index, so one byte of a
// loaded glyph tells which slot it came from. The tests on installed fonts depend on what the host
// has and print what they found.
TEST(VgaFontTable, Cp437MapsToItsPublishedCodePoints) {
  struct {
    uint8_t code;
    uint32_t cp;
  } cases[] = {{0x00, 0x0000}, {0x01, 0x263A}, {0x0F, 0x263C}, {0x1F, 0x25BC},
               {0x41, 0x0041}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x9E, 0x20A7},
               {0xB0, 0x2591}, {0xB2, 0x2593}, {0xC4, 0x2500}, {0xCD, 0x2550},
               {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
  for (const auto& c : cases) EXPECT_EQ(pc::font_cp437_unicode(c.code), c.cp) << int(c.code);
  std::set<uint32_t> seen;
  // A set drops duplicates, so 255 entries for the codes 1 to 255 mean that no two codes share a
  // code point.
  for (int c = 1; c < 256; ++c) seen.insert(pc::font_cp437_unicode(uint8_t(c)));
  EXPECT_EQ(seen.size(), 255u) << "every code has its own code point";
}

TEST(VgaFontInstalled, EveryCodeHasAGlyphOrIsReported) {
  const pc::ConsoleFont& f = pc::font_console();
  auto report = [](const char* size, const std::vector<uint8_t>& codes,
                   const std::vector<std::string>& used) {
    std::cout << "[ font " << size << " ] from:";
    for (const auto& u : used) std::cout << ' ' << u;
    std::cout << "; replacement box for " << codes.size() << " code(s):";
    // printf and cout may be mixed here because the standard streams are synchronised with stdio
    // by default; with that turned off the codes could appear out of place.
    for (uint8_t c : codes) std::printf(" %02Xh", c);
    std::cout << std::endl;
  };
  report("8x16", f.fallback16, f.used16);
  report("8x8", f.fallback8, f.used8);
  std::cout << "[ font 8x8 ] reduced from 8x16:";
  for (uint8_t c : f.derived8) std::printf(" %02Xh", c);
  std::cout << std::endl;
  ASSERT_FALSE(f.used16.empty());
  ASSERT_FALSE(f.used8.empty());
  // The preference is checked only where the file is present, as a host may carry other console
  // fonts.
  if (fs::exists("/usr/share/consolefonts/Uni2-VGA16.psf.gz")) {
    EXPECT_EQ(f.used16.front(), "Uni2-VGA16.psf.gz");
  }
  if (fs::exists("/usr/share/consolefonts/Uni2-VGA8.psf.gz")) {
    EXPECT_EQ(f.used8.front(), "Uni2-VGA8.psf.gz");
  }
  // Letters, digits and the graphics the demo draws never fall back.
  for (int c : {0x20, 0x30, 0x41, 0x61, 0x7E, 0xB0, 0xB1, 0xB2, 0xC4, 0xDB}) {
    for (uint8_t b : f.fallback16) EXPECT_NE(b, c);
    for (uint8_t b : f.fallback8) EXPECT_NE(b, c);
  }
  for (int y = 0; y < 16; ++y) EXPECT_EQ(f.glyph16[0][y], 0) << "NUL is blank";
}

// Writes a gzip-compressed PSF font into `path`.
void write_gz(const fs::path& path, const std::vector<uint8_t>& bytes) {
  gzFile g = gzopen(path.string().c_str(), "wb");
  // A fatal assertion needs a function that returns void, and it leaves only this helper: the
  // calling test goes on.
  ASSERT_NE(g, nullptr);
  // An empty vector still yields a valid gzip file, one that unpacks to zero bytes; the
  // broken-files test relies on that for f.psf.gz.
  if (!bytes.empty()) gzwrite(g, bytes.data(), unsigned(bytes.size()));
  gzclose(g);
}

// Appends x low byte first, the byte order of PSF2 header fields: 32 becomes 20h 00h 00h 00h.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A PSF2 font of 8 x `height` glyphs; glyph g is filled with byte 0x10 + g and carries the code
// points of maps[g] (UTF-8).
std::vector<uint8_t> psf2(uint32_t height, const std::vector<std::vector<uint32_t>>& maps) {
  // The header is magic, version 0, header size 32, flags 1 (a Unicode table follows), glyph
  // count, bytes per glyph, height and width. At 8 dots a glyph row is one byte, so the height is
  // also the glyph size. The broken-files test patches these fields by offset: header size at 8,
  // count at 16, width at 28.
  std::vector<uint8_t> v = {0x72, 0xB5, 0x4A, 0x86};
  put32(v, 0);
  put32(v, 32);
  put32(v, 1);
  put32(v, uint32_t(maps.size()));
  put32(v, height);
  put32(v, height);
  put32(v, 8);
  for (size_t g = 0; g < maps.size(); ++g) v.insert(v.end(), height, uint8_t(0x10 + g));
  for (const auto& m : maps) {
    for (uint32_t cp : m) {
      // The three forms reach up to FFFFh, enough for the maps used here. 2500h takes the last one
      // and becomes E2h 94h 80h.
      if (cp < 0x80)
        v.push_back(uint8_t(cp));
      else if (cp < 0x800) {
        v.push_back(uint8_t(0xC0 | cp >> 6));
        v.push_back(uint8_t(0x80 | (cp & 0x3F)));
      } else {
        v.push_back(uint8_t(0xE0 | cp >> 12));
        v.push_back(uint8_t(0x80 | ((cp >> 6) & 0x3F)));
        v.push_back(uint8_t(0x80 | (cp & 0x3F)));
      }
    }
    // FFh ends the glyph's entry; it cannot occur in UTF-8, so it is never taken for part of a
    // code point.
    v.push_back(0xFF);
  }
  return v;
}

// A PSF1 font of 256 glyphs, 8 x `height`; glyph g filled with byte g, mapped to maps[g] if any.
std::vector<uint8_t> psf1(uint8_t height, const std::vector<std::vector<uint16_t>>& maps) {
  // Mode 02h announces a Unicode table and, with bit 0 clear, exactly 256 glyphs, which is why
  // both loops run to 256 whatever the size of maps.
  std::vector<uint8_t> v = {0x36, 0x04, 0x02, height};
  for (int g = 0; g < 256; ++g) v.insert(v.end(), height, uint8_t(g));
  for (int g = 0; g < 256; ++g) {
    // A glyph beyond the end of maps still gets its FFFFh terminator. Entries belong to glyphs by
    // their order alone, so leaving one out would shift the mappings of all later glyphs.
    if (size_t(g) < maps.size())
      for (uint16_t cp : maps[size_t(g)]) {
        // Code points are 16-bit, low byte first: 03B2h is stored as B2h 03h.
        v.push_back(uint8_t(cp));
        v.push_back(uint8_t(cp >> 8));
      }
    v.push_back(0xFF);
    v.push_back(0xFF);
  }
  return v;
}

// Gives a test an empty directory before it runs and removes it afterwards, so fonts written by
// one test cannot reach the next.
class FontDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vga_font_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an aborted run with the same seed and test name would otherwise take part in
    // the load.
    fs::remove_all(dir_);
    // The name of a parameterised test contains a slash, so the path can be nested and its parents
    // have to be created too.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FontDir, GlyphsComeFromTheBestFontThenOthersThenTheBox) {
  // Preferred font: 'A' and the horizontal line. Another font: 'A' (ignored) and 'B'.
  write_gz(dir_ / "Zed-VGA16.psf.gz", psf2(16, {{0x41}, {0x42}}));
  // Glyph 1 serves two code points. 2500h is the one CP437 gives to C4h, so glyph16[0xC4] ends up
  // filled with 11h.
  write_gz(dir_ / "Uni2-VGA16.psf.gz", psf2(16, {{0x41}, {0x2500, 0x2501}}));
  // 8 x 8 from PSF1, with a sequence entry that must be skipped and a look-alike for E1h.
  std::vector<std::vector<uint16_t>> maps8(4);
  // FFFEh opens a sequence in a PSF1 table: 0042h 0301h together mean one accented B. Only 'A'
  // maps to glyph 1, and 'B' stays unmapped in this font.
  maps8[1] = {0x0041, 0xFFFE, 0x0042, 0x0301};
  maps8[2] = {0x03B2};
  maps8[3] = {0x0043};
  write_gz(dir_ / "Lat15-VGA8.psf.gz", psf1(8, maps8));
  pc::ConsoleFont f;
  std::string err;
  ASSERT_TRUE(pc::font_load(dir_.string(), &f, &err)) << err;
  EXPECT_EQ(f.glyph16[0x41][0], 0x10) << "from the preferred font";
  EXPECT_EQ(f.glyph16[0xC4][5], 0x11);
  EXPECT_EQ(f.glyph16[0x42][0], 0x11) << "from the other font";
  EXPECT_EQ(f.used16, (std::vector<std::string>{"Uni2-VGA16.psf.gz", "Zed-VGA16.psf.gz"}));
  EXPECT_EQ(f.glyph8[0x41][7], 0x01);
  EXPECT_EQ(f.glyph8[0x43][0], 0x03);
  EXPECT_EQ(f.glyph8[0xE1][0], 0x02) << "beta stands in for sharp s";
  EXPECT_NE(f.glyph8[0x42][0], 0x01) << "a sequence is not a mapping of its own";
  // Codes no font has: the replacement box, and listed.
  const std::vector<uint8_t>& fb = f.fallback16;
  EXPECT_TRUE(std::find(fb.begin(), fb.end(), 0x43) != fb.end());
  EXPECT_TRUE(std::find(fb.begin(), fb.end(), 0x41) == fb.end());
  EXPECT_TRUE(std::find(fb.begin(), fb.end(), 0x00) == fb.end()) << "NUL is blank by design";
  // Of the 255 codes besides NUL, only 'A', 'B' and C4h have a glyph in the two 16-line fonts.
  EXPECT_EQ(fb.size(), 255u - 3);
  // 8 x 8: A, C, E1h from the PSF1 font; B and C4h reduced from their 8 x 16 glyphs.
  EXPECT_EQ(f.derived8, (std::vector<uint8_t>{0x42, 0xC4}));
  // The source glyph has 11h in all sixteen rows, so the value holds whichever rows the reduction
  // keeps.
  EXPECT_EQ(f.glyph8[0xC4][2], 0x11);
  EXPECT_EQ(f.fallback8.size(), 255u - 5);
  int box_dots = 0;
  for (int y = 0; y < 16; ++y) box_dots += __builtin_popcount(f.glyph16[0x43][y]);
  EXPECT_GT(box_dots, 10) << "the replacement box is visible";
}

TEST_F(FontDir, BrokenFilesAreSkippedAndNoFontIsAClearError) {
  std::vector<uint8_t> good = psf2(16, {{0x41}});
  // The good font is 32 header bytes, 16 glyph bytes, 'A' and FFh, 50 in all; cutting at 40 leaves
  // half a glyph and no table.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 40);  // glyphs cut off
  std::vector<uint8_t> huge_count = good;
  // The count becomes 00FFFFFFh. At 16 bytes each those glyphs would need about 268 million bytes,
  // against the 16 present.
  huge_count[16] = 0xFF;
  huge_count[17] = 0xFF;
  huge_count[18] = 0xFF;  // 16M glyphs
  std::vector<uint8_t> bad_header = good;
  // The header size becomes FFF0h, 65520, so the glyphs would start far behind the end of the 50
  // bytes.
  bad_header[8] = 0xF0;
  bad_header[9] = 0xFF;  // header size
  std::vector<uint8_t> wide = psf2(16, {{0x41}});
  // The console glyph arrays hold one byte, 8 dots, per row, so a 16-dot font has no place in
  // them.
  wide[28] = 16;  // 16 dots wide
  // The header promises 256 glyphs of 16 bytes, 4096 bytes, and a single one follows.
  std::vector<uint8_t> psf1_short = {0x36, 0x04, 0x02, 0x10, 0x00};
  write_gz(dir_ / "a.psf.gz", truncated);
  write_gz(dir_ / "b.psf.gz", huge_count);
  write_gz(dir_ / "c.psf.gz", bad_header);
  write_gz(dir_ / "d.psf.gz", wide);
  write_gz(dir_ / "e.psf.gz", psf1_short);
  write_gz(dir_ / "f.psf.gz", {});
  std::FILE* plain = std::fopen((dir_ / "g.psf.gz").string().c_str(), "wb");
  std::fputs("not a font", plain);
  std::fclose(plain);
  pc::ConsoleFont f;
  std::string err;
  // No file here may yield a glyph, and the message has to name both the package to install and
  // the directory searched.
  EXPECT_FALSE(pc::font_load(dir_.string(), &f, &err));
  EXPECT_NE(err.find("console-setup-linux"), std::string::npos) << err;
  EXPECT_NE(err.find(dir_.string()), std::string::npos) << err;

  // A bad UTF-8 byte in the table is skipped; the mapping after it still counts.
  std::vector<uint8_t> odd = psf2(16, {{0x41}});
  // C3h announces a continuation byte, which 41h is not. The decoder must drop the lead byte
  // alone; if it swallowed 41h as well, 'A' would be lost. The broken files are still in the
  // directory, so this also shows that they don't stop a good one.
  odd.insert(odd.end() - 2, {0xC3});  // lone lead byte before 'A'
  write_gz(dir_ / "h.psf.gz", odd);
  EXPECT_TRUE(pc::font_load(dir_.string(), &f, &err));
  EXPECT_EQ(f.glyph16[0x41][0], 0x10);
}

struct trace_case {
  const char* name;
  bool font16b, font8;  // a second 8 x 16 font with a code the first lacks; an 8 x 8 font
  std::vector<std::string> lines;  // DIR stands for the font directory
};

// GoogleTest finds this overload by argument-dependent lookup and names the case in its messages
// instead of dumping the struct.
void PrintTo(const trace_case& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base next to the one from FontDir.
class FontTrace : public FontDir, public ::testing::WithParamInterface<trace_case> {};

TEST_P(FontTrace, NamesEveryFileThatSuppliedGlyphs) {
  const trace_case& c = GetParam();
  write_gz(dir_ / "Uni2-VGA16.psf.gz", psf2(16, {{0x41}}));
  if (c.font16b) write_gz(dir_ / "Zed-VGA16.psf.gz", psf2(16, {{0x41}, {0x42}}));
  if (c.font8) write_gz(dir_ / "Uni2-VGA8.psf.gz", psf2(8, {{0x41}}));
  write_gz(dir_ / "Unused-VGA16.psf.gz", psf2(16, {{0x41}}));  // supplies nothing new
  pc::ConsoleFont f;
  std::string err;
  ASSERT_TRUE(pc::font_load(dir_.string(), &f, &err)) << err;
  std::string want;
  for (std::string line : c.lines) {
    // Parameters are fixed before the directory is known, so the path is put in here, on a copy of
    // the line. A line without DIR, such as the one for glyphs made from 8x16, stays as it is.
    const size_t at = line.find("DIR");
    if (at != std::string::npos) line.replace(at, 3, dir_.string());
    want += line + "\n";
  }
  EXPECT_EQ(pc::font_trace_text(f), want);
}

// The closing lambda turns the case name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fonts, FontTrace,
                         ::testing::Values(trace_case{"one_of_each",
                                                      false,
                                                      true,
                                                      {"trace: font 8x16 DIR/Uni2-VGA16.psf.gz",
                                                       "trace: font 8x8 DIR/Uni2-VGA8.psf.gz"}},
                                           trace_case{"two_16_line_fonts",
                                                      true,
                                                      true,
                                                      {"trace: font 8x16 DIR/Uni2-VGA16.psf.gz",
                                                       "trace: font 8x16 DIR/Zed-VGA16.psf.gz",
                                                       "trace: font 8x8 DIR/Uni2-VGA8.psf.gz"}},
                                           trace_case{
                                               "no_8_line_font",
                                               false,
                                               false,
                                               {"trace: font 8x16 DIR/Uni2-VGA16.psf.gz",
                                                "trace: font 8x8 made from the 8x16 glyphs"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FontDir, MissingFontsEndTheMachineStartWithAMessage) {
  const std::string empty = dir_.string();
  // The statement runs in a child process, so the changed font directory and the exit do not touch
  // this one. Status 1 and the text on stderr must both match.
  EXPECT_EXIT(
      {
        pc::font_set_dir(empty);
        pc::Vga v;
      },
      ::testing::ExitedWithCode(1), "install the Debian package console-setup-linux");
}

}  // namespace
