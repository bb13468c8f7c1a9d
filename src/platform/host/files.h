// files.h - the host's file helpers, shared by the recorders, the video file and the core's
// --opl-log.
//
// How a capture writes a file (--record=FILE.mp4, --frame-hashes=FILE): the name is locked
// first (lock_output), so a second run asked for the same name at the same time is refused;
// the file is written under a temporary name of its own in the same folder
// (make_temp_beside) and renamed over the name at the end (put_in_place). A link at the name
// is so replaced, never written through, and the name never shows a half-written file. The
// files inside a --record=DIR folder are made new (create_new_file), never opened through
// an existing name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// Takes the lock of an output name: ".NAME.lock" beside it, held with flock and removed by
// unlock_output (a lock file left by a run that was killed is taken over). The lock file
// holds the owner's process id. The descriptor, or -1: *error says why ("another run
// (process N) is writing ..."), and *busy is set when that is the reason.
int lock_output(const std::string& path, const char* option, std::string* lock_path,
                std::string* error, bool* busy);
// Async-signal-safe: removes the lock file, then lets the lock go.
void unlock_output(int fd, const char* lock_path);

// Locks a folder itself against a second run writing into it (flock on the folder). The
// descriptor, or -1 with *error set (and *busy when another run holds it).
int lock_folder(const std::string& dir, const char* option, std::string* error, bool* busy);

// Makes an empty file with a new name beside path, in its folder: "STEM.part-XXXXXX.EXT"
// (the extension kept, so a file left by a run that was killed still opens as what it is),
// created exclusively, never through a link. Its absolute path goes to *temp. false: *error
// says why.
bool make_temp_beside(const std::string& path, const char* option, std::string* temp,
                      std::string* error);

// Renames from over to (replacing a link or a file there, never writing through it).
// Async-signal-safe. false: errno says why.
bool put_in_place(const char* from, const char* to);

// A new file at path, made exclusively and never through a link (O_EXCL | O_NOFOLLOW). The
// descriptor, or -1 with errno set.
int create_new_file(const std::string& path);

// Why writing a file may have failed when the writer (ffmpeg) did not say it to us: "the disk
// is full (... MB free in ...)" when the file's file system has almost nothing left, "the
// file-size limit of N MB (ulimit -f) is reached" when the file has reached it; empty
// otherwise.
std::string write_failure_cause(const std::string& file);

// Bytes free for us in the file system of folder dir; -1 when it cannot be told.
int64_t free_bytes(const std::string& dir);

// A writer past the file-size limit (ulimit -f) gets EFBIG and says so, instead of being
// killed by SIGXFSZ without a word. Children started afterwards inherit it.
void ignore_file_size_signal();

// strerror, and for a descriptor limit the limit itself: "too many open files (at most 10
// here: ulimit -n)".
std::string errno_text(int err);

}  // namespace pc
