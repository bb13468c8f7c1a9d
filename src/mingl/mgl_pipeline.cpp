// mgl_pipeline.cpp - immediate-mode vertices: attributes, lighting, projection, viewport
// mapping, and the assembly of points and polygons. Each vertex is transformed on arrival and a
// primitive is drawn the moment its last vertex arrives; there are no strips or fans.
#include <cmath>

#include "mingl.h"
#include "x87_fast.h"

namespace {

using ld = x87::real;

// r = m * v, each component rounded to float.
void mgl_mat4_apply(const float* m, const float* v, float* r) {
  for (int j = 0; j < 4; ++j) {
    r[j] = x87::dot4(m[j], v[0], m[4 + j], v[1], m[8 + j], v[2], m[12 + j], v[3]);
  }
}

// Sum of lights at eye position e for the (not normalised) eye normal n. No ambient term and
// no upper clamp; each light's contribution is clamped at 0.
float mgl_light_vertex(const float* e, const float* n) {
  const mgl_state& st = mgl_ctx.state;
  float total = 0.0f;
  for (int16_t i = 0; i < MAX_LIGHTS; ++i) {
    if (!(st.light_intensity[i] > 0.000001)) continue;
    const mgl_light& lt = st.lights[i];
    float l[3];
    if (lt.w == 0.0f) {
      l[0] = lt.x;
      l[1] = lt.y;
      l[2] = lt.z;
    } else {
      l[0] = x87::diff(lt.x, e[0]);
      l[1] = x87::diff(lt.y, e[1]);
      l[2] = x87::diff(lt.z, e[2]);
      const float dist = x87::norm3(l[0], l[1], l[2]);
      if (std::fabs(dist) > 0.000001) {
        const float inv = x87::quot(1.0f, dist);
        for (int j = 0; j < 3; ++j) l[j] = x87::prod(l[j], inv);
      }
    }
    float d = x87::dot3(n[0], l[0], n[1], l[1], n[2], l[2]);
    if (d < 0.0f) d = 0.0f;
    total = x87::mul_add(total, st.light_intensity[i], d);
  }
  return total;
}

[[noreturn]] void mgl_invalid_primitive(int16_t kind) {
  pc_eprintf("invalid primitive: %d\n", kind);
  pc_abort();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Primitives and current attributes

void mgl_begin(int16_t kind) {
  mgl_state& st = mgl_ctx.state;
  st.prim = kind;
  st.vertex_count = 0;
  if (st.cull_face != 0) {
    st.winding = st.front_face;
  } else {
    st.winding = st.front_face == 0 ? 1 : 0;
  }
  mgl_select_fillers();
}

// Vertices of an unfinished primitive stay until the next mgl_begin discards them.
void mgl_end(void) {}

void mgl_normal3f(float x, float y, float z) {
  float* n = mgl_ctx.state.normal;
  n[0] = x;
  n[1] = y;
  n[2] = z;
}

void mgl_texcoord2f(float s, float t) {
  mgl_ctx.state.texcoord[0] = s;
  mgl_ctx.state.texcoord[1] = t;
}

void mgl_intensity(float value) { mgl_ctx.state.intensity = value; }
void mgl_color(int16_t index) { mgl_ctx.state.color = index; }

void mgl_vertex2f(float x, float y) { mgl_vertex4f(x, y, 0.0f, 1.0f); }
void mgl_vertex3f(float x, float y, float z) { mgl_vertex4f(x, y, z, 1.0f); }

void mgl_vertex4f(float x, float y, float z, float w) {
  mgl_state& st = mgl_ctx.state;
  const int16_t n = st.vertex_count;
  // The buffer holds four vertices: a kind above 4 never gets a fifth.
  if (n >= MGL_MAX_VERTICES) mgl_invalid_primitive(st.prim);
  mgl_vertex& v = st.vertices[n];
  v.x = x;
  v.y = y;
  v.z = z;
  v.w = w;
  v.color = st.color;
  v.intensity = st.intensity;
  v.nx = st.normal[0];
  v.ny = st.normal[1];
  v.nz = st.normal[2];
  v.s = st.texcoord[0];
  v.t = st.texcoord[1];
  mgl_transform_vertex(&v);

  st.vertex_count = static_cast<int16_t>(n + 1);
  if (st.vertex_count < st.prim) return;
  switch (st.prim) {
    case MGL_POINTS: mgl_draw_point(&st.vertices[0]); break;
    case MGL_LINES: draw_line(&st.vertices[0], &st.vertices[1]);
    case MGL_TRIANGLES:
    case MGL_QUADS: mgl_draw_polygon(st.vertices, st.prim); break;
    default: mgl_invalid_primitive(st.prim);
  }
  st.vertex_count = 0;
}

// Eye coordinates, lighting, clip coordinates, perspective division and viewport mapping. The
// vertex's index in the primitive is its position in the vertex buffer.
void mgl_transform_vertex(mgl_vertex* v) {
  mgl_state& st = mgl_ctx.state;
  const float* mv = st.matrices[MGL_MODELVIEW][st.stack_depth[MGL_MODELVIEW]];
  const float* proj = st.matrices[MGL_PROJECTION][st.stack_depth[MGL_PROJECTION]];

  const float obj[4] = {v->x, v->y, v->z, v->w};
  float e[4];
  mgl_mat4_apply(mv, obj, e);

  if (st.flags & MGL_LIGHTING) {
    if ((st.flags & MGL_SMOOTH) || v == &st.vertices[0]) {
      float n[3];
      for (int j = 0; j < 3; ++j) {
        n[j] = x87::dot3(mv[j], v->nx, mv[4 + j], v->ny, mv[8 + j], v->nz);
      }
      v->intensity = mgl_light_vertex(e, n);
    } else {
      v->intensity = st.vertices[0].intensity;
    }
  }

  float c[4];
  mgl_mat4_apply(proj, e, c);
  if (c[3] > -0.000001 && c[3] < 0.000001) {
    v->x = v->y = v->z = v->w = 0.0f;
    return;
  }
  const float nx = x87::quot(c[0], c[3]);
  const float ny = x87::quot(c[1], c[3]);
  v->z = x87::quot(c[2], c[3]);
  v->w = c[3];
  const int16_t* vp = st.viewport;
  v->x = x87::viewport(vp[2], nx, vp[0]);
  v->y = x87::viewport_flipped(vp[3], ny, vp[1]);
}

// ---------------------------------------------------------------------------------------------
// Points, lines, polygons

// Neither depth-tested nor textured.
void mgl_draw_point(const mgl_vertex* v) {
  const mgl_framebuffer& fb = mgl_ctx.framebuffer;
  const int16_t px = mgl_round(v->x);
  const int16_t py = mgl_round(v->y);
  if (px < 0 || px >= fb.width || py < 0 || py >= fb.height) return;
  const int32_t c = mgl_trunc(static_cast<ld>(mgl_ctx.state.shade_scale) * v->intensity + v->color);
  fb.pixels[static_cast<int32_t>(py) * fb.width + px] = static_cast<uint8_t>(c);
}

void draw_line(const mgl_vertex*, const mgl_vertex*) {
  pc_eprintf("draw_line unimplemented\n");
  pc_abort();
}

// Rows ymin to ymax - 1: the row at the largest rounded y is never spanned.
void mgl_draw_polygon(const mgl_vertex* v, int16_t count) {
  const mgl_framebuffer& fb = mgl_ctx.framebuffer;
  const mgl_filler_pair pair = mgl_ctx.raster.pair;
  int16_t ymax = 0;
  int16_t ymin = fb.height;
  for (int16_t i = 0; i < count; ++i) {
    const int16_t yi = mgl_round(v[i].y);
    pair.edge(&v[i], &v[(i + 1) % count]);
    if (yi > ymax) ymax = yi;
    if (yi < ymin) ymin = yi;
  }
  if (ymin < 0) ymin = 0;
  if (ymax >= fb.height) ymax = static_cast<int16_t>(fb.height - 1);
  if (ymin >= ymax) return;
  uint8_t* row = fb.pixels + static_cast<int32_t>(ymin) * fb.width;
  for (int16_t y = ymin; y < ymax; ++y) {
    pair.span(y, row);
    row += fb.width;
  }
}
