// scene_city.cpp - scene 3: a background and three parallax layers (far silhouettes, middle,
// front) scrolled at t/4, t/2 and t, sinking by lift; later a picture dissolves in. demo1 adds
// a credits strip sliding up from the bottom edge.
#include "scene_city.h"

#include <cstring>

#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

int16_t credits_y = 0;

namespace {

constexpr int32_t CITY_FRAME = 64000;

int32_t city_wrap(int32_t position) {
  position %= CITY_FRAME;
  return position < 0 ? position + CITY_FRAME : position;
}

// 0xFF in every byte of v that is not the transparent colour (t8: it in every byte), else 0.
inline uint64_t city_opaque_mask(uint64_t v, uint64_t t8) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = v ^ t8;
  const uint64_t high = (((x & LOW7) + LOW7) | x) & ~LOW7;  // 80h where the byte is non-zero
  return (high >> 7) * 0xFF;
}

// Copies n pixels of src to back_buffer from position at (0-63999) on, wrapping at 64000,
// skipping the transparent colour; SILHOUETTE writes colour 0 for every pixel drawn. Eight
// pixels at a time: the pictures' transparency is too irregular for a branch per pixel.
template <bool SILHOUETTE>
void city_span(int32_t at, const uint8_t* src, int32_t n, uint8_t transparent) {
  const uint64_t t8 = transparent * 0x0101010101010101ULL;
  while (n > 0) {
    const int32_t run = n < CITY_FRAME - at ? n : CITY_FRAME - at;
    uint8_t* d = back_buffer + at;
    int32_t i = 0;
    for (; i + 8 <= run; i += 8) {
      uint64_t v, old;
      std::memcpy(&v, src + i, 8);
      std::memcpy(&old, d + i, 8);
      const uint64_t m = city_opaque_mask(v, t8);
      const uint64_t ink = SILHOUETTE ? 0 : v;
      const uint64_t out = (old & ~m) | (ink & m);
      std::memcpy(d + i, &out, 8);
    }
    for (; i < run; ++i)
      if (src[i] != transparent) d[i] = SILHOUETTE ? static_cast<uint8_t>(0) : src[i];
    src += run;
    n -= run;
    at = 0;
  }
}

// Draws the rows x cols picture packed in work_buffer: pixel (r, c) lands at
// (r + row_shift) * 320 + c - scroll + top, modulo 64000, and a second time at + repeat when
// c + repeat <= 320, in the order r, then c, then the second copy. Within a row the second
// copy of column c can only meet the first copy of column c + repeat, which comes later: so
// all second copies of a row are drawn first, then all first copies. Row r reaches into the
// area of row r + 1, which is drawn after it: keep the row order.
template <bool SILHOUETTE>
void city_layer(int32_t rows, int32_t cols, int32_t top, int16_t row_shift, int16_t scroll,
                int32_t repeat, uint8_t transparent) {
  const int32_t twice = 321 - repeat;  // columns 0 to 320 - repeat
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t start = city_wrap((r + row_shift) * 320 + top - scroll);
    const uint8_t* line = work_buffer + r * cols;
    city_span<SILHOUETTE>(city_wrap(start + repeat), line, twice, transparent);
    city_span<SILHOUETTE>(start, line, cols, transparent);
  }
}

void city_load(int16_t layer, uint8_t* destination, uint32_t demo1_length) {
  if (is_demo1())
    xms_load(destination, city_blocks[layer], 0, demo1_length);
  else
    xms_load(destination, city_block, static_cast<uint32_t>(layer) * 64000u, 40000);
}

void city_credits(int32_t t) {
  if (t > 300) credits_y = static_cast<int16_t>(t - 300);
  if (t > 420) credits_y = 120;
  if (t > 540) credits_y = static_cast<int16_t>(120 - (t - 540));
  if (t > 660) credits_y = 0;
  const int16_t h = static_cast<int16_t>(credits_y >> 2);
  // h = 0 moves nothing: skip the call rather than point past the end of back_buffer.
  if (h > 0)
    xms_load(back_buffer + (200 - h) * 320, credits_block, 0, static_cast<uint32_t>(h) * 320u);
}

}  // namespace

void draw_city(int16_t lift, int32_t t) {
  const int16_t s1 = static_cast<int16_t>(t >> 2);
  const int16_t s2 = static_cast<int16_t>(t >> 1);
  const int16_t s3 = static_cast<int16_t>(t);
  const bool demo2 = is_demo2();

  std::memset(back_buffer + 54400, 0, 9600);
  if (demo2) upload_palette(city_palettes[0]);

  if (demo2 || scene_time > 50) city_load(0, back_buffer, 40000);
  if (demo2 || scene_time > 100) {
    city_load(1, work_buffer, 30246);
    city_layer<true>(142, 213, 4800, static_cast<int16_t>(lift >> 3), s1, 193, 0);
  }
  if (demo2 || scene_time > 150) {
    // 150 rows of 272 read 40800 bytes; only 40000 are loaded.
    city_load(2, work_buffer, 40000);
    city_layer<false>(150, 272, 4800, static_cast<int16_t>(lift >> 2), s2, 272, 0);
    city_load(3, work_buffer, 28288);
    city_layer<false>(104, 272, 24000, static_cast<int16_t>(lift >> 1), s3, 240, 16);
  }
  if (!demo2) city_credits(t);
}

void city_scene_frame(void) {
  if (!scene_pass(60)) return;
  const int32_t t = scene_clock(tick_count, 4);

  const int32_t dissolve_start = is_demo2() ? 700 : 600;
  if (t > 0 && t < 400) draw_city(0, t);
  if (t >= 400 && t < dissolve_start) draw_city(static_cast<int16_t>((t - 400) >> 4), t);
  if (t >= dissolve_start && t < 1400) {
    draw_city(static_cast<int16_t>((t - 400) >> 4), t);
    dissolve_from(is_demo2() ? title_picture : work_buffer, back_buffer);
  }
  if (t > 1400) {
    scene = 4;
    scene_changed = 1;
  }
  present_back_buffer();
}
