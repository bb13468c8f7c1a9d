// flatfill.h - the flat triangle filler of the object scene: one single-coloured triangle straight
// into the 320 x 200 back_buffer, additive or dithered. No depth buffer, no clipping beyond the
// row and column bounds; the triangle list (trilist.h) orders the triangles. Called from the main
// loop only.
#pragma once

#include <cstdint>

#include "x87.h"

// A projected point: screen x and y, view depth z.
struct flat_point {
  float x, y, z;
};

// Not 0: additive spans (the triangle brightens what lies below); 0: dithered spans (the colour's
// two low bits replaced by random bits). Set by the object scene before it draws.
extern int16_t flat_additive;

// Draws nothing when a point has z < 0.2.
void flat_triangle(flat_point p0, flat_point p1, flat_point p2, uint8_t colour);
// The two halves, for flat_triangle; y of every point already truncated.
void flat_upper_half(flat_point top, flat_point middle, flat_point split, uint8_t colour);
void flat_lower_half(flat_point middle, flat_point split, flat_point bottom, uint8_t colour);
// One row, xa and xb in any order: columns trunc(min) while column < max, clipped to 0-319.
void flat_span(float xa, float xb, float y, uint8_t colour);

// Float to 16-bit integer, truncating toward zero as the coprocessor stores a word: a value
// outside the 16-bit range (or not a number) gives the integer indefinite, -32768.
int16_t flat_trunc16(x87::real v);
// The same for a float, which converts to extended precision exactly: its truncation is the
// float's own, without the extended arithmetic (software arithmetic in WebAssembly).
int16_t flat_trunc16(float v);
