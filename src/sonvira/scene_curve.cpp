// scene_curve.cpp - scene 5: a rose-like curve traced point by point around the screen centre
// while the palette cycles; twice drawn in colour 0 along its own path, twice faded down.
// demo1 plots into back_buffer; demo2 plots runs of four pixels straight into the banked
// 1024-byte-row mode that the frame's set-up selected, and presents nothing.
#include "scene_curve.h"

#include <climits>
#include <cmath>

#include "sonvira.h"
#include "vgaout.h"
#include "x87.h"
#include "x87_fast.h"

int16_t plot_palette_shift = 0;

void build_plot_palette(uint8_t* palette) {
  const int16_t s = plot_palette_shift;
  for (int16_t k = 0; k < 64; ++k) {
    uint8_t* e = palette + 3 * (1 + k);
    e[0] = static_cast<uint8_t>(k + (s >> 2));
    e[1] = static_cast<uint8_t>(s >> 1);
    e[2] = static_cast<uint8_t>(s);
  }
  for (int16_t k = 0; k < 64; ++k) {
    uint8_t* e = palette + 3 * (65 + k);
    e[0] = static_cast<uint8_t>(63 - k + s);
    e[1] = static_cast<uint8_t>(k);
    e[2] = 0;
  }
  for (int16_t k = 0; k < 64; ++k) {
    uint8_t* e = palette + 3 * (129 + k);
    e[0] = static_cast<uint8_t>(2 * s);
    e[1] = 63;
    e[2] = static_cast<uint8_t>(k);
  }
  for (int16_t k = 0; k < 63; ++k) {
    uint8_t* e = palette + 3 * (193 + k);
    e[0] = static_cast<uint8_t>(s >> 1);
    e[1] = static_cast<uint8_t>(63 - k + s);
    e[2] = static_cast<uint8_t>(63 - k + s);
  }
  plot_palette_shift = static_cast<int16_t>(plot_palette_shift + 1);
}

namespace {

// a cos(u) of the integer u as a float, a being the program's (0.7 or 2.0), remembered for
// each: u only takes values 0 to about 2000 in this scene, and the library's extended-precision
// cosine is the costliest step of a point.
constexpr int32_t CURVE_COS_CACHE = 4096;
float curve_scaled_cos_value[2][CURVE_COS_CACHE];
bool curve_scaled_cos_known[2][CURVE_COS_CACHE];

float curve_scaled_cos(int32_t u) {
  const bool demo2 = is_demo2();
  const x87::real a = demo2 ? x87::real(2.0) : static_cast<x87::real>(0.7);
  if (u < 0 || u >= CURVE_COS_CACHE)
    return static_cast<float>(a * x87::cos(static_cast<x87::real>(u)));
  if (!curve_scaled_cos_known[demo2][u]) {
    curve_scaled_cos_value[demo2][u] = static_cast<float>(a * x87::cos(static_cast<x87::real>(u)));
    curve_scaled_cos_known[demo2][u] = true;
  }
  return curve_scaled_cos_value[demo2][u];
}

// sin(d B d) with d = t - base - 550: the same for every point of a frame.
x87::real curve_wobble(int32_t t, int32_t base) {
  const int32_t d = t - base - 550;
  const x87::real b = is_demo2() ? static_cast<x87::real>(1e-05) : static_cast<x87::real>(4e-06);
  return x87::sin(static_cast<x87::real>(d) * b * static_cast<x87::real>(d));
}

// The radius, the wobble added in extended precision and stored as a float.
float curve_radius_with(int32_t t, int32_t base, int32_t k, const x87::Both& wobble) {
  const float r = curve_scaled_cos((t - base + k) >> 1);
  return t > 550 ? x87::sum(r, wobble) : r;
}

x87::Both frame_wobble(int32_t t, int32_t base) {
  return x87::both(t > 550 ? curve_wobble(t, base) : x87::real(0.0));
}

}  // namespace

float curve_radius(int32_t t, int32_t base, int32_t k) {
  return curve_radius_with(t, base, k, frame_wobble(t, base));
}

namespace {

// (int32_t) of v as the coprocessor stores it, truncating: INT32_MIN when out of range or not
// a number. Only for values that a double holds exactly.
int32_t curve_trunc_exact(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void curve_position(int32_t t, int32_t base, int32_t k, float r, int16_t* x, int16_t* y) {
  int32_t i = (t - base + k) % 255;
  if (i < 0) i += 255;  // only for t < 0, which no frame draws
  // A byte times a float is exact in a double: the same truncation as the coprocessor's.
  *x = static_cast<int16_t>(
      curve_trunc_exact(static_cast<double>(cos_table[i]) * static_cast<double>(r)));
  *y = static_cast<int16_t>(
      curve_trunc_exact(static_cast<double>(sin_table[i]) * static_cast<double>(r)));
}

bool curve_erasing(int32_t t) { return (t > 1000 && t < 1600) || (t > 2200 && t < 2800); }

uint8_t curve_colour(int32_t t, int16_t x, int16_t y) {
  if (curve_erasing(t)) return 0;
  int32_t d = static_cast<int32_t>(x) - static_cast<int32_t>(y);
  if (d < 0) d = -d;
  return static_cast<uint8_t>(0xF4 - 2 * d);
}

void curve_plot(int16_t x, int16_t y, uint8_t c, bool erasing) {
  if (is_demo1()) {
    const uint16_t q = static_cast<uint16_t>(320 * static_cast<int32_t>(y) + x + 32160);
    if (q < 64000) back_buffer[q] = c;
    return;
  }
  const uint16_t px = static_cast<uint16_t>(x + 500);
  const uint16_t py = static_cast<uint16_t>(y + 400);
  uint8_t colours[4];
  for (uint16_t j = 0; j < 4; ++j)
    colours[j] = erasing ? static_cast<uint8_t>(0) : static_cast<uint8_t>(c + 15 * j);
  put_pixels_banked(px, py, colours, 4);
}

void curve_scene_frame(void) {
  if (!scene_pass(10)) return;
  const int32_t t = scene_clock(tick_count, 3);

  const int32_t base = t > 1000 ? 1000 : 0;
  int16_t n = static_cast<int16_t>((t >> 2) < 400 ? (t >> 2) : 400);
  if (base == 1000) n = 2000;

  uint8_t* palette = city_palettes[1];
  rotate_palette(palette);
  if (t > 1500 && t < 1600) fade_out_step(palette);
  if (t > 1600 && t < 1605) build_plot_palette(palette);  // the next rotation loads it
  const bool demo2 = is_demo2();
  if (demo2 ? (t > 2700 && t < 2800) : (t > 2500 && t < 2600)) fade_out_step(palette);
  if (t > (demo2 ? 3000 : 2600)) {
    scene = 6;
    scene_changed = 1;
  }

  const bool erasing = curve_erasing(t);
  const x87::Both wobble = frame_wobble(t, base);
  for (int32_t k = 0; k < n; k += 4) {
    const float r = curve_radius_with(t, base, k, wobble);
    int16_t x, y;
    curve_position(t, base, k, r, &x, &y);
    curve_plot(x, y, curve_colour(t, x, y), erasing);
  }
  if (!demo2) present_back_buffer();
}
