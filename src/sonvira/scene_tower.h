// scene_tower.h - scene 4, the tower revealed and travelled along (tower_scene_frame is in
// sonvira.h).
#pragma once

#include <cstdint>

// View position for scene time t: the byte offset of the window's first row in the strip of
// five stacked tower pictures (204160, row 638, at t = 0; negative past the top).
int32_t tower_position(int32_t t);

// demo1: the picture (0 to 4) shown at position p, or -1 when none is loaded.
int16_t tower_picture_index(int32_t position);

// Copies the even columns of every row of work_buffer whose start offset lies below
// min(256 t, 64000) into back_buffer; odd columns are left alone.
void tower_reveal(int32_t t);
