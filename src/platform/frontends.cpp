// frontends.cpp - which front ends a run gets, made from the host options. The one place where
// the window, sound and video-file front ends are to be added.
#include <cctype>

#include "machine.h"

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

// --record=FILE.mp4 / .mkv: decides whether a video file can be written. The video front end
// (ffmpeg) plugs in here and in make_video_file_front_end.
bool check_video_file_target(const std::string& file, std::string* error) {
  (void)file;
  *error = "--record: video files need the video front end";
  return false;
}

std::unique_ptr<FrontEnd> make_video_file_front_end(const std::string& file, const Options& o,
                                                    std::string* error) {
  (void)o;
  check_video_file_target(file, error);
  return nullptr;
}

}  // namespace

bool check_front_end_options(const Options& o, const char* program, bool ends_by_itself,
                             std::string* error) {
  if (!o.record.empty() && is_video_file(o.record) && !check_video_file_target(o.record, error))
    return false;
  bool capture = !o.record.empty() || !o.record_raw.empty();
  if (capture && !ends_by_itself && !o.duration_given && !script_has_escape(o)) {
    *error = std::string(o.record.empty() ? "--record-raw" : "--record") + ": " + program +
             " does not end by itself: give --duration=SECONDS or an esc in --keys";
    return false;
  }
  return true;
}

bool make_front_ends(const Options& o, const char* program, FrontEndList* out,
                     std::string* error) {
  (void)program;
  FrontEndList list;
  if (!o.record.empty()) {
    std::unique_ptr<FrontEnd> fe = is_video_file(o.record)
                                       ? make_video_file_front_end(o.record, o, error)
                                       : make_recorder(o.record, o.record_from, error);
    if (!fe) return false;
    list.push_back(std::move(fe));
  }
  if (!o.record_raw.empty()) {
    std::unique_ptr<FrontEnd> fe = make_raw_recorder(o.record_raw, o.record_from, error);
    if (!fe) {
      for (auto& made : list) made->finish(2);
      return false;
    }
    list.push_back(std::move(fe));
  }
  if (list.empty()) list.push_back(std::make_unique<Headless>());
  *out = std::move(list);
  return true;
}

}  // namespace pc
