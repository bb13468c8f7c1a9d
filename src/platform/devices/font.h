// font.h - the CP437 console font of the emulated VGA.
//
// What it is
//   The 8 x 16 and 8 x 8 glyphs of the 256 CP437 codes, read at run time from the Linux console
//   fonts (PSF1 or PSF2, gzip-compressed, with a Unicode table) that the Debian package
//   console-setup-linux installs in /usr/share/consolefonts. Each code takes the glyph of its
//   Unicode code point from the first font that has it (best fonts first); a code that no
//   installed font has gets a visible replacement box and is listed in `fallback8/16`; an 8 x 8
//   glyph that only an 8 x 16 font has is reduced from it (`derived8`).
//
// Who calls it
//   The VGA (vga.cpp) at power-on, through font_console(); the machine's start-up prints
//   font_trace_text under --trace; tests call font_load on their own directories and
//   font_cp437_unicode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct ConsoleFont {
  uint8_t glyph8[256][8] = {};  // row 0 first, bit 7 = leftmost dot
  uint8_t glyph16[256][16] = {};
  std::vector<uint8_t> fallback8;  // codes drawn as the replacement box
  std::vector<uint8_t> fallback16;
  std::vector<uint8_t> derived8;   // 8 x 8 glyphs made from the 8 x 16 ones (no 8 x 8 font)
  std::vector<std::string> used8;  // font files that supplied glyphs, in preference order
  std::vector<std::string> used16;
  std::string dir;  // where they were read
};

// Unicode code point of a CP437 code (01h-1Fh and 7Fh as their graphic symbols; 00h -> 0).
uint32_t font_cp437_unicode(uint8_t code);

// Loads the glyphs of every CP437 code from the console fonts in `dir`. false with a message in
// *error when the directory holds no usable font of either size.
bool font_load(const std::string& dir, ConsoleFont* out, std::string* error);

// The process-wide font, loaded at the first call from font_set_dir's directory (default
// /usr/share/consolefonts). Without any usable font: prints a message telling to install
// console-setup-linux and ends the process with status 1.
const ConsoleFont& font_console();

// Where font_console looks; drops a font already loaded so that the next call reads `dir`.
void font_set_dir(const std::string& dir);

// The --trace lines naming where the glyphs came from: "trace: font 8x16 DIR/FILE\n" for each
// file that supplied glyphs of a size (the 8 x 16 ones first), "trace: font 8x8 made from the
// 8x16 glyphs\n" when no 8 x 8 font was found.
std::string font_trace_text(const ConsoleFont& font);

}  // namespace pc
