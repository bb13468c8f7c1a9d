// scantmpl.h - the one edge body and the one span body of the polygon fillers, specialised at
// compile time by three switches: DEPTH (z carried, depth test), SMOOTH (intensity carried) and
// TEXTURED (s, t carried, texel lookup). mgl_raster.cpp instantiates the eight combinations
// into mgl_filler_table; mgl_select_fillers picks one pair per primitive, so no pixel loop
// tests a state bit.
//
// Both bodies work on mgl_ctx.raster: its state and framebuffer pointers and its edge buffers
// A (left span ends) and B (right span ends), one mgl_vertex per row. An edge writes, per row it
// covers, x, color, intensity and the attributes its pair carries; everything else in the entry
// is left as it was. Rows from round(top y) up to, not including, round(bottom y) are covered,
// columns from round(left x) up to, not including, round(right x); the last row and the last
// column of the colour buffer are never written.
#pragma once

#include <cstdint>
#include <cstring>

#include "mingl.h"
#include "x87_fast.h"

// mgl_trunc(base + shade * in) as the coprocessor computes it: the product is exact (16 by 24
// bits), the sum rounded to 64 bits. In doubles whenever their sum is exact too, which makes
// both sums the same number: the product is K 2^q with |K| < 2^39, so a base below 2^EXACT_BITS
// in magnitude fits in 53 bits with it once |product| >= 2^(EXACT_BITS - 14), or when it is 0;
// otherwise 2Sum tells, and failing that, long double.
constexpr double mgl_pow2(int e) {
  double v = 1.0;
  for (; e > 0; --e) v *= 2;
  for (; e < 0; ++e) v /= 2;
  return v;
}

template <int EXACT_BITS>
inline int32_t mgl_shade_trunc(int32_t base, double shade, float in) {
  const double a = base, b = shade * static_cast<double>(in);
  const double s = a + b;
  constexpr double EXACT_FROM = mgl_pow2(EXACT_BITS - 14);
  if (b >= EXACT_FROM || b <= -EXACT_FROM || b == 0.0) return mgl_trunc(s);
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  if (err == 0.0) return mgl_trunc(s);
  return mgl_trunc(static_cast<x87::real>(base) + static_cast<x87::real>(shade) * in);
}

// Edge from a to b in the polygon's vertex order.
template <bool DEPTH, bool SMOOTH, bool TEXTURED>
void scan_edge(const mgl_vertex* a, const mgl_vertex* b) {
  const mgl_raster& rs = mgl_ctx.raster;
  const float dy = b->y - a->y;
  if (dy > -0.000001 && dy < 0.000001) return;

  // Downward edges feed A under winding 0, upward ones B; winding 1 swaps the buffers.
  const mgl_vertex* const from = a;
  const mgl_vertex* const to = b;
  mgl_vertex* buf;
  if (dy > 0.0f) {
    buf = rs.state->winding == 0 ? rs.edge_a : rs.edge_b;
  } else {
    const mgl_vertex* upper = b;
    b = a;
    a = upper;
    buf = rs.state->winding == 0 ? rs.edge_b : rs.edge_a;
  }
  const int16_t height = rs.framebuffer->height;
  {
    const int16_t top = mgl_round(a->y), bottom = mgl_round(b->y);
    if ((top < 0 ? 0 : top) >= (bottom >= height ? height - 1 : bottom)) return;  // no row
  }

  const float dx = x87::diff_quot(to->x, from->x, dy);
  float dz = 0.0f, ds = 0.0f, dt = 0.0f, di = 0.0f;
  if constexpr (DEPTH) dz = x87::diff_quot(to->z, from->z, dy);
  if constexpr (TEXTURED) {
    ds = x87::diff_quot(to->s, from->s, dy);
    dt = x87::diff_quot(to->t, from->t, dy);
  }
  if constexpr (SMOOTH) di = x87::diff_quot(to->intensity, from->intensity, dy);

  int16_t first = mgl_round(a->y);
  int16_t last = mgl_round(b->y);
  float x = a->x, z = a->z, s = a->s, t = a->t, in = a->intensity;
  if (first < 0) {
    // Start at y = 0; otherwise no correction for the distance to the row centre.
    const float y = a->y;
    x = x87::skip_to_zero(a->x, dx, y);
    if constexpr (DEPTH) z = x87::skip_to_zero(a->z, dz, y);
    if constexpr (TEXTURED) {
      s = x87::skip_to_zero(a->s, ds, y);
      t = x87::skip_to_zero(a->t, dt, y);
    }
    if constexpr (SMOOTH) in = x87::skip_to_zero(a->intensity, di, y);
    first = 0;
  }
  if (last >= height) last = static_cast<int16_t>(height - 1);

  const int16_t color = a->color;
  const float flat_intensity = a->intensity;
  for (int16_t r = first; r < last; ++r) {
    mgl_vertex& e = buf[r];
    e.x = x;
    e.color = color;
    x += dx;
    if constexpr (SMOOTH) {
      e.intensity = in;
      in += di;
    } else {
      e.intensity = flat_intensity;
    }
    if constexpr (DEPTH) {
      e.z = z;
      z += dz;
    }
    if constexpr (TEXTURED) {
      e.s = s;
      e.t = t;
      s += ds;
      t += dt;
    }
  }
}

// Row y; row points at its first byte in the colour buffer.
template <bool DEPTH, bool SMOOTH, bool TEXTURED>
void fill_span(int16_t y, uint8_t* row) {
  using ld = x87::real;
  const mgl_raster& rs = mgl_ctx.raster;
  const mgl_state& st = *rs.state;
  const mgl_framebuffer& fb = *rs.framebuffer;

  const mgl_vertex* left = &rs.edge_a[y];
  const mgl_vertex* right = &rs.edge_b[y];
  const int16_t xa = mgl_round(left->x);
  const int16_t xb = mgl_round(right->x);
  int16_t x0 = xa, x1 = xb;
  if (xb < xa) {
    if (st.flags & MGL_CULL) return;
    left = &rs.edge_b[y];
    right = &rs.edge_a[y];
    x0 = xb;
    x1 = xa;
  }
  if (x1 >= fb.width) x1 = static_cast<int16_t>(fb.width - 1);

  if constexpr (!DEPTH && !SMOOTH && !TEXTURED) {
    // Pair 0: plain stores, no half-pixel test, no mixing.
    const int32_t c = mgl_trunc(left->color + static_cast<ld>(st.shade_scale) * left->intensity);
    if (x0 < 0) x0 = 0;
    const int16_t len = static_cast<int16_t>(x1 - x0);
    if (len > 0) std::memset(row + x0, static_cast<uint8_t>(c), static_cast<size_t>(len));
  } else {
    const float span = right->x - left->x;
    if (span > -0.5f && span < 0.5f) return;
    if (x1 - (x0 < 0 ? 0 : x0) <= 0) return;  // nothing on screen

    float z = left->z, s = left->s, t = left->t, in = left->intensity;
    float dz = 0.0f, ds = 0.0f, dt = 0.0f, di = 0.0f;
    if constexpr (DEPTH) dz = x87::diff_quot(right->z, left->z, span);
    if constexpr (TEXTURED) {
      ds = x87::diff_quot(right->s, left->s, span);
      dt = x87::diff_quot(right->t, left->t, span);
    }
    if constexpr (SMOOTH) {
      di = x87::diff_quot(right->intensity, left->intensity, span);
    }
    if (x0 < 0) {
      const float lx = left->x;
      if constexpr (DEPTH) z = x87::skip_to_zero(left->z, dz, lx);
      if constexpr (TEXTURED) {
        s = x87::skip_to_zero(left->s, ds, lx);
        t = x87::skip_to_zero(left->t, dt, lx);
      }
      if constexpr (SMOOTH) in = x87::skip_to_zero(left->intensity, di, lx);
      x0 = 0;
    }

    if constexpr (DEPTH) {
      // z only moves away from [0, 1) (or is NaN): no pixel of the span can be written.
      if (!(z >= 0.0f) && !(dz > 0.0f)) return;
      if (!(z < 1.0f) && !(dz < 0.0f)) return;
    }

    const double shade = st.shade_scale;
    const int16_t color = left->color;
    const uint8_t* texels = st.tex_pixels;
    const double tex_w = st.tex_width, tex_h = st.tex_height;
    const int32_t mask_s = st.tex_mask_s, mask_t = st.tex_mask_t;
    const int16_t shift_s = st.tex_shift_s;
    uint16_t** const tiles = fb.ztiles;
    uint16_t k = static_cast<uint16_t>((row - fb.pixels) + x0);  // pixel number, 16-bit offset

    const int16_t count = static_cast<int16_t>(x1 - x0);
    uint8_t* p = row + x0;
    // cur: the pixel under p as the previous pixel's AND left it, kept out of memory until p
    // moves on (no store-to-load chain from pixel to pixel).
    uint8_t cur = p[0];
    for (int16_t i = 0; i < count; ++i, ++p, k = static_cast<uint16_t>(k + 1)) {
      bool write = true;
      uint16_t* cell = nullptr;
      uint16_t d = 0;
      if constexpr (DEPTH) {
        // Depth outside [0, 1) never writes; inside it, z * 65535 truncates in range.
        write = z >= 0.0f && z < 1.0f;
        if (write) {
          d = static_cast<uint16_t>(static_cast<int32_t>(z * 65535.0));
          cell = &tiles[k >> MGL_ZTILE_SHIFT][k & MGL_ZTILE_MASK];
          write = *cell >= d;
        }
      }
      if (write) {
        if constexpr (DEPTH) *cell = d;
        int32_t c;
        if constexpr (TEXTURED) {
          const int32_t col = mgl_trunc(tex_w * s) & mask_s;
          const int32_t line = mgl_trunc(tex_h * t) & mask_t;
          const uint8_t texel = texels[(line << shift_s) + col];
          c = mgl_shade_trunc<8>(texel, shade, in);
        } else {
          c = mgl_shade_trunc<16>(color, shade, in);
        }
        // OR into this pixel, AND into the next one: old and new colours mix.
        p[0] = static_cast<uint8_t>(cur | static_cast<uint8_t>(c));
        cur = static_cast<uint8_t>(p[1] & static_cast<uint8_t>(c));
      } else {
        p[0] = cur;
        cur = p[1];
      }
      if constexpr (DEPTH) z += dz;
      if constexpr (TEXTURED) {
        s += ds;
        t += dt;
      }
      if constexpr (SMOOTH) in += di;
    }
    if (count > 0) p[0] = cur;
  }
}
