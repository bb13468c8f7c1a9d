// ag_draw.cpp - seeded random numbers, raster helpers, palette helpers and the block font.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "assetgen.h"

// Supplies drawing helpers for images of one byte a pixel, palette helpers, and a number generator
// whose whole state is the ag_rng the caller passes in, so equal seeds repeat a sequence. Filled
// shapes end in one rectangle fill: circles and polygons are cut into horizontal lines, ag_hline()
// orders the ends and ag_fill_rect() clips them to the image. Text goes the same way: the glyph
// strings are packed once into row bits, ag_glyph() finds a character's rows or throws, and
// ag_text_mask() fills one rectangle for each set cell.
ag_rng ag_rng_seed(uint32_t seed) { return ag_rng{seed ? seed : 0x9E3779B9u}; }

// A 32-bit xorshift step. Zero would map to itself for ever, which is why ag_rng_seed() replaces a
// zero seed; no other state leads to zero. State 1 becomes 0x2001 after the first two shifts and
// 0x42021 after the third.
uint32_t ag_rand(ag_rng& r) {
  uint32_t x = r.state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  r.state = x;
  return x;
}

// Both ends can come up: 1 and 6 take a remainder by 6 and add 1. hi must not be below lo, since
// hi = lo - 1 makes the divisor zero.
int ag_rand_range(ag_rng& r, int lo, int hi) {
  return lo + static_cast<int>(ag_rand(r) % static_cast<uint32_t>(hi - lo + 1));
}

ag_image ag_image_make(int width, int height, uint8_t fill) {
  ag_image img;
  img.width = width;
  img.height = height;
  // Rows follow one another without padding, so pixel (x, y) is at y * width + x, as the other
  // helpers assume. The cast comes first so that the product is formed in size_t.
  img.pixels.assign(static_cast<size_t>(width) * height, fill);
  return img;
}

void ag_put(ag_image& img, int x, int y, uint8_t c) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  img.pixels[static_cast<size_t>(y) * img.width + x] = c;
}

// Outside the image this gives 0, which a caller can't tell from a stored 0.
uint8_t ag_get(const ag_image& img, int x, int y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return 0;
  return img.pixels[static_cast<size_t>(y) * img.width + x];
}

// Both corners belong to the rectangle. One that lies wholly outside, or has its corners swapped,
// ends with a start above its end and draws nothing.
void ag_fill_rect(ag_image& img, int x0, int y0, int x1, int y1, uint8_t c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, img.width - 1);
  y1 = std::min(y1, img.height - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) img.pixels[static_cast<size_t>(y) * img.width + x] = c;
}

void ag_hline(ag_image& img, int x0, int x1, int y, uint8_t c) {
  ag_fill_rect(img, std::min(x0, x1), y, std::max(x0, x1), y, c);
}

void ag_fill_circle(ag_image& img, int cx, int cy, int r, uint8_t c) {
  for (int dy = -r; dy <= r; ++dy) {
    // Half the row's width, rounded to the nearest pixel: r = 2 gives 0, 2, 2, 2, 0 from top to
    // bottom.
    int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)) + 0.5);
    ag_hline(img, cx - half, cx + half, cy + dy, c);
  }
}

// xy holds x, y pairs, and the last vertex joins the first. Spans are filled between pairs of
// sorted crossings, so where the outline overlaps itself an area crossed twice stays empty.
void ag_fill_polygon(ag_image& img, const std::vector<float>& xy, uint8_t c) {
  const size_t n = xy.size() / 2;
  if (n < 3) return;
  float ymin = xy[1], ymax = xy[1];
  for (size_t i = 0; i < n; ++i) {
    ymin = std::min(ymin, xy[2 * i + 1]);
    ymax = std::max(ymax, xy[2 * i + 1]);
  }
  std::vector<float> xs;
  for (int y = std::max(0, static_cast<int>(std::floor(ymin)));
       y <= std::min(img.height - 1, static_cast<int>(std::ceil(ymax))); ++y) {
    const float sy = static_cast<float>(y) + 0.5f;
    xs.clear();
    for (size_t i = 0; i < n; ++i) {
      const float ax = xy[2 * i], ay = xy[2 * i + 1];
      const float bx = xy[2 * ((i + 1) % n)], by = xy[2 * ((i + 1) % n) + 1];
      // One end counts when it lies on the line, the other doesn't. A vertex on the line therefore
      // keeps the number of crossings even, and horizontal edges drop out before the division by
      // by - ay.
      if ((ay <= sy && by > sy) || (by <= sy && ay > sy))
        xs.push_back(ax + (sy - ay) * (bx - ax) / (by - ay));
    }
    std::sort(xs.begin(), xs.end());
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Fills pixels whose centres lie between the crossings: 1.2 and 4.6 give 1 to 4. Crossings
      // at 1.6 and 2.4 give 2 and 1, no pixel, and the check below is needed because ag_hline()
      // would swap them and draw.
      const int x0 = static_cast<int>(std::ceil(xs[k] - 0.5f));
      const int x1 = static_cast<int>(std::floor(xs[k + 1] - 0.5f));
      if (x1 >= x0) ag_hline(img, x0, x1, y, c);
    }
  }
}

void ag_set_rgb(ag_palette& pal, int index, int r, int g, int b) {
  pal.dac[3 * index + 0] = static_cast<uint8_t>(std::clamp(r, 0, 63));
  pal.dac[3 * index + 1] = static_cast<uint8_t>(std::clamp(g, 0, 63));
  pal.dac[3 * index + 2] = static_cast<uint8_t>(std::clamp(b, 0, 63));
}

// Both end colours are met exactly: 0 to 63 over five entries gives 0, 16, 32, 47, 63. A single
// entry takes the first colour.
void ag_ramp(ag_palette& pal, int first, int last, int r0, int g0, int b0, int r1, int g1, int b1) {
  const int n = last - first;
  for (int i = first; i <= last; ++i) {
    const double t = n > 0 ? static_cast<double>(i - first) / n : 0.0;
    ag_set_rgb(pal, i, static_cast<int>(std::lround(r0 + (r1 - r0) * t)),
               static_cast<int>(std::lround(g0 + (g1 - g0) * t)),
               static_cast<int>(std::lround(b0 + (b1 - b0) * t)));
  }
}

// ---------------------------------------------------------------------------------------------
// The block font. Square corners, strokes one cell thick; drawn for this project.

namespace {

// Every glyph needs AG_GLYPH_H rows of AG_GLYPH_W characters, because glyph_table reads that many
// without looking for an end.
struct glyph_def {
  char ch;
  const char* rows[AG_GLYPH_H];
};

const glyph_def glyph_defs[] = {
    {'A', {"#####", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "#####", "#...#", "#...#", "#####"}},
    {'C', {"#####", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {"#####", "#....", "#....", "#..##", "#...#", "#...#", "#####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"....#", "....#", "....#", "....#", "#...#", "#...#", "#####"}},
    {'K', {"#...#", "#..##", "#.##.", "###..", "#.##.", "#..##", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#####", "#.#.#", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "###.#", "#.###", "#..##", "#...#", "#...#"}},
    {'O', {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}},
    {'P', {"#####", "#...#", "#...#", "#####", "#....", "#....", "#...."}},
    {'Q', {"#####", "#...#", "#...#", "#...#", "#.#.#", "#.###", "#####"}},
    {'R', {"#####", "#...#", "#...#", "#####", "#.##.", "#..##", "#...#"}},
    {'S', {"#####", "#....", "#....", "#####", "....#", "....#", "#####"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "##.##", ".###.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", "#####"}},
    {'X', {"#...#", "##.##", ".###.", "..#..", ".###.", "##.##", "#...#"}},
    {'Y', {"#...#", "#...#", "#...#", "#####", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...##", "..##.", ".##..", "##...", "#####"}},
    {'0', {"#####", "#...#", "#..##", "#.#.#", "##..#", "#...#", "#####"}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'2', {"#####", "....#", "....#", "#####", "#....", "#....", "#####"}},
    {'3', {"#####", "....#", "....#", ".####", "....#", "....#", "#####"}},
    {'4', {"#...#", "#...#", "#...#", "#####", "....#", "....#", "....#"}},
    {'5', {"#####", "#....", "#....", "#####", "....#", "....#", "#####"}},
    {'6', {"#####", "#....", "#....", "#####", "#...#", "#...#", "#####"}},
    {'7', {"#####", "....#", "...##", "..##.", "..#..", "..#..", "..#.."}},
    {'8', {"#####", "#...#", "#...#", "#####", "#...#", "#...#", "#####"}},
    {'9', {"#####", "#...#", "#...#", "#####", "....#", "....#", "#####"}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".....", "..#.."}},
    {':', {".....", "..#..", ".....", ".....", ".....", "..#..", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'/', {"....#", "...##", "..##.", ".##..", "##...", "#....", "....."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
};

// present is kept apart from bits because the space has all its rows zero and is still a valid
// glyph.
struct glyph_table {
  uint8_t bits[128][AG_GLYPH_H];
  bool present[128];
  glyph_table() : bits{}, present{} {
    for (const glyph_def& g : glyph_defs) {
      const int c = static_cast<unsigned char>(g.ch);
      present[c] = true;
      for (int r = 0; r < AG_GLYPH_H; ++r) {
        // The leftmost cell is the highest bit, 0x10, so "#...#" packs to 0x11. ag_glyph_cell()
        // tests with the same mask, and the two have to change together.
        uint8_t b = 0;
        for (int k = 0; k < AG_GLYPH_W; ++k)
          if (g.rows[r][k] == '#') b = static_cast<uint8_t>(b | (0x10 >> k));
        bits[c][r] = b;
      }
    }
  }
};

const glyph_table& glyphs() {
  static const glyph_table table;
  return table;
}

}  // namespace

// The pointer leads into the static table and stays valid while the program runs. Lower-case
// letters have no glyph and throw.
const uint8_t* ag_glyph(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 128 || !glyphs().present[c])
    throw std::runtime_error(std::string("block font has no glyph for '") + ch + "'");
  return glyphs().bits[c];
}

bool ag_glyph_cell(char ch, int col, int row) {
  // Cells outside the glyph return before the lookup, so an unknown character doesn't throw for
  // them.
  if (col < 0 || col >= AG_GLYPH_W || row < 0 || row >= AG_GLYPH_H) return false;
  return (ag_glyph(ch)[row] & (0x10 >> col)) != 0;
}

// The gap follows each character but the last: two characters of five cells with cw 2 and gap 1
// take 2 * 11 - 1 = 21 pixels. Empty text would otherwise come out as -gap.
int ag_text_width(const std::string& text, int cw, int gap) {
  if (text.empty()) return 0;
  return static_cast<int>(text.size()) * (AG_GLYPH_W * cw + gap) - gap;
}

ag_image ag_text_mask(const std::string& text, int cw, int ch, int gap) {
  // Empty text still gets a mask one pixel wide.
  ag_image m = ag_image_make(std::max(1, ag_text_width(text, cw, gap)), AG_GLYPH_H * ch, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const int gx = static_cast<int>(i) * (AG_GLYPH_W * cw + gap);
    for (int r = 0; r < AG_GLYPH_H; ++r)
      for (int k = 0; k < AG_GLYPH_W; ++k)
        if (ag_glyph_cell(text[i], k, r))
          ag_fill_rect(m, gx + k * cw, r * ch, gx + k * cw + cw - 1, r * ch + ch - 1, 1);
  }
  return m;
}
