// scene_rings.h - scene 7: checker-textured, lit rings drawn by mingl into its own colour
// buffer, flying at the viewer and leaving decaying trails (the colour buffer is never cleared,
// only eroded every second frame). setup_3d_scene, ring_scene_frame and ring_scene_ready are
// declared in sonvira.h: demo1's start-up and demo2's scene 7 set-up call setup_3d_scene; the
// frame calls ring_scene_frame only while ring_scene_ready is 1.
#pragma once

#include <cstdint>

#include "mgltex.h"

// Ramp starts looked up after the palette is built.
enum { RING_WHITE = 0, RING_RED = 1, RING_GREEN = 2, RING_SECOND = 3 };

extern uint8_t* ring_pixels;     // mingl's colour buffer
extern mgl_image* ring_texture;  // the current checkerboard, or null
extern int16_t ring_ramps[4];
extern int16_t ring_shades;
extern int32_t frame_count;    // frames drawn so far, never reset
extern int16_t first_ring;     // nearest ring still in front of the viewer
extern int16_t smear_counter;  // frames towards the next erosion pass
extern int16_t clear_pending;  // demo1: 1 until the first frame clears the buffer

// z of ring k before the end-of-scene push: -30 - 4 k + scroll.
float ring_depth(int16_t k, float scroll);

// Draws one frame into the colour buffer and copies it to video memory.
void draw_ring_frame(void);
