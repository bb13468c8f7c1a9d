// mglpal.cpp - the colour table (one global instance).
#include "mglpal.h"

namespace {

// Keeps a list of base colours and expands it into a palette of equal ramps, one per colour, each
// starting at black. Adding only extends the list; the build derives the shade count, the palette
// and the ramp starts from it, and index lookups then search the list and read those starts.
// Colours must therefore all be added before the build. The single shared instance serves every
// caller, and since the base list is separate from the palette, a rebuild undoes in-place changes
// to the ramps.
struct mgl_colour_table {
  uint8_t base[MGL_PALETTE_COLORS][3];  // distinct colours in order of addition
  uint16_t base_count;
  int16_t shades;                          // entries per ramp
  uint8_t palette[MGL_PALETTE_COLORS][3];  // built palette, 8-bit components
  uint16_t palette_size;
  int16_t ramp_start[MGL_PALETTE_COLORS];  // palette index of each colour's black entry
};

mgl_colour_table mgl_colours;

}  // namespace

void mgl_palette_reset(void) { mgl_colours.base_count = 0; }

// Duplicates are not rejected: a repeat takes a slot and shortens every ramp, so mgl_load_ppm
// calls mgl_palette_find first.
int16_t mgl_palette_add(int16_t r, int16_t g, int16_t b) {
  mgl_colour_table& ct = mgl_colours;
  if (ct.base_count >= MGL_PALETTE_COLORS) return -1;
  uint8_t* e = ct.base[ct.base_count];
  e[0] = static_cast<uint8_t>(r);
  e[1] = static_cast<uint8_t>(g);
  e[2] = static_cast<uint8_t>(b);
  ++ct.base_count;
  return 0;
}

int16_t mgl_palette_find(int16_t r, int16_t g, int16_t b) {
  const mgl_colour_table& ct = mgl_colours;
  for (uint16_t i = 0; i < ct.base_count; ++i) {
    const uint8_t* e = ct.base[i];
    if (e[0] == static_cast<uint8_t>(r) && e[1] == static_cast<uint8_t>(g) &&
        e[2] == static_cast<uint8_t>(b)) {
      return static_cast<int16_t>(i);
    }
  }
  return -1;
}

int16_t mgl_palette_build(void) {
  mgl_colour_table& ct = mgl_colours;
  if (ct.base_count == 0) return -1;
  // Rounds down: 3 colours give 85 shades and fill 255 entries, leaving the last one as it was.
  ct.shades = static_cast<int16_t>(MGL_PALETTE_COLORS / ct.base_count);
  // Also keeps the divisor shades - 1 below from being zero.
  if (ct.shades > 1) {
    ct.palette_size = 0;
    for (uint16_t i = 0; i < ct.base_count; ++i) {
      ct.ramp_start[i] = static_cast<int16_t>(ct.palette_size);
      uint16_t step[3], acc[3];
      for (int c = 0; c < 3; ++c) {
        // Unsigned 16-bit division: 255 * 256 / 63 = 1036, so the top entry is 254, not 255.
        step[c] = static_cast<uint16_t>(static_cast<uint16_t>(ct.base[i][c] * 256) /
                                        static_cast<uint16_t>(ct.shades - 1));
        acc[c] = 0;
      }
      for (int16_t k = 0; k < ct.shades; ++k) {
        uint8_t* e = ct.palette[ct.palette_size++];
        for (int c = 0; c < 3; ++c) {
          e[c] = static_cast<uint8_t>(acc[c] >> 8);
          // 8.8 fixed point; the sum may wrap after the last shade, where it is no longer read.
          acc[c] = static_cast<uint16_t>(acc[c] + step[c]);
        }
      }
    }
    return static_cast<int16_t>(ct.palette_size);
  }
  for (uint16_t i = 0; i < ct.base_count; ++i) {
    for (int c = 0; c < 3; ++c) ct.palette[i][c] = ct.base[i][c];
    ct.ramp_start[i] = static_cast<int16_t>(i);
  }
  ct.palette_size = ct.base_count;
  return 0;
}

uint8_t* mgl_palette_rgb(void) { return &mgl_colours.palette[0][0]; }

uint16_t mgl_palette_size(void) { return mgl_colours.palette_size; }

// Valid only after a build that included the colour, as ramp_start is filled there.
int16_t mgl_palette_index(int16_t r, int16_t g, int16_t b) {
  const int16_t i = mgl_palette_find(r, g, b);
  return i < 0 ? -1 : mgl_colours.ramp_start[i];
}

int16_t mgl_palette_shades(void) { return mgl_colours.shades; }
