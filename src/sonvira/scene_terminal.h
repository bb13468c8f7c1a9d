// scene_terminal.h - scene 0, the 80 x 50 text terminal (terminal_scene_frame is in sonvira.h):
// a picture drawn in characters, a noise field, and framed block-letter logos with a scrolling
// message window, all drawn into text_buffer.
#pragma once

#include <cstdint>

constexpr int TERMINAL_LOGO_LINES = 13;
constexpr int TERMINAL_LOGO_WIDTH = 46;
constexpr int TERMINAL_MESSAGE_SIZE = 400;

// 13 lines of 46 characters, each ended by '\n' (611 characters): space, 'X', 'Y', 'Z' only.
extern const char terminal_logo[TERMINAL_LOGO_LINES * (TERMINAL_LOGO_WIDTH + 1) + 1];
// The status message (288 characters), zero-filled to 400 bytes.
extern const char terminal_message[TERMINAL_MESSAGE_SIZE];

// Picture layer over the whole text buffer from work_buffer (demo2 first fetches the animation
// frame of scene_time into work_buffer). Reads scene_time.
void draw_picture_as_text(void);
// Noise field and terminals for scene time t.
void draw_terminal_overlay(int32_t t);
// One logo with its message window, top-left cell (x, y); mode 0 or 1. Draws pc_rand() values
// in drawing order. Cells outside the 80 x 50 screen are not written.
void draw_terminal(int16_t x, int16_t y, int16_t mode, int32_t t);
