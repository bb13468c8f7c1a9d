// frontends.cpp - which front ends a run gets, made from the host options.
//
//   --record=DIR / --record-raw=DIR      the recorders (no window, no sound device)
//   --record=FILE.mp4 / FILE.mkv         the video file through ffmpeg (no window)
//   --frame-hashes=FILE                  a hash of every retrace's frame (no window)
//   --headless                           nothing
//   otherwise                            the SDL window, and SDL sound when the clock is real;
//                                        without a display the run records itself to
//                                        "<program>.mp4", or runs headless saying why
#include <cctype>
#include <filesystem>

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
  return ends_with(target, ".mp4") || ends_with(target, ".mkv");
}

bool script_has_escape(const Options& o) {
  for (const ScriptKey& k : o.keys)
    if (k.ascii == 27) return true;
  return false;
}

// --record=FILE.mp4 / .mkv: decides whether a video file can be written.
bool check_video_file_target(const std::string& file, std::string* error) {
  return video_file_check(file, error);
}

std::unique_ptr<FrontEnd> make_video_file_front_end(const std::string& file, const Options& o,
                                                    const char* program, std::string* error) {
  return video_file_make(file, o, program, error);
}

// No --headless and no capture: a window, or, without a display, the run records itself.
void make_interactive(const Options& o, const char* program, bool ends_by_itself,
                      FrontEndList* list) {
  std::string why;
  std::unique_ptr<FrontEnd> window;
  if (sdl_window_display_available(&why)) window = sdl_window_make(o, program, &why);
  if (window) {
    // Sound first: at the end it plays out before the window closes.
    if (o.clock != ClockMode::virtual_) {
      std::string error;
      std::unique_ptr<FrontEnd> sound = sdl_audio_make(&error);
      if (sound)
        list->push_back(std::move(sound));
      else
        std::fprintf(stderr, "%s: no sound: %s\n", program, error.c_str());
    }
    list->push_back(std::move(window));
    return;
  }
  const std::string file = std::string(program) + ".mp4";
  std::error_code ec;
  const std::string shown = std::filesystem::absolute(file, ec).lexically_normal().string();
  if (!ends_by_itself && !o.duration_given && !script_has_escape(o)) {
    std::fprintf(stderr,
                 "%s: no window can be opened (%s), and %s does not end by itself, so it is not "
                 "recorded (give --duration=SECONDS or an esc in --keys): running headless\n",
                 program, why.c_str(), program);
    return;
  }
  if (video_file_ffmpeg().empty()) {
    std::fprintf(stderr,
                 "%s: no window can be opened (%s), and recording a video needs ffmpeg, which is "
                 "not installed (install it, e.g. \"apt-get install ffmpeg\"): running headless\n",
                 program, why.c_str());
    return;
  }
  std::string error;
  std::unique_ptr<FrontEnd> video = video_file_make(file, o, program, &error);
  if (!video) {
    std::fprintf(stderr, "%s: no window can be opened (%s), and %s: running headless\n", program,
                 why.c_str(), error.c_str());
    return;
  }
  std::fprintf(stderr, "%s: no window can be opened (%s): recording the run to %s\n", program,
               why.c_str(), shown.c_str());
  list->push_back(std::move(video));
}

}  // namespace

bool check_front_end_options(const Options& o, const char* program, bool ends_by_itself,
                             std::string* error) {
  if (!o.record.empty() && is_video_file(o.record) && !check_video_file_target(o.record, error))
    return false;
  if (!o.frame_hashes.empty() && !frame_hash_file_check(o.frame_hashes, error)) return false;
  const char* capture = !o.record.empty()         ? "--record"
                        : !o.record_raw.empty()   ? "--record-raw"
                        : !o.frame_hashes.empty() ? "--frame-hashes"
                                                  : nullptr;
  if (capture && !ends_by_itself && !o.duration_given && !script_has_escape(o)) {
    *error = std::string(capture) + ": " + program +
             " does not end by itself: give --duration=SECONDS or an esc in --keys";
    return false;
  }
  return true;
}

bool make_front_ends(const Options& o, const char* program, bool ends_by_itself, FrontEndList* out,
                     std::string* error) {
  FrontEndList list;
  // Each capture in turn; when one cannot start, those made so far are closed.
  auto add = [&list](std::unique_ptr<FrontEnd> fe) {
    if (!fe) {
      for (auto& made : list) made->finish(2);
      return false;
    }
    list.push_back(std::move(fe));
    return true;
  };
  // The file first: it is the one a path alone can refuse, before any folder is made.
  if (!o.frame_hashes.empty() && !add(make_frame_hash_writer(o.frame_hashes, error))) return false;
  if (!o.record.empty() &&
      !add(is_video_file(o.record) ? make_video_file_front_end(o.record, o, program, error)
                                   : make_recorder(o.record, o.record_from, error)))
    return false;
  if (!o.record_raw.empty() && !add(make_raw_recorder(o.record_raw, o.record_from, error)))
    return false;
  if (list.empty() && !o.headless) make_interactive(o, program, ends_by_itself, &list);
  if (list.empty()) list.push_back(std::make_unique<Headless>());
  *out = std::move(list);
  return true;
}

}  // namespace pc
