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
// The tower: one strip of 320 x 834 cut into five pictures. The palette is five smooth ramps
// of 51 entries, each rising from black to a bright colour and falling back to black, so that
// rotating entries 1-255 lets light run along every gradient without a jump.

constexpr int TOWER_H = 834;
constexpr int TOWER_RAMP = 51;
enum tower_material { STONE = 0, GOLD = 1, METAL = 2, ENERGY = 3, EMBER = 4 };

uint8_t tower_index(int material, int shade) {  // shade 0-50, 25 the brightest
  return static_cast<uint8_t>(1 + material * TOWER_RAMP + clampi(shade, 0, TOWER_RAMP - 1));
}

ag_palette tower_palette() {
  ag_palette p;
  const int hues[5][3] = {{34, 40, 54}, {63, 46, 12}, {12, 50, 56}, {58, 16, 60}, {63, 24, 10}};
  for (int j = 0; j < 5; ++j)
    for (int k = 0; k < TOWER_RAMP; ++k) {
      const double b = std::sin(PI * (k + 0.5) / TOWER_RAMP);
      int rgb[3];
      for (int c = 0; c < 3; ++c) {
        double v = hues[j][c] * b;
        const double w = std::max(0.0, (b - 0.8) / 0.2);
        v += (63.0 - v) * 0.55 * w * w;
        rgb[c] = static_cast<int>(std::lround(v));
      }
      ag_set_rgb(p, tower_index(j, k), rgb[0], rgb[1], rgb[2]);
    }
  return p;
}

struct tower_segment {
  int y0, y1;
  int kind;
  double hw0, hw1;  // half width at the top and the bottom of the segment
};
enum { T_ANTENNA, T_SPIRE, T_BALCONY, T_BODY, T_BASE, T_GROUND };
const tower_segment tower_segments[] = {
    {0, 44, T_ANTENNA, 1.5, 1.5},  {44, 140, T_SPIRE, 3, 28},
    {140, 156, T_BALCONY, 42, 42}, {156, 330, T_BODY, 30, 34},
    {330, 346, T_BALCONY, 50, 50}, {346, 560, T_BODY, 36, 42},
    {560, 576, T_BALCONY, 58, 58}, {576, 780, T_BODY, 44, 54},
    {780, 816, T_BASE, 56, 112},   {816, TOWER_H, T_GROUND, 400, 400},
};

// Banded cylinder light from the upper left: 2, 4, ... 24.
int cylinder_shade(double u) {
  const double b = std::max(0.0, std::cos(std::asin(std::clamp(u, -1.0, 1.0)) + 0.55));
  return 2 + 2 * std::min(11, static_cast<int>(b * 11.99));
}

ag_image tower_strip() {
  ag_image img = ag_image_make(320, TOWER_H, 0);
  ag_rng rng = ag_rng_seed(0x707E5);
  for (int i = 0; i < 300; ++i) {
    const int x = ag_rand_range(rng, 0, 319), y = ag_rand_range(rng, 0, 800);
    ag_put(img, x, y, tower_index(ag_rand_range(rng, 0, 4), ag_rand_range(rng, 16, 25)));
  }
  for (const tower_segment& s : tower_segments) {
    for (int y = s.y0; y < s.y1; ++y) {
      const double f = static_cast<double>(y - s.y0) / std::max(1, s.y1 - s.y0 - 1);
      const double hw = s.hw0 + (s.hw1 - s.hw0) * f;
      for (int x = 0; x < 320; ++x) {
        const double dx = x - 159.5;
        if (std::fabs(dx) > hw) continue;
        const double u = dx / hw;
        int shade = cylinder_shade(u);
        uint8_t c = tower_index(STONE, shade);
        switch (s.kind) {
          case T_ANTENNA: c = y < 4 ? tower_index(EMBER, 25) : tower_index(METAL, 12); break;
          case T_SPIRE:
            c = ((y - s.y0) % 12 < 2) ? tower_index(METAL, shade) : tower_index(STONE, shade);
            break;
          case T_BALCONY:
            if (y == s.y0)
              c = tower_index(METAL, 25);
            else if (y == s.y1 - 1)
              c = tower_index(METAL, 3);
            else
              c = tower_index(METAL, shade);
            break;
          case T_BODY: {
            const int course = (y - s.y0) % 14;
            if (course == 0)
              shade = std::max(1, shade - 8);
            else if (((x + ((y - s.y0) / 14 % 2) * 8) % 16) == 0)
              shade = std::max(1, shade - 4);
            c = tower_index(STONE, shade);
            const int wrow = (y - s.y0) % 28;
            if (wrow >= 8 && wrow < 20)
              for (double uc : {-0.55, 0.0, 0.55})
                if (std::fabs(dx - uc * hw) < 3.0) c = tower_index(GOLD, wrow == 8 ? 25 : 19);
            // Conduits: a full ramp down the rows, so that the rotation runs light along them.
            for (double uc : {-0.82, 0.82})
              if (std::fabs(dx - uc * hw) < 1.5) c = tower_index(ENERGY, (y / 2) % TOWER_RAMP);
            break;
          }
          case T_BASE:
            if ((y - s.y0) % 6 == 0) shade = std::max(1, shade - 6);
            c = tower_index(STONE, shade);
            if (std::fabs(dx) < 12 && y > 790)
              c = (std::fabs(dx) > 9 || y == 791) ? tower_index(GOLD, 22) : 0;
            break;
          case T_GROUND: c = tower_index(STONE, 9 - (y - s.y0) / 3); break;
        }
        ag_put(img, x, y, c);
      }
    }
  }
  // Railings standing on the balconies.
  for (const tower_segment& s : tower_segments) {
    if (s.kind != T_BALCONY) continue;
    const int hw = static_cast<int>(s.hw0) - 2;
    ag_hline(img, 160 - hw, 159 + hw, s.y0 - 6, tower_index(METAL, 16));
    for (int x = 160 - hw; x <= 159 + hw; x += 6)
      ag_fill_rect(img, x, s.y0 - 5, x, s.y0 - 1, tower_index(METAL, 10));
  }
  // Crossbars on the antenna.
  for (int y : {14, 28}) ag_hline(img, 154, 165, y, tower_index(METAL, 14));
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
// The animation: squares zooming outwards and a turning cross. Over the 100 frames the bands
// move out by four (their colours repeat every four), the cross turns a quarter turn (it has
// four arms) and the palette's hues turn once, so frame 100 is frame 0. Band values keep one
// high nibble per band (0, 2, 4, 6; the cross 8-14, the hub 15), for the text-mode view that
// samples every fourth pixel of every fourth row and takes p >> 4.

ag_picture picture_anim_frame(int frame) {
  const int f = ((frame % 100) + 100) % 100;
  const double phase = f / 100.0;
  ag_picture pic;
  char name[32];
  std::snprintf(name, sizeof name, "a/a%02d.pcx", f);
  pic.name = name;
  pic.image = ag_image_make(320, 200, 0);
  const double ca = std::cos(phase * PI / 2), sa = std::sin(phase * PI / 2);
  const double hub = 20.0 + 6.0 * std::sin(4.0 * PI * phase);
  for (int y = 0; y < 200; ++y) {
    const double dy = (y - 99.5) * 1.2;
    for (int x = 0; x < 320; ++x) {
      const double dx = x - 159.5;
      const double d = std::max(std::fabs(dx), std::fabs(dy));
      const double u = d / 22.0 - 4.0 * phase;
      const int band = static_cast<int>(((static_cast<long>(std::floor(u)) % 4) + 4) % 4);
      const int sub = static_cast<int>((u - std::floor(u)) * 4.0);
      uint8_t c = static_cast<uint8_t>(band * 32 + sub * 4 + 2);
      const double rx = dx * ca + dy * sa, ry = -dx * sa + dy * ca;
      const double r = std::sqrt(dx * dx + dy * dy);
      if ((std::fabs(rx) < 11.0 || std::fabs(ry) < 11.0) && r < 150.0)
        c = static_cast<uint8_t>(c + 128);
      if (r < hub)
        c = static_cast<uint8_t>(0xF0 + std::min(3, static_cast<int>(r / hub * 4.0)) * 4 + 2);
      pic.image.pixels[static_cast<size_t>(y) * 320 + x] = c;
    }
  }
  for (int i = 0; i < 256; ++i) {
    int r, g, b;
    const int group = (i >> 5) & 3, sub = (i >> 2) & 3;
    if (i >= 0xF0) {
      const double v = 1.0 - 0.12 * sub;
      hsv_rgb(phase + 0.5, 0.15, v, r, g, b);
    } else if (i >= 128) {
      hsv_rgb(group * 0.25 + phase + 0.5, 0.55, 0.72 + 0.09 * sub, r, g, b);
    } else {
      hsv_rgb(group * 0.25 + phase, 0.85, 0.30 + 0.14 * sub, r, g, b);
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
