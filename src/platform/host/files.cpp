// files.cpp - the host's file helpers (see files.h).
#include "files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pc {

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool output_parent_exists(const std::string& path, const char* option, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) {
    *error = std::string(option) + ": \"" + path + "\": " + ec.message();
    return false;
  }
  p = p.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // "dir/" names dir
  const fs::path parent = p.parent_path();
  if (fs::is_directory(parent, ec)) return true;
  *error = std::string(option) + ": the folder \"" + parent.string() + "\" does not exist" +
           (fs::exists(parent, ec) ? " (it is not a folder)" : "") +
           "; missing folders are never created: make it first, or name another";
  return false;
}

}  // namespace pc
