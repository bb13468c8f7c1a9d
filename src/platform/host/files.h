// files.h - the host's file helpers, shared by the recorders, the video file and the core's
// --opl-log.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

// Writes every byte to fd, through EINTR; false on error.
bool write_all(int fd, const void* data, size_t n);

// A file can be made at path: it is no directory, and its nearest existing ancestor is a
// writable directory (the missing directories are for the caller to create). false: *why says
// what is wrong.
bool can_create_file(const std::string& path, std::string* why);

// Creates the missing directories above the file at path; best effort (creating the file then
// says what failed).
void make_parent_dirs(const std::string& path);

}  // namespace pc
