// test_files.h - files and directories for tests and benches: temporary directories, whole
// files read and written, trees copied and removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tc {

using bytes = std::vector<uint8_t>;

// A fresh empty directory under the system's temporary directory, named after tag.
std::string make_temp_dir(const std::string& tag);

// Removes a tree, giving back the owner's rights first (a case may have made a file
// unreadable or a directory unlistable). Errors are ignored: it is clean-up.
void remove_tree(const std::string& dir);

void copy_tree(const std::string& from, const std::string& to);

// The whole file; empty when it cannot be read.
bytes read_bytes(const std::string& path);
std::string read_text(const std::string& path);

// Writes the whole file, making its directory; throws when it cannot.
void write_file(const std::string& path, const bytes& content);
void write_text(const std::string& path, const std::string& content);

// A fresh empty directory, removed with its contents by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) : path_(make_temp_dir(tag)) {}
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace tc
