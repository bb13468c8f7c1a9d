// scene_objects.h - scene 6: the converted models spinning as painter-sorted flat triangles in
// back_buffer, with a drifting strip of coloured triangles, in three phases by scene time.
// object_scene_frame (sonvira.h) is called by the frame on every pass while scene is 6; it draws
// on every 10th pass.
#pragma once

#include <cstdint>

#include "trilist.h"

extern int16_t object_palette_shift;  // raised by one after every build_object_palette

// Fills entries 1-255 of a 768-byte palette from object_palette_shift, then raises it. Does not
// load the DAC.
void build_object_palette(uint8_t* palette);

// sin_table read past its end into cos_table, as the two tables lie in memory: index 0-511.
int16_t object_wave_entry(int16_t index);
