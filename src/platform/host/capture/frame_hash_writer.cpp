// frame_hash_writer.cpp - --frame-hashes=FILE: one frame_hash_line per retrace, from power-on.
//
// A capture like --record: no window, the virtual clock by default, every retrace scanned out.
// Each line goes to the file as it is made (a plain write, so a run that dies still leaves every
// line written so far, and the emergency path only closes the descriptor).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files.h"
#include "frame_hash.h"
#include "machine.h"

namespace pc {
namespace {

class FrameHashWriter final : public FrontEnd {
 public:
  FrameHashWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FrameHashWriter() override { close_fd(); }

  bool wants_rgb() const override { return !failed_; }
  bool wants_audio() const override { return false; }

  void frame(const RgbFrame& f) override {
    if (failed_) return;
    const std::string line = frame_hash_line(f);
    if (!write_all(fd_, line.data(), line.size())) {
      std::fprintf(stderr, "--frame-hashes: cannot write \"%s\": %s\n", path_.c_str(),
                   std::strerror(errno));
      failed_ = true;
    }
  }

  bool finish(int) override {
    if (fd_ >= 0 && ::close(fd_) != 0 && !failed_) {
      std::fprintf(stderr, "--frame-hashes: cannot write \"%s\": %s\n", path_.c_str(),
                   std::strerror(errno));
      failed_ = true;
    }
    fd_ = -1;
    return !failed_;
  }
  void emergency_finish() override { close_fd(); }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_;
  bool failed_ = false;
};

}  // namespace

bool frame_hash_file_check(const std::string& path, std::string* error) {
  // The folder must exist: a mistyped path is refused rather than made.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(path);
  const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const char* why = nullptr;
  if (fs::is_directory(p, ec))
    why = "it is a directory";
  else if (!fs::is_directory(parent, ec))
    why = "its folder does not exist";
  else if (access(parent.c_str(), W_OK) != 0 || (fs::exists(p, ec) && access(p.c_str(), W_OK) != 0))
    why = std::strerror(errno);
  if (!why) return true;
  *error = "--frame-hashes: cannot create \"" + path + "\": " + why;
  return false;
}

std::unique_ptr<FrontEnd> make_frame_hash_writer(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "--frame-hashes: cannot create \"" + path + "\": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FrameHashWriter>(path, fd);
}

}  // namespace pc
