// frontends.cpp - which front ends a run gets, made from the host options.
//
//   --record=DIR / --record-raw=DIR      the recorders (no window, no sound device)
//   --record=FILE.mp4 / .mkv / .webm     the video file through ffmpeg (no window)
//   --frame-hashes=FILE                  a hash of every retrace's frame (no window)
//   --headless                           nothing
//   otherwise                            the SDL window, and SDL sound when the clock is real;
//                                        without a display the run records itself to
//                                        "<program>.mp4" (never over an existing file: the
//                                        name gets a number), or runs headless saying why
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "files.h"
#include "machine.h"
#include "sdl_audio.h"
#include "sdl_window.h"
#include "video_file.h"

namespace pc {
namespace {

// No output at all: what a run gets when nothing else is asked for.
class Headless final : public FrontEnd {
 public:
  bool wants_audio() const override { return false; }
};

bool ends_with(const std::string& s, const char* suffix) {
  std::string t = s, x = suffix;
  if (t.size() < x.size()) return false;
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.compare(t.size() - x.size(), x.size(), x) == 0;
}

bool is_video_file(const std::string& target) {
  return ends_with(target, ".mp4") || ends_with(target, ".mkv") || ends_with(target, ".webm");
}

// Names that say "a video" in a container that is not written: refused, where they would
// otherwise become a folder of frames.
const char* unsupported_video_extension(const std::string& target) {
  static const char* const kOthers[] = {".avi", ".mov", ".gif",  ".ogv",  ".ogg",
                                        ".wmv", ".flv", ".mpg",  ".mpeg", ".m4v",
                                        ".ts",  ".3gp", ".apng", ".h264", ".av1"};
  for (const char* e : kOthers)
    if (ends_with(target, e)) return e;
  return nullptr;
}

// --record=FILE.mp4 / .mkv: decides whether a video file can be written.
bool check_video_file_target(const std::string& file, std::string* error) {
  return video_file_check(file, error);
}

std::unique_ptr<FrontEnd> make_video_file_front_end(const std::string& file, const Options& o,
                                                    const char* program, std::string* error) {
  return video_file_make(file, o, program, error);
}

// What a recording of a whole run costs, measured on the development machine (15 cores):
// demo1 (328.8 s) made a 254 MB file at 8-10 times real time when the machine was otherwise
// idle, i.e. about 0.77 MB per second of the run (the size per second is the program's own
// figure, pc_program::video_mb_per_second) and about 0.6 times real time per core (x264 is
// most of the work).
constexpr double kVideoMbPerSecond = 0.77;
constexpr double kVideoSpeedPerCore = 0.6;
constexpr int kVideoUsefulCores = 18;  // six encoders of three cores at most
constexpr double kVideoThreads = 18;   // the encoders' busy threads, about

// The share of the machine's CPU time that was idle over a tenth of a second (/proc/stat:
// idle and I/O wait against everything, a virtual machine's stolen time included), or -1.
double idle_share() {
  auto sample = [](double* idle, double* all) {
    FILE* f = std::fopen("/proc/stat", "re");
    if (f == nullptr) return false;
    double v[10] = {};
    const int n = std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    std::fclose(f);
    if (n < 8) return false;
    *idle = v[3] + v[4];
    *all = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];  // guest time is in user's
    return true;
  };
  double idle0 = 0, all0 = 0, idle1 = 0, all1 = 0;
  if (!sample(&idle0, &all0)) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!sample(&idle1, &all1) || all1 <= all0) return -1;
  return std::clamp((idle1 - idle0) / (all1 - all0), 0.0, 1.0);
}

// "about 240 MB, about 40 s here" for a recording of `seconds` of emulated time. The encoders
// get the cores that are idle now, and of the busy ones the share their threads take beside
// what runs there (the load average). The load average alone, on a machine shared with work
// that waits as much as it runs, said 210 s for a run of 80 s.
std::string recording_estimate(double seconds, double mb_per_second) {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  double load = 0;
  if (getloadavg(&load, 1) != 1 || !(load >= 0)) load = 0;
  double idle = idle_share();
  if (idle < 0) idle = 0;  // unknown: as if every core were busy
  const double share = idle + (1 - idle) * kVideoThreads / (kVideoThreads + load);
  const double mb = seconds * (mb_per_second > 0 ? mb_per_second : kVideoMbPerSecond);
  const double host = seconds / (kVideoSpeedPerCore * std::min(cores, kVideoUsefulCores) * share);
  auto round_to = [](double v, double step) { return std::max(step, std::round(v / step) * step); };
  char buf[160];
  std::snprintf(buf, sizeof buf, "about %.0f MB, about %.0f s here",
                round_to(mb, mb >= 100 ? 10 : 1), round_to(host, host >= 60 ? 10 : 1));
  return buf;
}

// "<program>.mp4", or the first "<program>-N.mp4" that does not exist: made empty at once, so
// no one else takes the name before ffmpeg writes it. Empty when no name can be made.
std::string reserve_recording_name(const std::string& program) {
  for (int n = 0; n < 1000; n++) {
    const std::string name = program + (n ? "-" + std::to_string(n) : std::string()) + ".mp4";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

// No --headless and no capture: a window, or, without a display, the run records itself.
void make_interactive(const Options& o, const pc_program& program, FrontEndList* list) {
  const char* name = program.name;
  std::string why;
  std::unique_ptr<FrontEnd> window;
  if (sdl_window_display_available(&why)) window = sdl_window_make(o, name, &why);
  if (window) {
    // Sound first: at the end it plays out before the window closes.
    if (o.clock != ClockMode::virtual_) {
      std::string error;
      std::unique_ptr<FrontEnd> sound = sdl_audio_make(&error);
      if (sound)
        list->push_back(std::move(sound));
      else
        std::fprintf(stderr, "%s: no sound: %s\n", name, error.c_str());
    }
    list->push_back(std::move(window));
    return;
  }
  // Without a window, a program that never ends by itself runs until its music is over.
  const bool by_music = ends_with_the_music(
      o, program, false, o.clock == ClockMode::real ? ClockMode::real : ClockMode::virtual_);
  if (video_file_ffmpeg().empty()) {
    std::fprintf(
        stderr,
        "%s: no window can be opened (%s), and recording a video needs ffmpeg, which is "
        "not installed (install it, e.g. \"apt-get install ffmpeg\"): running headless%s\n",
        name, why.c_str(), by_music ? " until its music has ended" : "");
    return;
  }
  const std::string file = reserve_recording_name(name);
  if (file.empty()) {
    std::fprintf(stderr,
                 "%s: no window can be opened (%s), and no file %s.mp4 (or %s-N.mp4) can be made "
                 "in the working directory: running headless%s\n",
                 name, why.c_str(), name, name, by_music ? " until its music has ended" : "");
    return;
  }
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(file, ec).lexically_normal().string();
  // How much is recorded: --duration, or the program's own length.
  double seconds = static_cast<double>(program.run_seconds);
  if (o.duration_given) seconds = static_cast<double>(o.duration) / PS_PER_SECOND;
  seconds -= static_cast<double>(o.record_from) / PS_PER_SECOND;
  // The file, and as much again while its fragments are made one ordinary MP4 at the end.
  const double mb =
      seconds * (program.video_mb_per_second > 0 ? program.video_mb_per_second : kVideoMbPerSecond);
  const int64_t free = free_bytes(std::filesystem::path(shown).parent_path().string());
  if (seconds > 0 && free >= 0 && static_cast<double>(free) < 2 * mb * 1e6) {
    std::filesystem::remove(file, ec);  // the empty file that held the name
    std::fprintf(stderr,
                 "%s: no window can be opened (%s), and recording %.0f s of the demo needs about "
                 "%.0f MB free in %s (the file, and as much again while it is finished), where "
                 "%.0f MB are: running headless%s (--duration=SECONDS records less, "
                 "--record=FILE elsewhere)\n",
                 name, why.c_str(), seconds, std::ceil(2 * mb),
                 std::filesystem::path(shown).parent_path().c_str(),
                 std::floor(static_cast<double>(free) / 1e6),
                 by_music ? " until its music has ended" : "");
    return;
  }
  std::string error;
  std::unique_ptr<FrontEnd> video = video_file_make(file, o, name, &error);
  if (!video) {
    std::filesystem::remove(file, ec);  // the empty file that held the name
    std::fprintf(stderr, "%s: no window can be opened (%s), and %s: running headless%s\n", name,
                 why.c_str(), error.c_str(), by_music ? " until its music has ended" : "");
    return;
  }
  std::string what = by_music ? "one pass of its scenes, until its music has ended," : "the run";
  std::string size = seconds > 0 ? ": " + std::to_string(static_cast<int>(std::lround(seconds))) +
                                       " s of the demo, " +
                                       recording_estimate(seconds, program.video_mb_per_second)
                                 : "";
  std::fprintf(stderr,
               "%s: no window can be opened (%s): recording %s to %s%s (--duration=SECONDS sets "
               "the length; --headless runs without recording)\n",
               name, why.c_str(), what.c_str(), shown.c_str(), size.c_str());
  list->push_back(std::move(video));
}

}  // namespace

std::string record_dir_made(const Options& o) { return is_video_file(o.record) ? "" : o.record; }

bool check_front_end_options(const Options& o, const pc_program& program, std::string* error) {
  if (o.record_lossless &&
      (o.record.empty() || !is_video_file(o.record) || ends_with(o.record, ".webm"))) {
    *error = "--record-lossless: needs --record=FILE.mkv or --record=FILE.mp4";
    return false;
  }
  if (const char* ext = unsupported_video_extension(o.record)) {
    *error = "--record: \"" + o.record + "\": " + ext +
             " videos are not written; a video file ends in .mp4 or .mkv (H.264 and AAC) or "
             ".webm (AV1 and Opus), and any other name is a folder of PNG frames and a WAV";
    return false;
  }
  if (!o.record.empty() && !output_parent_exists(o.record, "--record", error)) return false;
  if (!o.record_raw.empty() &&
      !output_parent_exists(o.record_raw, "--record-raw", error, record_dir_made(o)))
    return false;
  if (!o.record.empty() && is_video_file(o.record) && !check_video_file_target(o.record, error))
    return false;
  if (!o.frame_hashes.empty() && !frame_hash_file_check(o.frame_hashes, error)) return false;
  const char* capture = !o.record.empty()         ? "--record"
                        : !o.record_raw.empty()   ? "--record-raw"
                        : !o.frame_hashes.empty() ? "--frame-hashes"
                                                  : nullptr;
  if (capture && !program.ends_by_itself && !o.duration_given && !script_has_escape(o)) {
    *error = std::string(capture) + ": " + program.name +
             " does not end by itself: give --duration=SECONDS or an esc in --keys";
    return false;
  }
  return true;
}

bool make_front_ends(const Options& o, const pc_program& program, FrontEndList* out,
                     std::string* error) {
  // Every output (and ffmpeg, which inherits it) reports a file-size limit reached as a write
  // error, instead of dying of SIGXFSZ without a word.
  ignore_file_size_signal();
  FrontEndList list;
  // Each capture in turn; when one cannot start, those made so far are dropped, and leave
  // nothing behind but the folders made.
  auto add = [&list](std::unique_ptr<FrontEnd> fe) {
    if (!fe) {
      list.clear();
      return false;
    }
    list.push_back(std::move(fe));
    return true;
  };
  // The file first: it is the one a path alone can refuse, before any folder is made.
  if (!o.frame_hashes.empty() && !add(make_frame_hash_writer(o.frame_hashes, error))) return false;
  if (!o.record.empty() &&
      !add(is_video_file(o.record) ? make_video_file_front_end(o.record, o, program.name, error)
                                   : make_recorder(o.record, o.record_from, error)))
    return false;
  if (!o.record_raw.empty()) {
    std::error_code ec;
    const bool shared = !o.record.empty() && !is_video_file(o.record) &&
                        std::filesystem::equivalent(o.record, o.record_raw, ec);
    if (!add(make_raw_recorder(o.record_raw, o.record_from, !shared, error))) return false;
  }
  if (list.empty() && !o.headless) make_interactive(o, program, &list);
  if (list.empty()) list.push_back(std::make_unique<Headless>());
  *out = std::move(list);
  return true;
}

}  // namespace pc
