// ag_pictures.cpp - every picture the programs load, drawn for how its scene shows it.
//
// PCX run-length encoding favours horizontal runs: shading is banded, gradients run down the
// rows, and fine detail is kept to a few pixels per row, so each file stays far below 64 KB.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "assetgen.h"

namespace {

constexpr double PI = 3.14159265358979323846;

bool inside(const ag_image& m, int x, int y) { return ag_get(m, x, y) != 0; }

int clampi(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

// Pixels of layer other than key drawn over base.
void overlay(ag_image& base, const ag_image& layer, uint8_t key) {
  for (size_t i = 0; i < base.pixels.size(); ++i)
    if (layer.pixels[i] != key) base.pixels[i] = layer.pixels[i];
}

void hsv_rgb(double h, double s, double v, int& r, int& g, int& b) {
  h = h - std::floor(h);
  const double hh = h * 6.0;
  const int sector = static_cast<int>(hh) % 6;
  const double f = hh - std::floor(hh);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double rr = v, gg = t, bb = p;
  switch (sector) {
    case 0:
      rr = v;
      gg = t;
      bb = p;
      break;
    case 1:
      rr = q;
      gg = v;
      bb = p;
      break;
    case 2:
      rr = p;
      gg = v;
      bb = t;
      break;
    case 3:
      rr = p;
      gg = q;
      bb = v;
      break;
    case 4:
      rr = t;
      gg = p;
      bb = v;
      break;
    default:
      rr = v;
      gg = p;
      bb = q;
      break;
  }
  r = static_cast<int>(std::lround(rr * 63));
  g = static_cast<int>(std::lround(gg * 63));
  b = static_cast<int>(std::lround(bb * 63));
}

// =============================================================================================
// demo1 logo: lo3 is the background, lo1, lo2 and lo4 are layers over rows 63-135 with colour
// 19 transparent, shown with the palette of logoref.pcx. The palette is eight ramps of 32:
// the scene's dissolve ORs dark background values (0-31) into the picture, which moves a pixel
// up its own ramp: the logo brightens into sparkle rather than turning to noise.

constexpr uint8_t LOGO_KEY = 19;
constexpr int LOGO_TOP = 63, LOGO_BOTTOM = 135;
constexpr int LOGO_X = 6, LOGO_Y = 70, LOGO_CW = 7, LOGO_CH = 8, LOGO_GAP = 4;

ag_palette logo_palette() {
  ag_palette p;
  ag_ramp(p, 0, 13, 0, 0, 0, 6, 2, 16);        // night sky, dark to purple
  ag_ramp(p, 14, 27, 7, 2, 18, 40, 10, 40);    // horizon glow and the sun
  ag_ramp(p, 28, 31, 36, 38, 56, 63, 63, 63);  // stars
  ag_ramp(p, 32, 47, 4, 8, 14, 32, 42, 54);    // steel band
  ag_ramp(p, 48, 63, 34, 44, 56, 63, 63, 63);
  ag_ramp(p, 64, 79, 6, 0, 4, 34, 4, 28);  // extrusion
  ag_ramp(p, 80, 95, 36, 4, 28, 63, 30, 52);
  ag_ramp(p, 96, 111, 22, 6, 0, 60, 36, 4);  // letter faces
  ag_ramp(p, 112, 127, 60, 36, 4, 63, 63, 46);
  for (int i = 128; i < 256; ++i)
    ag_set_rgb(p, i, p.dac[3 * (i - 128)], p.dac[3 * (i - 128) + 1], p.dac[3 * (i - 128) + 2]);
  return p;
}

ag_image logo_mask() { return ag_text_mask("MORVALEN", LOGO_CW, LOGO_CH, LOGO_GAP); }

ag_image logo_background() {
  ag_image img = ag_image_make(320, 200, 1);
  for (int y = 0; y < 120; ++y) ag_hline(img, 0, 319, y, static_cast<uint8_t>(1 + y * 13 / 120));
  for (int y = 110; y < 120; ++y)
    ag_hline(img, 0, 319, y, static_cast<uint8_t>(14 + (y - 110) / 2));
  // A striped sun on the horizon; the logo covers its middle.
  for (int y = 52; y < 120; ++y) {
    const int k = y - 52;
    if (k > 24 && (k % 8) < (k - 24) / 12 + 1) continue;
    const int half =
        static_cast<int>(std::sqrt(std::max(0.0, 68.0 * 68.0 - (119.0 - y) * (119.0 - y))));
    ag_hline(img, 160 - half, 160 + half, y, static_cast<uint8_t>(27 - k * 7 / 68));
  }
  ag_rng rng = ag_rng_seed(0x10605);
  for (int i = 0; i < 80; ++i) {
    const int x = ag_rand_range(rng, 0, 319), y = ag_rand_range(rng, 0, 60);
    if (ag_get(img, x, y) >= 20) continue;
    ag_put(img, x, y, static_cast<uint8_t>(ag_rand_range(rng, 28, 31)));
  }
  // Perspective floor: rows at depths growing by a quarter, lines meeting at the horizon.
  for (double z = 3.0; z < 200.0; z *= 1.25) {
    const int y = 120 + static_cast<int>(std::lround(240.0 / z));
    if (y <= 121 || y > 199) continue;
    ag_hline(img, 0, 319, y, static_cast<uint8_t>(16 + (y - 120) * 11 / 80));
  }
  for (int y = 121; y < 200; ++y) {
    const uint8_t c = static_cast<uint8_t>(16 + (y - 120) * 11 / 80);
    for (int i = -14; i <= 14; ++i) {
      const int x = 160 + static_cast<int>(std::lround(i * 40.0 * (y - 120) / 80.0));
      ag_put(img, x, y, c);
      if (y > 165) ag_put(img, x + 1, y, c);
    }
  }
  return img;
}

ag_image logo_bar() {
  ag_image img = ag_image_make(320, 200, LOGO_KEY);
  for (int y = LOGO_TOP; y <= LOGO_BOTTOM; ++y) {
    if ((y - LOGO_TOP) % 6 >= 4) continue;  // slats: the background shows between them
    const double t = std::fabs(y - 99.0) / 36.0;
    uint8_t c = static_cast<uint8_t>(36 + std::lround(20.0 * (1.0 - t)));
    if (y == LOGO_TOP || y == LOGO_BOTTOM) c = 61;
    ag_hline(img, 0, 319, y, c);
  }
  return img;
}

ag_image logo_shadow() {
  ag_image img = ag_image_make(320, 200, LOGO_KEY);
  const ag_image m = logo_mask();
  for (int d = 5; d >= 1; --d)
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x)
        if (inside(m, x, y))
          ag_put(img, LOGO_X + x + d, LOGO_Y + y + d, static_cast<uint8_t>(68 + (5 - d) * 4));
  return img;
}

ag_image logo_face() {
  ag_image img = ag_image_make(320, 200, LOGO_KEY);
  const ag_image m = logo_mask();
  for (int y = 0; y < m.height; ++y) {
    // Polished metal: bright top, darker waist, warm lower half.
    const double t = static_cast<double>(y) / m.height;
    const double g = 0.5 + 0.5 * std::cos(2.0 * PI * (t + 0.08));
    const uint8_t body = static_cast<uint8_t>(102 + 2 * std::lround(10.0 * g));
    for (int x = 0; x < m.width; ++x) {
      if (!inside(m, x, y)) continue;
      uint8_t c = body;
      if (!inside(m, x, y - 1) || !inside(m, x, y - 2))
        c = 126;
      else if (!inside(m, x - 1, y) || !inside(m, x - 2, y))
        c = 122;
      else if (!inside(m, x, y + 1) || !inside(m, x, y + 2))
        c = 99;
      else if (!inside(m, x + 1, y) || !inside(m, x + 2, y))
        c = 104;
      ag_put(img, LOGO_X + x, LOGO_Y + y, c);
    }
  }
  return img;
}

// =============================================================================================
// The city: citybg's palette serves every city picture and the credits strip.

ag_palette city_palette() {
  ag_palette p;
  ag_set_rgb(p, 0, 0, 0, 0);
  ag_ramp(p, 1, 12, 2, 1, 10, 12, 4, 26);  // sky, top to horizon
  ag_ramp(p, 13, 24, 13, 4, 26, 44, 14, 30);
  ag_ramp(p, 25, 31, 46, 15, 29, 62, 36, 18);
  ag_ramp(p, 32, 47, 30, 30, 36, 63, 63, 56);  // moon
  ag_ramp(p, 48, 63, 10, 4, 18, 38, 20, 36);   // clouds
  ag_ramp(p, 64, 79, 3, 4, 10, 12, 15, 26);    // middle buildings
  ag_ramp(p, 80, 95, 13, 16, 28, 26, 32, 44);
  ag_ramp(p, 96, 111, 30, 22, 4, 63, 56, 26);    // middle windows
  ag_ramp(p, 112, 127, 2, 2, 6, 12, 12, 20);     // far silhouettes as the file holds them
  ag_ramp(p, 128, 159, 5, 3, 6, 34, 25, 24);     // front buildings
  ag_ramp(p, 160, 175, 26, 0, 18, 63, 32, 58);   // neon pink
  ag_ramp(p, 176, 191, 0, 18, 28, 40, 63, 63);   // neon cyan
  ag_ramp(p, 192, 239, 40, 28, 6, 63, 62, 40);   // lamps and lit windows
  ag_ramp(p, 240, 255, 36, 40, 60, 63, 63, 63);  // glow: credits and the dissolved title
  return p;
}

// The sky as 125 rows of 320 (the scene shows the first 40000 bytes that way), padded to
// the 272 x 160 the file's header and the reader use.
ag_image city_background() {
  ag_image sky = ag_image_make(320, 125, 1);
  for (int y = 0; y < 125; ++y) ag_hline(sky, 0, 319, y, static_cast<uint8_t>(1 + y * 31 / 125));
  ag_rng rng = ag_rng_seed(0xC17B6);
  for (int i = 0; i < 70; ++i) {
    const int x = ag_rand_range(rng, 0, 319), y = ag_rand_range(rng, 0, 64);
    ag_put(sky, x, y, static_cast<uint8_t>(ag_rand_range(rng, 240, 250)));
  }
  // Cloud streaks.
  for (int i = 0; i < 9; ++i) {
    const int cx = ag_rand_range(rng, 0, 319), cy = ag_rand_range(rng, 42, 100);
    const int len = ag_rand_range(rng, 40, 110);
    for (int r = 0; r < 3; ++r) {
      const int half = len / 2 - r * 9;
      if (half <= 0) continue;
      const uint8_t c = static_cast<uint8_t>(50 + (cy - 40) / 6 + r * 2);
      for (int x = cx - half; x <= cx + half; ++x) ag_put(sky, (x + 320) % 320, cy + r, c);
    }
  }
  // The moon, lit from the left, with three craters.
  const int mx = 252, my = 30, mr = 17;
  for (int y = -mr; y <= mr; ++y)
    for (int x = -mr; x <= mr; ++x) {
      if (x * x + y * y > mr * mr) continue;
      const double lit = 1.0 - (x + 0.4 * y + mr) / (2.6 * mr);
      ag_put(sky, mx + x, my + y,
             static_cast<uint8_t>(
                 32 + clampi(static_cast<int>(std::lround(15 * lit)) / 3 * 3 + 3, 0, 15)));
    }
  const int craters[3][3] = {{-6, -4, 4}, {5, 6, 3}, {3, -8, 2}};
  for (const auto& c : craters) ag_fill_circle(sky, mx + c[0], my + c[1], c[2], 36);

  ag_image img = ag_image_make(272, 160, 31);
  std::copy(sky.pixels.begin(), sky.pixels.end(), img.pixels.begin());
  return img;
}

// Columns repeat with period `period`: the scene tiles the layer that way.
void wrap_put(ag_image& img, int period, int x, int y, uint8_t c) {
  ag_put(img, ((x % period) + period) % period, y, c);
}
void wrap_rect(ag_image& img, int period, int x0, int y0, int x1, int y1, uint8_t c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) wrap_put(img, period, x, y, c);
}
void repeat_columns(ag_image& img, int period) {
  for (int y = 0; y < img.height; ++y)
    for (int x = period; x < img.width; ++x)
      img.pixels[static_cast<size_t>(y) * img.width + x] =
          img.pixels[static_cast<size_t>(y) * img.width + (x - period)];
}

// Widths that add up to exactly `total`, each between lo and hi.
std::vector<int> split_widths(ag_rng& rng, int total, int lo, int hi) {
  std::vector<int> w;
  int left = total;
  while (left > 0) {
    int v = ag_rand_range(rng, lo, hi);
    if (left - v < lo) v = left <= hi ? left : left - lo;
    w.push_back(v);
    left -= v;
  }
  return w;
}

ag_image city_far() {
  constexpr int PERIOD = 193;
  ag_image img = ag_image_make(213, 142, 0);
  ag_rng rng = ag_rng_seed(0xFA7);
  const uint8_t c = 116;
  int x = 0;
  for (int w : split_widths(rng, PERIOD, 6, 18)) {
    const int top = ag_rand_range(rng, 22, 88);
    wrap_rect(img, PERIOD, x, top, x + w - 1, 141, c);
    switch (ag_rand_range(rng, 0, 5)) {
      case 0:  // mast
        wrap_rect(img, PERIOD, x + w / 2, top - ag_rand_range(rng, 8, 20), x + w / 2, top - 1, c);
        break;
      case 1:  // spire
        for (int k = 0; k < w / 2 + 1; ++k)
          wrap_rect(img, PERIOD, x + k, top - k, x + w - 1 - k, top - k, c);
        break;
      case 2:  // dome
        for (int dy = 0; dy <= w / 2; ++dy) {
          const int half = static_cast<int>(std::sqrt(double((w / 2) * (w / 2) - dy * dy)));
          wrap_rect(img, PERIOD, x + w / 2 - half, top - dy,
                    x + w / 2 + half - (w % 2 == 0 ? 1 : 0), top - dy, c);
        }
        break;
      case 3:  // stepped top
        wrap_rect(img, PERIOD, x + 2, top - 6, x + w - 3, top - 1, c);
        break;
      default: break;
    }
    x += w;
  }
  // Solid below row 104, so that the rows under the sky are always covered.
  ag_fill_rect(img, 0, 104, PERIOD - 1, 141, c);
  repeat_columns(img, PERIOD);
  return img;
}

ag_image city_middle() {
  constexpr int W = 272;
  ag_image img = ag_image_make(W, 150, 0);
  ag_rng rng = ag_rng_seed(0x3ED1);
  int x = 0;
  for (int w : split_widths(rng, W, 20, 42)) {
    const int top = ag_rand_range(rng, 52, 104);
    const uint8_t base = static_cast<uint8_t>(ag_rand_range(rng, 68, 86));
    wrap_rect(img, W, x, top, x + w - 1, 149, base);
    wrap_rect(img, W, x, top, x + 1, 149, static_cast<uint8_t>(base + 6));
    wrap_rect(img, W, x + w - 1, top, x + w - 1, 149, static_cast<uint8_t>(base - 3));
    wrap_rect(img, W, x - 1, top - 2, x + w, top - 1, static_cast<uint8_t>(base + 8));  // cornice
    for (int wy = top + 4; wy + 3 < 146; wy += 6)
      for (int wx = x + 4; wx + 3 < x + w - 1; wx += 5) {
        const bool lit = ag_rand_range(rng, 0, 99) < 38;
        const uint8_t wc = lit ? static_cast<uint8_t>(ag_rand_range(rng, 100, 111))
                               : static_cast<uint8_t>(base - 4);
        wrap_rect(img, W, wx, wy, wx + 1, wy + 2, wc);
      }
    switch (ag_rand_range(rng, 0, 3)) {
      case 0:  // aerial with a red lamp
        wrap_rect(img, W, x + w / 3, top - 14, x + w / 3, top - 3, static_cast<uint8_t>(base + 4));
        wrap_put(img, W, x + w / 3, top - 15, 166);
        break;
      case 1:  // water tank
        wrap_rect(img, W, x + w - 12, top - 9, x + w - 5, top - 5, static_cast<uint8_t>(base + 3));
        wrap_rect(img, W, x + w - 11, top - 4, x + w - 11, top - 3, static_cast<uint8_t>(base + 3));
        wrap_rect(img, W, x + w - 6, top - 4, x + w - 6, top - 3, static_cast<uint8_t>(base + 3));
        break;
      default: break;
    }
    x += w;
  }
  return img;
}

ag_image city_front() {
  constexpr int PERIOD = 240;
  constexpr uint8_t KEY = 16;
  ag_image img = ag_image_make(272, 104, KEY);
  ag_rng rng = ag_rng_seed(0xF0E7);
  std::vector<int> widths = {70};
  for (int w : split_widths(rng, PERIOD - 70, 36, 64)) widths.push_back(w);
  int x = 0;
  bool first = true;
  for (int w : widths) {
    const int top = first ? 40 : ag_rand_range(rng, 14, 50);
    const uint8_t base = static_cast<uint8_t>(ag_rand_range(rng, 132, 146));
    wrap_rect(img, PERIOD, x, top, x + w - 1, 94, base);
    wrap_rect(img, PERIOD, x, top, x + w - 1, top + 1, 0);  // parapet
    wrap_rect(img, PERIOD, x, top + 2, x + 2, 94, static_cast<uint8_t>(base + 8));
    wrap_rect(img, PERIOD, x + w - 2, top + 2, x + w - 1, 94, static_cast<uint8_t>(base - 4));
    for (int wy = top + 7; wy + 8 < 95; wy += 12)
      for (int wx = x + 6; wx + 6 < x + w - 3; wx += 11) {
        wrap_rect(img, PERIOD, wx, wy, wx + 6, wy + 8, 0);  // frame
        const bool lit = ag_rand_range(rng, 0, 99) < 45;
        const uint8_t wc = lit ? static_cast<uint8_t>(ag_rand_range(rng, 200, 226))
                               : static_cast<uint8_t>(base - 6);
        wrap_rect(img, PERIOD, wx + 1, wy + 1, wx + 5, wy + 7, wc);
        wrap_rect(img, PERIOD, wx + 1, wy + 4, wx + 5, wy + 4, 0);  // transom
      }
    if (first) {
      // Neon sign on the first roof.
      const ag_image text = ag_text_mask("MORVALEN", 1, 1, 1);
      const int sx = x + (w - text.width - 8) / 2, sy = top - 17;
      wrap_rect(img, PERIOD, sx, sy, sx + text.width + 7, sy + 12, 0);
      wrap_rect(img, PERIOD, sx + 1, sy + 1, sx + text.width + 6, sy + 1, 172);
      wrap_rect(img, PERIOD, sx + 1, sy + 11, sx + text.width + 6, sy + 11, 172);
      for (int ty = 0; ty < text.height; ++ty)
        for (int tx = 0; tx < text.width; ++tx)
          if (inside(text, tx, ty)) wrap_put(img, PERIOD, sx + 4 + tx, sy + 3 + ty, 188);
      wrap_rect(img, PERIOD, sx + 6, sy + 13, sx + 7, top - 1, 0);  // legs
      wrap_rect(img, PERIOD, sx + text.width, sy + 13, sx + text.width + 1, top - 1, 0);
    } else {
      switch (ag_rand_range(rng, 0, 2)) {
        case 0: {  // water tower on legs
          const int tx = x + w / 2 - 7;
          wrap_rect(img, PERIOD, tx, top - 16, tx + 13, top - 7, 0);
          for (int k = 0; k < 7; ++k)
            wrap_rect(img, PERIOD, tx + 7 - k, top - 23 + k, tx + 6 + k, top - 23 + k, 0);
          wrap_rect(img, PERIOD, tx + 1, top - 6, tx + 2, top - 1, 0);
          wrap_rect(img, PERIOD, tx + 11, top - 6, tx + 12, top - 1, 0);
          break;
        }
        case 1:  // antenna
          wrap_rect(img, PERIOD, x + 8, top - 20, x + 8, top - 1, 0);
          wrap_rect(img, PERIOD, x + 5, top - 15, x + 11, top - 15, 0);
          wrap_put(img, PERIOD, x + 8, top - 21, 168);
          break;
        default:  // rooftop box
          wrap_rect(img, PERIOD, x + w - 16, top - 6, x + w - 6, top - 1,
                    static_cast<uint8_t>(base - 2));
          wrap_rect(img, PERIOD, x + w - 16, top - 6, x + w - 6, top - 6, 0);
          break;
      }
    }
    first = false;
    x += w;
  }
  repeat_columns(img, PERIOD);
  return img;
}

// 320 x 34, of which the scene shows at most the top 30 rows, rising from the screen's bottom.
ag_image credits_strip() {
  ag_image img = ag_image_make(320, 34, 0);
  ag_hline(img, 0, 319, 0, 246);
  const char* lines[2] = {"CODE - GRAPHICS - MUSIC", "MODELS - FONTS - PALETTES"};
  for (int l = 0; l < 2; ++l) {
    const ag_image m = ag_text_mask(lines[l], 2, 2, 2);
    const int x0 = (320 - m.width) / 2, y0 = 2 + 14 * l;
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x)
        if (inside(m, x, y)) {
          const char ch = lines[l][x / 12];
          ag_put(img, x0 + x, y0 + y, ch == '-' ? 168 : static_cast<uint8_t>(255 - y));
        }
  }
  return img;
}

// =============================================================================================
// The tower: one strip of 320 x 834 cut into five pictures, shown on every other column over
// what lies behind it (the city's last frame, demo2's animation), that picture's pixels taken
// in the tower's palette, whose entries 1-255 rotate from scene time 601. So the tower is drawn
// to read through all of that: a broad, bright silhouette on colour 0 (black, never rotated),
// its features cut into it in colour 0 as well: horizontal courses and ledges (whole rows, kept
// by every column), windows and slits at least 6 pixels wide (kept by the even columns). The
// palette's materials are bright stretches between dark ones (below), and the walls are
// shaded in rings: the shade steps through a
// whole ramp every 51 rows, bent around the round body. Still, that is bands of light around
// the tower; once the entries rotate, the rings run up it, one coherent motion on the even
// columns that the jumbled picture behind it on the odd columns does not have.

constexpr int TOWER_H = 834;
constexpr int TOWER_RAMP = 51;  // shades of a material: 0-50, 25 the brightest
enum tower_material { STONE = 0, GOLD = 1, METAL = 2, ENERGY = 3, EMBER = 4 };

// Where each material's shades lie in the palette (first entry, entries). Before the rotation
// starts the city's last frame shows through in the tower's palette too, and most of its pixels
// are the sky's entries 1-21, the middle buildings' 64-90 and the front buildings' 128-146:
// the palette is dark there and the tower's materials sit in the bright stretches between.
struct tower_block {
  int first, count;
};
const tower_block tower_blocks[5] = {{154, 51}, {28, 31}, {96, 25}, {205, 44}, {28, 31}};

uint8_t tower_index(int material, int shade) {
  const tower_block& b = tower_blocks[material];
  const int k = clampi(shade, 0, TOWER_RAMP - 1) * b.count / TOWER_RAMP;
  return static_cast<uint8_t>(b.first + k);
}

ag_palette tower_palette() {
  // Colours at anchor entries, joined by straight lines; entry 255 leads back to entry 1. One
  // family of hues, from cyan-blue to blue-violet, told apart by lightness: the rotation sends
  // every entry's colour through all the others, so the tower keeps its cool colours whatever
  // entry its pixels reach, and the light runs up it without turning it into a rainbow.
  struct anchor {
    int at, r, g, b;
  };
  const anchor anchors[] = {
      {1, 3, 4, 10},     {24, 3, 4, 10},    {28, 30, 38, 52},  {43, 56, 61, 63},  {58, 30, 38, 52},
      {62, 3, 4, 10},    {92, 3, 4, 10},    {96, 10, 26, 36},  {108, 30, 52, 60}, {120, 10, 26, 36},
      {124, 3, 4, 10},   {150, 3, 4, 10},   {154, 16, 20, 36}, {179, 40, 46, 63}, {204, 18, 22, 40},
      {227, 34, 30, 63}, {248, 14, 12, 36}, {255, 4, 5, 12},   {256, 3, 4, 10},
  };
  ag_palette p;
  for (size_t a = 0; a + 1 < std::size(anchors); ++a) {
    const anchor &l = anchors[a], &r = anchors[a + 1];
    for (int k = l.at; k < r.at && k < 256; ++k) {
      const double f = static_cast<double>(k - l.at) / (r.at - l.at);
      ag_set_rgb(p, k, static_cast<int>(std::lround(l.r + (r.r - l.r) * f)),
                 static_cast<int>(std::lround(l.g + (r.g - l.g) * f)),
                 static_cast<int>(std::lround(l.b + (r.b - l.b) * f)));
    }
  }
  return p;
}

struct tower_segment {
  int y0, y1;
  int kind;
  double hw0, hw1;  // half width at the top and the bottom of the segment
};
enum { T_MAST, T_SPIRE, T_CROWN, T_BODY, T_LEDGE, T_BASE, T_GROUND };
// The cuts between the pictures fall at rows 167, 334, 500 and 667, inside plain walls.
const tower_segment tower_segments[] = {
    {0, 56, T_MAST, 4, 4},         {56, 196, T_SPIRE, 6, 74},
    {196, 226, T_CROWN, 104, 104}, {226, 400, T_BODY, 78, 82},
    {400, 416, T_LEDGE, 104, 104}, {416, 612, T_BODY, 84, 90},
    {612, 630, T_LEDGE, 112, 112}, {630, 792, T_BODY, 92, 98},
    {792, 818, T_BASE, 118, 150},  {818, TOWER_H, T_GROUND, 400, 400},
};

// Light from the upper left across a round body: 6 at the far edge up to 25 (the brightest).
int cylinder_shade(double u) {
  const double b = std::max(0.0, std::cos(std::asin(std::clamp(u, -1.0, 1.0)) + 0.45));
  return 6 + static_cast<int>(std::lround(b * 19.0));
}

// A ring of the wall at row y, bent down towards the middle of the round body (u from -1 at
// its left edge to 1 at its right): the whole ramp once every 51 rows.
int ring_shade(int y, double u) {
  const int bend = static_cast<int>(std::lround(16.0 * std::sqrt(std::max(0.0, 1.0 - u * u))));
  return ((y - bend) % TOWER_RAMP + TOWER_RAMP) % TOWER_RAMP;
}

ag_image tower_strip() {
  ag_image img = ag_image_make(320, TOWER_H, 0);
  for (const tower_segment& s : tower_segments) {
    for (int y = s.y0; y < s.y1; ++y) {
      const double f = static_cast<double>(y - s.y0) / std::max(1, s.y1 - s.y0 - 1);
      const double hw = s.hw0 + (s.hw1 - s.hw0) * f;
      const int ry = y - s.y0;
      for (int x = 0; x < 320; ++x) {
        const double dx = x - 159.5;
        if (std::fabs(dx) > hw) continue;
        const double u = dx / hw;
        const int shade = cylinder_shade(u);
        uint8_t c = tower_index(STONE, shade);
        switch (s.kind) {
          case T_MAST:
            c = ry < 8 ? tower_index(EMBER, 25 - std::abs(ry - 4)) : tower_index(METAL, shade);
            break;
          case T_SPIRE:
            // Bands of metal and energy running down the spire, a black course between them.
            if (ry % 14 < 2)
              c = 0;
            else
              c = (ry / 14) % 2 ? tower_index(METAL, ring_shade(y, u)) : tower_index(ENERGY, shade);
            break;
          case T_CROWN:
            // A parapet of merlons 12 wide on top, a black course, a lit gallery of slits.
            if (ry < 10 && ((x + 6) / 12) % 2 == 1)
              c = 0;
            else if (ry >= 10 && ry < 13)
              c = 0;
            else if (ry >= 17 && ry < 25 && (x / 8) % 3 != 0)
              c = tower_index(GOLD, 25 - std::abs(ry - 21));
            else
              c = tower_index(METAL, shade);
            break;
          case T_BODY: {
            // Courses of stone every 16 rows; windows 8 wide and 10 tall in columns 24 apart.
            const int course = ry % 16;
            c = tower_index(STONE, ring_shade(y, u));
            if (course < 2) c = 0;
            const double col = (dx + 12.0) / 24.0;
            const double frac = col - std::floor(col);
            const int wrow = ry % 32;
            if (std::fabs(dx) < hw - 14 && frac > 0.33 && frac < 0.67 && wrow >= 6 && wrow < 16)
              c = ((static_cast<int>(std::floor(col)) + ry / 32 + y / 200) % 3 == 0)
                      ? 0
                      : tower_index(GOLD, 25 - std::abs(wrow - 11) * 2);
            // Conduits: a full ramp down the rows, so that the rotation runs light along them.
            if (std::fabs(std::fabs(dx) - (hw - 6)) < 2.0)
              c = tower_index(ENERGY, (y / 2) % TOWER_RAMP);
            break;
          }
          case T_LEDGE:
            if (ry < 2 || ry >= s.y1 - s.y0 - 2)
              c = 0;
            else
              c = tower_index(METAL, std::min(25, shade + (ry < 6 ? 4 : 0)));
            break;
          case T_BASE:
            c = (ry % 6 < 2) ? 0 : tower_index(STONE, ring_shade(y, u));
            // The gate, lit from inside.
            if (std::fabs(dx) < 16 && y > 798) c = std::fabs(dx) > 12 ? 0 : tower_index(EMBER, 20);
            break;
          case T_GROUND: c = ry % 6 < 2 ? 0 : tower_index(STONE, 12 - ry / 3); break;
        }
        ag_put(img, x, y, c);
      }
    }
  }
  // Crossbars on the mast.
  for (int y : {18, 34}) ag_fill_rect(img, 146, y, 173, y + 1, tower_index(METAL, 20));
  return img;
}

ag_image tower_slice(const ag_image& strip, int y0, int rows) {
  ag_image img = ag_image_make(320, rows, 0);
  std::copy(strip.pixels.begin() + static_cast<size_t>(y0) * 320,
            strip.pixels.begin() + static_cast<size_t>(y0 + rows) * 320, img.pixels.begin());
  return img;
}

// =============================================================================================
// demo2's title picture. Shown with its own palette, dissolved into itself, and dissolved into
// the city in the city palette. The dissolves OR in only source values 0-7 and 128-255: the
// background is 0 and its decoration 8-127 (never ORed), and the letters are 240-255, which
// OR into any city colour as 240-255, the city palette's glow.

ag_palette title_palette() {
  ag_palette p;
  ag_ramp(p, 1, 7, 2, 2, 8, 8, 8, 20);
  ag_ramp(p, 8, 63, 2, 2, 10, 18, 22, 50);      // floor grid
  ag_ramp(p, 64, 127, 24, 24, 34, 63, 63, 63);  // stars
  ag_ramp(p, 128, 239, 4, 4, 12, 20, 20, 36);
  ag_ramp(p, 240, 245, 63, 63, 63, 30, 44, 63);  // chrome: sky reflection
  ag_ramp(p, 246, 247, 20, 28, 52, 8, 10, 24);   // horizon line
  ag_ramp(p, 248, 255, 44, 26, 10, 63, 58, 42);  // ground reflection
  return p;
}

void draw_title_letters(ag_image& img, int x0, int y0, int cw, int ch, int gap, uint8_t shadow,
                        bool with_shadow) {
  const ag_image m = ag_text_mask("MORVALEN", cw, ch, gap);
  if (with_shadow)
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x)
        if (inside(m, x, y)) ag_put(img, x0 + x + 3, y0 + y + 3, shadow);
  for (int y = 0; y < m.height; ++y) {
    const uint8_t row = static_cast<uint8_t>(240 + std::min(15, y * 16 / m.height));
    for (int x = 0; x < m.width; ++x) {
      if (!inside(m, x, y)) continue;
      uint8_t c = row;
      if (!inside(m, x, y - 1))
        c = 240;
      else if (!inside(m, x, y + 1))
        c = 255;
      ag_put(img, x0 + x, y0 + y, c);
    }
  }
}

ag_image title_picture() {
  ag_image img = ag_image_make(320, 200, 0);
  ag_rng rng = ag_rng_seed(0x717E);
  for (int i = 0; i < 90; ++i)
    ag_put(img, ag_rand_range(rng, 0, 319), ag_rand_range(rng, 0, 120),
           static_cast<uint8_t>(ag_rand_range(rng, 70, 127)));
  for (double z = 2.0; z < 300.0; z *= 1.3) {
    const int y = 134 + static_cast<int>(std::lround(130.0 / z));
    if (y > 135 && y < 200)
      ag_hline(img, 0, 319, y, static_cast<uint8_t>(10 + (y - 134) * 50 / 66));
  }
  for (int y = 135; y < 200; ++y)
    for (int i = -12; i <= 12; ++i)
      ag_put(img, 160 + static_cast<int>(std::lround(i * 30.0 * (y - 134) / 66.0)), y,
             static_cast<uint8_t>(10 + (y - 134) * 50 / 66));
  draw_title_letters(img, 19, 52, 6, 9, 6, 9, true);
  ag_hline(img, 19, 300, 122, 244);
  ag_hline(img, 40, 279, 125, 246);
  return img;
}

// =============================================================================================
// f00: the overlay over demo2's interference pattern, shown with its own palette, which also
// colours the pattern. The pattern ORs (x + y + 2) into every pixel, so values below 16 are
// rare in it: the overlay uses 1-15, and 16-255 is a smooth cycle for the pattern.

ag_palette f00_palette() {
  ag_palette p;
  ag_ramp(p, 1, 7, 63, 63, 63, 36, 54, 63);  // letter faces
  ag_ramp(p, 8, 15, 0, 0, 6, 10, 12, 28);    // outlines
  ag_ramp(p, 16, 75, 4, 0, 22, 34, 0, 42);
  ag_ramp(p, 76, 135, 35, 0, 41, 58, 8, 18);
  ag_ramp(p, 136, 195, 58, 9, 17, 63, 44, 4);
  ag_ramp(p, 196, 255, 63, 45, 5, 6, 2, 24);
  return p;
}

ag_image f00_picture() {
  ag_image img = ag_image_make(320, 200, 0);
  // Frame with corner blocks.
  for (int t = 0; t < 3; ++t) {
    ag_hline(img, 18 + t, 301 - t, 48 + t, static_cast<uint8_t>(3 + t));
    ag_hline(img, 18 + t, 301 - t, 151 - t, static_cast<uint8_t>(3 + t));
    ag_fill_rect(img, 18 + t, 48 + t, 18 + t, 151 - t, static_cast<uint8_t>(3 + t));
    ag_fill_rect(img, 301 - t, 48 + t, 301 - t, 151 - t, static_cast<uint8_t>(3 + t));
  }
  for (int cx : {18, 290})
    for (int cy : {48, 140}) {
      ag_fill_rect(img, cx - 4, cy - 4, cx + 15, cy + 15, 10);
      ag_fill_rect(img, cx - 2, cy - 2, cx + 13, cy + 13, 2);
    }
  const ag_image m = ag_text_mask("MORVALEN", 5, 7, 5);
  const int x0 = (320 - m.width) / 2, y0 = 76;
  for (int y = -2; y < m.height + 2; ++y)
    for (int x = -2; x < m.width + 2; ++x) {
      bool near = false;
      for (int oy = -2; oy <= 2 && !near; ++oy)
        for (int ox = -2; ox <= 2 && !near; ++ox) near = inside(m, x + ox, y + oy);
      if (near && !inside(m, x, y)) ag_put(img, x0 + x, y0 + y, 9);
    }
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (inside(m, x, y)) ag_put(img, x0 + x, y0 + y, static_cast<uint8_t>(1 + y * 7 / m.height));
  return img;
}

// =============================================================================================
// upscroll: the tunnel's texture, 160 x 720, of which demo2 reads the first 310 rows and a bit.
// A texel k scales the tunnel pattern by 3 - k: 2 (factor 1) is the plain pattern, letters
// are 0 (factor 3, a denser pattern), outlined in 3 (factor 0, black), shadowed in 1.

ag_image upscroll_picture() {
  ag_image img = ag_image_make(160, 720, 2);
  const char* title = "MORVALEN";
  for (int i = 0; i < 8; ++i) {
    const std::string letter(1, title[i]);
    const ag_image m = ag_text_mask(letter, 22, 4, 0);
    const int x0 = (160 - m.width) / 2, y0 = 8 + 38 * i;
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x)
        if (inside(m, x, y)) ag_fill_rect(img, x0 + x + 4, y0 + y + 2, x0 + x + 5, y0 + y + 2, 1);
    for (int y = -1; y <= m.height; ++y)
      for (int x = -2; x < m.width + 2; ++x)
        if (!inside(m, x, y) &&
            (inside(m, x - 2, y) || inside(m, x + 2, y) || inside(m, x, y - 1) ||
             inside(m, x, y + 1) || inside(m, x - 1, y) || inside(m, x + 1, y)))
          ag_put(img, x0 + x, y0 + y, 3);
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x)
        if (inside(m, x, y)) ag_put(img, x0 + x, y0 + y, 0);
  }
  // Below the part that is read: diagonal bands, in the same four values.
  for (int y = 320; y < 720; ++y)
    for (int x = 0; x < 160; ++x) ag_put(img, x, y, static_cast<uint8_t>(((x + y) / 16) % 4));
  return img;
}

ag_palette grey4_palette() {
  ag_palette p;
  for (int i = 0; i < 4; ++i) ag_set_rgb(p, i, i * 21, i * 21, i * 21);
  return p;
}

}  // namespace

// =============================================================================================
// The animation: a ring of twelve lit spheres orbiting a pulsing core, tilted towards the
// viewer, in a field of star streaks flying outwards, over slow bands of colour. It is shown in
// three ways: with its own palettes (demo2's title scene), as characters from the high nibble
// of every fourth pixel of every fourth row (the terminal), and on the odd columns behind the
// tower, in the tower's palette. So its values keep to the entries that the tower's palette
// leaves dark (see tower_palette): the bands 1-24, the streaks and the core 62-92, the spheres
// 124-150, black 0; their high nibbles (0, 1, 3, 4, 5, 7, -8, -7) give the terminal eight
// characters. Over the 100 frames the ring turns a quarter turn (twelve alike spheres), every
// streak flies out once and the hues turn once, so frame 100 is frame 0.

namespace {

constexpr int ANIM_BAND0 = 1, ANIM_BANDS = 24;    // the background bands
constexpr int ANIM_STREAK0 = 62, ANIM_GLOW = 31;  // streaks and core: dim to bright
constexpr int ANIM_SPHERE0 = 124, ANIM_SHADES = 27;

struct anim_sphere {
  double x, y, z, r;
};

}  // namespace

ag_picture picture_anim_frame(int frame) {
  const int f = ((frame % 100) + 100) % 100;
  const double phase = f / 100.0;
  ag_picture pic;
  char name[32];
  std::snprintf(name, sizeof name, "a/a%02d.pcx", f);
  pic.name = name;
  pic.image = ag_image_make(320, 200, 0);
  ag_image& img = pic.image;
  // Bands of colour drifting down and swaying; black gaps between them.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const double sway = 9.0 * std::sin(2.0 * PI * (x / 320.0 + phase));
      const double v = (y + sway) / 25.0 + 2.0 * phase;  // two bands pass per loop
      const double frac = v - std::floor(v);
      const int band = static_cast<int>(std::floor(v)) & 1;
      if (frac < 0.12) continue;
      const int shade = static_cast<int>((frac - 0.12) / 0.88 * 11.99);
      img.pixels[static_cast<size_t>(y) * 320 + x] =
          static_cast<uint8_t>(ANIM_BAND0 + band * 12 + shade);
    }
  // Star streaks: 90 of them, each flying out from the centre once per loop.
  ag_rng rng = ag_rng_seed(0xA11A);
  for (int k = 0; k < 90; ++k) {
    const double ang = 2.0 * PI * ag_rand_range(rng, 0, 9999) / 10000.0;
    const double start = ag_rand_range(rng, 0, 9999) / 10000.0;
    const double life = std::fmod(start + phase, 1.0);
    const double r1 = 12.0 * std::exp(3.3 * life), r0 = r1 * 0.72;
    const int glow = std::min(ANIM_GLOW - 1, static_cast<int>(life * 40.0));
    for (double r = r0; r <= r1; r += 0.7) {
      const int x = static_cast<int>(std::lround(159.5 + r * std::cos(ang)));
      const int y = static_cast<int>(std::lround(99.5 + 0.8 * r * std::sin(ang)));
      const int g = glow * static_cast<int>(r - r0 + 1) / static_cast<int>(r1 - r0 + 1);
      ag_put(img, x, y, static_cast<uint8_t>(ANIM_STREAK0 + g));
      ag_put(img, x + 1, y, static_cast<uint8_t>(ANIM_STREAK0 + g));
    }
  }
  // The core: a glowing disc, breathing twice per loop.
  const double core = 17.0 + 4.0 * std::sin(4.0 * PI * phase);
  for (int y = 60; y < 140; ++y)
    for (int x = 110; x < 210; ++x) {
      const double d = std::hypot(x - 159.5, (y - 99.5) * 1.2);
      if (d < core)
        ag_put(img, x, y,
               static_cast<uint8_t>(ANIM_STREAK0 + ANIM_GLOW - 1 -
                                    static_cast<int>(d / core * (ANIM_GLOW - 8))));
    }
  // The ring: twelve spheres on a circle tilted 62 degrees, drawn far to near.
  std::vector<anim_sphere> ring;
  const double tilt = 62.0 * PI / 180.0;
  for (int i = 0; i < 12; ++i) {
    const double a = 2.0 * PI * (i + 3.0 * phase) / 12.0;
    const double px = 118.0 * std::cos(a), pz0 = 118.0 * std::sin(a);
    const double py = -pz0 * std::cos(tilt), pz = pz0 * std::sin(tilt);
    const double persp = 320.0 / (320.0 + pz);
    const double bob = 6.0 * std::sin(2.0 * PI * (2.0 * phase + i / 4.0));
    ring.push_back({159.5 + px * persp, 99.5 + (py + bob) * persp * 0.8, pz, 15.0 * persp});
  }
  std::sort(ring.begin(), ring.end(),
            [](const anim_sphere& a, const anim_sphere& b) { return a.z > b.z; });
  for (const anim_sphere& sp : ring) {
    const bool behind = sp.z > 0;
    for (int y = static_cast<int>(sp.y - sp.r) - 1; y <= static_cast<int>(sp.y + sp.r) + 1; ++y)
      for (int x = static_cast<int>(sp.x - sp.r) - 1; x <= static_cast<int>(sp.x + sp.r) + 1; ++x) {
        const double dx = (x - sp.x) / sp.r, dy = (y - sp.y) / sp.r, dd = dx * dx + dy * dy;
        if (dd >= 1.0) continue;
        // Behind the core the ring passes under it.
        if (behind && std::hypot(x - 159.5, (y - 99.5) * 1.2) < core) continue;
        const double nz = std::sqrt(1.0 - dd);
        const double light = std::max(0.0, -0.45 * dx - 0.55 * dy + 0.70 * nz);
        const int shade = std::min(ANIM_SHADES - 1, static_cast<int>(light * ANIM_SHADES));
        ag_put(img, x, y, static_cast<uint8_t>(ANIM_SPHERE0 + shade));
      }
  }
  // The palette: every group's hue turns once over the loop.
  for (int i = 1; i < 256; ++i) {
    int r = 0, g = 0, b = 0;
    if (i >= ANIM_SPHERE0 && i < ANIM_SPHERE0 + ANIM_SHADES) {
      const double k = (i - ANIM_SPHERE0) / double(ANIM_SHADES - 1);
      hsv_rgb(phase + 0.08, 0.75 - 0.55 * k * k, 0.18 + 0.82 * k, r, g, b);
    } else if (i >= ANIM_STREAK0 && i < ANIM_STREAK0 + ANIM_GLOW) {
      const double k = (i - ANIM_STREAK0) / double(ANIM_GLOW - 1);
      hsv_rgb(phase + 0.55, 0.6 - 0.5 * k, 0.25 + 0.75 * k, r, g, b);
    } else if (i >= ANIM_BAND0 && i < ANIM_BAND0 + ANIM_BANDS) {
      const int band = (i - ANIM_BAND0) / 12, shade = (i - ANIM_BAND0) % 12;
      const double k = std::sin(PI * (shade + 0.5) / 12.0);
      hsv_rgb(phase + 0.62 + 0.12 * band, 0.8, 0.10 + 0.32 * k, r, g, b);
    }
    ag_set_rgb(pic.palette, i, r, g, b);
  }
  return pic;
}

std::vector<ag_picture> pictures_build() {
  std::vector<ag_picture> out;
  auto add = [&](const char* name, ag_image img, const ag_palette& pal) {
    out.push_back(ag_picture{name, std::move(img), pal});
  };
  // demo1 logo
  const ag_palette lp = logo_palette();
  const ag_image bg = logo_background(), bar = logo_bar(), shadow = logo_shadow(),
                 face = logo_face();
  ag_image ref = bg;
  overlay(ref, bar, LOGO_KEY);
  overlay(ref, shadow, LOGO_KEY);
  overlay(ref, face, LOGO_KEY);
  add("lo1.pcx", bar, lp);
  add("lo2.pcx", shadow, lp);
  add("lo3.pcx", bg, lp);
  add("lo4.pcx", face, lp);
  add("logoref.pcx", ref, lp);
  // the city and the credits
  const ag_palette cp = city_palette();
  add("credits.pcx", credits_strip(), cp);
  add("citybg.pcx", city_background(), cp);
  add("cityfa.pcx", city_far(), cp);
  add("cityne.pcx", city_middle(), cp);
  add("cityfg.pcx", city_front(), cp);
  // the tower
  const ag_palette tp = tower_palette();
  const ag_image strip = tower_strip();
  const int starts[5] = {0, 167, 334, 500, 667}, rows[5] = {167, 167, 166, 167, 167};
  for (int i = 0; i < 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "toti%d.pcx", i);
    add(name, tower_slice(strip, starts[i], rows[i]), tp);
  }
  // demo2
  add("f00.pcx", f00_picture(), f00_palette());
  add("morvalen.pcx", title_picture(), title_palette());
  add("upscroll.pcx", upscroll_picture(), grey4_palette());
  for (int i = 0; i < 100; ++i) out.push_back(picture_anim_frame(i));
  return out;
}
