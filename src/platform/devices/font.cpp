// font.cpp - CP437 glyphs from the Linux console fonts (PSF1/PSF2, gzip).
#include "font.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pc {

namespace {

// CP437 as published: 00h-1Fh and 7Fh are the graphic symbols the display shows for them.
const uint16_t cp437_table[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Look-alike code points tried when no font has the code's own one.
struct Alternate {
  uint8_t code;
  uint32_t cp;
};
// Order matters where a code has two entries: for EDh, U+03D5 is looked up in every loaded font
// before U+2205 gets its turn. FFh falls back to a plain space, which looks the same as its
// no-break space.
const Alternate cp437_alternates[] = {
    {0x07, 0x25CF}, {0x09, 0x25E6}, {0x7F, 0x0394}, {0xE1, 0x03B2}, {0xE6, 0x03BC}, {0xED, 0x03D5},
    {0xED, 0x2205}, {0xEE, 0x2208}, {0xF9, 0x00B7}, {0xFA, 0x2219}, {0xFE, 0x25AA}, {0xFF, 0x0020},
};

constexpr size_t MAX_FONT_BYTES = 8u << 20;  // a console font is a few KB

struct PsfFont {
  int height = 0;                                // width is always 8 here
  std::vector<uint8_t> glyphs;                   // count * height bytes
  // Code points without an entry are simply not offered by this font; load_size then asks the next
  // one.
  std::unordered_map<uint32_t, uint32_t> index;  // code point -> first glyph having it
};

// zlib hands a file that is not gzip through unchanged, so plain PSF files load too. On false,
// data may hold the part read so far and must not be used.
bool gz_read_file(const std::string& path, std::vector<uint8_t>* data) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  uint8_t buf[16384];
  bool ok = true;
  for (;;) {
    int n = gzread(f, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // The limit applies to the unpacked bytes and is checked before they are appended, so a small
    // file that expands enormously is given up early.
    if (data->size() + static_cast<size_t>(n) > MAX_FONT_BYTES) {
      ok = false;
      break;
    }
    data->insert(data->end(), buf, buf + n);
  }
  gzclose(f);
  return ok;
}

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// emplace leaves an existing key alone, so when two glyphs claim the same code point the
// lower-numbered one keeps it.
void add_mapping(PsfFont* f, uint32_t cp, uint32_t glyph) { f->index.emplace(cp, glyph); }

// PSF1: 4-byte header; Unicode table of little-endian 16-bit values, FFFFh ends a glyph's list,
// FFFEh starts its sequences (skipped).
bool parse_psf1(const std::vector<uint8_t>& d, PsfFont* f) {
  if (d.size() < 4) return false;
  const uint8_t mode = d[2];
  const uint32_t height = d[3];
  const uint32_t count = (mode & 0x01) ? 512 : 256;
  const size_t glyph_bytes = size_t(count) * height;
  // The glyph block must lie wholly inside the file, since the copy below does not check again.
  // For 256 glyphs of 16 lines it is 4096 bytes, and the Unicode table starts at offset 4100.
  if (height == 0 || 4 + glyph_bytes > d.size()) return false;
  if (!(mode & 0x06)) return false;  // no Unicode table: mapping unknown
  f->height = int(height);
  f->glyphs.assign(d.begin() + 4, d.begin() + 4 + glyph_bytes);
  size_t p = 4 + glyph_bytes;
  // A table cut short ends the loops without failing the font: the glyphs are complete, and the
  // mappings read up to there stay usable.
  for (uint32_t g = 0; g < count && p + 1 < d.size(); ++g) {
    bool in_sequence = false;
    while (p + 1 < d.size()) {
      const uint32_t v = uint32_t(d[p]) | uint32_t(d[p + 1]) << 8;
      p += 2;
      if (v == 0xFFFF) break;
      // Everything from here to FFFFh describes combinations of several code points, which cannot
      // be keys of a map from single ones. The flag therefore stays set until the glyph's list
      // ends.
      if (v == 0xFFFE) {
        in_sequence = true;
        continue;
      }
      if (!in_sequence) add_mapping(f, v, g);
    }
  }
  return true;
}

// PSF2: 32-byte header; Unicode table in UTF-8, FFh ends a glyph's list, FEh starts sequences.
bool parse_psf2(const std::vector<uint8_t>& d, PsfFont* f) {
  if (d.size() < 32) return false;
  const uint32_t header = rd32(&d[8]);
  const uint32_t flags = rd32(&d[12]);
  const uint32_t count = rd32(&d[16]);
  const uint32_t charsize = rd32(&d[20]);
  const uint32_t height = rd32(&d[24]);
  const uint32_t width = rd32(&d[28]);
  // Eight pixels wide with charsize equal to height means one byte per line, the layout that
  // load_size copies and replacement_box draws.
  if (width != 8 || height == 0 || charsize != height) return false;
  // The glyphs start where the header says, so a header longer than 32 bytes is stepped over.
  // Checking it against the file size also keeps the subtraction below from wrapping.
  if (header < 32 || header > d.size()) return false;
  // Both factors come from the file, so the product is taken in 64 bits: 70000 * 70000 would wrap
  // to 605032704 in 32 bits and could pass the size check.
  const uint64_t glyph_bytes = uint64_t(count) * charsize;
  if (glyph_bytes > d.size() - header) return false;
  if (!(flags & 1)) return false;
  f->height = int(height);
  f->glyphs.assign(d.begin() + header, d.begin() + header + size_t(glyph_bytes));
  size_t p = header + size_t(glyph_bytes);
  for (uint32_t g = 0; g < count && p < d.size(); ++g) {
    bool in_sequence = false;
    while (p < d.size()) {
      const uint8_t b = d[p];
      if (b == 0xFF) {
        ++p;
        break;
      }
      if (b == 0xFE) {
        in_sequence = true;
        ++p;
        continue;
      }
      // One UTF-8 code point; a malformed byte is skipped on its own.
      uint32_t cp = 0;
      size_t len = 0;
      if (b < 0x80) {
        cp = b;
        len = 1;
      } else if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1F;
        len = 2;
      } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0F;
        len = 3;
      } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07;
        len = 4;
      }
      // A length of 0 means the byte cannot start a character, for example a stray continuation
      // byte 80h-BFh. A character that would run past the end of the file is treated the same way.
      if (len == 0 || p + len > d.size()) {
        ++p;
        continue;
      }
      bool valid = true;
      for (size_t i = 1; i < len; ++i) {
        if ((d[p + i] & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        // Each continuation byte adds six bits. E2h 98h BAh goes 2h, 98h, 263Ah, the smiling face
        // that is CP437 code 01h.
        cp = cp << 6 | (d[p + i] & 0x3F);
      }
      // Step over the lead byte alone, not the whole expected length: the byte that broke the
      // character may be the FFh that ends the list, and swallowing it would shift the following
      // mappings to the wrong glyphs.
      if (!valid) {
        ++p;
        continue;
      }
      p += len;
      if (!in_sequence) add_mapping(f, cp, g);
    }
  }
  return true;
}

// The format is chosen by the leading bytes of the unpacked data, not by the file name. The
// parsers make all their checks before writing to f, so a refused file leaves it as it was.
bool load_psf(const std::string& path, PsfFont* f) {
  std::vector<uint8_t> d;
  if (!gz_read_file(path, &d)) return false;
  if (d.size() >= 2 && d[0] == 0x36 && d[1] == 0x04) return parse_psf1(d, f);
  if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86)
    return parse_psf2(d, f);
  return false;
}

// The font files to try for glyphs of `height` lines: the preferred ones, then the other VGA
// fonts, then everything else, each group in name order.
std::vector<std::string> candidate_files(const std::string& dir, int height) {
  namespace fs = std::filesystem;
  // Any height other than 16 is looked up as VGA8. The names only set the order of trial;
  // load_size checks the real height after parsing.
  const std::string size = height == 16 ? "VGA16" : "VGA8";
  const char* families[] = {"Uni2-", "Uni1-", "Lat15-"};
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable directory from throwing; the list is then
  // empty or partial, and load_size reports failure if nothing in it serves.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() > 7 && n.compare(n.size() - 7, 7, ".psf.gz") == 0) names.push_back(n);
  }
  // Directory order is unspecified, so sorting is what makes the choice of glyphs repeatable from
  // one machine to the next.
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const char* fam : families) {
    const std::string want = std::string(fam) + size + ".psf.gz";
    if (std::find(names.begin(), names.end(), want) != names.end()) out.push_back(want);
  }
  // The leading dash matters: a name ending in -VGA16.psf.gz joins the second group, while one
  // ending in BoldVGA16.psf.gz waits for the last.
  const std::string vga_suffix = "-" + size + ".psf.gz";
  for (const auto& n : names)
    if (n.size() > vga_suffix.size() &&
        n.compare(n.size() - vga_suffix.size(), vga_suffix.size(), vga_suffix) == 0 &&
        std::find(out.begin(), out.end(), n) == out.end())
      out.push_back(n);
  for (const auto& n : names)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

// Draws a hollow rectangle with a blank column on each side. At 16 lines it spans rows 2 to 13, at
// 8 lines rows 1 to 6.
void replacement_box(uint8_t* rows, int height) {
  std::memset(rows, 0, size_t(height));
  const int top = height / 8, bottom = height - 1 - height / 8;
  for (int y = top; y <= bottom; ++y) rows[y] = (y == top || y == bottom) ? 0x7E : 0x42;
}

// Fills the glyphs of one size; false when no usable font of that size exists.
bool load_size(const std::string& dir, int height, uint8_t* glyphs, std::vector<uint8_t>* fallback,
               std::vector<std::string>* used) {
  bool found[256] = {};
  found[0] = true;  // NUL shows blank
  std::memset(glyphs, 0, size_t(256) * height);
  // Counts the codes 01h-FFh still without a glyph; code 0 is marked found above and is not part
  // of it.
  int missing = 255;
  bool any_font = false;
  std::vector<std::unique_ptr<PsfFont>> loaded;
  std::vector<std::string> loaded_names;

  // Copies one glyph if the font maps cp and the glyph lies inside its data. Callers must test
  // found[code] first, or missing would be decremented twice for one code. A font is listed in
  // used only once it has supplied something.
  auto take = [&](const PsfFont& f, const std::string& name, uint8_t code, uint32_t cp) {
    auto it = f.index.find(cp);
    if (it == f.index.end() || size_t(it->second + 1) * height > f.glyphs.size()) return false;
    std::memcpy(glyphs + size_t(code) * height, &f.glyphs[size_t(it->second) * height],
                size_t(height));
    found[code] = true;
    --missing;
    if (std::find(used->begin(), used->end(), name) == used->end()) used->push_back(name);
    return true;
  };

  for (const auto& name : candidate_files(dir, height)) {
    if (missing == 0) break;
    auto f = std::make_unique<PsfFont>();
    if (!load_psf(dir + "/" + name, f.get()) || f->height != height) continue;
    any_font = true;
    for (int c = 1; c < 256; ++c)
      if (!found[c]) take(*f, name, uint8_t(c), cp437_table[c]);
    // Keep the font for the look-alike pass, which must wait until all candidates have been asked:
    // an exact match in a late font beats a substitute from a preferred one.
    loaded.push_back(std::move(f));
    loaded_names.push_back(name);
  }
  for (const auto& alt : cp437_alternates)
    for (size_t i = 0; i < loaded.size() && !found[alt.code]; ++i)
      take(*loaded[i], loaded_names[i], alt.code, alt.cp);

  fallback->clear();
  for (int c = 1; c < 256; ++c)
    if (!found[c]) {
      replacement_box(glyphs + size_t(c) * height, height);
      fallback->push_back(uint8_t(c));
    }
  return any_font;
}

// Guards both the directory and the cached font, which have to change together.
std::mutex g_font_mutex;
std::string g_font_dir = "/usr/share/consolefonts";
std::unique_ptr<ConsoleFont> g_font;

}  // namespace

uint32_t font_cp437_unicode(uint8_t code) { return cp437_table[code]; }

bool font_load(const std::string& dir, ConsoleFont* out, std::string* error) {
  out->dir = dir;
  out->used8.clear();
  out->used16.clear();
  // The 16-line set comes first because the merging below reads glyph16 and fallback16.
  const bool have16 = load_size(dir, 16, &out->glyph16[0][0], &out->fallback16, &out->used16);
  const bool have8 = load_size(dir, 8, &out->glyph8[0][0], &out->fallback8, &out->used8);
  // An 8 x 8 glyph no font has is the 8 x 16 one with its row pairs merged.
  out->derived8.clear();
  std::vector<uint8_t> still_missing;
  for (uint8_t c : out->fallback8) {
    // The 16-line glyph is itself only a box here, so the 8-line box already drawn stays and the
    // code remains in fallback8.
    if (std::find(out->fallback16.begin(), out->fallback16.end(), c) != out->fallback16.end()) {
      still_missing.push_back(c);
      continue;
    }
    for (int y = 0; y < 8; ++y)
      out->glyph8[c][y] = uint8_t(out->glyph16[c][2 * y] | out->glyph16[c][2 * y + 1]);
    out->derived8.push_back(c);
  }
  out->fallback8 = still_missing;
  // One size is enough. Without an 8-line font its glyphs are derived from the 16-line ones;
  // without a 16-line font those stay boxes.
  if (!have16 && !have8) {
    if (error)
      *error = "no usable console font (8 x 16 or 8 x 8 PSF with a Unicode table) in " + dir +
               ": install the Debian package console-setup-linux (scripts/deps.sh installs it)";
    return false;
  }
  return true;
}

// Loads on first use, under the lock, so concurrent first callers wait for a single load. Failure
// ends the process, so a caller always gets a font.
const ConsoleFont& font_console() {
  std::lock_guard<std::mutex> lock(g_font_mutex);
  if (!g_font) {
    auto f = std::make_unique<ConsoleFont>();
    std::string error;
    if (!font_load(g_font_dir, f.get(), &error)) {
      std::fprintf(stderr, "vga: %s\n", error.c_str());
      std::fflush(stderr);
      std::exit(1);
    }
    g_font = std::move(f);
  }
  return *g_font;
}

void font_set_dir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_font_mutex);
  g_font_dir = dir;
  // The next font_console call loads from the new directory. References returned earlier point to
  // the destroyed font and must not be used after this.
  g_font.reset();
}

std::string font_trace_text(const ConsoleFont& font) {
  std::string text;
  for (const auto& name : font.used16) text += "trace: font 8x16 " + font.dir + "/" + name + "\n";
  for (const auto& name : font.used8) text += "trace: font 8x8 " + font.dir + "/" + name + "\n";
  // Reported only when no 8-line font supplied anything; a few derived glyphs beside a real font
  // go unmentioned.
  if (font.used8.empty() && !font.derived8.empty()) {
    text += "trace: font 8x8 made from the 8x16 glyphs\n";
  }
  return text;
}

}  // namespace pc
