// The web build packs only the console fonts the VGA takes glyphs from (web/fonts.txt): that
// list must be what the desktop build uses, or the text modes would differ between the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "font.h"

TEST(WebFonts, ThePackedFontsAreTheOnesTheDesktopUses) {
  pc::ConsoleFont font;
  std::string error;
  ASSERT_TRUE(pc::font_load("/usr/share/consolefonts", &font, &error)) << error;
  std::vector<std::string> used = font.used16;
  used.insert(used.end(), font.used8.begin(), font.used8.end());
  std::vector<std::string> packed;
  std::ifstream list(WEB_FONTS_FILE);
  ASSERT_TRUE(list) << WEB_FONTS_FILE;
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) packed.push_back(line);
  std::sort(used.begin(), used.end());
  std::sort(packed.begin(), packed.end());
  EXPECT_EQ(packed, used) << "web/fonts.txt must list the font files the VGA takes glyphs from";
}
