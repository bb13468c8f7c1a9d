// scene_rings.cpp - scene 7, the ring tunnel (see scene_rings.h).
#include "scene_rings.h"

#include <cmath>
#include <cstring>

#include "flatfill.h"
#include "mglgen.h"
#include "mglpal.h"
#include "mingl.h"
#include "sonvira.h"
#include "vgaout.h"
#include "x87.h"

int16_t ring_scene_ready = 0;
uint8_t* ring_pixels = nullptr;
mgl_image* ring_texture = nullptr;
int16_t ring_ramps[4] = {0, 0, 0, 0};
int16_t ring_shades = 0;
int32_t frame_count = 0;
int16_t first_ring = 0;
int16_t smear_counter = 0;
int16_t clear_pending = 1;

namespace {

using xf = x87::real;  // the coprocessor's precision

void send_palette(void) {
  const uint8_t* rgb = mgl_palette_rgb();
  const uint16_t size = mgl_palette_size();
  for (uint16_t i = 0; i < size; ++i) {
    set_palette_entry(static_cast<int16_t>(i), rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
}

// Binds the current checkerboard; without one (allocation failed) no texture stays bound, as
// the previous one has been freed, and the rings are drawn untextured in the green ramp.
void bind_ring_texture(void) {
  if (ring_texture != nullptr) {
    mgl_texture(ring_texture->width, ring_texture->height, ring_texture->pixels);
  } else {
    mgl_texture(0, 0, nullptr);
  }
}

// demo1's fade: every non-zero component lowered by step, not below 0, and sent again.
void fade_ring_palette(int32_t step) {
  uint8_t* rgb = mgl_palette_rgb();
  const uint16_t size = mgl_palette_size();
  for (uint16_t i = 0; i < size; ++i) {
    uint8_t* c = rgb + 3 * i;
    for (int k = 0; k < 3; ++k) {
      if (c[k] != 0) c[k] = static_cast<uint8_t>(c[k] > step ? c[k] - step : 0);
    }
    set_palette_entry(static_cast<int16_t>(i), c[0], c[1], c[2]);
  }
}

// At exit: the last board is still held (mgl_shutdown frees no texture).
void release_ring_texture(void) {
  mgl_free_image(ring_texture);
  ring_texture = nullptr;
}

}  // namespace

int16_t setup_3d_scene(void) {
  set_video_mode(0x13);
  install_signal_handlers();
  if (mgl_init(320, 200) != 0) {
    pc_eprintf("mgl init failed\n");
    return -1;
  }
  ring_pixels = mgl_get_pixels();

  const bool first = is_demo1();
  mgl_palette_add(255, 255, 255);
  if (first)
    mgl_palette_add(255, 0, 0);
  else
    mgl_palette_add(128, 0, 0);
  mgl_palette_add(0, 204, 0);
  if (first)
    mgl_palette_add(0, 0, 204);
  else
    mgl_palette_add(0, 0, 255);
  mgl_palette_build();
  ring_ramps[RING_WHITE] = mgl_palette_index(255, 255, 255);
  ring_ramps[RING_RED] = first ? mgl_palette_index(255, 0, 0) : mgl_palette_index(128, 0, 0);
  ring_ramps[RING_GREEN] = mgl_palette_index(0, 204, 0);
  ring_ramps[RING_SECOND] = first ? mgl_palette_index(255, 255, 255) : mgl_palette_index(0, 0, 255);

  ring_texture = mgl_checker_image(128, 128, 3, 3, ring_ramps[RING_RED], ring_ramps[RING_SECOND]);
  mgl_enable(MGL_TEXTURE);
  ring_shades = mgl_palette_shades();
  send_palette();

  mgl_enable(MGL_CULL);
  mgl_enable(MGL_DEPTH_TEST);
  mgl_enable(MGL_SMOOTH);
  mgl_shade_scale(static_cast<int16_t>(ring_shades - 1));
  mgl_enable(MGL_LIGHTING);
  mgl_light_intensity(0, 1.0f);
  mgl_light_position(0, -0.5f, 0.5f, 1.0f, 0.0f);
  mgl_matrix_mode(MGL_PROJECTION);
  mgl_load_identity();
  mgl_perspective(45, 1.6f, 0.01f, 100);
  bind_ring_texture();

  ring_scene_ready = 1;
  pc_atexit(release_ring_texture);
  if (first) {
    mgl_clear_color(0);
    mgl_clear_depth();
    draw_ring_frame();
  }
  return 0;
}

void ring_scene_frame(void) {
  if (ring_scene_ready == 0) return;
  const int32_t now = tick_count;
  const int shift = is_demo1() ? 4 : 5;
  scene_clock(now, static_cast<int16_t>(shift));
  if (is_demo1()) {
    if (scene_time > 1300) running = 0;
    if (scene_time > 800) {
      fade_ring_palette(static_cast<int32_t>(static_cast<xf>(scene_time - 800) * xf(0.1)));
    }
  } else if (scene_time > 800) {
    scene = 2;
    scene_changed = 1;
  }
  wait_vertical_retrace();
  draw_ring_frame();
}

float ring_depth(int16_t k, float scroll) {
  const float kf = k;
  return static_cast<float>(-30 - 4 * static_cast<xf>(kf) + scroll);
}

void draw_ring_frame(void) {
  if (ring_pixels == nullptr) return;
  uint8_t* const p = ring_pixels;
  const float t = is_demo1() ? static_cast<float>(static_cast<xf>(frame_count) + xf(0.01))
                             : static_cast<float>(frame_count);

  smear_counter = static_cast<int16_t>(smear_counter + 1);
  if (smear_counter >= 2) {
    // p[i] & p[i + 1] in order, eight bytes at a time: each word reads its right neighbour
    // before anything stores over it.
    uint32_t i = 0;
    for (; i + 8 <= 63999; i += 8) {
      uint64_t v, w;
      std::memcpy(&v, p + i, 8);
      std::memcpy(&w, p + i + 1, 8);
      v &= w;
      std::memcpy(p + i, &v, 8);
    }
    for (; i < 63999; ++i) p[i] = static_cast<uint8_t>(p[i] & p[i + 1]);
    smear_counter = 0;
  }
  const float scroll = static_cast<float>(t * xf(0.9));
  if (is_demo1() && clear_pending == 1) {
    mgl_clear_color(0);
    clear_pending = 0;
  }
  const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(scene_time) +
                                         10u * static_cast<uint32_t>(scene_time));
  scene_time = e;
  mgl_clear_depth();

  // demo2 frees the previous frame's board here, demo1 at the end of each frame; the set-up's
  // board, which demo1 never draws with after its first frame, is freed here too.
  mgl_free_image(ring_texture);
  ring_texture =
      mgl_checker_image(flat_trunc16(4 + xf(0.002) * e), flat_trunc16(4 + xf(0.0005) * e), 2, 2,
                        ring_ramps[RING_RED], ring_ramps[RING_SECOND]);
  mgl_enable(MGL_TEXTURE);
  bind_ring_texture();

  mgl_matrix_mode(MGL_MODELVIEW);
  float h = 0;
  // The bound is read again for every ring: a dropped ring lets one more in.
  for (int16_t k = first_ring; k < first_ring + 7; ++k) {
    mgl_load_identity();
    mgl_color(ring_ramps[RING_GREEN]);
    const float kf = k;
    float y = ring_depth(k, scroll);
    if (y >= (is_demo1() ? -1.5f : -0.5f)) {
      first_ring = static_cast<int16_t>(first_ring + 1);
      continue;
    }
    if (y >= -10) h = static_cast<float>(static_cast<xf>(y) + 10);
    if (is_demo1() && e > 9000) y = static_cast<float>(y + static_cast<xf>(e - 9000) * xf(0.1));
    mgl_translate(0, 0, y);
    mgl_rotate(static_cast<float>(xf(0.01) * e), 1, 0, 0);
    mgl_rotate(static_cast<float>(90 + 90 * x87::sin(xf(0.01) * t + xf(0.1) * kf)), 0, 1, 0);
    mgl_gen_torus(1, static_cast<float>(xf(0.35) - xf(0.025) * h),
                  static_cast<int16_t>(flat_trunc16(xf(0.05) * kf) + 3), 3);
  }
  copy_frame_to_vga(p);
  if (is_demo1()) {
    mgl_free_image(ring_texture);
    ring_texture = nullptr;
  }
  frame_count = static_cast<int32_t>(static_cast<uint32_t>(frame_count) + 1u);
}
