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

bool can_create_file(const std::string& path, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (fs::is_directory(p, ec)) {
    *why = "it is a directory";
    return false;
  }
  if (fs::exists(p, ec)) {
    if (access(p.c_str(), W_OK) == 0) return true;
    *why = "it is not writable";
    return false;
  }
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (fs::exists(dir, ec)) {
      if (fs::is_directory(dir, ec) && access(dir.c_str(), W_OK) == 0) return true;
      *why = "\"" + dir.string() + "\" is not a writable directory";
      return false;
    }
    if (dir == dir.parent_path()) {
      *why = "no directory to create it in";
      return false;
    }
  }
}

void make_parent_dirs(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
}

}  // namespace pc
