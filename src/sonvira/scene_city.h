// scene_city.h - scene 3, the parallax city skyline (city_scene_frame is in sonvira.h).
#pragma once

#include <cstdint>

// demo1: height of the credits strip in quarter rows (0 to 120); 0 at program start.
extern int16_t credits_y;

// One frame of the city into back_buffer: lift moves the layers down, t is the scene time.
// Reads scene_time for demo1's layer thresholds; uses work_buffer as the layers' scratch.
void draw_city(int16_t lift, int32_t t);
