// frame_hash.cpp - see frame_hash.h.
#include "frame_hash.h"

#include <cstdio>

namespace pc {

uint64_t fnv1a64(const uint8_t* data, size_t n, uint64_t h) {
  constexpr uint64_t PRIME = 0x100000001b3ULL;
  // XOR before multiply is the FNV-1a order; the product wraps modulo 2^64, and n = 0 returns h
  // unchanged.
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * PRIME;
  return h;
}

std::string frame_hash_line(const RgbFrame& f) {
  // Longest line: 20 digits, space, 16 hex digits, newline and NUL, 39 bytes, so nothing is cut.
  char line[48];
  const int n =
      std::snprintf(line, sizeof line, "%llu %016llx\n", static_cast<unsigned long long>(f.index),
                    static_cast<unsigned long long>(fnv1a64(f.rgb.data(), f.rgb.size())));
  return std::string(line, static_cast<size_t>(n));
}

}  // namespace pc
