// scene_tunnel.cpp - scene 2: one pixel in eight of a polar XOR pattern per drawn frame.
//
// Bit-exact: the angle term is atan2 in extended precision, and depends only on the sampling
// grid (t mod 4), so each grid's angles are computed once and kept. The distance term is
// computed in double, which gives the same truncated quotient as extended precision for every
// |t| below TUNNEL_DOUBLE_LIMIT (4t / sqrt(D) of an integer D < 2^15 lies either on an integer
// or at least 1 / (8 |t| sqrt D) away from one); larger |t| takes the extended-precision path.
#include "scene_tunnel.h"

#include <cmath>

#include "sonvira.h"
#include "vgaout.h"
#include "x87.h"

int16_t tex_row_base = 0;

namespace {

constexpr int32_t TUNNEL_FRAME = 64000;
constexpr int32_t TUNNEL_ROWS = 100;    // sample rows per frame, at most
constexpr int32_t TUNNEL_COLUMNS = 81;  // sample columns per row, at most (81 for t mod 4 = -3)
constexpr int32_t TUNNEL_DOUBLE_LIMIT = 1 << 18;
constexpr int32_t SCROLL_WIDTH = 160;
constexpr int32_t SCROLL_FULL_ROWS = 49664 / SCROLL_WIDTH;  // 310

// Angle bytes u per grid, indexed by t mod 4 + 3 (the row parity follows from it).
int8_t tunnel_angles[7][TUNNEL_ROWS][TUNNEL_COLUMNS];
bool tunnel_angles_ready[7];

inline int8_t tunnel_angle(int32_t x, int32_t y, int32_t p4) {
  const x87::real a =
      x87::atan2(static_cast<x87::real>(x - 160 + p4), static_cast<x87::real>(x + y + p4));
  const x87::real pi = 3.1415927f;
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<int32_t>(a * 320 / pi)));
}

const int8_t (*tunnel_angle_grid(int32_t p2, int32_t p4))[TUNNEL_COLUMNS] {
  const int32_t g = p4 + 3;
  if (!tunnel_angles_ready[g]) {
    int32_t n = 0;
    for (int32_t y = p2 + 1; y < 200; y += 2, ++n) {
      int32_t j = 0;
      for (int32_t x = p4 + 1; x < 320; x += 4, ++j)
        tunnel_angles[g][n][j] = tunnel_angle(x, y, p4);
    }
    tunnel_angles_ready[g] = true;
  }
  return tunnel_angles[g];
}

inline int8_t tunnel_low_byte(int64_t value) {
  return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(value)));
}

inline bool tunnel_double_will_do(int32_t t) {
  return t > -TUNNEL_DOUBLE_LIMIT && t < TUNNEL_DOUBLE_LIMIT;
}

inline int8_t tunnel_distance(int16_t d, int32_t four_t, bool fast) {
  const int16_t magnitude =
      d < 0 ? static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(d))) : d;
  if (magnitude <= 0) return 0;
  if (fast)
    return tunnel_low_byte(static_cast<int64_t>(static_cast<double>(four_t) /
                                                std::sqrt(static_cast<double>(magnitude))));
  return tunnel_low_byte(static_cast<int64_t>(static_cast<x87::real>(four_t) /
                                              x87::sqrt(static_cast<x87::real>(magnitude))));
}

inline int32_t tunnel_wrap(int32_t position) {
  position %= TUNNEL_FRAME;
  return position < 0 ? position + TUNNEL_FRAME : position;
}

}  // namespace

int8_t tunnel_distance_byte(int16_t d, int32_t t) {
  return tunnel_distance(d, static_cast<int32_t>(static_cast<uint32_t>(t) * 4u),
                         tunnel_double_will_do(t));
}

int16_t xor_pattern(int16_t a, int16_t b, int32_t t) {
  const uint16_t drift = static_cast<uint16_t>(t >> 2);
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint16_t>(a) + drift) ^
                                                    (static_cast<uint16_t>(b) + drift)));
}

void build_ramp_palette(uint8_t* palette) {
  for (int32_t i = 0; i < 256; ++i) {
    uint8_t* e = palette + 3 * i;
    if (i < 64) {
      e[0] = static_cast<uint8_t>(i), e[1] = 0, e[2] = 0;
    } else if (i < 128) {
      e[0] = static_cast<uint8_t>(127 - i), e[1] = static_cast<uint8_t>(i - 64), e[2] = 0;
    } else if (i < 192) {
      e[0] = 0, e[1] = 63, e[2] = static_cast<uint8_t>(i - 128);
    } else {
      e[0] = 0, e[1] = static_cast<uint8_t>(255 - i), e[2] = static_cast<uint8_t>(255 - i);
    }
  }
}

int32_t tunnel_texture_row(int16_t row_base, int32_t n, int32_t t) {
  const int32_t s = t < 0 ? -1 : 0;
  const int32_t row = (2 * (static_cast<int32_t>(row_base) + n) + s) >> 2;
  if (row < 0) return 0;
  return row < SCROLL_FULL_ROWS - 1 ? row : SCROLL_FULL_ROWS - 1;
}

void draw_tunnel(int32_t t) {
  const bool demo2 = is_demo2();
  const int32_t p2 = t % 2, p4 = t % 4;
  const int32_t four_t = static_cast<int32_t>(static_cast<uint32_t>(t) * 4u);
  const bool fast = tunnel_double_will_do(t);
  const int32_t index_bias = demo2 ? 256 : 255;
  const uint8_t map_mask =
      static_cast<uint8_t>(1u << ((p4 + 1 + p2 + 1) & 3));  // x + p2 + 1 for every x
  const int8_t(*angles)[TUNNEL_COLUMNS] = tunnel_angle_grid(p2, p4);

  int32_t n = 0;
  for (int32_t y = p2 + 1; y < 200; y += 2, ++n) {
    const int32_t w = sin_table[static_cast<uint8_t>(y + t)] % 32;
    const int32_t dy2 = (y - 100) * (y - 100);
    const uint8_t* texels = nullptr;
    if (demo2) texels = scroll_picture + tunnel_texture_row(tex_row_base, n, t) * SCROLL_WIDTH;
    const int8_t* row_angles = angles[n];
    int32_t j = 0;
    for (int32_t x = p4 + 1; x < 320; x += 4, ++j) {
      const int32_t u = row_angles[j];
      const int16_t d = static_cast<int16_t>(
          static_cast<uint16_t>(static_cast<uint32_t>(dy2 + (x - 160 + w + p4) * (x - 160))));
      const int32_t v = tunnel_distance(d, four_t, fast);
      const int16_t big_u = static_cast<int16_t>(u < 0 ? u + index_bias : u);
      const int16_t big_v = static_cast<int16_t>(v < 0 ? v + index_bias : v);
      const int16_t c = xor_pattern(big_u, big_v, t);
      int8_t k = 1;
      if (demo2) {
        k = static_cast<int8_t>(static_cast<uint8_t>((3 - texels[2 * j]) | (w >> 1)));
        outp(0x3C4, 2);
        outp(0x3C5, map_mask);
      }
      const int32_t base = 320 * y + x;
      back_buffer[tunnel_wrap(base + p2 + 1)] = static_cast<uint8_t>(c * k);
      back_buffer[tunnel_wrap(base + p4 + 2)] = static_cast<uint8_t>((k - 2) & 0x80);
    }
  }
}

void tunnel_scene_frame(void) {
  if (!scene_pass(60)) return;
  const int32_t now = tick_count;
  if (is_demo1())
    scene_clock(now, 4);
  else  // demo2: tick_count in units of 8 ticks against the start in units of 32, less 500
    scene_time = (now >> 3) - (scene_start_tick >> 5) - 500;
  const int32_t t = scene_time;

  if (is_demo1()) {
    if (t >= 800) fade_out_step(city_palettes[1]);
    if (t >= 0 && t < 200) fade_in_step(city_palettes[1]);
  } else if (t < 1800) {
    build_ramp_palette(city_palettes[1]);
    upload_palette(city_palettes[1]);
  } else {
    fade_out_step(city_palettes[1]);
  }

  if (t > (is_demo1() ? 1000 : 2000)) {
    scene = 0;
    scene_changed = 1;
  }
  draw_tunnel(t);
  if (is_demo2()) tex_row_base = static_cast<int16_t>(t >> 2);
  present_back_buffer();
}
