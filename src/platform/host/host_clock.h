// host_clock.h - the host's monotonic clock, for everything the platform paces or measures
// against real time (the real-time clock's pacing, the window's present and event pumping, the
// sound device's watchdog, the progress line).
#pragma once

#include <chrono>
#include <cstdint>

namespace pc {

// Nanoseconds of the host's steady clock (arbitrary origin, never goes back).
inline int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace pc
