// frame_hash.h - the per-retrace frame hash that holds the desktop and web editions equal.
//
// Both editions print one line per retrace: the retrace number (RgbFrame::index) and the 64-bit
// FNV-1a hash of the scanned-out RGB bytes, as 16 lower-case hex digits. The desktop writes the
// lines to --frame-hashes=FILE, the web page into its #frame-hashes element; the same run gives
// the same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc_frame.h"

namespace pc {

constexpr uint64_t FNV1A64_OFFSET = 0xcbf29ce484222325ULL;

// FNV-1a over n bytes, continuing from h.
uint64_t fnv1a64(const uint8_t* data, size_t n, uint64_t h = FNV1A64_OFFSET);

// "<retrace number> <hash>\n" for one scanned-out frame.
std::string frame_hash_line(const RgbFrame& f);

}  // namespace pc
