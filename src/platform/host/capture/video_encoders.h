// video_encoders.h - the ffmpeg processes behind the video file: several encoders side by side
// (H.264, or AV1 for .webm) and the muxer, and the threads that feed and join them.
//
// What it is
//   Output frames go in runs of video_run_frames(kind): run k to slot k mod n (n from the cores, or
//   MORVALEN_VIDEO_ENCODERS=1..16). Runs that start on a text screen are encoded differently
//   from the other pictures: each stretch of a slot's runs of one kind goes to one ffmpeg
//   encoder, started with the stretch and ended by the next one (or the end); every run starts
//   with an IDR picture and has no B-frames. Per
//   slot a writer thread converts each source frame once (video_yuv.h) and writes its copies to
//   the encoder of the run; per encoder a reader thread cuts its stream into its runs
//   (video_runs.h). The stitcher thread writes the runs in order into the muxer, which also
//   reads the sound (48000 Hz stereo 16-bit) on descriptor 3 from the sound thread, encodes it
//   (AAC; Opus in .webm) and writes the file. The threads keep the pipes apart, so no stream waits for
//   another; the caller waits in queue_frames when the encoders fall behind (at most 256 MB of
//   source frames wait) or the runs done wait for one before them (a new run starts only while
//   they hold at most 64 MB, or it is among the n + 1 next to be joined), and in queue_audio when
//   the muxer does.
//   When a pipe or an encoder goes wrong, the run is ended as a closed window would end it
//   (request_quit) and everything that waits wakes up; failed() says so from then on.
//
// Who calls it
//   video_file.cpp: start, then queue_frames / queue_audio on the program's thread, and
//   close_and_wait (or stop_children first, when nothing was recorded) at the end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "video_file.h"

namespace pc {

struct SourceFrame;

// shared: a file to pass around (.mp4 or .mkv: H.264 4:2:0, AAC); small (.webm: AV1 4:2:0
// through SVT-AV1, Opus), about half the size for the same quality, at a few times the encoder
// time; lossless (--record-lossless): every pixel and sample as it was (RGB, FLAC in .mkv,
// ALAC in .mp4).
enum class VideoKind { shared, small, lossless };

// The kind a file's name and --record-lossless ask for.
VideoKind video_kind_for(const std::string& file, bool lossless);
// Frames per run of a kind: every run starts with a key frame.
uint64_t video_run_frames(VideoKind kind);

// How a run of the shared or the small file is encoded, from its first picture: a text screen
// (a wider motion search, a finer quantiser), a dark picture (a finer quantiser: the eye, and
// SSIM, see small errors near black that the encoders' own measures weigh little), or another
// picture. All kinds share their parameter sets (H.264) or sequence header (AV1).
enum class RunKind { picture, text, dark };

// The kind of a run that starts with src.
RunKind video_run_kind(const SourceFrame& src);

// The command line of one run's encoder: raw frames on fd 0 (shared, small: YUV 4:2:0 from
// VideoConverter; lossless: RGB from VideoConverter::scale_rgb), H.264 (Annex B) or, small,
// AV1 (IVF) on fd 1. threads: the cores it may keep busy.
std::vector<std::string> video_file_encoder_args(const std::string& ffmpeg, int threads,
                                                 VideoKind kind,
                                                 RunKind run_kind = RunKind::picture);

// The muxer's command line for a file: the joined runs on fd 0, raw sound on fd 3.
std::vector<std::string> video_file_muxer_args(const std::string& ffmpeg, const std::string& file,
                                               VideoKind kind);

// The command line that makes the fragmented MP4 the muxer wrote (from) an ordinary one (to),
// the index first: the streams copied, the sound's last packet cut to `samples` samples.
std::vector<std::string> video_file_finish_args(const std::string& ffmpeg, const std::string& from,
                                                const std::string& to, uint64_t samples);

// "not enough memory for the video encoders: ..." for an allocation or a thread that failed,
// naming the address-space limit when there is one.
std::string video_memory_problem(const std::exception& e);
// The same before anything starts, when the address space is limited (ulimit -v) below what
// a recording needs; empty when it is not.
std::string video_memory_shortfall();

// A retrace's picture as the video file holds it, shared by the output frames that show it.
struct SourceFrame {
  int width = 0, height = 0;
  bool text = false;  // the adapter was in a text mode
  std::vector<uint8_t> rgb;
};

class VideoEncoders {
 public:
  VideoEncoders() = default;
  VideoEncoders(const VideoEncoders&) = delete;
  VideoEncoders& operator=(const VideoEncoders&) = delete;
  ~VideoEncoders();

  // Starts the muxer writing file and the encoders, then the threads. false: *error says why
  // ("--record: ..."), and nothing is left running or open. program names the warnings.
  bool start(const std::string& ffmpeg, const std::string& file, VideoKind kind,
             const std::string& program, std::string* error);
  bool started() const { return mux_pid_ > 0; }

  // Output frames first .. first + count - 1 show src. Waits while the frames already queued
  // hold too much memory.
  void queue_frames(const std::shared_ptr<const SourceFrame>& src, uint64_t first, uint64_t count);
  // Interleaved stereo samples for the muxer. Waits while too much sound is queued.
  void queue_audio(std::vector<int16_t> chunk);

  // Output frames handed to the encoders so far (what the progress line counts: the frames
  // queued before them are not recorded yet).
  uint64_t frames_written() const { return frames_written_.load(); }
  bool failed() const { return failed_.load(); }
  void set_failed() { failed_.store(true); }  // nothing more goes in
  // Ends the run for a problem found outside (problem() says it), as a failed pipe does.
  void fail(const std::string& problem = {});
  // What went wrong, when it was not ffmpeg stopping (empty otherwise).
  const std::string& problem() const { return problem_; }

  // Waits up to ms for every queued frame to reach its encoder; true when they have (or the
  // file failed).
  bool wait_queued(int ms);
  // Kills the encoders and the muxer (close_and_wait still reaps them).
  void stop_children();
  // Drains the queues, lets every encoder and the muxer finish and waits for them. Returns the
  // wait status of the first of them that failed (the muxer's when none did).
  int close_and_wait();

 private:
  struct Job {
    std::shared_ptr<const SourceFrame> src;
    uint64_t first = 0;   // the output frame it starts at
    uint64_t repeat = 0;  // how many output frames show it
    size_t bytes = 0;
  };

  // One encoder of a slot; its reader cuts its H.264 into the runs it was given, in order.
  struct Proc {
    RunKind kind = RunKind::picture;
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;
    std::deque<uint64_t> runs;  // given to it, not yet cut out
    std::thread reader;
  };

  // One slot: runs slot, slot + n, slot + 2n, ... A stretch of runs of one kind goes to one
  // encoder; the slot's next stretch to the next one.
  struct Encoder {
    std::deque<Job> q;
    std::deque<std::unique_ptr<Proc>> procs;  // the last one takes the runs
    std::thread writer;
  };

  bool start_encoder(Encoder& e, RunKind run_kind);
  void frame_writer(Encoder& e);
  void run_reader(Proc& p);
  // Every writer has finished and every encoder's stream is cut (under mu_).
  bool all_read() const {
    return writers_done_ == encoders_.size() && readers_done_ == readers_started_;
  }
  void stitcher();
  void audio_writer();
  void abandon();

  VideoKind kind_ = VideoKind::shared;
  pid_t mux_pid_ = -1;
  int mux_video_fd_ = -1, mux_audio_fd_ = -1;
  std::string ffmpeg_;
  int threads_ = 1;  // per encoder
  std::vector<std::unique_ptr<Encoder>> encoders_;
  std::set<pid_t> live_;  // encoders not reaped yet
  bool encoder_failed_ = false;
  int encoder_status_ = 0;  // the wait status of the first encoder that failed
  std::thread stitcher_, audio_thread_;
  std::mutex mu_;
  std::condition_variable work_, room_;
  size_t queued_bytes_ = 0;  // source frames waiting in the encoders' queues
  std::deque<std::vector<int16_t>> audio_q_;
  size_t audio_bytes_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> runs_;  // encoded runs by place, not yet muxed
  size_t run_bytes_ = 0;                           // their size
  uint64_t next_joined_ = 0;                       // the run the stitcher waits for
  uint64_t run_frames_ = VIDEO_RUN_FRAMES;
  size_t writers_done_ = 0, readers_started_ = 0, readers_done_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> frames_written_{0};
  std::string problem_;
};

}  // namespace pc
