// flatfill.cpp - the flat triangle filler (see flatfill.h).
#include "flatfill.h"

#include <cmath>
#include <type_traits>

#include "demostate.h"
#include "pc.h"
#include "x87_fast.h"

int16_t flat_additive = 0;

int16_t flat_trunc16(x87::real v) {
  if constexpr (std::is_same_v<x87::real, x87::Extended>) {
    // The software model truncates directly (a NaN or a value out of range gives INT64_MIN):
    // the same integer, without the comparisons and round trip the hardware needs.
    const int64_t i = static_cast<int64_t>(v);
    return i >= INT16_MIN && i <= INT16_MAX ? static_cast<int16_t>(i) : INT16_MIN;
  }
  if (!(v > -x87::real(32769.0) && v < x87::real(32768.0))) return INT16_MIN;
  // Through a double and back, corrected where the double rounded across an integer: the
  // plain cast's control-word switching is far slower.
  int32_t i = static_cast<int32_t>(static_cast<double>(v));
  const x87::real back = static_cast<x87::real>(i);
  if (v >= x87::real(0.0)) {
    if (back > v) --i;
  } else if (back < v) {
    ++i;
  }
  return static_cast<int16_t>(i);
}

int16_t flat_trunc16(float v) {
  // -32769 and 32768 are floats: the comparisons are those of the extended values.
  if (!(v > -32769.0f && v < 32768.0f)) return INT16_MIN;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

void flat_span(float xa, float xb, float y, uint8_t colour) {
  if (y < 0 || y > 199) return;
  if (xa < 0 && xb < 0) return;
  if (xa > 319 && xb > 319) return;
  const float left = xa < xb ? xa : xb;
  const float right = xa < xb ? xb : xa;
  int16_t column = flat_trunc16(left);
  // Negative columns are skipped: start at column 0.
  if (column < 0) column = 0;
  const int16_t row = flat_trunc16(y);
  // The columns drawn are those below `right` (a column converts to float exactly), up to 319;
  // a right end that is not a number draws none.
  int32_t end = 320;
  if (!(right > 319.0f)) end = right > -1.0f ? static_cast<int32_t>(std::ceil(right)) : 0;
  // A 16-bit offset, as the row of a y that is not a number wraps to row 0; within a span it
  // never wraps.
  uint8_t* pixel = back_buffer + static_cast<uint16_t>(320 * row + column);
  if (flat_additive != 0) {
    const uint8_t add = static_cast<uint8_t>(colour | (colour >> 2));
    for (int32_t c = column; c < end; ++c, ++pixel) *pixel = static_cast<uint8_t>(*pixel + add);
  } else if (end > column) {
    pc_rand_bytes(pixel, static_cast<uint32_t>(end - column), colour, 3);
  }
}

// The step in x per row along the edge from a to b, worked in extended precision and stored as
// a float; 0 for an edge of no height (a half of zero height never steps along it).
static float edge_slope(flat_point a, flat_point b) {
  if (b.y == a.y) return 0;
  return x87::slope(b.x, a.x, b.y, a.y);
}

void flat_upper_half(flat_point top, flat_point middle, flat_point split, uint8_t colour) {
  // A half of zero height draws its first row only; its slopes are never used.
  const float s1 = edge_slope(top, middle), s2 = edge_slope(top, split);
  float xa = top.x, xb = top.x, y = top.y;
  while (y <= middle.y) {
    if (y < 0 || y > 199) return;
    flat_span(xa, xb, y, colour);
    xa = xa + s1;
    xb = xb + s2;
    y = y + 1;
  }
}

void flat_lower_half(flat_point middle, flat_point split, flat_point bottom, uint8_t colour) {
  const float s1 = edge_slope(middle, bottom), s2 = edge_slope(split, bottom);
  float xa = bottom.x, xb = bottom.x, y = bottom.y;
  while (y > middle.y) {
    // Row 200 is still walked (flat_span refuses it); from 201 down the half is dropped.
    if (y < 0 || y > 200) return;
    flat_span(xa, xb, y, colour);
    xa = xa - s1;
    xb = xb - s2;
    y = y - 1;
  }
}

void flat_triangle(flat_point p0, flat_point p1, flat_point p2, uint8_t colour) {
  // The extended 0.2 is the double 0.2, and a float converts exactly: the same comparison.
  constexpr double z_min = 0.2;
  if (p0.z < z_min || p1.z < z_min || p2.z < z_min) return;
  flat_point top = p0, middle = p1, bottom = p2, swap;
  if (middle.y < top.y) {
    swap = top;
    top = middle;
    middle = swap;
  }
  if (bottom.y < middle.y) {
    swap = middle;
    middle = bottom;
    bottom = swap;
  }
  if (middle.y < top.y) {
    swap = top;
    top = middle;
    middle = swap;
  }
  top.y = flat_trunc16(top.y);
  middle.y = flat_trunc16(middle.y);
  bottom.y = flat_trunc16(bottom.y);
  flat_point split = middle;
  split.x = top.x;
  // All three on one row: the split is not needed, the triangle is the single span at top.
  if (bottom.y != top.y) {
    split.x = x87::line_x(top.x, top.y, middle.y, bottom.x, bottom.y);
  }
  flat_upper_half(top, middle, split, colour);
  flat_lower_half(middle, split, bottom, colour);
}
