// scene_objects.cpp - scene 6, the spinning objects (see scene_objects.h).
#include "scene_objects.h"

#include <cstring>

#include "obj_model.h"
#include "sonvira.h"
#include "vgaout.h"
#include "x87.h"
#include "x87_fast.h"

// Draws the spinning objects: each accepted pass clears back_buffer wholly or in part, picks the
// mesh, draws the strip and then runs the phase that the scene time selects. Strip and phases
// share one triangle list, which is reset, filled, transformed and drawn for one group before the
// next begins. current_mesh and flat_additive carry over from step to step, so the order of the
// steps matters.
int16_t object_model_stage = 0;
int16_t object_palette_shift = 0;

namespace {

using xf = x87::real;  // the coprocessor's precision
constexpr float PI_F = 3.1415927f;

// The arguments are worked out in extended precision and each is rounded to float once, here.
flat_point vec(xf x, xf y, xf z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

static_assert(MESH_MAX_TRIANGLES <= FLAT_LIST_TRIANGLES, "a model pass lists every triangle");

// Adds every triangle of current_mesh, y raised by lift, coloured by colour(n).
template <typename Colour>
void add_model(xf lift, Colour colour) {
  const mesh_vertex* v = reinterpret_cast<const mesh_vertex*>(current_mesh.vertices);
  const x87::Both raise = x87::both(lift);
  // vec(c.x, c.y + lift, c.z), the lift converted once.
  const auto lifted = [&raise](const mesh_vertex& c) {
    return flat_point{x87::round_trip(c.x), x87::sum(c.y, raise), x87::round_trip(c.z)};
  };
  // Vertices are unshared, three in a row per triangle, so triangle n starts at 3n. An empty mesh
  // adds nothing, and its vertex pointer is not read.
  for (int16_t n = 0; n < static_cast<int16_t>(current_mesh.triangles); ++n) {
    const mesh_vertex* c = v + 3 * n;
    flat_list_add(lifted(c[0]), lifted(c[1]), lifted(c[2]), colour(n));
  }
}

void draw_list(flat_point final_offset, flat_point first_angles, flat_point first_offset,
               flat_point second_angles) {
  flat_list_transform(final_offset, first_angles, first_offset, second_angles);
  flat_list_draw();
}

// Runs before the phases, since add_model reads current_mesh. Stage 0 becomes 1 between t = 990
// and 1000 and 2 on a later frame in that window; a stage left at 1 by the late models lets mesh 0
// return as early as t = 901.
void choose_model(int32_t t) {
  if (t > 900 && t < 1000 && object_model_stage == 1) {
    current_mesh = mesh_table[0];
    object_model_stage = 2;
  }
  if (t > 990 && t < 1000 && object_model_stage == 0) {
    current_mesh = mesh_table[0];
    object_model_stage = 1;
  }
  if (is_demo1()) {
    if (t > 2200) {
      current_mesh = mesh_table[2];
      object_model_stage = 1;
    }
    // Must follow the 2200 test, which also holds here and would otherwise put mesh 2 back.
    if (t > 3300) {
      current_mesh = mesh_table[1];
      object_model_stage = 1;
    }
  } else if (t > 1500) {
    current_mesh = mesh_table[2];
    object_model_stage = 1;
  }
}

void strip_pass(int32_t t) {
  const int16_t count = is_demo1() ? 10 : 20;
  const xf b = xf(0.05) * t;
  flat_list_reset();
  for (int16_t k = 0; k < count; ++k) {
    flat_list_add(vec(xf(3.01) * k - xf(0.04) * t, xf(2.1), b - xf(0.1) * k),
                  vec(xf(0.02) * k, xf(4.2), b - xf(0.2) * k),
                  vec(xf(0.03) * k, xf(0.3), b - xf(0.3) * k), static_cast<int16_t>(2 * k));
  }
  // phase_stacked does not set this flag itself, so it relies on the strip having been drawn
  // first.
  flat_additive = 1;
  draw_list(vec(-4, 8, 0), vec(0, 0, xf(0.04) * sin_table[static_cast<uint8_t>(t >> 4)]),
            vec(0, 0, 0), vec(0, xf(0.0001) * t, xf(0.0001) * t));
}

void phase_stacked(int32_t t) {
  build_plot_palette(city_palettes[1]);
  upload_palette(city_palettes[1]);
  const xf approach = is_demo1() ? xf(0.01) : xf(0.001);
  for (int16_t i = 0; i < 3; ++i) {
    flat_list_reset();
    add_model(xf(1.2) * i, [i](int16_t n) {
      // With i = 1 and n = 10, 1.2 + 6 gives 7, hence colour 199; the mask wraps larger sums past
      // 255 to the low entries.
      return static_cast<int16_t>((flat_trunc16(xf(0.6) * (2 * i) + xf(0.6) * n) + 192) & 255);
    });
    draw_list(vec(xf(0.02) * i, 2, 0), vec(xf(0.01) * t + xf(0.5) * i, 0, PI_F),
              vec(0, 0, 10 - approach * t), vec(0, 0, 0));
  }
}

void phase_dithered(int32_t t) {
  upload_palette(city_palettes[1]);
  // The window of six copies moves up by two every 256 time units: at t = 1600, m is 4 and copies
  // 10 down to 5 are drawn.
  const int16_t m = static_cast<int16_t>(((t - 1000) >> 8) * 2);
  const int16_t u = static_cast<int16_t>((t - 1000) >> 3);
  for (int16_t i = static_cast<int16_t>(m + 6); i >= m + 1; --i) {
    flat_list_reset();
    add_model(xf(1.2) * i, [i](int16_t n) {
      return static_cast<int16_t>((2 * (192 - ((n + 40 * (i - 1)) >> 2))) & 255);
    });
    // Late in demo1 the index passes 255: t = 2199 and i = 14 give 140 + 149 = 289, which is
    // cos_table[33].
    const int16_t w = object_wave_entry(static_cast<int16_t>((10 * i) % 256 + u));
    const flat_point first_angles =
        is_demo1() ? vec(xf(0.01) * (t - 1500) + xf(0.5) * i, xf(0.2), xf(0.0004) * w + PI_F)
                   : vec(xf(0.01) * (t - 1000) + xf(0.5) * i, xf(0.2), xf(0.0002) * w + PI_F);
    const xf depth = is_demo1() ? 7 : 8;
    flat_additive = 0;
    draw_list(vec(xf(0.02) * w, xf(0.08) * u + 2, 0), first_angles,
              vec(xf(-1.5), 2, xf(0.01) * (1000 - t) + depth), vec(0, 0, xf(0.2)));
  }
}

void phase_alone(int32_t t) {
  // Building stops before the fade starts, as a rebuild would overwrite the faded colours.
  if (t < 2500) {
    build_object_palette(city_palettes[2]);
    upload_palette(city_palettes[2]);
  }
  if (is_demo1() ? t > 3500 : t > 2500) fade_out_step(city_palettes[2]);
  const auto colour = [t](int16_t n) {
    // 256 is a multiple of 16, so the colour cycle runs on without a jump when the byte wraps.
    return static_cast<int16_t>((static_cast<uint8_t>(t >> 2) + n) % 16);
  };
  const xf pitch = static_cast<xf>(PI_F) / 2 + xf(0.001) * (t - 1500);
  const xf yaw = PI_F + xf(0.003) * t;
  if (is_demo1() && t > 3300) {
    for (int16_t i = 0; i < 5; ++i) {
      flat_list_reset();
      add_model(0, colour);
      flat_additive = 1;
      draw_list(vec(xf(0.004) * sin_table[static_cast<uint8_t>((i + t) >> 1)] + i, xf(0.4) * i,
                    xf(0.002) * cos_table[static_cast<uint8_t>((i + t) >> 2)] + i),
                vec(pitch, yaw, xf(0.01) * i + xf(0.01) * t), vec(0, 0, xf(0.01) * (3300 - t) + 10),
                vec(0, 0, 0));
    }
  } else {
    flat_list_reset();
    add_model(0, colour);
    // In demo1 the depth reaches 10 at t = 3300, where the five copies take over from the same
    // depth.
    const xf depth = is_demo1() ? 10 - xf(0.001) * (3300 - t) : 10 - xf(0.001) * (1000 - t);
    flat_additive = 1;
    draw_list(vec(0, 0, 0), vec(pitch, yaw, 0), vec(0, 0, depth), vec(0, 0, 0));
  }
}

}  // namespace

int16_t object_wave_entry(int16_t index) {
  // The mask brings a negative index into range too: -1 becomes 511, the last entry read from
  // cos_table.
  const uint16_t i = static_cast<uint16_t>(static_cast<uint16_t>(index) & 511);
  return i < 256 ? sin_table[i] : cos_table[i - 256];
}

void build_object_palette(uint8_t* palette) {
  const int s = object_palette_shift;
  const auto put = [palette](int entry, int r, int g, int b) {
    // Only the low eight bits are kept: at s = 0, 4 * s - 1 is stored as 255. Entry 0 is left
    // alone.
    palette[3 * entry] = static_cast<uint8_t>(r);
    palette[3 * entry + 1] = static_cast<uint8_t>(g);
    palette[3 * entry + 2] = static_cast<uint8_t>(b);
  };
  for (int j = 0; j < 64; ++j) put(1 + j, j + (s >> 1), s >> 2, s);
  for (int j = 0; j < 64; ++j) put(65 + j, (63 - j + s) >> 1, 0, j + s);
  for (int j = 0; j < 64; ++j) put(129 + j, 4 * s - 1, j, 63 + s);
  for (int j = 0; j < 63; ++j) put(193 + j, (s >> 1) - 1, 63 - j + s, 63 - j + s);
  object_palette_shift = static_cast<int16_t>(object_palette_shift + 1);
}

void object_scene_frame(void) {
  // Tested ahead of scene_pass, so the hand-over does not wait for a pass that draws.
  if (scene_time > (is_demo1() ? 4200 : 4000)) {
    scene = is_demo1() ? 7 : 0;
    scene_changed = 1;
  }
  if (!scene_pass(10)) return;
  const int32_t t = scene_clock(tick_count, 3);

  if (is_demo1()) {
    const int s = sin_table[static_cast<uint8_t>(t)];
    // The cleared length swings with the sine, and earlier frames show through below it: |s| = 100
    // clears 51200 bytes, or 160 rows, while 125 comes to 64000 and wraps to none.
    const uint32_t c = static_cast<uint32_t>((s < 0 ? -s : s) * 512) % 64000u;
    std::memset(back_buffer, 0, c);
  } else {
    std::memset(back_buffer, 0, 64000);
  }
  if (t < 5) build_plot_palette(city_palettes[1]);
  choose_model(t);
  strip_pass(t);

  // t = 1000 (and 2200 in demo1, 1500 in demo2) draws the strip alone.
  if (t >= 0 && t < 1000) {
    phase_stacked(t);
  } else if (t > 1000 && t < (is_demo1() ? 2200 : 1500)) {
    phase_dithered(t);
  } else if (t > (is_demo1() ? 2200 : 1500) && t < 4000) {
    phase_alone(t);
  }
  present_back_buffer();
}
