// files.cpp - the host's file helpers (see files.h).
#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace pc {

// Checks output paths, takes locks, makes temporary files and turns system errors into messages
// for the user. Most path helpers first pass the name through normal_path, so "dir/", "./dir" and
// "dir" give the same parent and the same lock name. Failure is a false or -1 result with a
// finished message in *error, except in the thin system-call wrappers, which leave errno for the
// caller. A lock is only an open descriptor: it lasts until that descriptor is closed, so the
// caller keeps it for the whole write.
bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // An interrupted call wrote nothing, so p and n still describe what is left and the same piece
    // is tried again.
    if (w < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too; going round again on it could loop forever.
    if (w <= 0) return false;
    // A write may take only part of the data: with 100 bytes asked and 60 taken, the next turn
    // sends the last 40.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool can_create_file(const std::string& path, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The walk to the root below needs an absolute path; a bare "out.txt" has an empty parent.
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
    // For an existing file its own write permission decides, and its folder is not looked at.
    if (access(p.c_str(), W_OK) == 0) return true;
    *why = "it is not writable";
    return false;
  }
  // The first ancestor that exists decides. For /a/b/c.txt with only /a present, /a/b is passed
  // over and /a must be a writable directory.
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (fs::exists(dir, ec)) {
      if (fs::is_directory(dir, ec) && access(dir.c_str(), W_OK) == 0) return true;
      *why = "\"" + dir.string() + "\" is not a writable directory";
      return false;
    }
    // The root is its own parent, which is what ends the climb.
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
  // Normalising keeps a trailing separator, which leaves the file name empty; the parent of
  // "/x/out/" is "/x/out".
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
  // The folder may not exist yet at this point. Both sides are normalised, so "./rec/" matches the
  // parent of "rec/log.txt".
  if (!made_dir.empty() && parent == normal_path(made_dir)) return true;
  const bool exists = fs::exists(parent, ec);
  *error = std::string(option) + ": cannot create \"" + path + "\": \"" + parent.string() +
           (exists ? "\" is not a folder" : "\" does not exist") +
           (exists ? "" : " (missing folders are never created: make it first, or name another)");
  return false;
}

namespace {

std::string folder_of(const std::filesystem::path& p) {
  const std::filesystem::path parent = p.parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string mb(int64_t bytes) {
  char buf[32];
  // Decimal megabytes: 1048576 bytes print as "1.0 MB".
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

std::string file_size_limit_reached(const struct rlimit& lim) {
  return "the file-size limit of " + mb(static_cast<int64_t>(lim.rlim_cur)) +
         " (ulimit -f) is reached";
}

}  // namespace

int lock_output(const std::string& path, const char* option, std::string* lock_path,
                std::string* error, bool* busy) {
  namespace fs = std::filesystem;
  *busy = false;
  const fs::path p = normal_path(path);
  if (p.empty()) {
    *error = std::string(option) + ": cannot create \"" + path + "\"";
    return -1;
  }
  *lock_path = (p.parent_path() / ("." + p.filename().string() + ".lock")).string();
  // A lock file that another run removes between our open and our flock is no lock: take the
  // one at the name again.
  for (int attempt = 0; attempt < 100; attempt++) {
    // There is no O_TRUNC because the file may hold the process id of a live owner, which a
    // refused run reads below. O_CLOEXEC matters because a started program that kept the
    // descriptor would keep the lock held too.
    const int fd = ::open(lock_path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = std::string(option) + ": cannot create \"" + path + "\": its lock file \"" +
               *lock_path + "\" cannot be made: " + errno_text(errno);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // pread and close may change errno, so the reason flock failed is saved first.
      const int err = errno;
      char pid[24] = {};
      // One byte less than the buffer is read, so the zero at its end survives for atoi.
      const ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
      ::close(fd);
      if (err == EWOULDBLOCK) {
        *busy = true;
        std::string who = "another run";
        if (n > 0 && std::atoi(pid) > 0) who += " (process " + std::to_string(std::atoi(pid)) + ")";
        *error = std::string(option) + ": " + who + " is writing \"" + path +
                 "\" now: wait for it to end, or name another file";
      } else {
        *error = std::string(option) + ": cannot lock \"" + path + "\": " + errno_text(err);
      }
      return -1;
    }
    struct stat held, named;
    // flock locks the file, not its name. If the former owner unlinked it after our open, a third
    // run could lock a new file at the same name, so the lock counts only when the descriptor and
    // the name show the same inode on the same device.
    if (fstat(fd, &held) == 0 && lstat(lock_path->c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      const std::string pid = std::to_string(getpid()) + "\n";
      // Emptied first, so no digits of a longer, older process id stay behind the new one.
      if (ftruncate(fd, 0) == 0 && pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The process id is only for the message of a run refused; the lock holds without it.
      }
      return fd;
    }
    ::close(fd);
  }
  *error = std::string(option) + ": cannot lock \"" + path + "\": its lock file keeps changing";
  return -1;
}

void unlock_output(int fd, const char* lock_path) {
  if (fd < 0) return;
  // Unlinked while the lock is still held. After a close, another run could lock this very file
  // and find it at its name, and the unlink would then take that run's lock file away.
  unlink(lock_path);
  ::close(fd);
}

int lock_folder(const std::string& dir, const char* option, std::string* error, bool* busy) {
  *busy = false;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string(option) + ": cannot open \"" + dir + "\": " + errno_text(errno);
    return -1;
  }
  // The lock sits on the folder's own descriptor, so it leaves no file behind and closing the
  // descriptor ends it.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int err = errno;
  ::close(fd);
  *busy = err == EWOULDBLOCK;
  *error = std::string(option) + ": " +
           (*busy ? "another run is recording into \"" + dir +
                        "\" now: wait for it to end, or name another folder"
                  : "cannot lock \"" + dir + "\": " + errno_text(err));
  return -1;
}

bool make_temp_beside(const std::string& path, const char* option, std::string* temp,
                      std::string* error) {
  namespace fs = std::filesystem;
  const fs::path p = normal_path(path);
  if (p.empty()) {
    *error = std::string(option) + ": cannot create \"" + path + "\"";
    return false;
  }
  const std::string stem = p.stem().string(), ext = p.extension().string();
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The seed only makes a clash between runs unlikely; the exclusive create below is what
  // guarantees a new name.
  std::minstd_rand rng(
      static_cast<unsigned>(getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string tag;
    // The array's size less its closing zero is 36, so the remainder picks one of the 36
    // characters.
    for (int i = 0; i < 6; i++) tag += kChars[rng() % (sizeof kChars - 1)];
    const std::string name = (p.parent_path() / (stem + ".part-" + tag + ext)).string();
    const int fd = create_new_file(name);
    if (fd >= 0) {
      ::close(fd);
      *temp = name;
      return true;
    }
    // Only a taken name is worth another tag; a full disk or a missing permission would most
    // likely refuse the next name as well.
    if (errno != EEXIST) {
      *error = std::string(option) + ": cannot create a file in \"" + folder_of(p) +
               "\": " + errno_text(errno);
      return false;
    }
  }
  *error = std::string(option) + ": cannot find a free temporary name beside \"" + path + "\"";
  return false;
}

// rename swaps the name in one step only within one file system, which is why the temporary file
// is made in the target's own folder.
bool put_in_place(const char* from, const char* to) { return ::rename(from, to) == 0; }

int create_new_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int64_t free_bytes(const std::string& dir) {
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  // f_bavail leaves out blocks reserved for the superuser, and it counts in units of f_frsize.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::string write_failure_cause(const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path p = normal_path(file);
  if (p.empty()) return {};
  const std::string dir = folder_of(p);
  // ffmpeg writes in pieces of 32 KB or so; a file system with less than a few of them left
  // stopped it.
  const int64_t left = free_bytes(dir);
  // The bound is 1048576 bytes. A result of -1 means the space is unknown and must not pass for a
  // full disk.
  if (left >= 0 && left < (1 << 20))
    return "the disk is full (" + mb(left) + " free in " + dir + ")";
  struct rlimit lim;
  struct stat st;
  // The file counts as at its limit from 1048576 bytes below it: with a limit of 10000000, any
  // size above 8951424 does.
  if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      stat(p.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) + (1u << 20) > static_cast<uint64_t>(lim.rlim_cur))
    return file_size_limit_reached(lim);
  return {};
}

void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }

std::string errno_text(int err) {
  if (err == EMFILE || err == ENFILE) {
    struct rlimit lim;
    std::string s = "too many open files";
    // Only EMFILE is about this process's own limit; ENFILE is about the whole system's table, so
    // no number is given for it.
    if (err == EMFILE && getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      s += " (at most " + std::to_string(lim.rlim_cur) + " here: ulimit -n)";
    return s;
  }
  if (err == EFBIG) {
    struct rlimit lim;
    // Without a finite limit the error came from elsewhere, such as the file system's own maximum,
    // and strerror words it.
    if (getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      return file_size_limit_reached(lim);
  }
  if (err == ENOSPC) return "the disk is full";
  return std::strerror(err);
}

}  // namespace pc
