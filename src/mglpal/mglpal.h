// mglpal.h - the renderer's colour table: a short list of base colours turned into equal-length
// brightness ramps from black to each colour (pixel = ramp start + intensity * shade_scale).
//
// Order of use: mgl_palette_add for every base colour (or mgl_load_ppm, which adds a file's
// colours), mgl_palette_build, then mgl_palette_index for the ramp starts. Components are
// passed as integers and compared and stored as their low byte. The palette holds 8-bit
// components; the VGA upload keeps the top six bits.
#pragma once

#include <cstdint>

constexpr int16_t MGL_PALETTE_COLORS = 256;

// Base count <- 0; the built palette stays until the next build.
void mgl_palette_reset(void);
// Appends a base colour: 0, or -1 when 256 colours are already held.
int16_t mgl_palette_add(int16_t r, int16_t g, int16_t b);
// Position of the colour in the base list (first match), or -1.
int16_t mgl_palette_find(int16_t r, int16_t g, int16_t b);
// Builds the ramps: the palette size (base count * shades); 0 when more than 128 base colours
// leave no room for ramps (the palette is then the base list itself); -1 with no base colour.
int16_t mgl_palette_build(void);
// The built palette, 256 RGB triples; callers may change it in place (fades).
uint8_t* mgl_palette_rgb(void);
uint16_t mgl_palette_size(void);
// Ramp start of a base colour, or -1 when it is none.
int16_t mgl_palette_index(int16_t r, int16_t g, int16_t b);
// Entries per ramp: 256 / base count at the last build.
int16_t mgl_palette_shades(void);
