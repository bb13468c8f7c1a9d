// mingl.h - the software 3D renderer: one global context, an immediate-mode vertex pipeline and
// eight polygon filler pairs (scantmpl.h), drawing 8-bit palette indices into its own buffer.
//
// Use: mgl_init (w, h) once; set matrices, lights, state bits and a texture; then
// mgl_begin (kind), per vertex the attribute setters and mgl_vertex*f, mgl_end. Every primitive
// is drawn the moment its last vertex arrives. mgl_shutdown releases all renderer memory.
// Results: 0 for success, -1 for failure. Internal errors print a fixed message on the error
// stream and abort (pc_abort); violated preconditions are assertions (MGL_ASSERT).
//
// Precision (the renderer ran on an x87): every float variable, parameter and field holds an
// IEEE single; expressions are evaluated in long double (x87 extended) from their float
// operands and rounded to float only where the result is stored into a float. Constants such
// as 0.000001 and pi are doubles. In the per-pixel loops plain float/double arithmetic is used
// where it is provably identical (a single float operation, or products exact in a double).
// Float-to-integer conversions truncate toward zero; an out-of-range or NaN value gives the
// x87 "integer indefinite" (INT32_MIN, or INT16_MIN for the 16-bit pixel rounding), as FIST does.
#pragma once

#include <cstdint>

#include "pc.h"
#include "x87.h"

// ---------------------------------------------------------------------------------------------
// Constants

constexpr int16_t MGL_CULL = 1;
constexpr int16_t MGL_DEPTH_TEST = 2;
constexpr int16_t MGL_SMOOTH = 4;
constexpr int16_t MGL_LIGHTING = 8;
constexpr int16_t MGL_TEXTURE = 16;

constexpr int16_t MGL_MODELVIEW = 0;
constexpr int16_t MGL_PROJECTION = 1;

constexpr int16_t MGL_POINTS = 1;
constexpr int16_t MGL_LINES = 2;
constexpr int16_t MGL_TRIANGLES = 3;
constexpr int16_t MGL_QUADS = 4;

constexpr int16_t MAX_LIGHTS = 4;
constexpr int16_t MGL_STACK_ENTRIES = 8;
constexpr int16_t MGL_MAX_VERTICES = 4;
constexpr int16_t MGL_FILLER_PAIRS = 8;

// Depth tiles: 32768 bytes, 16384 cells each; cell k lives in tile k >> 14 at k & 3FFFh.
constexpr uint32_t MGL_ZTILE_BYTES = 32768;
// Far-heap room taken per pointer in the renderer's records and tables: the 64-bit host's
// pointer size on every host (WebAssembly's pointers are half as wide), so that the heap's
// free-memory figures the programs print are the same in every build.
constexpr uint32_t MGL_POINTER_SLOT_BYTES = 8;
static_assert(sizeof(void*) <= MGL_POINTER_SLOT_BYTES);
constexpr int16_t MGL_ZTILE_SHIFT = 14;
constexpr uint16_t MGL_ZTILE_MASK = 0x3FFF;

// ---------------------------------------------------------------------------------------------
// Records (field order matters: other code reads them by position)

struct mgl_framebuffer {
  int16_t width;
  int16_t height;
  uint8_t* pixels;    // width * height palette indices, row-major
  uint16_t** ztiles;  // null until the first mgl_clear_depth
  int16_t ztile_count;
};

struct mgl_vertex {
  float x, y, z, w;  // object coordinates, replaced by screen x, y, z/w, w_clip
  float nx, ny, nz;  // current normal (object space, never transformed here)
  float s, t;        // current texture coordinate
  float intensity;   // current intensity, or the lighting result
  int16_t color;     // colour base index
};

struct mgl_light {
  float x, y, z, w;  // eye space; w exactly 0 = directional
};

struct mgl_state {
  uint16_t flags;          // MGL_CULL | MGL_DEPTH_TEST | ...
  int16_t winding;         // edge orientation of the current primitive (mgl_begin)
  int16_t front_face;      // 0 = counter-clockwise fronts, 1 = clockwise
  int16_t cull_face;       // 1 = cull back faces, 0 = front faces
  int16_t matrix_mode;     // MGL_MODELVIEW or MGL_PROJECTION
  int16_t stack_depth[2];  // top entry of each stack
  float matrices[2][MGL_STACK_ENTRIES][16];  // column-major; modelview stack, projection stack
  int16_t prim;                              // kind of the current mgl_begin
  float normal[3];
  float texcoord[2];
  float intensity;  // used when lighting is off
  int16_t color;
  mgl_vertex vertices[MGL_MAX_VERTICES];  // primitive being assembled
  int16_t vertex_count;
  int16_t viewport[4];  // x, y, width, height
  int16_t shade_scale;  // palette steps above the colour base at intensity 1
  mgl_light lights[MAX_LIGHTS];
  float light_intensity[MAX_LIGHTS];  // a light not above 0.000001 is off
  int16_t tex_width, tex_height;
  int16_t tex_shift_s, tex_shift_t;
  int16_t tex_mask_s, tex_mask_t;
  uint8_t* tex_pixels;  // null = no texture bound (borrowed, never freed here)
};

// A filler pair (scantmpl.h): the edge routine records one polygon edge per row into an edge
// buffer, the span routine fills one row between the two edge buffers.
typedef void (*mgl_edge_fn)(const mgl_vertex* from, const mgl_vertex* to);
typedef void (*mgl_span_fn)(int16_t y, uint8_t* row);
struct mgl_filler_pair {
  mgl_edge_fn edge;
  mgl_span_fn span;
};

// Rasteriser context, set by mgl_raster_init.
struct mgl_raster {
  mgl_state* state;
  mgl_framebuffer* framebuffer;
  mgl_vertex* edge_a;    // one entry per row: left span ends
  mgl_vertex* edge_b;    // one entry per row: right span ends
  mgl_filler_pair pair;  // current pair, chosen at mgl_begin
};

// The whole renderer state.
struct mgl_context {
  mgl_framebuffer framebuffer;  // colour buffer and depth tiles
  mgl_state state;              // everything the setters and the pipeline touch
  mgl_raster raster;            // edge buffers and the current filler pair
};
extern mgl_context mgl_ctx;

// Filler pairs indexed by 4*T + 2*S + D (textured, smooth, depth-tested), mgl_raster.cpp.
extern mgl_filler_pair mgl_filler_table[MGL_FILLER_PAIRS];

// ---------------------------------------------------------------------------------------------
// Context, matrices, lights, texture binding (mingl.cpp)

int16_t mgl_init(int16_t width, int16_t height);
void mgl_shutdown(void);
uint8_t* mgl_get_pixels(void);
void mgl_clear_color(int16_t value);
void mgl_clear_depth(void);
void mgl_enable(int16_t bits);
void mgl_disable(int16_t bits);
int16_t mgl_is_enabled(int16_t bits);
void mgl_front_face(int16_t value);
void mgl_cull_face(int16_t value);
void mgl_shade_scale(int16_t value);
void mgl_light_intensity(int16_t ltidx, float value);
void mgl_light_position(int16_t ltidx, float x, float y, float z, float w);
void mgl_viewport(int16_t x, int16_t y, int16_t width, int16_t height);
void mgl_matrix_mode(int16_t mode);
void mgl_push_matrix(void);
void mgl_pop_matrix(void);
void mgl_load_matrix(const float* m);
void mgl_load_identity(void);
void mgl_mult_matrix(const float* m);
void mgl_translate(float x, float y, float z);
void mgl_rotate(float angle, float x, float y, float z);
void mgl_scale(float x, float y, float z);
void mgl_ortho(float left, float right, float bottom, float top, float near_val, float far_val);
void mgl_frustum(float left, float right, float bottom, float top, float near_val, float far_val);
void mgl_perspective(float fovy, float aspect, float near_val, float far_val);
void mgl_texture(int16_t width, int16_t height, uint8_t* pixels);
// Finds shift and mask of one texture side: 0, or -1 when the size is outside 1 to 4095.
int16_t mgl_texture_shift(int16_t size, int16_t* shift, int16_t* mask);

// ---------------------------------------------------------------------------------------------
// Vertex pipeline and primitive assembly (mgl_pipeline.cpp)

void mgl_begin(int16_t kind);
void mgl_end(void);
void mgl_normal3f(float x, float y, float z);
void mgl_texcoord2f(float s, float t);
void mgl_intensity(float value);
void mgl_color(int16_t index);
void mgl_vertex2f(float x, float y);
void mgl_vertex3f(float x, float y, float z);
void mgl_vertex4f(float x, float y, float z, float w);
void mgl_transform_vertex(mgl_vertex* v);
void mgl_draw_point(const mgl_vertex* v);
void mgl_draw_polygon(const mgl_vertex* v, int16_t count);
[[noreturn]] void draw_line(const mgl_vertex* a, const mgl_vertex* b);

// ---------------------------------------------------------------------------------------------
// Rasteriser (mgl_raster.cpp)

int16_t mgl_raster_init(mgl_state* state, mgl_framebuffer* framebuffer);
void mgl_raster_shutdown(void);
void mgl_select_fillers(void);

// ---------------------------------------------------------------------------------------------
// Conversions shared by the pipeline and the fillers

// Truncation toward zero to 32 bits; out of range or NaN gives INT32_MIN (x87 indefinite).
inline int32_t mgl_trunc(x87::real v) {
  if (!(v > -x87::real(2147483649.0) && v < x87::real(2147483648.0))) return INT32_MIN;
  // Through a double and back, then corrected where the double rounded across an integer:
  // the x87 conversion's control-word switching is far slower.
  int64_t i = static_cast<int64_t>(static_cast<double>(v));
  const x87::real back = static_cast<x87::real>(i);
  if (v >= x87::real(0.0)) {
    if (back > v) --i;
  } else if (back < v) {
    ++i;
  }
  return static_cast<int32_t>(i);
}
// For values that a double holds exactly (products of a float and a 16-bit integer).
inline int32_t mgl_trunc(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Pixel rounding: half away from zero, as int16; out of range or NaN gives INT16_MIN.
// v +/- 0.5 is exact in a double wherever it can change the result.
inline int16_t mgl_round(float v) {
  const double r = v >= 0.0f ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5;
  if (!(r > -32769.0 && r < 32768.0)) return INT16_MIN;
  return static_cast<int16_t>(r);
}

// ---------------------------------------------------------------------------------------------
// Assertions: "Assertion failed: EXPR, file F, line N\n" on the error stream, then abort.

consteval const char* mgl_source_path(const char* file) {
  const char* hit = file;
  for (const char* p = file; *p; ++p) {
    if ((p[0] == '/' || p[0] == '\\') && p[1] == 's' && p[2] == 'r' && p[3] == 'c' &&
        (p[4] == '/' || p[4] == '\\')) {
      hit = p + 1;
    }
  }
  return hit;
}

[[noreturn]] void mgl_assert_fail(const char* expr, const char* file, int line);

#define MGL_ASSERT(expr)                                                      \
  do {                                                                        \
    if (!(expr)) mgl_assert_fail(#expr, mgl_source_path(__FILE__), __LINE__); \
  } while (0)

// The argument checks of the interface identify themselves by module and a fixed line number
// ("src\mingl", line 184), the same in every build whatever file holds the check, so that a
// report names the check.
#define MGL_ASSERT_AT(expr, file, line)                  \
  do {                                                   \
    if (!(expr)) mgl_assert_fail(#expr, (file), (line)); \
  } while (0)
constexpr const char* MGL_SOURCE_MINGL = "src\\mingl";
constexpr const char* MGL_SOURCE_MGLGEN = "src\\mglgen";
