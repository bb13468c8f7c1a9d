// scene_curve.h - scene 5, the rose curve plotted point by point (curve_scene_frame and
// build_plot_palette are in sonvira.h).
#pragma once

#include <cstdint>

// Added to the plot palette's colours; 0 at program start, +1 after every build_plot_palette.
extern int16_t plot_palette_shift;

// Radius of point k at scene time t (base 0, or 1000 from t = 1001): A cos(u), plus the
// wobble from t = 551; single precision, computed in extended precision.
float curve_radius(int32_t t, int32_t base, int32_t k);

// Offsets of point k from the centre for radius r, truncated toward zero.
void curve_position(int32_t t, int32_t base, int32_t k, float r, int16_t* x, int16_t* y);

// 1 while the scene draws in colour 0 (1000 < t < 1600 or 2200 < t < 2800).
bool curve_erasing(int32_t t);

// Colour of a point at offsets x, y: F4h - 2 |x - y|, or 0 while erasing.
uint8_t curve_colour(int32_t t, int16_t x, int16_t y);

// demo1: one pixel of back_buffer around column 160, row 100 (positions 64000-65535 skipped);
// demo2: four pixels through put_pixels_banked from column x + 500, row y + 400, coloured
// c, c + 15, c + 30, c + 45 (all 0 while erasing).
void curve_plot(int16_t x, int16_t y, uint8_t c, bool erasing);
