// video_yuv.cpp - RGB to YUV 4:2:0 (see video_yuv.h).
#include "video_yuv.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pc {

// Both public methods find source pixels through two index maps built here, one for columns and
// one for rows. convert first turns the whole source picture into luma and chroma planes at source
// size, then samples those planes through the maps, so enlarging repeats lookups and not colour
// arithmetic. The maps, colour tables and planes belong to the object and are rewritten by its
// calls, so two threads must not share one converter.
void VideoConverter::map_sizes(int sw, int sh, int dw, int dh) {
  if (sw == sw_ && sh == sh_ && dw == dw_ && dh == dh_) return;
  sw_ = sw;
  sh_ = sh;
  dw_ = dw;
  dh_ = dh;
  xmap_.resize(static_cast<size_t>(dw));
  ymap_.resize(static_cast<size_t>(dh));
  // Multiplying before dividing keeps the fraction until the end, in 64 bits against overflow. As
  // x stays below dw, the result stays below sw: 4 columns widened to 6 read 0, 0, 1, 2, 2, 3.
  for (int x = 0; x < dw; x++)
    xmap_[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * sw / dw);
  for (int y = 0; y < dh; y++)
    ymap_[static_cast<size_t>(y)] = static_cast<int>(static_cast<int64_t>(y) * sh / dh);
}

void VideoConverter::scale_rgb(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  map_sizes(sw, sh, dw, dh);
  const size_t row_bytes = static_cast<size_t>(dw) * 3;
  int prev = -1;
  for (int y = 0; y < dh; y++) {
    const int sy = ymap_[static_cast<size_t>(y)];
    uint8_t* d = dst + static_cast<size_t>(y) * row_bytes;
    // The row map never decreases, so repeats of a source row are adjacent and the finished row
    // above can be copied. The initial -1 matches no row, which keeps the first from reading
    // before dst.
    if (sy == prev) {
      std::memcpy(d, d - row_bytes, row_bytes);
      continue;
    }
    prev = sy;
    const uint8_t* row = src + static_cast<size_t>(sy) * static_cast<size_t>(sw) * 3;
    for (int x = 0; x < dw; x++) {
      const uint8_t* p = row + static_cast<size_t>(xmap_[static_cast<size_t>(x)]) * 3;
      d[3 * x] = p[0];
      d[3 * x + 1] = p[1];
      d[3 * x + 2] = p[2];
    }
  }
}

void VideoConverter::convert(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  map_sizes(sw, sh, dw, dh);
  // BT.709, limited range, per source pixel, from per-component tables with 16 fraction bits;
  // chroma keeps its fraction for the 2 x 2 averages.
  if (!tables_) {
    constexpr double KR = 0.2126, KG = 0.7152, KB = 0.0722, ONE = 65536.0;
    // The divisors are 2 * (1 - KB) and 2 * (1 - KR), so chroma swings 112 either side of its
    // centre.
    constexpr double YS = 219.0 / 255.0, CBS = 224.0 / 255.0 / 1.8556, CRS = 224.0 / 255.0 / 1.5748;
    for (int v = 0; v < 256; v++) {
      auto fx = [](double x) { return static_cast<int32_t>(std::lround(x * ONE)); };
      ty_[0][v] = fx(KR * YS * v);
      ty_[1][v] = fx(KG * YS * v);
      ty_[2][v] = fx(KB * YS * v);
      tcb_[0][v] = fx(-KR * CBS * v);
      tcb_[1][v] = fx(-KG * CBS * v);
      tcb_[2][v] = fx((1 - KB) * CBS * v);
      tcr_[0][v] = fx((1 - KR) * CRS * v);
      tcr_[1][v] = fx(-KG * CRS * v);
      tcr_[2][v] = fx(-KB * CRS * v);
    }
    tables_ = true;
  }
  const size_t n = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  luma_.resize(n);
  cb_.resize(n);
  cr_.resize(n);
  for (size_t i = 0; i < n; i++) {
    const uint8_t r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
    // Adding 1 << 15 rounds to nearest. White sums to 219 plus the offset 16, giving 235, so the
    // cast cannot wrap.
    luma_[i] =
        static_cast<uint8_t>((ty_[0][r] + ty_[1][g] + ty_[2][b] + (16 << 16) + (1 << 15)) >> 16);
    cb_[i] = tcb_[0][r] + tcb_[1][g] + tcb_[2][b] + (128 << 16);
    cr_[i] = tcr_[0][r] + tcr_[1][g] + tcr_[2][b] + (128 << 16);
  }
  uint8_t* yp = dst;
  int prev = -1;
  for (int y = 0; y < dh; y++) {
    int sy = ymap_[static_cast<size_t>(y)];
    uint8_t* d = yp + static_cast<size_t>(y) * static_cast<size_t>(dw);
    if (sy == prev) {
      std::memcpy(d, d - dw, static_cast<size_t>(dw));
      continue;
    }
    prev = sy;
    const uint8_t* row = luma_.data() + static_cast<size_t>(sy) * static_cast<size_t>(sw);
    for (int x = 0; x < dw; x++) d[x] = row[xmap_[static_cast<size_t>(x)]];
  }
  const int cw = dw / 2, ch = dh / 2;
  // The planes are packed without padding: at 640 x 480, U starts at byte 307200 and V at 384000.
  uint8_t* up = dst + static_cast<size_t>(dw) * static_cast<size_t>(dh);
  uint8_t* vp = up + static_cast<size_t>(cw) * static_cast<size_t>(ch);
  size_t prev0 = SIZE_MAX, prev1 = SIZE_MAX;
  for (int cy = 0; cy < ch; cy++) {
    size_t r0 = static_cast<size_t>(ymap_[static_cast<size_t>(2 * cy)]) * static_cast<size_t>(sw);
    size_t r1 =
        static_cast<size_t>(ymap_[static_cast<size_t>(2 * cy + 1)]) * static_cast<size_t>(sw);
    uint8_t* u = up + static_cast<size_t>(cy) * static_cast<size_t>(cw);
    uint8_t* v = vp + static_cast<size_t>(cy) * static_cast<size_t>(cw);
    if (r0 == prev0 && r1 == prev1) {  // the same two source rows as the row above
      std::memcpy(u, u - cw, static_cast<size_t>(cw));
      std::memcpy(v, v - cw, static_cast<size_t>(cw));
      continue;
    }
    prev0 = r0;
    prev1 = r1;
    for (int cx = 0; cx < cw; cx++) {
      size_t c0 = static_cast<size_t>(xmap_[static_cast<size_t>(2 * cx)]);
      size_t c1 = static_cast<size_t>(xmap_[static_cast<size_t>(2 * cx + 1)]);
      int32_t su = cb_[r0 + c0] + cb_[r0 + c1] + cb_[r1 + c0] + cb_[r1 + c1];
      int32_t sv = cr_[r0 + c0] + cr_[r0 + c1] + cr_[r1 + c0] + cr_[r1 + c1];
      // The shift by 18 drops the 16 fraction bits and divides by four, with 1 << 17 as the
      // rounding half. Four samples of 128 sum to 512 << 16 and give 128.
      u[cx] = static_cast<uint8_t>((su + (1 << 17)) >> 18);
      v[cx] = static_cast<uint8_t>((sv + (1 << 17)) >> 18);
    }
  }
}

}  // namespace pc
