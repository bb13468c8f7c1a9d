// mglgen.cpp - cube, sphere and torus as immediate-mode quads. Every corner of every quad is
// computed afresh with its own sines and cosines (remembered per angle, see mgl_sincos), angles
// and sines rounded to float, and the grid parameters accumulate in float.
#include "mglgen.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mingl.h"
#include "x87_fast.h"

namespace {

using ld = x87::real;

constexpr double MGL_PI = 3.14159265358979323846;

// Sine and cosine of a float angle, remembered: the solids meet the same few grid angles in
// every frame, and the extended-precision reduction is slow. A slot holds the last angle that
// hashed to it, so a result is always the one the plain call gives.
struct mgl_sincos_slot {
  uint32_t bits;
  bool valid;
  float s, c;
};
mgl_sincos_slot mgl_sincos_cache[1024];

const mgl_sincos_slot& mgl_sincos(float a) {
  uint32_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  mgl_sincos_slot& slot = mgl_sincos_cache[(bits * 2654435761u) >> 22];
  if (!slot.valid || slot.bits != bits) {
    slot.bits = bits;
    slot.valid = true;
    slot.s = static_cast<float>(x87::sin(static_cast<ld>(a)));
    slot.c = static_cast<float>(x87::cos(static_cast<ld>(a)));
  }
  return slot;
}

float mgl_sinf(float a) { return mgl_sincos(a).s; }
float mgl_cosf(float a) { return mgl_sincos(a).c; }

// Sends one vertex with its normal and texture coordinate (u, v).
void mgl_gen_emit(const float* n, float u, float v, const float* p) {
  mgl_normal3f(n[0], n[1], n[2]);
  mgl_texcoord2f(u, v);
  mgl_vertex3f(p[0], p[1], p[2]);
}

// Normal n and position p of the corner (u, v).
void mgl_sphere_corner(float radius, float u, float v, float* n, float* p) {
  const float phi = x87::product3(u, 2, MGL_PI);
  const float theta = x87::product3(v, 1, MGL_PI);  // v * pi: the product by 1 is exact
  const float cp = mgl_cosf(phi), sp = mgl_sinf(phi);
  const float ct = mgl_cosf(theta), st = mgl_sinf(theta);
  n[0] = x87::prod(cp, st);
  n[1] = ct;
  n[2] = x87::prod(sp, st);
  p[0] = x87::prod(radius, n[0]);
  p[1] = x87::prod(radius, n[1]);
  p[2] = x87::prod(radius, n[2]);
}

void mgl_torus_corner(float major, float minor, float u, float v, float* n, float* p) {
  const float a = x87::product3(u, 2, MGL_PI);
  const float b = x87::product3(v, 2, MGL_PI);
  const float ca = mgl_cosf(a), sa = mgl_sinf(a);
  const float cb = mgl_cosf(b), sb = mgl_sinf(b);
  n[0] = x87::prod(ca, sb);
  n[1] = cb;
  n[2] = x87::prod(sa, sb);
  p[0] = x87::dot2(major, ca, minor, n[0]);
  p[1] = x87::prod(minor, n[1]);
  p[2] = x87::dot2(major, sa, minor, n[2]);
}

// The grid's corners transformed once each, two columns at a time. Only where the result of a
// vertex does not depend on its place in the quad (flat lighting lights the first corner only).
constexpr int16_t MGL_GEN_MAX_COLUMN = 256;
mgl_vertex mgl_gen_columns[2][MGL_GEN_MAX_COLUMN + 1];

bool mgl_gen_can_share(int16_t vsub) {
  const uint16_t flags = mgl_ctx.state.flags;
  return vsub <= MGL_GEN_MAX_COLUMN && (!(flags & MGL_LIGHTING) || (flags & MGL_SMOOTH));
}

// What mgl_vertex4f makes of the corner, without drawing.
template <typename Corner>
void mgl_gen_column(mgl_vertex* col, int16_t vsub, float u, float vmin, float dv, Corner corner) {
  const mgl_state& st = mgl_ctx.state;
  float v = vmin;
  for (int16_t j = 0; j <= vsub; ++j) {
    float n[3], p[3];
    corner(u, v, n, p);
    mgl_vertex& e = col[j];
    e.x = p[0];
    e.y = p[1];
    e.z = p[2];
    e.w = 1.0f;
    e.color = st.color;
    e.intensity = st.intensity;
    e.nx = n[0];
    e.ny = n[1];
    e.nz = n[2];
    e.s = u;
    e.t = v;
    mgl_transform_vertex(&e);
    v += dv;
  }
}

// Quads (u, v), (u + du, v), (u + du, v + dv), (u, v + dv) over usub rings of vsub steps.
template <typename Corner>
void mgl_gen_grid(int16_t usub, int16_t vsub, float umax, float vmin, float vmax, Corner corner) {
  const float du = static_cast<float>(static_cast<ld>(umax) / usub);
  const float dv = static_cast<float>((static_cast<ld>(vmax) - vmin) / vsub);
  mgl_begin(MGL_QUADS);
  if (mgl_gen_can_share(vsub)) {
    mgl_state& st = mgl_ctx.state;
    mgl_vertex* left = mgl_gen_columns[0];
    mgl_vertex* right = mgl_gen_columns[1];
    float u = 0.0f;
    mgl_gen_column(left, vsub, u, vmin, dv, corner);
    for (int16_t i = 0; i < usub; ++i) {
      mgl_gen_column(right, vsub, u + du, vmin, dv, corner);
      for (int16_t j = 0; j < vsub; ++j) {
        st.vertices[0] = left[j];
        st.vertices[1] = right[j];
        st.vertices[2] = right[j + 1];
        st.vertices[3] = left[j + 1];
        mgl_draw_polygon(st.vertices, MGL_QUADS);
      }
      mgl_vertex* t = left;
      left = right;
      right = t;
      u += du;
    }
    // The current attributes end as the last corner sent left them.
    const mgl_vertex& last = st.vertices[3];
    mgl_normal3f(last.nx, last.ny, last.nz);
    mgl_texcoord2f(last.s, last.t);
    st.vertex_count = 0;
  } else {
    float u = 0.0f;
    for (int16_t i = 0; i < usub; ++i) {
      float v = vmin;
      for (int16_t j = 0; j < vsub; ++j) {
        float n[3], p[3];
        corner(u, v, n, p);
        mgl_gen_emit(n, u, v, p);
        corner(u + du, v, n, p);
        mgl_gen_emit(n, u + du, v, p);
        corner(u + du, v + dv, n, p);
        mgl_gen_emit(n, u + du, v + dv, p);
        corner(u, v + dv, n, p);
        mgl_gen_emit(n, u, v + dv, p);
        v += dv;
      }
      u += du;
    }
  }
  mgl_end();
}

}  // namespace

void mgl_gen_cube(float size) {
  const float h = static_cast<float>(static_cast<ld>(size) * 0.5);
  struct face {
    float normal[3];
    float corners[4][3];
  };
  const face faces[6] = {
      {{0, 0, 1}, {{-h, h, h}, {-h, -h, h}, {h, -h, h}, {h, h, h}}},
      {{0, 0, -1}, {{h, h, -h}, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}}},
      {{1, 0, 0}, {{h, h, h}, {h, -h, h}, {h, -h, -h}, {h, h, -h}}},
      {{-1, 0, 0}, {{-h, h, -h}, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}}},
      {{0, 1, 0}, {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}},
      {{0, -1, 0}, {{h, -h, -h}, {h, -h, h}, {-h, -h, h}, {-h, -h, -h}}},
  };
  const float tex[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  mgl_begin(MGL_QUADS);
  for (const face& f : faces) {
    mgl_normal3f(f.normal[0], f.normal[1], f.normal[2]);
    for (int c = 0; c < 4; ++c) {
      mgl_texcoord2f(tex[c][0], tex[c][1]);
      mgl_vertex3f(f.corners[c][0], f.corners[c][1], f.corners[c][2]);
    }
  }
  mgl_end();
}

void mgl_gen_sphere(float radius, int16_t usub, int16_t vsub) {
  mgl_gen_sphere_part(radius, usub, vsub, 1.0f, 1.0f);
}

void mgl_gen_sphere_part(float radius, int16_t usub, int16_t vsub, float umax, float vmax) {
  MGL_ASSERT_AT(usub > 2, MGL_SOURCE_MGLGEN, 93);
  MGL_ASSERT_AT(vsub > 2, MGL_SOURCE_MGLGEN, 94);
  mgl_gen_grid(usub, vsub, umax, 0.0f, vmax, [radius](float u, float v, float* n, float* p) {
    mgl_sphere_corner(radius, u, v, n, p);
  });
}

void mgl_gen_torus(float major, float minor, int16_t usub, int16_t vsub) {
  mgl_gen_torus_part(major, minor, usub, vsub, 1.0f, 0.0f, 1.0f);
}

void mgl_gen_torus_part(float major, float minor, int16_t usub, int16_t vsub, float umax,
                        float vmin, float vmax) {
  MGL_ASSERT_AT(usub > 2, MGL_SOURCE_MGLGEN, 146);
  MGL_ASSERT_AT(vsub > 2, MGL_SOURCE_MGLGEN, 147);
  mgl_gen_grid(usub, vsub, umax, vmin, vmax, [major, minor](float u, float v, float* n, float* p) {
    mgl_torus_corner(major, minor, u, v, n, p);
  });
}
