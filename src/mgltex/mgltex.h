// mgltex.h - texture images for mingl: PPM files of the "P6" kind (maximum value 255), read in
// two passes around the building of the colour table, and generated checkerboards.
//
// A texel is a palette index (a ramp start, mglpal.h), not a colour. For a file texture:
// mgl_load_ppm (adds the file's colours to the colour table), mgl_palette_build, then
// mgl_load_ppm_pixels. Images belong to the caller; mgl_texture only borrows the texels.
#pragma once

#include <cstdint>

#include "pc.h"

struct mgl_image {
  int16_t width;    // texels per row
  int16_t height;   // rows; width * height never exceeds 32767
  uint8_t* pixels;  // row-major texels, null until loaded
  pc_file* file;    // the PPM file while its texels are still to be read
};

constexpr int32_t MGL_IMAGE_MAX_TEXELS = 32767;

// First pass: checks the header, adds every new colour with mgl_palette_add and leaves the file
// open at the pixel data. Null on failure, with a message naming the file on the error stream
// (none for an allocation failure); nothing is then left open or allocated.
mgl_image* mgl_load_ppm(const char* path);
// Second pass: converts the texels with mgl_palette_index (unknown colours become 255) and
// closes the file. Returns the texels (also when already loaded); null when they cannot be
// allocated (the file stays open) or when the file ends early (the file is then closed).
uint8_t* mgl_load_ppm_pixels(mgl_image* image);
// Closes the file if open, frees the texels and the record. Null is accepted.
void mgl_free_image(mgl_image* image);
// Checkerboard of 2^shift_s x 2^shift_t squares, colour a in the top-left square. Null when
// the size is not positive, is above 32767 texels, or cannot be allocated.
mgl_image* mgl_checker_image(int16_t width, int16_t height, int16_t shift_s, int16_t shift_t,
                             int16_t a, int16_t b);
