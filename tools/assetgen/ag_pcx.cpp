// ag_pcx.cpp - the PCX writer.
#include <stdexcept>
#include <string>

#include "assetgen.h"

namespace {

void put16(std::vector<uint8_t>& out, size_t at, int v) {
  out[at] = static_cast<uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

uint8_t pcx_palette_byte(uint8_t dac) {
  // 6-bit values keep their top bits in the low two: 63 -> 255, and >> 2 gives dac back.
  // A value above 63 cannot be stored so that >> 2 returns it.
  if (dac > 63) throw std::runtime_error("palette value " + std::to_string(dac) + " is above 63");
  return static_cast<uint8_t>((dac << 2) | (dac >> 4));
}

std::vector<uint8_t> pcx_encode(const ag_image& img, const ag_palette& pal) {
  if (img.width <= 0 || img.height <= 0 || img.width > 65535 || img.height > 65535)
    throw std::runtime_error("PCX picture size " + std::to_string(img.width) + " x " +
                             std::to_string(img.height) + " is out of range");
  if (img.pixels.size() != static_cast<size_t>(img.width) * img.height)
    throw std::runtime_error("PCX picture holds " + std::to_string(img.pixels.size()) +
                             " pixels, not " + std::to_string(img.width) + " x " +
                             std::to_string(img.height));
  std::vector<uint8_t> out(128, 0);
  out[0] = 0x0A;  // manufacturer
  out[1] = 5;     // version 3.0 and later, with a 256-colour palette
  out[2] = 1;     // run-length encoding
  out[3] = 8;     // bits per pixel and plane
  put16(out, 4, 0);
  put16(out, 6, 0);
  put16(out, 8, img.width - 1);
  put16(out, 10, img.height - 1);
  put16(out, 12, 72);
  put16(out, 14, 72);
  out[65] = 1;  // planes
  // Rows are not padded to an even length: the reader takes the stream as width x height.
  put16(out, 66, img.width);
  put16(out, 68, 1);  // colour palette
  put16(out, 70, 320);
  put16(out, 72, 200);

  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.pixels.data() + static_cast<size_t>(y) * img.width;
    int x = 0;
    while (x < img.width) {
      const uint8_t v = row[x];
      int run = 1;
      while (x + run < img.width && run < 63 && row[x + run] == v) ++run;
      if (run > 1 || v >= 0xC0) {
        out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(v);
      } else {
        out.push_back(v);
      }
      x += run;
    }
  }
  out.push_back(0x0C);
  for (int i = 0; i < 768; ++i) out.push_back(pcx_palette_byte(pal.dac[i]));
  return out;
}
