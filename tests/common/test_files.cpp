// test_files.cpp - see test_files.h.
#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tc {

namespace fs = std::filesystem;

// Gives tests plain helpers over the filesystem library and file streams. Failures show in
// different ways: making a directory or writing a file throws, a read yields empty content, and
// removal drops its errors. Text goes through the same binary path as bytes, so no line ends are
// translated. TempDir calls make_temp_dir when built and remove_tree when destroyed.
std::string make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("morvalen-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory like " + pattern);
  return pattern;
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The rights must be added before the increment, because the increment is what opens a
    // directory to descend into it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir, ec);
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& content) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent, and there is then nothing to create.
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& content) {
  write_file(path, bytes(content.begin(), content.end()));
}

}  // namespace tc
