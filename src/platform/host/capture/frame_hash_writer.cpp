// frame_hash_writer.cpp - --frame-hashes=FILE: one frame_hash_line per retrace, from power-on.
//
// A capture like --record: no window, the virtual clock by default, every retrace scanned out.
// Each line goes to the file as it is made (a plain write, so a run that dies still leaves every
// line written so far). The file is written under a new name beside FILE and renamed over it
// at the end, on the emergency path too (files.h): a link at FILE is replaced, never written
// through, and a second run on the same FILE at the same time is refused. When a write fails
// (a full disk, the file-size limit), the run ends; the file keeps its whole lines.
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
  FrameHashWriter(std::string path, std::string temp, int fd, int lock, std::string lock_path)
      : path_(std::move(path)),
        temp_(std::move(temp)),
        lock_path_(std::move(lock_path)),
        fd_(fd),
        lock_(lock) {}
  // A writer dropped before its run (another output could not start) leaves nothing.
  ~FrameHashWriter() override {
    close_fd();
    if (!finished_) ::unlink(temp_.c_str());
    unlock_output(lock_, lock_path_.c_str());
  }

  bool wants_rgb() const override { return !failed_; }
  bool wants_audio() const override { return false; }

  void frame(const RgbFrame& f) override {
    if (failed_) return;
    const std::string line = frame_hash_line(f);
    if (!write_all(fd_, line.data(), line.size())) {
      const int err = errno;
      if (ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        // The piece of a line stays; the message says the file is cut short.
      }
      errno = err;
      fail();
      return;
    }
    written_ += line.size();
    lines_++;
  }

  bool finish(int) override {
    finished_ = true;
    if (fd_ >= 0 && ::close(fd_) != 0 && !failed_) fail();
    fd_ = -1;
    if (!put_in_place(temp_.c_str(), path_.c_str())) {
      std::fprintf(stderr,
                   "--frame-hashes: the lines are in \"%s\": it cannot be renamed to \"%s\": %s\n",
                   temp_.c_str(), path_.c_str(), errno_text(errno).c_str());
      failed_ = true;
    } else if (failed_) {
      std::fprintf(stderr, "--frame-hashes: \"%s\" is incomplete: kept %llu lines\n", path_.c_str(),
                   static_cast<unsigned long long>(lines_));
    }
    unlock_output(lock_, lock_path_.c_str());
    lock_ = -1;
    return !failed_;
  }
  void emergency_finish() override {
    finished_ = true;
    close_fd();
    put_in_place(temp_.c_str(), path_.c_str());
    unlock_output(lock_, lock_path_.c_str());
    lock_ = -1;
  }

 private:
  void fail() {
    if (!failed_) {
      std::fprintf(stderr, "--frame-hashes: cannot write \"%s\": %s\n", path_.c_str(),
                   errno_text(errno).c_str());
      request_quit();  // the run ends: nothing more can be written
    }
    failed_ = true;
  }
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_, temp_, lock_path_;
  int fd_, lock_;
  uint64_t written_ = 0, lines_ = 0;
  bool failed_ = false;
  bool finished_ = false;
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
  std::string lock_path, temp;
  bool busy = false;
  const int lock = lock_output(path, "--frame-hashes", &lock_path, error, &busy);
  if (lock < 0) {
    start_failure(busy ? 1 : 2);
    return nullptr;
  }
  int fd = -1;
  if (make_temp_beside(path, "--frame-hashes", &temp, error)) {
    fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *error = "--frame-hashes: cannot create \"" + temp + "\": " + errno_text(errno);
      ::unlink(temp.c_str());
    }
  }
  if (fd < 0) {
    unlock_output(lock, lock_path.c_str());
    return nullptr;
  }
  return std::make_unique<FrameHashWriter>(path, temp, fd, lock, lock_path);
}

}  // namespace pc
