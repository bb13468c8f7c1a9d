// files.h - the host's file helpers, shared by the recorders, the video file and the core's
// --opl-log.
#pragma once

#include <cstddef>

namespace pc {

// Writes every byte to fd, through EINTR; false on error.
bool write_all(int fd, const void* data, size_t n);

}  // namespace pc
