// mingl.cpp - the renderer context: start-up and shut-down, buffers, state bits, matrix stacks,
// matrix builders, lights and texture binding.
#include "mingl.h"

#include <cmath>
#include <cstring>

#include "x87_fast.h"

// Holds the single global context and fills in the state that the vertex pipeline and the
// rasteriser work from. mgl_init has to succeed first, since it allocates the colour buffer,
// starts the rasteriser and puts an identity at the bottom of both matrix stacks. The matrix
// builders each fill a local 4x4 matrix and hand it to mgl_mult_matrix, which changes the top of
// the stack chosen by matrix_mode. Lights go through the modelview matrix as they are set, so call
// order matters there. Depth memory appears at the first mgl_clear_depth, and mgl_shutdown frees
// it with the rest.
mgl_context mgl_ctx;

namespace {

constexpr double MGL_PI = 3.14159265358979323846;

const float mgl_identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The result points at the top entry of the selected stack at this moment; after a push, a pop or
// a mode change it no longer names the current matrix.
float* mgl_current_matrix() {
  mgl_state& st = mgl_ctx.state;
  return st.matrices[st.matrix_mode][st.stack_depth[st.matrix_mode]];
}

void mgl_identity_into(float* m) { std::memcpy(m, mgl_identity, sizeof mgl_identity); }

}  // namespace

void mgl_assert_fail(const char* expr, const char* file, int line) {
  pc_eprintf("Assertion failed: %s, file %s, line %d\n", expr, file, line);
  pc_abort();
}

// ---------------------------------------------------------------------------------------------
// Context

int16_t mgl_init(int16_t width, int16_t height) {
  mgl_state& st = mgl_ctx.state;
  mgl_framebuffer& fb = mgl_ctx.framebuffer;
  st.flags = 0;
  st.matrix_mode = MGL_MODELVIEW;
  st.front_face = 0;
  st.cull_face = 1;
  st.color = 0;
  st.intensity = 1.0f;
  st.normal[0] = st.normal[1] = st.normal[2] = 0.0f;

  // The colour buffer is one block with 16-bit offsets: a size that does not fit is refused.
  const int32_t size = static_cast<int32_t>(width) * height;
  // The product of two 16-bit sides fits in 32 bits, so the test sees the true size: 320 x 200 =
  // 64000 passes, 320 x 205 = 65600 is refused.
  if (width <= 0 || height <= 0 || size > 0xFFFF) return -1;
  fb.pixels = static_cast<uint8_t*>(farmalloc(static_cast<uint32_t>(size)));
  if (!fb.pixels) return -1;
  fb.width = width;
  fb.height = height;
  fb.ztiles = nullptr;
  fb.ztile_count = 0;

  // The rasteriser is given pointers to both records. If it fails, the colour buffer must be
  // released here, because init reports failure with nothing allocated by this function left
  // behind.
  if (mgl_raster_init(&st, &fb) != 0) {
    farfree(fb.pixels);
    fb.pixels = nullptr;
    return -1;
  }

  // Both depths must be 0 before the identity loads, which write through the selected mode and its
  // depth. The projection stack stays selected when init returns, so callers pick a mode before
  // touching the modelview matrix.
  st.stack_depth[0] = st.stack_depth[1] = 0;
  st.matrix_mode = MGL_MODELVIEW;
  mgl_load_identity();
  st.matrix_mode = MGL_PROJECTION;
  mgl_load_identity();

  st.viewport[0] = 0;
  st.viewport[1] = 0;
  st.viewport[2] = width;
  st.viewport[3] = height;
  st.shade_scale = 256;

  // Each light starts as a direction along +z (w = 0) with intensity 0, which counts as off.
  for (int16_t i = 0; i < MAX_LIGHTS; ++i) {
    st.lights[i] = {0.0f, 0.0f, 1.0f, 0.0f};
    st.light_intensity[i] = 0.0f;
  }
  return 0;
}

void mgl_shutdown(void) {
  mgl_framebuffer& fb = mgl_ctx.framebuffer;
  mgl_raster_shutdown();
  farfree(fb.pixels);
  fb.pixels = nullptr;
  // The table is null if depth was never cleared. The tiles go before the table, since their
  // addresses are stored in it.
  if (fb.ztiles) {
    for (int16_t i = 0; i < fb.ztile_count; ++i) farfree(fb.ztiles[i]);
    farfree(fb.ztiles);
    fb.ztiles = nullptr;
  }
}

uint8_t* mgl_get_pixels(void) { return mgl_ctx.framebuffer.pixels; }

void mgl_clear_color(int16_t value) {
  const mgl_framebuffer& fb = mgl_ctx.framebuffer;
  // Only the low byte of value is used, so 256 clears to index 0.
  std::memset(fb.pixels, static_cast<uint8_t>(value),
              static_cast<size_t>(static_cast<int32_t>(fb.width) * fb.height));
}

void mgl_clear_depth(void) {
  mgl_framebuffer& fb = mgl_ctx.framebuffer;
  if (!fb.ztiles) {
    const int32_t cells = static_cast<int32_t>(fb.width) * fb.height;
    // Rounds up to whole tiles: 64000 cells give (64000 + 16383) / 16384 = 4 tiles, which hold
    // 65536 cells.
    fb.ztile_count = static_cast<int16_t>((cells + 16383) / 16384);
    fb.ztiles = static_cast<uint16_t**>(
        farmalloc(static_cast<uint32_t>(fb.ztile_count) * MGL_POINTER_SLOT_BYTES));
    if (!fb.ztiles) {
      pc_eprintf("failed to allocate ztile array\n");
      pc_abort();
    }
    for (int16_t i = 0; i < fb.ztile_count; ++i) {
      fb.ztiles[i] = static_cast<uint16_t*>(farmalloc(MGL_ZTILE_BYTES));
      if (!fb.ztiles[i]) {
        pc_eprintf("failed to allocate ztile %d\n", i);
        pc_abort();
      }
    }
  }
  // Filling bytes with FFh sets each 16-bit cell to FFFFh, the largest depth value. The unused
  // tail of the last tile is filled too.
  for (int16_t i = 0; i < fb.ztile_count; ++i) std::memset(fb.ztiles[i], 0xFF, MGL_ZTILE_BYTES);
}

// ---------------------------------------------------------------------------------------------
// State bits and simple setters

void mgl_enable(int16_t bits) {
  mgl_ctx.state.flags = static_cast<uint16_t>(mgl_ctx.state.flags | static_cast<uint16_t>(bits));
}

void mgl_disable(int16_t bits) {
  mgl_ctx.state.flags = static_cast<uint16_t>(mgl_ctx.state.flags & ~static_cast<uint16_t>(bits));
}

int16_t mgl_is_enabled(int16_t bits) {
  // One matching bit is enough: with flags = 1, asking for bits 3 gives 1.
  return (mgl_ctx.state.flags & static_cast<uint16_t>(bits)) != 0 ? 1 : 0;
}

void mgl_front_face(int16_t value) { mgl_ctx.state.front_face = value; }
void mgl_cull_face(int16_t value) { mgl_ctx.state.cull_face = value; }
void mgl_shade_scale(int16_t value) { mgl_ctx.state.shade_scale = value; }

void mgl_viewport(int16_t x, int16_t y, int16_t width, int16_t height) {
  int16_t* vp = mgl_ctx.state.viewport;
  vp[0] = x;
  vp[1] = y;
  vp[2] = width;
  vp[3] = height;
}

// ---------------------------------------------------------------------------------------------
// Matrix stacks

void mgl_matrix_mode(int16_t mode) {
  // The mode indexes both the matrices and the depths, so any other value would reach outside
  // those arrays.
  MGL_ASSERT(mode == MGL_MODELVIEW || mode == MGL_PROJECTION);
  mgl_ctx.state.matrix_mode = mode;
}

void mgl_push_matrix(void) {
  mgl_state& st = mgl_ctx.state;
  int16_t& depth = st.stack_depth[st.matrix_mode];
  // depth is the index of the top entry, 0 to 7. Seven pushes fit above the bottom matrix and the
  // eighth aborts.
  if (depth >= MGL_STACK_ENTRIES - 1) {
    pc_eprintf("mgl_push_matrix: stack overflow\n");
    pc_abort();
  }
  float(*stack)[16] = st.matrices[st.matrix_mode];
  // The new top starts as a copy, and the old entry stays untouched below it. That is why a pop
  // only has to lower the index.
  std::memcpy(stack[depth + 1], stack[depth], sizeof stack[0]);
  ++depth;
}

void mgl_pop_matrix(void) {
  mgl_state& st = mgl_ctx.state;
  int16_t& depth = st.stack_depth[st.matrix_mode];
  if (depth <= 0) {
    pc_eprintf("mgl_pop_matrix: stack underflow\n");
    pc_abort();
  }
  --depth;
}

void mgl_load_matrix(const float* m) { std::memcpy(mgl_current_matrix(), m, 16 * sizeof(float)); }

void mgl_load_identity(void) { mgl_identity_into(mgl_current_matrix()); }

void mgl_mult_matrix(const float* m) {
  float* c = mgl_current_matrix();
  float p[16];
  // The old matrix is copied because c is overwritten while its former values are still needed.
  // For the same reason m must not point at the current matrix.
  std::memcpy(p, c, sizeof p);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Column i, row j of current * m, so the matrix given last acts on a vertex first: after
      // translate by 5 and scale by 2, x = 1 becomes 2 * 1 + 5 = 7.
      c[4 * i + j] = x87::dot4(p[j], m[4 * i], p[4 + j], m[4 * i + 1], p[8 + j], m[4 * i + 2],
                               p[12 + j], m[4 * i + 3]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Matrix builders

void mgl_translate(float x, float y, float z) {
  float m[16];
  mgl_identity_into(m);
  // In column-major order the translation is the last column, elements 12 to 14.
  m[12] = x;
  m[13] = y;
  m[14] = z;
  mgl_mult_matrix(m);
}

void mgl_scale(float x, float y, float z) {
  float m[16];
  mgl_identity_into(m);
  m[0] = x;
  m[5] = y;
  m[10] = z;
  mgl_mult_matrix(m);
}

// The axis is not normalised.
void mgl_rotate(float angle, float x, float y, float z) {
  using ld = x87::real;
  const float a = static_cast<float>(static_cast<ld>(angle) * MGL_PI / 180.0f);
  const float s = static_cast<float>(x87::sin(static_cast<ld>(a)));
  const float c = static_cast<float>(x87::cos(static_cast<ld>(a)));
  // k and the squares build the usual axis-angle matrix, which is a pure rotation only for a unit
  // axis. Turning 90 degrees about (0, 0, 2) gives m[1] = 2, m[4] = -2 and m[10] = 4, so it also
  // stretches.
  const float k = static_cast<float>(x87::real(1.0) - c);
  const float xx = static_cast<float>(static_cast<ld>(x) * x);
  const float yy = static_cast<float>(static_cast<ld>(y) * y);
  const float zz = static_cast<float>(static_cast<ld>(z) * z);
  float m[16];
  mgl_identity_into(m);
  m[0] = static_cast<float>(xx + (x87::real(1.0) - xx) * c);
  m[1] = static_cast<float>(static_cast<ld>(x) * y * k + static_cast<ld>(z) * s);
  m[2] = static_cast<float>(static_cast<ld>(x) * z * k - static_cast<ld>(y) * s);
  m[4] = static_cast<float>(static_cast<ld>(x) * y * k - static_cast<ld>(z) * s);
  m[5] = static_cast<float>(yy + (x87::real(1.0) - yy) * c);
  m[6] = static_cast<float>(static_cast<ld>(y) * z * k + static_cast<ld>(x) * s);
  m[8] = static_cast<float>(static_cast<ld>(x) * z * k + static_cast<ld>(y) * s);
  m[9] = static_cast<float>(static_cast<ld>(y) * z * k - static_cast<ld>(x) * s);
  m[10] = static_cast<float>(zz + (x87::real(1.0) - zz) * c);
  mgl_mult_matrix(m);
}

void mgl_ortho(float l, float r, float b, float t, float n, float f) {
  using ld = x87::real;
  float m[16];
  mgl_identity_into(m);
  // Maps l..r to -1..1: for 0..320 the scale is 0.00625 and the offset -1, so x = 320 lands on 1.
  // Each pair of limits must differ, or the division is by zero.
  m[0] = static_cast<float>(x87::real(2.0) / (static_cast<ld>(r) - l));
  m[5] = static_cast<float>(x87::real(2.0) / (static_cast<ld>(t) - b));
  m[10] = static_cast<float>(-x87::real(2.0) / (static_cast<ld>(f) - n));
  m[12] = static_cast<float>(-(static_cast<ld>(r) + l) / (static_cast<ld>(r) - l));
  m[13] = static_cast<float>(-(static_cast<ld>(t) + b) / (static_cast<ld>(t) - b));
  m[14] = static_cast<float>(-(static_cast<ld>(f) + n) / (static_cast<ld>(f) - n));
  mgl_mult_matrix(m);
}

// Element 15 keeps the identity's 1: w_clip = 1 - z_eye for w = 1.
void mgl_frustum(float l, float r, float b, float t, float n, float f) {
  using ld = x87::real;
  float m[16];
  mgl_identity_into(m);
  m[0] = static_cast<float>(x87::real(2.0) * n / (static_cast<ld>(r) - l));
  m[5] = static_cast<float>(x87::real(2.0) * n / (static_cast<ld>(t) - b));
  m[8] = static_cast<float>((static_cast<ld>(r) + l) / (static_cast<ld>(r) - l));
  m[9] = static_cast<float>((static_cast<ld>(t) + b) / (static_cast<ld>(t) - b));
  m[10] = static_cast<float>(-(static_cast<ld>(f) + n) / (static_cast<ld>(f) - n));
  // The eye looks down -z, so w grows with distance: a point at z = -3 gets w = 1 + 3 = 4.
  m[11] = -1.0f;
  m[14] = static_cast<float>(-x87::real(2.0) * f * n / (static_cast<ld>(f) - n));
  mgl_mult_matrix(m);
}

void mgl_perspective(float fovy, float aspect, float near_val, float far_val) {
  using ld = x87::real;
  const float a = static_cast<float>(static_cast<ld>(fovy) * MGL_PI / 180.0f);
  // Half the angle gives half the height of the near plane: fovy 90 and near 1 give h = 1, and an
  // aspect of 1.6 then gives w = 1.6.
  const float h = static_cast<float>(near_val * x87::tan(static_cast<ld>(a) / x87::real(2.0)));
  const float w = static_cast<float>(static_cast<ld>(aspect) * h);
  mgl_frustum(-w, w, -h, h, near_val, far_val);
}

// ---------------------------------------------------------------------------------------------
// Lights

void mgl_light_intensity(int16_t ltidx, float value) {
  MGL_ASSERT_AT(ltidx >= 0 && ltidx < MAX_LIGHTS, MGL_SOURCE_MINGL, 184);
  mgl_ctx.state.light_intensity[ltidx] = value;
}

void mgl_light_position(int16_t ltidx, float x, float y, float z, float w) {
  MGL_ASSERT_AT(ltidx >= 0 && ltidx < MAX_LIGHTS, MGL_SOURCE_MINGL, 191);
  using ld = x87::real;
  // Takes the top modelview matrix whatever mode is selected. The result is stored, so later
  // matrix changes don't move the light; set it again after the view changes.
  const float* m = mgl_ctx.state.matrices[MGL_MODELVIEW][mgl_ctx.state.stack_depth[MGL_MODELVIEW]];
  float v[4];
  for (int j = 0; j < 4; ++j) {
    v[j] = static_cast<float>(static_cast<ld>(m[j]) * x + static_cast<ld>(m[4 + j]) * y +
                              static_cast<ld>(m[8 + j]) * z + static_cast<ld>(m[12 + j]) * w);
  }
  // A positional light is divided through by w, while v[3] keeps its value: (2, 4, 6, 2) is stored
  // as (1, 2, 3, 2).
  if (std::fabs(v[3]) >= 0.000001) {
    for (int j = 0; j < 3; ++j) v[j] = static_cast<float>(static_cast<ld>(v[j]) / v[3]);
  } else {
    const float len =
        static_cast<float>(x87::sqrt(static_cast<ld>(v[0]) * v[0] + static_cast<ld>(v[1]) * v[1] +
                                     static_cast<ld>(v[2]) * v[2]));
    // A direction is scaled to unit length, (0, 3, 4) becoming (0, 0.6, 0.8). One of almost no
    // length stays as it is, which avoids dividing by zero.
    if (std::fabs(len) > 0.000001) {
      const float inv = static_cast<float>(x87::real(1.0) / len);
      for (int j = 0; j < 3; ++j) v[j] = static_cast<float>(static_cast<ld>(v[j]) * inv);
    }
  }
  mgl_ctx.state.lights[ltidx] = {v[0], v[1], v[2], v[3]};
}

// ---------------------------------------------------------------------------------------------
// Texture binding (the texels stay the caller's)

int16_t mgl_texture_shift(int16_t size, int16_t* shift, int16_t* mask) {
  for (int16_t i = 0; i <= 11; ++i) {
    // Finds the highest set bit, so other sizes round down to a power of two: 64 and 100 both give
    // shift 6 and mask 63. Zero and negative sizes never match, and the outputs then stay
    // unwritten.
    if ((size >> i) == 1) {
      *shift = i;
      *mask = static_cast<int16_t>((1 << i) - 1);
      return 0;
    }
  }
  return -1;
}

void mgl_texture(int16_t width, int16_t height, uint8_t* pixels) {
  mgl_state& st = mgl_ctx.state;
  st.tex_width = width;
  st.tex_height = height;
  st.tex_pixels = pixels;
  if (mgl_texture_shift(width, &st.tex_shift_s, &st.tex_mask_s) != 0 ||
      mgl_texture_shift(height, &st.tex_shift_t, &st.tex_mask_t) != 0) {
    // A side that can't be used leaves no texture bound, although the sizes above are already
    // stored.
    st.tex_pixels = nullptr;
  }
}
