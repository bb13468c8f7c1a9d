// files.cpp - the host's file helpers (see files.h).
#include "files.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace pc {

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // One call may accept fewer bytes than asked: 10 bytes taken as 6 and then 4 need two passes.
    // A result of 0 counts as failure, so the loop cannot spin without progress.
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
  // Absolute, so that a bare name has the working directory as its parent when the climb below
  // starts.
  fs::path p = fs::absolute(path, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (fs::is_directory(p, ec)) {
    *why = "it is a directory";
    return false;
  }
  // An existing file is judged by its own write permission alone, since overwriting it adds no
  // directory entry.
  if (fs::exists(p, ec)) {
    if (access(p.c_str(), W_OK) == 0) return true;
    *why = "it is not writable";
    return false;
  }
  // The nearest ancestor that exists decides: for /a/b/c.mp4 with only /a present, /a/b is passed
  // over and /a is tested.
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (fs::exists(dir, ec)) {
      if (fs::is_directory(dir, ec) && access(dir.c_str(), W_OK) == 0) return true;
      *why = "\"" + dir.string() + "\" is not a writable directory";
      return false;
    }
    // The root is its own parent, which ends the climb.
    if (dir == dir.parent_path()) {
      *why = "no directory to create it in";
      return false;
    }
  }
}

namespace {

// Absolute and normalised, without a trailing separator ("dir/" names dir); empty on error.
std::filesystem::path normal_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return {};
  p = p.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p;
}

}  // namespace

bool output_parent_exists(const std::string& path, const char* option, std::string* error,
                          const std::string& made_dir) {
  namespace fs = std::filesystem;
  const fs::path p = normal_path(path);
  if (p.empty()) {
    *error = std::string(option) + ": cannot create \"" + path + "\"";
    return false;
  }
  const fs::path parent = p.parent_path();
  std::error_code ec;
  if (fs::is_directory(parent, ec)) return true;
  // Compares normalised text, not the disk: with made_dir "out", the path "out/raw" passes before
  // that folder exists.
  if (!made_dir.empty() && parent == normal_path(made_dir)) return true;
  const bool exists = fs::exists(parent, ec);
  *error = std::string(option) + ": cannot create \"" + path + "\": \"" + parent.string() +
           (exists ? "\" is not a folder" : "\" does not exist") +
           (exists ? "" : " (missing folders are never created: make it first, or name another)");
  return false;
}

}  // namespace pc
