// video_file.cpp - the video capture front end (see video_file.h): which retrace each output
// frame shows, the sound from --record-from on, and what the run's end reports. The processes
// and threads are video_encoders.cpp's.
#include "video_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "files.h"
#include "progress_line.h"
#include "subprocess.h"
#include "video_encoders.h"

namespace pc {
namespace {

// "61.2 s", "329 s".
std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s == std::floor(s) ? "%.0f s" : "%.1f s", s);
  return buf;
}

class VideoFile final : public FrontEnd {
 public:
  VideoFile(std::string file, std::string program, ps_t from, const Options& o)
      : file_(std::move(file)),
        program_(std::move(program)),
        from_(from),
        kind_(video_kind_for(file_, o.record_lossless)),
        planned_(o.duration_given ? static_cast<double>(o.duration - from) / PS_PER_SECOND : 0),
        progress_("recording " + std::filesystem::path(file_).filename().string(),
                  o.duration_given ? o.duration : 0) {
    from_sample_ = first_sample_from(from);
    auto black = std::make_shared<SourceFrame>();  // until the first retrace
    black->width = 4;
    black->height = 3;
    black->rgb.assign(4 * 3 * 3, 0);
    held_ = std::move(black);
    std::string lower = file_;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    mp4_ = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".mp4") == 0;
  }
  // A front end dropped before its run (another output could not start) leaves nothing.
  ~VideoFile() override {
    if (!finished_ && encoders_.started()) {
      encoders_.stop_children();
      encoders_.close_and_wait();
    }
    if (!finished_ && !temp_.empty()) ::unlink(temp_.c_str());
    unlock_output(lock_fd_, lock_path_.c_str());
  }

  // The name is locked, the muxer writes a file of its own beside it. false: *error says why
  // (*busy: another run holds the name).
  bool start(const std::string& ffmpeg, std::string* error, bool* busy) {
    namespace fs = std::filesystem;
    ffmpeg_ = ffmpeg;
    std::error_code ec;
    fs::path abs = fs::absolute(file_, ec);
    shown_path_ = ec ? file_ : abs.lexically_normal().string();
    if (const std::string shortfall = video_memory_shortfall(); !shortfall.empty()) {
      *error = "--record: " + shortfall;
      return false;
    }
    lock_fd_ = lock_output(shown_path_, "--record", &lock_path_, error, busy);
    if (lock_fd_ < 0) return false;
    if (!make_temp_beside(shown_path_, "--record", &temp_, error)) return false;
    bool started = false;
    try {
      started = encoders_.start(ffmpeg, temp_, kind_, program_, error);
    } catch (const std::exception& e) {
      *error = "--record: " + video_memory_problem(e);
    }
    if (!started) {
      ::unlink(temp_.c_str());
      return false;
    }
    progress_.start();
    return true;
  }

  bool wants_rgb() const override { return !encoders_.failed(); }
  bool wants_audio() const override { return true; }
  bool takes_sound_late() const override { return true; }

  void frame(const RgbFrame& f) override {
    if (encoders_.failed()) return;
    try {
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
    } catch (const std::bad_alloc& e) {
      encoders_.fail(video_memory_problem(e));
    }
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first) override {
    if (encoders_.failed() || first + frames <= from_sample_) return;
    uint64_t skip = from_sample_ > first ? from_sample_ - first : 0;
    try {
      encoders_.queue_audio(
          std::vector<int16_t>(stereo + 2 * skip, stereo + 2 * static_cast<size_t>(frames)));
      samples_ += frames - skip;
    } catch (const std::bad_alloc& e) {
      encoders_.fail(video_memory_problem(e));
    }
  }

  void console_output(bool ends_line) override { progress_.console_output(ends_line); }

  void poll(ps_t now) override {
    now_ = now;
    show_progress();
  }

  bool finish(int) override {
    finished_ = true;
    if (!encoders_.started()) return !encoders_.failed();
    hold_until(std::max(now_, machine().tl.now));  // the run's end
    // The frames still queued go to the encoders with the progress line going on.
    while (!encoders_.wait_queued(100)) show_progress();
    progress_.clear();
    if (next_frame_ == 0 && !encoders_.failed()) {
      // Nothing to write: the muxer, still waiting for its first picture, has not written
      // the file, and is stopped before it complains of an empty input.
      encoders_.stop_children();
      encoders_.close_and_wait();
      encoders_.set_failed();
      ::unlink(temp_.c_str());
      drop_placeholder();
      std::fprintf(stderr, "%s: --record: the run ended %s: nothing recorded\n", program_.c_str(),
                   from_ > 0 ? "before --record-from" : "at once");
      return true;
    }
    int status = encoders_.close_and_wait();
    const bool fed = !encoders_.failed();
    encoders_.set_failed();  // nothing more goes in
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : WTERMSIG(status);
    if (fed && exited && code == 0) return put_whole_file_in_place();
    std::string problem = encoders_.problem();
    if (problem.empty()) {
      problem = std::string("ffmpeg ") + (fed ? "failed" : "stopped reading") + " (" +
                (exited ? "exit status " : "signal ") + std::to_string(code) + ")";
      const std::string cause = write_failure_cause(temp_);
      if (!cause.empty()) problem += ": " + cause;
    }
    std::fprintf(stderr, "%s: --record: %s; \"%s\" %s\n", program_.c_str(), problem.c_str(),
                 shown_path_.c_str(), keep_what_was_written().c_str());
    return false;
  }

  // Signal context: the process is about to _exit; its pipes close with it. The encoders see
  // the end of their frames and stop; the muxer, in its own process group, finishes the file
  // with the runs it has: its fragments, put in place now (the muxer holds the file open).
  void emergency_finish() override {
    if (!temp_.empty() && encoders_.started()) put_in_place(temp_.c_str(), shown_path_.c_str());
    unlock_output(lock_fd_, lock_path_.c_str());
    lock_fd_ = -1;
  }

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
    show_progress();  // after what may have been a long wait
  }

  // The progress line counts what has gone to the encoders: the emulation runs ahead of them
  // by the frames queued (seconds of them at first).
  void show_progress() {
    progress_.update(video_file_frame_time(from_, encoders_.frames_written()), machine().scene);
  }

  // An MP4's fragments made one ordinary MP4 (beside it, under another new name). The new
  // file's path, or empty when it could not be made (the disk is full, say).
  std::string ordinary_mp4() {
    std::string to, error;
    if (!make_temp_beside(shown_path_, "--record", &to, &error)) return {};
    const int status = run_child(video_file_finish_args(ffmpeg_, temp_, to, samples_));
    // A rewrite cut short (the file-size limit, a full disk) is not taken, whatever ffmpeg said.
    if (status == 0 && playable_seconds(to) != 0) return to;
    ::unlink(to.c_str());
    return {};
  }

  // The run went to its end: the file is made whole and put at its name.
  bool put_whole_file_in_place() {
    std::string note;
    if (mp4_) {
      const std::string whole = ordinary_mp4();
      if (!whole.empty()) {
        ::unlink(temp_.c_str());
        temp_ = whole;
      } else {
        note = ", as fragments: it could not be rewritten as an ordinary MP4";
      }
    }
    if (!put_in_place(temp_.c_str(), shown_path_.c_str())) {
      std::fprintf(stderr,
                   "%s: --record: the video is in \"%s\": it cannot be renamed to \"%s\": %s\n",
                   program_.c_str(), temp_.c_str(), shown_path_.c_str(), errno_text(errno).c_str());
      return false;
    }
    std::fprintf(stderr, "%s: video written to %s (%.2f s, %llu frames%s)\n", program_.c_str(),
                 shown_path_.c_str(), static_cast<double>(next_frame_) / VIDEO_FPS,
                 static_cast<unsigned long long>(next_frame_), note.c_str());
    return true;
  }

  // An empty file at the name (the one that held it for a recording without a display) goes
  // when nothing is written; a file with something in it stays.
  void drop_placeholder() const {
    struct stat st;
    if (lstat(shown_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(shown_path_.c_str());
  }

  // Seconds of picture a file holds (0 when none plays).
  double playable_seconds(const std::string& file) const {
    std::string ffprobe = std::filesystem::path(ffmpeg_).parent_path() / "ffprobe";
    if (access(ffprobe.c_str(), X_OK) != 0) ffprobe = find_on_path("ffprobe");
    if (ffprobe.empty()) {  // cannot be told, but for an empty file
      struct stat st;
      return stat(file.c_str(), &st) == 0 && st.st_size > 0 ? -1 : 0;
    }
    // The pictures read, one per output frame: a file cut short has no duration of its own
    // (Matroska's is written at its end).
    std::string out;
    const int status =
        run_child({ffprobe, "-v", "quiet", "-select_streams", "v:0", "-count_packets",
                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", "file:" + file},
                  &out);
    if (status != 0) return 0;
    return std::atof(out.c_str()) / VIDEO_FPS;
  }

  // After a failure: what the muxer wrote is put at the name when any of it plays ("is
  // incomplete: kept 61.2 s of 329 s"), else removed ("is not written"; a file that was
  // there stays as it was).
  std::string keep_what_was_written() {
    if (mp4_ && playable_seconds(temp_) != 0) {
      const std::string whole = ordinary_mp4();
      if (!whole.empty()) {
        ::unlink(temp_.c_str());
        temp_ = whole;
      }
    }
    const double kept = playable_seconds(temp_);
    if (kept == 0) {
      ::unlink(temp_.c_str());
      drop_placeholder();
      std::error_code ec;
      return std::filesystem::exists(shown_path_, ec)
                 ? "is not written (the file there before is left as it was)"
                 : "is not written";
    }
    if (!put_in_place(temp_.c_str(), shown_path_.c_str()))
      return "is not written: what was kept is in \"" + temp_ + "\" (" + errno_text(errno) + ")";
    if (kept < 0) return "is incomplete: it holds what was written";
    double whole = static_cast<double>(next_frame_) / VIDEO_FPS;
    double planned = planned_;
    if (planned <= 0 && machine().ends_by_itself)
      planned = machine().run_seconds - static_cast<double>(from_) / PS_PER_SECOND;
    return "is incomplete: kept " + seconds_text(std::round(kept * 10) / 10) + " of " +
           seconds_text(std::round(std::max(whole, planned) * 10) / 10);
  }

  std::string file_, program_, shown_path_, ffmpeg_;
  std::string temp_;  // what the muxer writes, beside the file
  std::string lock_path_;
  int lock_fd_ = -1;
  ps_t from_;
  VideoKind kind_;
  bool mp4_ = false;
  bool finished_ = false;
  double planned_;  // seconds of --duration after --record-from; 0: the program's own length
  uint64_t from_sample_ = 0;
  uint64_t samples_ = 0;  // sound samples given to the muxer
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
  bool busy = false;
  if (!v->start(video_file_ffmpeg(), error, &busy)) {
    start_failure(1);  // the file's name was checked: what failed is the host's
    return nullptr;
  }
  return v;
}

ps_t video_file_frame_time(ps_t from, uint64_t k) {
  return from + static_cast<ps_t>(static_cast<__int128>(k) * PS_PER_SECOND / VIDEO_FPS);
}

}  // namespace pc
