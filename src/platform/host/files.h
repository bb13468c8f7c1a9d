// files.h - the host's file helpers, shared by the recorders, the video file and the core's
// --opl-log.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

// Writes every byte to fd, through EINTR; false on error.
bool write_all(int fd, const void* data, size_t n);

// A file can be made at path: it is no directory, and its nearest existing ancestor is a
// writable directory (output_parent_exists makes sure first that it is its own folder). false:
// *why says what is wrong.
bool can_create_file(const std::string& path, std::string* why);

// The folder that is to hold an output path (a file, or a --record=DIR folder) exists, or is
// `made_dir` (the --record=DIR folder this run makes, when there is one): no output ever
// creates missing parent folders. false: *error names the option, the path and the folder.
bool output_parent_exists(const std::string& path, const char* option, std::string* error,
                          const std::string& made_dir = {});

}  // namespace pc
