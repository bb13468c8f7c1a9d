// video_yuv.h - the video file's picture conversion: RGB to YUV 4:2:0, scaled.
//
// Used by the video file's frame writers (one converter per writer thread) and by the tests and
// benchmarks of the conversion.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// An RGB picture scaled nearest-neighbour to dw x dh (both even) and converted to planar
// YUV 4:2:0 (BT.709, limited range): output pixel (x, y) shows source pixel (x * sw / dw,
// y * sh / dh); each chroma sample averages its 2 x 2 output pixels. dst holds dw * dh * 3 / 2
// bytes. Keeps its tables between calls of the same sizes.
class VideoConverter {
 public:
  void convert(const uint8_t* rgb, int sw, int sh, uint8_t* dst, int dw, int dh);
  // The same scaling, the pixels left RGB (for the lossless file): dst holds dw * dh * 3 bytes.
  void scale_rgb(const uint8_t* rgb, int sw, int sh, uint8_t* dst, int dw, int dh);

 private:
  void map_sizes(int sw, int sh, int dw, int dh);  // xmap_, ymap_ for these sizes

  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  std::vector<int> xmap_, ymap_;
  bool tables_ = false;
  int32_t ty_[3][256], tcb_[3][256], tcr_[3][256];
  std::vector<uint8_t> luma_;
  std::vector<int32_t> cb_, cr_;  // 16 fraction bits
};

}  // namespace pc
