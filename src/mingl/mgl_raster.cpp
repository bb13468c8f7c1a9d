// mgl_raster.cpp - rasteriser start-up and shut-down, the eight filler pairs and their choice.
#include <cstring>

#include "mingl.h"
#include "scantmpl.h"

namespace {

// Template arguments: DEPTH, SMOOTH, TEXTURED.
constexpr mgl_edge_fn scan_edge_flat = scan_edge<false, false, false>;
constexpr mgl_span_fn fill_span_flat = fill_span<false, false, false>;
// A true first argument makes the _z variants. Both routines of a pair take identical arguments,
// since the span routine works from the rows its edge routine recorded.
constexpr mgl_edge_fn scan_edge_flat_z = scan_edge<true, false, false>;
constexpr mgl_span_fn fill_span_flat_z = fill_span<true, false, false>;
constexpr mgl_edge_fn scan_edge_smooth = scan_edge<false, true, false>;
constexpr mgl_span_fn fill_span_smooth = fill_span<false, true, false>;
constexpr mgl_edge_fn scan_edge_smooth_z = scan_edge<true, true, false>;
constexpr mgl_span_fn fill_span_smooth_z = fill_span<true, true, false>;
constexpr mgl_edge_fn scan_edge_tex = scan_edge<false, false, true>;
constexpr mgl_span_fn fill_span_tex = fill_span<false, false, true>;
constexpr mgl_edge_fn scan_edge_tex_z = scan_edge<true, false, true>;
constexpr mgl_span_fn fill_span_tex_z = fill_span<true, false, true>;
constexpr mgl_edge_fn scan_edge_tex_smooth = scan_edge<false, true, true>;
constexpr mgl_span_fn fill_span_tex_smooth = fill_span<false, true, true>;
constexpr mgl_edge_fn scan_edge_tex_smooth_z = scan_edge<true, true, true>;
constexpr mgl_span_fn fill_span_tex_smooth_z = fill_span<true, true, true>;

}  // namespace

// The order is fixed by the index mgl_select_fillers computes: the position in binary reads
// texture, smooth, depth, so entry 5 (101) is textured, flat and depth-tested. Moving a row would
// make the selector pick another pair without any error.
mgl_filler_pair mgl_filler_table[MGL_FILLER_PAIRS] = {
    {scan_edge_flat, fill_span_flat},
    {scan_edge_flat_z, fill_span_flat_z},
    {scan_edge_smooth, fill_span_smooth},
    {scan_edge_smooth_z, fill_span_smooth_z},
    {scan_edge_tex, fill_span_tex},
    {scan_edge_tex_z, fill_span_tex_z},
    {scan_edge_tex_smooth, fill_span_tex_smooth},
    {scan_edge_tex_smooth_z, fill_span_tex_smooth_z},
};

// Expects framebuffer->height to be set already, because both edge buffers get one mgl_vertex per
// row. After a return of -1 it holds no memory, so mgl_init has just the pixels to free.
int16_t mgl_raster_init(mgl_state* state, mgl_framebuffer* framebuffer) {
  mgl_raster& rs = mgl_ctx.raster;
  rs.state = state;
  rs.framebuffer = framebuffer;
  const uint32_t bytes = static_cast<uint32_t>(framebuffer->height) * sizeof(mgl_vertex);
  rs.edge_a = static_cast<mgl_vertex*>(farmalloc(bytes));
  if (!rs.edge_a) return -1;
  rs.edge_b = static_cast<mgl_vertex*>(farmalloc(bytes));
  if (!rs.edge_b) {
    // edge_a goes back here because mgl_init does not call mgl_raster_shutdown when this fails.
    farfree(rs.edge_a);
    rs.edge_a = nullptr;
    return -1;
  }
  // A row no edge has written yet reads as zeros, not as whatever the heap held.
  std::memset(rs.edge_a, 0, bytes);
  std::memset(rs.edge_b, 0, bytes);
  // Gives a callable pair (flat, no depth) before the first selection.
  rs.pair = mgl_filler_table[0];
  return 0;
}

void mgl_raster_shutdown(void) {
  mgl_raster& rs = mgl_ctx.raster;
  farfree(rs.edge_a);
  farfree(rs.edge_b);
  rs.edge_a = nullptr;
  rs.edge_b = nullptr;
}

// Index 4*T + 2*S + D; texturing needs a bound texture, the depth test the depth tiles.
void mgl_select_fillers(void) {
  const mgl_raster& rs = mgl_ctx.raster;
  const uint16_t flags = rs.state->flags;
  const int t = (flags & MGL_TEXTURE) && rs.state->tex_pixels != nullptr ? 1 : 0;
  const int s = (flags & MGL_SMOOTH) ? 1 : 0;
  const int d = (flags & MGL_DEPTH_TEST) && rs.framebuffer->ztiles != nullptr ? 1 : 0;
  // The pair is copied now, so flags, texture or depth tiles changed later count from the next
  // call on.
  mgl_ctx.raster.pair = mgl_filler_table[4 * t + 2 * s + d];
}
