// scene_logo.cpp - scene 1 of both programs and the dissolves.
#include "scene_logo.h"

#include <cstring>

#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"
#include "x87.h"

namespace {

constexpr int32_t LOGO_FRAME = 64000;
constexpr int32_t LOGO_TOP = 63;      // first row of every layer
constexpr int32_t LOGO_BOTTOM = 136;  // limit row of a full layer
constexpr uint8_t LOGO_TRANSPARENT = 19;

inline int32_t logo_min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t logo_max(int32_t a, int32_t b) { return a > b ? a : b; }

// Rows LOGO_TOP to limit - 1 of work_buffer over back_buffer, colour 19 skipped. With a wave
// (amplitude > 0) row r moves by amplitude * 0.01 * sin_table[(t + r + phase) & 255] pixels,
// computed in the coprocessor and truncated; a shifted pixel may land in a neighbouring row.
void logo_layer(int32_t limit, int32_t amplitude, int32_t t, int32_t phase) {
  for (int32_t r = LOGO_TOP; r < limit; ++r) {
    int32_t shift = 0;
    if (amplitude > 0)
      shift = static_cast<int32_t>(static_cast<x87::real>(amplitude) * 0.01 *
                                   sin_table[static_cast<uint8_t>(t + r + phase)]);
    const int32_t row = 320 * r;
    for (int32_t x = 0; x < 320; ++x) {
      const uint8_t c = work_buffer[row + x];
      if (c == LOGO_TRANSPARENT) continue;
      const int32_t at = row + x + shift;
      if (at >= 0 && at < LOGO_FRAME) back_buffer[at] = c;
    }
  }
}

// Shared body of both dissolves. Reads past the end of source count as colour 0 (no change).
void logo_dissolve(const uint8_t* source, uint8_t* destination, int32_t t, int32_t wave_delay,
                   int32_t shift_delay, int32_t threshold_mask) {
  // Only pixels whose row and column both have the parity of t are visited, a quarter of the frame
  // per pass; pixels of mixed parity are never changed.
  const int32_t q = t & 1;
  const int32_t k = slow_sin_table[static_cast<uint8_t>((t - shift_delay) >> 3)] + 2;
  for (int32_t y = q; y < 200; y += 2) {
    const int8_t w = sin_table[static_cast<uint8_t>(y + ((t - wave_delay) >> 1))];
    // Masking with y keeps the offset between 0 and y even for a negative w, so a pass reads at or
    // ahead of the pixel it writes and, when dissolving in place, never reads its own results.
    const int32_t o = (w >> 2) & y;
    for (int32_t x = q; x < 320; x += 2) {
      const int32_t from = 320 * y + o + x;
      // Row 199, offset 199 and column 319 would give 64198, past the frame, hence the test.
      const int8_t v = from < LOGO_FRAME ? static_cast<int8_t>(source[from]) : 0;
      const int32_t h = k < 31 ? ((y + x) >> k) & threshold_mask : 0;
      // As signed bytes, colours 128 to 255 are negative and always pass; 1 to 127 pass only up to
      // h. OR only sets bits, so changes build up until the buffer is redrawn.
      if (v <= h) destination[320 * y + x] |= static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

void dissolve_in_place(void) { logo_dissolve(back_buffer, back_buffer, scene_time, 30, 300, 31); }

void dissolve_from(const uint8_t* source, uint8_t* destination) {
  logo_dissolve(source, destination, scene_time, 50, 50, 7);
}

void build_logo(int32_t t) {
  // A limit of 63 or less draws no row. At t = 101, l1 = 65 gives rows 63 and 64; from t = 137 the
  // cap of 136 shows the whole layer.
  const int32_t l1 = logo_min(2 * t - 137, LOGO_BOTTOM);
  const int32_t l2 = logo_min(2 * t - 117, LOGO_BOTTOM);
  const int32_t l4 = logo_min(t - 17, LOGO_BOTTOM);
  const int32_t a2 = logo_max(270 - 2 * t, 0);
  const int32_t a4 = logo_max(160 - t, 0);

  // Reloading wipes the previous frame's wave-shifted pixels. By t = 200 both amplitudes are 0,
  // and keeping back_buffer lets the dissolve accumulate.
  if (t < 200) xms_load(back_buffer, logo_blocks[2], 0, LOGO_FRAME);
  if (t > 100) {
    // Each load overwrites work_buffer, so a layer must be drawn before the next one is fetched.
    xms_load(work_buffer, logo_blocks[0], 0, LOGO_FRAME);
    logo_layer(l1, 0, t, 0);
  }
  if (t > 90) {
    xms_load(work_buffer, logo_blocks[1], 0, LOGO_FRAME);
    logo_layer(l2, a2, t, -153);
  }
  if (t > 80 && t < 160) {
    xms_load(work_buffer, logo_blocks[3], 0, LOGO_FRAME);
    logo_layer(l4, a4, t, -143);
  }
  // At t = 160 the formulas above give limit 136 and amplitude 0, so the still layer takes over
  // without a jump.
  if (t >= 160) {
    xms_load(work_buffer, logo_blocks[3], 0, LOGO_FRAME);
    logo_layer(LOGO_BOTTOM, 0, t, 0);
  }
  if (t > 300 && t < 600) dissolve_in_place();
}

void logo_scene_frame(void) {
  if (!scene_pass(60)) return;
  const int32_t t = scene_clock(tick_count, 5);
  if (t > 0 && t < 600) {
    build_logo(t);
    present_back_buffer();
  }
  if (t > 600) {
    scene = 3;
    scene_changed = 1;
  }
}

void show_title(int32_t t) {
  upload_palette(picture_palettes[1]);
  if (t > 80)
    dissolve_from(title_picture, back_buffer);
  else
    std::memcpy(back_buffer, title_picture, LOGO_FRAME);
}

void draw_interference(int32_t t) {
  for (int32_t y = 0; y < 200; y += 2) {
    uint8_t* row = back_buffer + 320 * y;
    for (int32_t x = 0; x < 320; ++x) {
      const uint8_t a =
          static_cast<uint8_t>(slow_sin_table[static_cast<uint8_t>(t >> ((x + y + 4) & 31))] * y);
      // The index is roughly (x + 3t) / 4, so this term drifts three columns left per unit of t.
      const int8_t b = sin_table[static_cast<uint8_t>((((x + t) >> 1) + t) >> 1)];
      row[x] = static_cast<uint8_t>((a - b) | (x + y + 2));
    }
  }
  upload_palette(picture_palettes[0]);
  if (t > 400 && t < 480) overlay_jitter(f00_picture, back_buffer);
}

void overlay_jitter(const uint8_t* source, uint8_t* destination) {
  const int32_t q = scene_time & 1;
  const int32_t m = tick_count >> 3;
  for (int32_t y = 0; y < 200; y += 2) {
    // The jitter is at most y, so the furthest read is 63360 + 198 + 319 = 63877 and needs no
    // bounds test.
    const int32_t jitter = m & y;
    for (int32_t x = q; x < 320; x += 2) {
      const uint8_t c = source[320 * y + jitter + x];
      if (c != 0) destination[320 * y + x] = c;
    }
  }
}

void play_animation_frame(int32_t u) {
  // The caller passes u from 0 to 299, so frames 0 to 99 play once, then 0 to 49 again.
  const uint32_t f = static_cast<uint32_t>((u >> 1) % 100);
  const uint32_t record = f * anim_record_size;
  // While fading, the record's palette is not loaded, as it would overwrite the anim_palette being
  // faded.
  if (scene_time > 700) {
    fade_out_step(anim_palette);
  } else {
    wait_vertical_retrace();
    xms_load(anim_palette, anim_block, record + 64000, 768);
    upload_palette(anim_palette);
  }
  xms_load(back_buffer, anim_block, record, LOGO_FRAME);
  copy_frame_to_vga(back_buffer);
}

void title_scene_frame(void) {
  if (!scene_pass(60)) return;
  const int32_t t = scene_clock(tick_count, 5);
  if (t > 0 && t < 300) {
    show_title(t);
    present_back_buffer();
  } else if (t >= 300 && t < 500) {
    draw_interference(t);
    present_back_buffer();
  } else if (t >= 500 && t < 800) {
    // This step copies to the screen itself, so no present_back_buffer follows.
    play_animation_frame(t - 500);
  }
  if (t > 800) {
    scene = 3;
    scene_changed = 1;
  }
}
