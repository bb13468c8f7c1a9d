// video_encoders.cpp - the encoders and the muxer of the video file (see video_encoders.h).
#include "video_encoders.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "files.h"
#include "subprocess.h"
#include "video_runs.h"
#include "video_yuv.h"

namespace pc {
namespace {

constexpr size_t FRAME_BYTES = static_cast<size_t>(VIDEO_WIDTH) * VIDEO_HEIGHT * 3 / 2;
constexpr size_t LOSSLESS_FRAME_BYTES = static_cast<size_t>(VIDEO_WIDTH) * VIDEO_HEIGHT * 3;
constexpr size_t QUEUED_SOURCE_BYTES_MAX = 256u << 20;  // source frames waiting to be encoded
// The lossless file's runs are large and many wait beside the frames: half as many frames.
constexpr size_t LOSSLESS_QUEUED_SOURCE_BYTES_MAX = 128u << 20;
constexpr size_t WAITING_RUN_BYTES_MAX = 64u << 20;  // encoded runs waiting for their turn
constexpr size_t AUDIO_QUEUE_MAX_BYTES = 8u << 20;   // ~44 s of sound

// How many runs are encoded side by side and how many threads each may use. One encoder alone
// keeps few cores busy at 1280 x 960 (much of its work per frame is serial), so a machine with
// many cores gets several, each with a share of the cores.
// SVT-AV1 (the small file) spreads its work better over its threads than x264 does, but each
// encoder is held to two of them for its memory: one slot for every two cores, at most eight.
void encoder_counts(const std::string& program, VideoKind kind, int* encoders, int* threads) {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);  // what we may use
  if (cores < 1) cores = 1;
  int n = kind == VideoKind::small ? std::clamp(cores / 2, 1, 8) : std::clamp(cores / 3, 1, 6);
  if (const char* e = std::getenv("MORVALEN_VIDEO_ENCODERS")) {
    char* end = nullptr;
    long v = std::strtol(e, &end, 10);
    if (end != e && *end == '\0' && v >= 1 && v <= 16)
      n = static_cast<int>(v);
    else
      std::fprintf(stderr,
                   "%s: MORVALEN_VIDEO_ENCODERS must be a whole number from 1 to 16, not "
                   "\"%s\"; using %d encoders\n",
                   program.c_str(), e, n);
  }
  *encoders = n;
  *threads = std::max(1, cores / n);
}

bool ends_with_lower(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

const std::vector<std::string> COLOUR_TAGS = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                              "-color_trc",  "bt709", "-color_range",     "tv"};
}  // namespace

VideoKind video_kind_for(const std::string& file, bool lossless) {
  if (lossless) return VideoKind::lossless;
  return ends_with_lower(file, ".webm") ? VideoKind::small : VideoKind::shared;
}

RunKind video_run_kind(const SourceFrame& src) {
  if (src.text) return RunKind::text;
  // Dark: a mean luma (BT.709, full range) under 40 of 255, about the picture's darkest sixth.
  constexpr uint64_t DARK_LUMA = 40;
  const size_t n = src.rgb.size() / 3;
  if (n == 0) return RunKind::dark;
  uint64_t sum = 0;  // luma x 10000
  for (size_t i = 0; i < n; i++)
    sum += 2126u * src.rgb[3 * i] + 7152u * src.rgb[3 * i + 1] + 722u * src.rgb[3 * i + 2];
  return sum < DARK_LUMA * 10000 * n ? RunKind::dark : RunKind::picture;
}

uint64_t video_run_frames(VideoKind kind) {
  return kind == VideoKind::lossless ? LOSSLESS_RUN_FRAMES : VIDEO_RUN_FRAMES;
}

std::vector<std::string> video_file_encoder_args(const std::string& ffmpeg, int threads,
                                                 VideoKind kind, RunKind run_kind) {
  const bool lossless = kind == VideoKind::lossless;
  const bool text = run_kind == RunKind::text, dark = run_kind == RunKind::dark;
  const std::string size = std::to_string(VIDEO_WIDTH) + "x" + std::to_string(VIDEO_HEIGHT);
  const std::string run = std::to_string(video_run_frames(kind));
  std::vector<std::string> a = {ffmpeg,
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-nostdin",
                                "-f",
                                "rawvideo",
                                "-pix_fmt",
                                lossless ? "rgb24" : "yuv420p",
                                "-s",
                                size,
                                "-framerate",
                                std::to_string(VIDEO_FPS),
                                "-i",
                                "pipe:0"};
  auto add = [&a](std::initializer_list<std::string> xs) { a.insert(a.end(), xs); };
  if (kind == VideoKind::small) {
    // SVT-AV1, chosen by measurement on the whole of demo1 against a lossless capture (README,
    // Recording and Speed). Its screen-content tools (on by its own detection) find the
    // terminal's characters; the text and the dark pictures need a finer quantiser than the
    // others (preset 7 keeps the text's edges far better than 8, for half as much more time).
    // A key frame every run, a closed GOP (its default), so that every run decodes on its own;
    // "lp" bounds the threads, and with them the encoder's memory (about 590 MB at 2, 700 MB
    // at 3).
    add({"-c:v", "libsvtav1", "-preset", "7", "-crf",
         text   ? "44"
         : dark ? "37"
                : "52",
         "-g", run, "-force_key_frames", "expr:eq(mod(n," + run + "),0)", "-svtav1-params",
         "lp=" + std::to_string(std::clamp(threads, 1, 2))});
    a.insert(a.end(), COLOUR_TAGS.begin(), COLOUR_TAGS.end());
    add({"-f", "ivf", "pipe:1"});
    return a;
  }
  if (lossless) {
    // H.264's lossless mode on the RGB planes themselves: every pixel decodes as it was.
    add({"-c:v", "libx264rgb", "-preset", "superfast", "-qp", "0"});
  } else {
    // Chosen by measurement on the whole of demo1 against a lossless capture (README,
    // Recording and Speed). Both kinds share what goes into the parameter sets (three
    // reference frames, the chroma offset, "stitchable" headers), so their runs join into one
    // stream with one SPS and PPS. The deblocking filter only blurs the hard edges of the
    // enlarged pixels, so it is off; the chroma offset keeps the palette's saturated colours.
    // Text screens move whole character cells (16 x 19.2 pixels here) in every direction, and
    // half of their cost goes away with a search wide enough to find them; the other pictures
    // gain little from it for the time it takes.
    add({"-c:v", "libx264", "-preset", "veryfast", "-crf",
         text   ? "20.5"
         : dark ? "22.5"
                : "24.5",
         "-x264-params",
         text ? "no-deblock=1:ref=3:chroma-qp-offset=-6:stitchable=1:me=umh:merange=32"
              : "no-deblock=1:ref=3:chroma-qp-offset=-6:stitchable=1"});
  }
  // No B-frames: a run's frames go out in their own order, and every run starts with an IDR
  // picture (an encoder starts on a run's first frame), so the runs of all encoders join into
  // one stream.
  add({"-bf", "0", "-g", run, "-forced-idr", "1", "-force_key_frames",
       "expr:eq(mod(n," + run + "),0)", "-threads", std::to_string(threads)});
  if (!lossless) a.insert(a.end(), COLOUR_TAGS.begin(), COLOUR_TAGS.end());
  add({"-f", "h264", "pipe:1"});
  return a;
}

std::vector<std::string> video_file_muxer_args(const std::string& ffmpeg, const std::string& file,
                                               VideoKind kind) {
  const bool lossless = kind == VideoKind::lossless;
  const bool mp4 = ends_with_lower(file, ".mp4");
  std::vector<std::string> a = {
      ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      // The pictures are timed by their count (-r), the sound by its samples; neither input is
      // probed beyond its first bytes, which would wait for one pipe while the other is full.
      "-probesize", "32", "-analyzeduration", "0", "-r", std::to_string(VIDEO_FPS), "-f",
      kind == VideoKind::small ? "ivf" : "h264", "-thread_queue_size", "64", "-i", "pipe:0",
      "-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar", std::to_string(AUDIO_RATE),
      "-ac", "2", "-thread_queue_size", "1024", "-i", "pipe:3", "-map", "0:v", "-map", "1:a",
      "-c:v", "copy"};
  if (lossless) {
    // MP4 takes FLAC only as an experiment of ffmpeg's; ALAC is its lossless sound.
    for (const char* x : {"-c:a", mp4 ? "alac" : "flac"}) a.push_back(x);
  } else {
    a.insert(a.end(), COLOUR_TAGS.begin(), COLOUR_TAGS.end());
    // Opus is WebM's sound (the music keeps its detail at 112 kb/s, as AAC at 192).
    for (const char* x : {"-c:a", kind == VideoKind::small ? "libopus" : "aac", "-b:a",
                          kind == VideoKind::small ? "112k" : "192k"})
      a.push_back(x);
  }
  if (mp4) {
    // Fragments while writing, one per run (a key frame each): whatever ends the muxer, the
    // fragments written so far play. The file is made an ordinary MP4 at the end
    // (video_file_finish_args). The first fragment waits for the stream's parameter sets.
    a.push_back("-movflags");
    a.push_back("+frag_keyframe+empty_moov+delay_moov");
  }
  // A leading '-' would read as an option.
  a.push_back(file.empty() || file[0] != '-' ? file : "./" + file);
  return a;
}

std::string video_memory_problem(const std::exception& e) {
  std::string what = dynamic_cast<const std::bad_alloc*>(&e) ? "an allocation failed"
                     : dynamic_cast<const std::system_error*>(&e)
                         ? std::string("cannot start a thread (") + e.what() + ")"
                         : std::string(e.what());
  std::string s = "not enough memory for the video encoders: " + what;
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    s += " (the address space is limited to " + std::to_string(lim.rlim_cur >> 20) +
         " MB here: ulimit -v)";
  return s;
}

std::string video_memory_shortfall() {
  // Measured on 15 cores with demo1: 700 MB of address space per process was enough with the
  // five encoders of three threads each, 600 MB was not, and one encoder of 15 threads needs
  // more than 700 MB (every thread's stack counts).
  constexpr uint64_t kNeeded = 1000ull << 20;
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= kNeeded)
    return {};
  return "not enough memory for the video encoders: the address space is limited to " +
         std::to_string(lim.rlim_cur >> 20) + " MB here (ulimit -v), and a recording needs about " +
         std::to_string(kNeeded >> 20) + " MB in each of its processes";
}

std::vector<std::string> video_file_finish_args(const std::string& ffmpeg, const std::string& from,
                                                const std::string& to, uint64_t samples) {
  // The fragments' timestamps as they are (the sound's encoder delay stays in its edit list);
  // the last sound packet is cut to the samples there were, as the muxer's ordinary MP4 has
  // it (fragments keep whole packets).
  return {ffmpeg,
          "-hide_banner",
          "-loglevel",
          "error",
          "-nostdin",
          "-y",
          "-copyts",
          "-i",
          "file:" + from,
          "-map",
          "0",
          "-c",
          "copy",
          "-bsf:a",
          "setts=duration=min(DURATION\\," + std::to_string(samples) + "-PTS)",
          "-movflags",
          "+faststart",
          "-f",
          "mp4",
          "file:" + to};
}

VideoEncoders::~VideoEncoders() {
  if (mux_pid_ > 0) close_and_wait();
}

bool VideoEncoders::start(const std::string& ffmpeg, const std::string& file, VideoKind kind,
                          const std::string& program, std::string* error) {
  kind_ = kind;
  run_frames_ = video_run_frames(kind);
  ffmpeg_ = ffmpeg;
  int encoders = 1;
  encoder_counts(program, kind, &encoders, &threads_);
  int vp[2], ap[2];
  if (!make_pipes(vp, ap)) {
    *error = std::string("--record: cannot make a pipe: ") + errno_text(errno);
    return false;
  }
  int rc = spawn_child(video_file_muxer_args(ffmpeg, file, kind_), vp[0], -1, ap[0], &mux_pid_);
  ::close(vp[0]);
  ::close(ap[0]);
  mux_video_fd_ = vp[1];
  mux_audio_fd_ = ap[1];
  if (rc != 0) {
    mux_pid_ = -1;
    *error = "--record: cannot start " + ffmpeg + ": " + std::strerror(rc);
    abandon();
    return false;
  }
  // The encoders themselves start with their first run.
  try {
    for (int i = 0; i < encoders; i++) encoders_.push_back(std::make_unique<Encoder>());
    for (auto& e : encoders_) {
      Encoder* p = e.get();
      e->writer = std::thread([this, p] { frame_writer(*p); });
    }
    stitcher_ = std::thread([this] { stitcher(); });
    audio_thread_ = std::thread([this] { audio_writer(); });
  } catch (const std::exception& e) {
    *error = "--record: " + video_memory_problem(e);
    {
      std::lock_guard<std::mutex> lock(mu_);
      failed_.store(true);
      closing_ = true;
      work_.notify_all();
    }
    for (auto& enc : encoders_)
      if (enc->writer.joinable()) enc->writer.join();
    if (stitcher_.joinable()) stitcher_.join();
    if (audio_thread_.joinable()) audio_thread_.join();
    abandon();
    return false;
  }
  return true;
}

void VideoEncoders::queue_frames(const std::shared_ptr<const SourceFrame>& src, uint64_t first,
                                 uint64_t count) {
  const size_t bytes = src->rgb.size();
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] {
    const size_t max =
        kind_ == VideoKind::lossless ? LOSSLESS_QUEUED_SOURCE_BYTES_MAX : QUEUED_SOURCE_BYTES_MAX;
    return queued_bytes_ == 0 || queued_bytes_ + bytes <= max || failed_.load();
  });
  while (count > 0 && !failed_.load()) {
    const uint64_t run = first / run_frames_;
    if (first % run_frames_ == 0) {
      // A new run waits while the runs done ahead of their turn hold too much; the n + 1 runs
      // next to be joined never wait, so the run the stitcher waits for (and what its encoder
      // reads ahead of it) always comes.
      room_.wait(lock, [&] {
        return run <= next_joined_ + encoders_.size() || run_bytes_ <= WAITING_RUN_BYTES_MAX ||
               failed_.load();
      });
      if (failed_.load()) break;
    }
    const uint64_t n = std::min(count, (run + 1) * run_frames_ - first);
    encoders_[run % encoders_.size()]->q.push_back({src, first, n, bytes});
    queued_bytes_ += bytes;
    first += n;
    count -= n;
  }
  work_.notify_all();
}

void VideoEncoders::queue_audio(std::vector<int16_t> chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  room_.wait(lock, [&] { return audio_bytes_ < AUDIO_QUEUE_MAX_BYTES || failed_.load(); });
  if (failed_.load()) return;
  audio_bytes_ += chunk.size() * 2;
  audio_q_.push_back(std::move(chunk));
  work_.notify_all();
}

// The run ends as a closed window would end it; whatever waits wakes up.
void VideoEncoders::fail(const std::string& problem) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!failed_.exchange(true)) {
    problem_ = problem;
    request_quit();
  }
  for (auto& e : encoders_) e->q.clear();
  queued_bytes_ = 0;
  audio_q_.clear();
  audio_bytes_ = 0;
  room_.notify_all();
  work_.notify_all();
}

// Starts an encoder of one kind for the slot, and its reader. false: fail() said why.
bool VideoEncoders::start_encoder(Encoder& e, RunKind run_kind) {
  e.procs.push_back(std::make_unique<Proc>());
  Proc& p = *e.procs.back();
  p.kind = run_kind;
  int in[2], out[2];
  if (!make_pipes(in, out)) {
    fail(std::string("cannot make a pipe: ") + errno_text(errno));
    return false;
  }
  fcntl(in[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups per frame; best effort
  // SVT-AV1 writes its settings on stderr unless told to keep to its errors.
  std::vector<std::string> env;
  if (kind_ == VideoKind::small && std::getenv("SVT_LOG") == nullptr) env.push_back("SVT_LOG=1");
  int rc = spawn_child(video_file_encoder_args(ffmpeg_, threads_, kind_, run_kind), in[0], out[1],
                       -1, &p.pid, env);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    p.pid = -1;
    ::close(in[1]);
    ::close(out[0]);
    fail("cannot start " + ffmpeg_ + ": " + std::strerror(rc));
    return false;
  }
  p.in_fd = in[1];
  p.out_fd = out[0];
  {
    std::lock_guard<std::mutex> lock(mu_);
    live_.insert(p.pid);
    readers_started_++;
  }
  try {
    p.reader = std::thread([this, &p] { run_reader(p); });
  } catch (const std::exception& x) {
    // No one reads this encoder: it is stopped here, not left writing into a full pipe.
    ::close(p.out_fd);
    p.out_fd = -1;
    kill(p.pid, SIGKILL);
    wait_child(p.pid);
    {
      std::lock_guard<std::mutex> lock(mu_);
      live_.erase(p.pid);
      readers_started_--;
    }
    fail(video_memory_problem(x));
    return false;
  }
  return true;
}

void VideoEncoders::frame_writer(Encoder& e) {
  block_sigpipe();
  const bool lossless = kind_ == VideoKind::lossless;
  std::vector<uint8_t> scaled(lossless ? LOSSLESS_FRAME_BYTES : FRAME_BYTES);
  VideoConverter converter;
  const SourceFrame* last = nullptr;
  std::shared_ptr<const SourceFrame> keep;
  uint64_t run = UINT64_MAX;
  Proc* to = nullptr;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [&] { return !e.q.empty() || closing_; });
      if (e.q.empty()) break;
      job = std::move(e.q.front());
      e.q.pop_front();
    }
    if (!failed_.load() && job.first / run_frames_ != run) {
      // A run's first frame decides how the whole run is encoded. An encoder holds the last
      // frames it was given until more come or its input ends, so the slot's encoder of the
      // other kind is ended (and its runs finished) when the kind changes.
      run = job.first / run_frames_;
      const RunKind k = kind_ == VideoKind::lossless ? RunKind::picture : video_run_kind(*job.src);
      if (to == nullptr || to->kind != k) {
        if (to != nullptr && to->in_fd >= 0) ::close(to->in_fd);
        if (to != nullptr) to->in_fd = -1;
        to = start_encoder(e, k) ? e.procs.back().get() : nullptr;
      }
      if (to != nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        to->runs.push_back(run);
      }
    }
    if (!failed_.load()) {
      if (job.src.get() != last) {
        if (lossless)
          converter.scale_rgb(job.src->rgb.data(), job.src->width, job.src->height, scaled.data(),
                              VIDEO_WIDTH, VIDEO_HEIGHT);
        else
          converter.convert(job.src->rgb.data(), job.src->width, job.src->height, scaled.data(),
                            VIDEO_WIDTH, VIDEO_HEIGHT);
        last = job.src.get();
        keep = job.src;
      }
      for (uint64_t i = 0; i < job.repeat && !failed_.load(); i++) {
        if (to == nullptr || !write_all(to->in_fd, scaled.data(), scaled.size())) {
          fail();
          break;
        }
        frames_written_++;
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    queued_bytes_ -= std::min(queued_bytes_, job.bytes);
    room_.notify_all();
  }
  for (auto& p : e.procs) {
    if (p->in_fd >= 0) ::close(p->in_fd);  // the encoder sees the end of its frames
    p->in_fd = -1;
  }
  std::lock_guard<std::mutex> lock(mu_);
  writers_done_++;
  work_.notify_all();
}

// Cuts one encoder's H.264 into its runs and hands them to the stitcher by their place, then
// reaps the encoder.
void VideoEncoders::run_reader(Proc& p) {
  std::unique_ptr<RunCutter> cutter;
  if (kind_ == VideoKind::small)
    cutter = std::make_unique<IvfRuns>(run_frames_);
  else
    cutter = std::make_unique<VideoRuns>(run_frames_);
  std::vector<std::vector<uint8_t>> runs;
  std::vector<uint8_t> buf(1 << 20);
  bool surplus = false;  // more runs than the writer gave it
  auto hand_over = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : runs) {
      if (p.runs.empty()) {
        surplus = true;
        break;
      }
      const uint64_t place = p.runs.front();
      p.runs.pop_front();
      if (kind_ == VideoKind::small) ivf_renumber(&r, place * run_frames_);
      run_bytes_ += r.size();
      runs_[place] = std::move(r);
    }
    runs.clear();
    work_.notify_all();
  };
  for (;;) {
    ssize_t n = ::read(p.out_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    cutter->feed(buf.data(), static_cast<size_t>(n), &runs);
    if (!runs.empty()) hand_over();
  }
  cutter->finish(&runs);
  hand_over();
  ::close(p.out_fd);
  p.out_fd = -1;
  const int status = wait_child(p.pid);
  if (!cutter->error().empty() && !failed_.load())
    fail("the video encoder's output: " + cutter->error());
  if (surplus && !failed_.load())
    fail("the video encoder's output has more runs than it was given");
  std::lock_guard<std::mutex> lock(mu_);
  live_.erase(p.pid);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !encoder_failed_) {
    encoder_failed_ = true;
    encoder_status_ = status;
  }
  readers_done_++;
  work_.notify_all();
}

// Writes the runs into the muxer in order.
void VideoEncoders::stitcher() {
  block_sigpipe();
  if (kind_ == VideoKind::small) {  // the one file header of the joined runs
    const std::vector<uint8_t> h = ivf_file_header(VIDEO_WIDTH, VIDEO_HEIGHT, VIDEO_FPS);
    if (!write_all(mux_video_fd_, h.data(), h.size())) fail();
  }
  for (uint64_t next = 0;; next++) {
    std::vector<uint8_t> run;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [&] { return runs_.count(next) != 0 || all_read() || failed_.load(); });
      if (failed_.load()) break;
      auto it = runs_.find(next);
      if (it == runs_.end()) {
        bool gap = !runs_.empty();
        lock.unlock();
        if (gap) fail("the video encoders left out part " + std::to_string(next));
        break;
      }
      run = std::move(it->second);
      runs_.erase(it);
      run_bytes_ -= run.size();
      next_joined_ = next + 1;
      room_.notify_all();
    }
    if (!write_all(mux_video_fd_, run.data(), run.size())) {
      fail();
      break;
    }
  }
  ::close(mux_video_fd_);
  mux_video_fd_ = -1;
}

void VideoEncoders::audio_writer() {
  block_sigpipe();
  for (;;) {
    std::vector<int16_t> chunk;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [&] { return !audio_q_.empty() || closing_; });
      if (audio_q_.empty()) break;
      chunk = std::move(audio_q_.front());
      audio_q_.pop_front();
      audio_bytes_ -= chunk.size() * 2;
      room_.notify_all();
    }
    if (failed_.load()) continue;
    if (!write_all(mux_audio_fd_, chunk.data(), chunk.size() * 2)) fail();
  }
  ::close(mux_audio_fd_);
  mux_audio_fd_ = -1;
}

bool VideoEncoders::wait_queued(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return room_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return queued_bytes_ == 0 || failed_.load(); });
}

void VideoEncoders::stop_children() {
  std::lock_guard<std::mutex> lock(mu_);
  for (pid_t pid : live_) kill(pid, SIGKILL);
  if (mux_pid_ > 0) kill(mux_pid_, SIGKILL);
}

// A start that went wrong: the muxer, if it started, is stopped and reaped; nothing is left open.
void VideoEncoders::abandon() {
  if (mux_video_fd_ >= 0) ::close(mux_video_fd_);
  if (mux_audio_fd_ >= 0) ::close(mux_audio_fd_);
  mux_video_fd_ = mux_audio_fd_ = -1;
  if (mux_pid_ > 0) {
    kill(mux_pid_, SIGKILL);
    wait_child(mux_pid_);
    mux_pid_ = -1;
  }
}

int VideoEncoders::close_and_wait() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    work_.notify_all();
  }
  for (auto& e : encoders_) {
    if (e->writer.joinable()) e->writer.join();
    for (auto& p : e->procs)
      if (p->reader.joinable()) p->reader.join();
  }
  if (stitcher_.joinable()) stitcher_.join();
  if (audio_thread_.joinable()) audio_thread_.join();
  int s = wait_child(mux_pid_);
  mux_pid_ = -1;
  return encoder_failed_ ? encoder_status_ : s;
}

}  // namespace pc
