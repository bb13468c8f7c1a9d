// video_file.cpp - the video capture front end (see video_file.h): which retrace each output
// frame shows, the sound from --record-from on, and what the run's end reports. The processes
// and threads are video_encoders.cpp's.
#include "video_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "files.h"
#include "progress_line.h"
#include "subprocess.h"
#include "video_encoders.h"

namespace pc {
namespace {

class VideoFile final : public FrontEnd {
 public:
  VideoFile(std::string file, std::string program, ps_t from, const Options& o)
      : file_(std::move(file)),
        program_(std::move(program)),
        from_(from),
        kind_(o.record_lossless ? VideoKind::lossless : VideoKind::shared),
        progress_("recording " + std::filesystem::path(file_).filename().string(),
                  o.duration_given ? o.duration : 0) {
    from_sample_ = first_sample_from(from);
    auto black = std::make_shared<SourceFrame>();  // until the first retrace
    black->width = 4;
    black->height = 3;
    black->rgb.assign(4 * 3 * 3, 0);
    held_ = std::move(black);
  }

  bool start(const std::string& ffmpeg, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path abs = fs::absolute(file_, ec);
    shown_path_ = ec ? file_ : abs.lexically_normal().string();
    if (!encoders_.start(ffmpeg, file_, kind_, program_, error)) return false;
    progress_.start();
    return true;
  }

  bool wants_rgb() const override { return !encoders_.failed(); }
  bool wants_audio() const override { return true; }
  bool takes_sound_late() const override { return true; }

  void frame(const RgbFrame& f) override {
    if (encoders_.failed()) return;
    hold_until(f.time);
    const bool text = machine().vga.mode() == 0x03;
    if (f.width == held_->width && f.height == held_->height && text == held_->text &&
        f.rgb == held_->rgb)
      return;
    auto src = std::make_shared<SourceFrame>();  // the writer converts each one once
    src->width = f.width;
    src->height = f.height;
    src->text = text;
    src->rgb = f.rgb;
    held_ = std::move(src);
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first) override {
    if (encoders_.failed() || first + frames <= from_sample_) return;
    uint64_t skip = from_sample_ > first ? from_sample_ - first : 0;
    encoders_.queue_audio(
        std::vector<int16_t>(stereo + 2 * skip, stereo + 2 * static_cast<size_t>(frames)));
  }

  void poll(ps_t now) override {
    now_ = now;
    progress_.update(now, machine().scene);
  }

  bool finish(int) override {
    if (!encoders_.started()) return !encoders_.failed();
    hold_until(std::max(now_, machine().tl.now));  // the run's end
    progress_.clear();
    if (next_frame_ == 0 && !encoders_.failed()) {
      // Nothing to write: the muxer, still waiting for its first picture, has not opened the
      // file, and is stopped before it complains of an empty input.
      encoders_.stop_children();
      encoders_.close_and_wait();
      encoders_.set_failed();
      std::fprintf(stderr, "%s: --record: the run ended %s: nothing recorded\n", program_.c_str(),
                   from_ > 0 ? "before --record-from" : "at once");
      return true;
    }
    int status = encoders_.close_and_wait();
    bool ok = !encoders_.failed();
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : WTERMSIG(status);
    if (!ok && !encoders_.problem().empty()) {
      std::fprintf(stderr, "%s: --record: %s; \"%s\" is incomplete\n", program_.c_str(),
                   encoders_.problem().c_str(), shown_path_.c_str());
    } else if (!ok) {
      std::fprintf(stderr, "%s: --record: ffmpeg stopped reading (%s %d); \"%s\" is incomplete\n",
                   program_.c_str(), exited ? "exit status" : "signal", code, shown_path_.c_str());
    } else if (!exited || code != 0) {
      std::fprintf(stderr, "%s: --record: ffmpeg failed (%s %d); \"%s\" is not usable\n",
                   program_.c_str(), exited ? "exit status" : "signal", code, shown_path_.c_str());
      ok = false;
    } else {
      std::fprintf(stderr, "%s: video written to %s (%.2f s, %llu frames)\n", program_.c_str(),
                   shown_path_.c_str(), static_cast<double>(next_frame_) / VIDEO_FPS,
                   static_cast<unsigned long long>(next_frame_));
    }
    encoders_.set_failed();  // nothing more goes in
    return ok;
  }

  // Signal context: the process is about to _exit; its pipes close with it. The encoders see
  // the end of their frames and stop; the muxer, in its own process group, finishes the file
  // with the runs it has.
  void emergency_finish() override {}

 private:
  // The output frames that start before t show held_, and are queued.
  void hold_until(ps_t t) {
    while (video_file_frame_time(from_, next_frame_) < t) {
      repeat_++;
      next_frame_++;
    }
    flush_held();
  }

  // Queues the output frames that show held_ (they wait while too many frames are queued).
  void flush_held() {
    if (repeat_ == 0) return;
    encoders_.queue_frames(held_, next_frame_ - repeat_, repeat_);
    repeat_ = 0;
  }

  std::string file_, program_, shown_path_;
  ps_t from_;
  VideoKind kind_;
  uint64_t from_sample_ = 0;
  ProgressLine progress_;
  std::shared_ptr<const SourceFrame> held_;
  uint64_t repeat_ = 0;      // output frames that show held_, not yet queued
  uint64_t next_frame_ = 0;  // output frames decided so far
  ps_t now_ = 0;
  VideoEncoders encoders_;  // last: its threads stop before the rest goes
};

}  // namespace

std::string video_file_ffmpeg() { return find_on_path("ffmpeg"); }

bool video_file_check(const std::string& file, std::string* error) {
  if (video_file_ffmpeg().empty()) {
    *error =
        "--record: writing a video file needs ffmpeg, which is not installed (install it, "
        "e.g. \"apt-get install ffmpeg\")";
    return false;
  }
  std::string why;
  if (!output_parent_exists(file, "--record", error)) return false;
  if (!can_create_file(file, &why)) {
    *error = "--record: cannot create \"" + file + "\": " + why;
    return false;
  }
  return true;
}

std::unique_ptr<FrontEnd> video_file_make(const std::string& file, const Options& o,
                                          const char* program, std::string* error) {
  if (!video_file_check(file, error)) return nullptr;
  auto v = std::make_unique<VideoFile>(file, program, o.record_from, o);
  if (!v->start(video_file_ffmpeg(), error)) return nullptr;
  return v;
}

ps_t video_file_frame_time(ps_t from, uint64_t k) {
  return from + static_cast<ps_t>(static_cast<__int128>(k) * PS_PER_SECOND / VIDEO_FPS);
}

}  // namespace pc
