// flatfill.cpp - the flat triangle filler (see flatfill.h).
#include "flatfill.h"

#include "sonvira.h"

int16_t flat_additive = 0;

int16_t flat_trunc16(long double v) {
  if (!(v > -32769.0L && v < 32768.0L)) return INT16_MIN;
  return static_cast<int16_t>(v);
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
  uint16_t offset = static_cast<uint16_t>(320 * row + column);
  for (; static_cast<float>(column) < right; ++column, offset = static_cast<uint16_t>(offset + 1)) {
    if (column > 319) break;
    uint8_t* pixel = back_buffer + offset;
    if (flat_additive != 0) {
      *pixel = static_cast<uint8_t>(*pixel + (colour | (colour >> 2)));
    } else {
      *pixel = static_cast<uint8_t>(colour | (pc_rand() % 4));
    }
  }
}

void flat_upper_half(flat_point top, flat_point middle, flat_point split, uint8_t colour) {
  // A half of zero height draws its first row only; its slopes are never used.
  float s1 = 0, s2 = 0;
  if (middle.y != top.y) {
    s1 = static_cast<float>((static_cast<long double>(middle.x) - top.x) /
                            (static_cast<long double>(middle.y) - top.y));
  }
  if (split.y != top.y) {
    s2 = static_cast<float>((static_cast<long double>(split.x) - top.x) /
                            (static_cast<long double>(split.y) - top.y));
  }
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
  float s1 = 0, s2 = 0;
  if (bottom.y != middle.y) {
    s1 = static_cast<float>((static_cast<long double>(bottom.x) - middle.x) /
                            (static_cast<long double>(bottom.y) - middle.y));
  }
  if (bottom.y != split.y) {
    s2 = static_cast<float>((static_cast<long double>(bottom.x) - split.x) /
                            (static_cast<long double>(bottom.y) - split.y));
  }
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
  const long double z_min = 0.2;
  if (p0.z < z_min || p1.z < z_min || p2.z < z_min) return;
  flat_point top = p0, middle = p1, bottom = p2, swap;
  if (middle.y < top.y) { swap = top; top = middle; middle = swap; }
  if (bottom.y < middle.y) { swap = middle; middle = bottom; bottom = swap; }
  if (middle.y < top.y) { swap = top; top = middle; middle = swap; }
  top.y = flat_trunc16(top.y);
  middle.y = flat_trunc16(middle.y);
  bottom.y = flat_trunc16(bottom.y);
  flat_point split = middle;
  split.x = top.x;
  // All three on one row: the split is not needed, the triangle is the single span at top.
  if (bottom.y != top.y) {
    split.x = static_cast<float>(top.x + (static_cast<long double>(bottom.x) - top.x) *
                                             (static_cast<long double>(middle.y) - top.y) /
                                             (static_cast<long double>(bottom.y) - top.y));
  }
  flat_upper_half(top, middle, split, colour);
  flat_lower_half(middle, split, bottom, colour);
}
