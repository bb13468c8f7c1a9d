// vgaout.h - how every scene reaches the display: BIOS modes, the DAC palette and its effects,
// retrace waits, frame copies, the banked pixel writer and the 60 Hz retiming; and the wave
// tables the scenes use in place of trigonometry. Called from the main loop only, never from
// the timer interrupt.
#pragma once

#include <cstdint>

extern int8_t sin_table[256];       // sin(i * 6.28318 / 256) * 127, truncated
extern int8_t cos_table[256];       // cos(i * 6.28318 / 256) * 127, truncated
extern int8_t slow_sin_table[256];  // sin(i * 6.28318 / (float(i * 0.001) + 4096)) * 127
extern uint8_t bank_cache;          // last bank written to 3CDh
// One fade-in in the program's life: the first fade_in_step keeps its palette in fade_target,
// shows it black and clears fade_in_armed; later calls bring the palette a step toward that
// target.
extern int16_t fade_in_armed;
extern uint8_t fade_target[768];

void set_video_mode(uint16_t mode);
void set_palette_entry(int16_t index, int16_t red, int16_t green, int16_t blue);
void upload_palette(const uint8_t* palette);
void rotate_palette(uint8_t* palette);
void fade_out_step(uint8_t* palette);
void fade_in_step(uint8_t* palette);
void wait_vertical_retrace(void);
void present_back_buffer(void);
void present_text_buffer(void);
void copy_frame_to_vga(const uint8_t* source);
void put_pixel_banked(uint16_t x, uint16_t y, uint8_t colour);
// put_pixel_banked(x + i, y, colours[i]) for i from 0 to count - 1, in turn.
void put_pixels_banked(uint16_t x, uint16_t y, const uint8_t* colours, uint16_t count);
void set_60hz_timing(void);
void build_wave_tables(void);
