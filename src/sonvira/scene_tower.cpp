// scene_tower.cpp - scene 4: a tower of five stacked pictures, revealed from the top down and
// travelled along from row 638 of the strip towards its top, on the even pixel columns only.
// demo1 jumps from picture to picture over the city's last frame; demo2 scrolls row by row over
// the playing animation. The palette rotates from scene time 601.
#include "scene_tower.h"

#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

int32_t tower_position(int32_t t) {
  return static_cast<int32_t>(204160 - static_cast<int64_t>(320) * (t >> 1));
}

int16_t tower_picture_index(int32_t position) {
  const int32_t i = position / 64000;  // toward zero: -63999 to -1 still give 0
  return (i >= 0 && i <= 4) ? static_cast<int16_t>(i) : static_cast<int16_t>(-1);
}

void tower_reveal(int32_t t) {
  if (t <= 0) return;
  const int32_t limit = t >= 250 ? 64000 : 256 * t;
  for (int32_t o = 0; o < limit; o += 320)
    for (int32_t x = 0; x < 320; x += 2) back_buffer[o + x] = work_buffer[o + x];
}

void tower_scene_frame(void) {
  int32_t frame = 0;
  if (is_demo2()) frame = (tick_count >> 6) % 100;
  if (!scene_pass(60)) return;
  const int32_t t = scene_clock(tick_count, 4);

  if (t > 600)
    rotate_palette(tower_palette);
  else
    upload_palette(tower_palette);

  const int32_t position = tower_position(t);
  if (is_demo1()) {
    const int16_t i = tower_picture_index(position);
    if (i >= 0) xms_load(work_buffer, tower_blocks[i], 0, 64000);
  } else {
    // Past the top the work buffer keeps the strip's top window.
    if (position >= 0) xms_load(work_buffer, tower_block, static_cast<uint32_t>(position), 64000);
    xms_load(back_buffer, anim_block, static_cast<uint32_t>(frame) * anim_record_size, 64000);
  }

  tower_reveal(t);
  if (t > 1400) {
    scene = 5;
    scene_changed = 1;
  }
  present_back_buffer();
}
