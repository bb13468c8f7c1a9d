// scene_tunnel.h - scene 2, the polar XOR tunnel (tunnel_scene_frame and build_ramp_palette are
// in sonvira.h).
#pragma once

#include <cstdint>

// demo2: scene_time >> 2 of the last drawn frame; 0 at program start.
extern int16_t tex_row_base;

// (a + (t >> 2)) XOR (b + (t >> 2)) in 16 bits.
int16_t xor_pattern(int16_t a, int16_t b, int32_t t);
// The distance byte of a sample: 4t / sqrt|D| truncated toward zero, low byte; 0 when the
// quotient is not finite (D = 0, or D = -32768, whose 16-bit magnitude stays negative).
int8_t tunnel_distance_byte(int16_t d, int32_t t);
// One frame of the pattern into back_buffer (demo2 also writes the sequencer's Map Mask per
// sample and reads scroll_picture).
void draw_tunnel(int32_t t);
// demo2: the row of scroll_picture read on sample row n at scene time t, clamped to the rows
// the 49664-byte picture holds in full.
int32_t tunnel_texture_row(int16_t row_base, int32_t n, int32_t t);
