// mglgen.cpp - cube, sphere and torus as immediate-mode quads. Every corner of every quad is
// computed afresh with its own sines and cosines (remembered per angle, see mgl_sincos), angles
// and sines rounded to float, and the grid parameters accumulate in float.
#include "mglgen.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mingl.h"

namespace {

using ld = long double;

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
    slot.s = static_cast<float>(std::sin(static_cast<ld>(a)));
    slot.c = static_cast<float>(std::cos(static_cast<ld>(a)));
  }
  return slot;
}

float mgl_sinf(float a) { return mgl_sincos(a).s; }
float mgl_cosf(float a) { return mgl_sincos(a).c; }

// Sends one vertex with its normal and texture coordinate (u, v).
void mgl_gen_emit(const float* n, float u, float v, float x, float y, float z) {
  mgl_normal3f(n[0], n[1], n[2]);
  mgl_texcoord2f(u, v);
  mgl_vertex3f(x, y, z);
}

void mgl_sphere_corner(float radius, float u, float v) {
  const float phi = static_cast<float>(static_cast<ld>(u) * 2 * MGL_PI);
  const float theta = static_cast<float>(static_cast<ld>(v) * MGL_PI);
  const float cp = mgl_cosf(phi), sp = mgl_sinf(phi);
  const float ct = mgl_cosf(theta), st = mgl_sinf(theta);
  const float n[3] = {static_cast<float>(static_cast<ld>(cp) * st), ct,
                      static_cast<float>(static_cast<ld>(sp) * st)};
  mgl_gen_emit(n, u, v, static_cast<float>(static_cast<ld>(radius) * n[0]),
               static_cast<float>(static_cast<ld>(radius) * n[1]),
               static_cast<float>(static_cast<ld>(radius) * n[2]));
}

void mgl_torus_corner(float major, float minor, float u, float v) {
  const float a = static_cast<float>(static_cast<ld>(u) * 2 * MGL_PI);
  const float b = static_cast<float>(static_cast<ld>(v) * 2 * MGL_PI);
  const float ca = mgl_cosf(a), sa = mgl_sinf(a);
  const float cb = mgl_cosf(b), sb = mgl_sinf(b);
  const float n[3] = {static_cast<float>(static_cast<ld>(ca) * sb), cb,
                      static_cast<float>(static_cast<ld>(sa) * sb)};
  mgl_gen_emit(n, u, v, static_cast<float>(static_cast<ld>(major) * ca + static_cast<ld>(minor) * n[0]),
               static_cast<float>(static_cast<ld>(minor) * n[1]),
               static_cast<float>(static_cast<ld>(major) * sa + static_cast<ld>(minor) * n[2]));
}

// Quads (u, v), (u + du, v), (u + du, v + dv), (u, v + dv) over usub rings of vsub steps.
template <typename Corner>
void mgl_gen_grid(int16_t usub, int16_t vsub, float umax, float vmin, float vmax, Corner corner) {
  const float du = static_cast<float>(static_cast<ld>(umax) / usub);
  const float dv = static_cast<float>((static_cast<ld>(vmax) - vmin) / vsub);
  mgl_begin(MGL_QUADS);
  float u = 0.0f;
  for (int16_t i = 0; i < usub; ++i) {
    float v = vmin;
    for (int16_t j = 0; j < vsub; ++j) {
      corner(u, v);
      corner(u + du, v);
      corner(u + du, v + dv);
      corner(u, v + dv);
      v += dv;
    }
    u += du;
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
  MGL_ASSERT(usub > 2);
  MGL_ASSERT(vsub > 2);
  mgl_gen_grid(usub, vsub, umax, 0.0f, vmax,
               [radius](float u, float v) { mgl_sphere_corner(radius, u, v); });
}

void mgl_gen_torus(float major, float minor, int16_t usub, int16_t vsub) {
  mgl_gen_torus_part(major, minor, usub, vsub, 1.0f, 0.0f, 1.0f);
}

void mgl_gen_torus_part(float major, float minor, int16_t usub, int16_t vsub, float umax,
                        float vmin, float vmax) {
  MGL_ASSERT(usub > 2);
  MGL_ASSERT(vsub > 2);
  mgl_gen_grid(usub, vsub, umax, vmin, vmax,
               [major, minor](float u, float v) { mgl_torus_corner(major, minor, u, v); });
}
