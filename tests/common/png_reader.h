// png_reader.h - the PNG reader of the tests: decoded 8-bit RGB rows, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tc {

struct image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

  const uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
  }
  // The pixel as 0xRRGGBB.
  uint32_t rgb_at(int x, int y) const {
    const uint8_t* p = at(x, y);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
  }
};

enum class png_form {
  any,   // palette, grey, 16-bit and alpha files are converted to 8-bit RGB
  rgb8,  // only 8-bit RGB files are read as they are; anything else is refused
};

// False when the file cannot be read, is no PNG, or is not of the form asked for.
bool read_png(const std::string& path, image* out, png_form form = png_form::any);

}  // namespace tc
