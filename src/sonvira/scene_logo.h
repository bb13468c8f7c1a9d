// scene_logo.h - scene 1: demo1's logo build-up (logo_scene_frame), demo2's title, interference
// pattern and animation (title_scene_frame); and the two dissolves, also used by the city scene
// (dissolve_from is in sonvira.h).
#pragma once

#include <cstdint>

// demo1: one frame of the logo into back_buffer for scene time t; uses work_buffer as scratch.
void build_logo(int32_t t);
// demo1: back_buffer dissolves into itself, driven by scene_time.
void dissolve_in_place(void);

// demo2 steps of scene 1.
void show_title(int32_t t);
void draw_interference(int32_t t);
// Even rows of source over destination, colour 0 transparent, each row jittered by
// (tick_count >> 3) AND y; columns of the parity of scene_time.
void overlay_jitter(const uint8_t* source, uint8_t* destination);
// Shows animation frame (u >> 1) mod 100 itself (palette, then pixels).
void play_animation_frame(int32_t u);
