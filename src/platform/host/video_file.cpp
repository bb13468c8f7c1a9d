// video_file.cpp - the video capture front end (see video_file.h).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <map>
#include <filesystem>
#include <mutex>
#include <thread>

#include "video_file.h"

// Records a run as a video file through ffmpeg child processes: several encoders side by side and
// one muxer, joined by pipes. Source pictures become counts of output frames, which are split into
// runs and queued per encoder. A writer thread per encoder converts and sends them, a reader
// thread cuts the H.264 back into runs, the stitcher thread feeds these to the muxer in order, and
// another thread feeds the sound. One mutex guards the shared queues, and failed_ makes the
// threads drop their work. start() comes first; finish() drains the queues and reaps the children.
extern char** environ;

namespace pc {
namespace {

// One luma byte per pixel plus two chroma planes of a quarter of the size: at 1280 x 960 that is
// 1,843,200 bytes.
constexpr size_t FRAME_BYTES = static_cast<size_t>(VIDEO_WIDTH) * VIDEO_HEIGHT * 3 / 2;
constexpr size_t LOSSLESS_FRAME_BYTES = static_cast<size_t>(VIDEO_WIDTH) * VIDEO_HEIGHT * 3;
// Counts the RGB sources as queued, not the scaled pictures: each writer makes those one at a time
// in its own buffer.
constexpr size_t QUEUED_SOURCE_BYTES_MAX = 128u << 20;  // source frames waiting to be encoded
constexpr size_t AUDIO_QUEUE_MAX_BYTES = 8u << 20;      // ~44 s of sound
constexpr int64_t PROGRESS_INTERVAL_NS = 200'000'000;

// A steady clock, so an interval cannot jump when the wall clock is set.
int64_t host_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A file can be made at path: no directory, and its nearest existing ancestor is a writable
// directory (missing directories are created at the start).
bool can_create(const std::string& path, std::string* why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Made absolute so that the walk through the parents below ends at the root, even for a bare
  // file name.
  fs::path p = fs::absolute(path, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  if (fs::is_directory(p, ec)) {
    *why = "it is a directory";
    return false;
  }
  // An existing file is overwritten in place, so its own permission decides and the directory's
  // does not.
  if (fs::exists(p, ec)) {
    if (access(p.c_str(), W_OK) == 0) return true;
    *why = "it is not writable";
    return false;
  }
  // Climbs to the first ancestor that exists: for /a/b/c.mp4 with only /a there, /a/b is passed
  // over and /a is tested.
  for (fs::path dir = p.parent_path();; dir = dir.parent_path()) {
    if (fs::exists(dir, ec)) {
      if (fs::is_directory(dir, ec) && access(dir.c_str(), W_OK) == 0) return true;
      *why = "\"" + dir.string() + "\" is not a writable directory";
      return false;
    }
    // The root is its own parent; without this test the loop would not end there.
    if (dir == dir.parent_path()) {
      *why = "no directory to create it in";
      return false;
    }
  }
}

// A pipe whose descriptors are above the standard ones and close on exec.
bool make_pipe(int fds[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; i++) {
    // Numbers from 10 up stay clear of 0, 1 and 3, the targets of the dup2 calls in spawn(). An
    // out_fd of 0, say, would be replaced by in_fd before it was copied to 1.
    fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    ::close(raw[i]);
  }
  // Either duplicate can fail alone; the other is closed so that the caller gets both ends or
  // nothing to clean up.
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return false;
  }
  return true;
}

// Two pipes, or none.
bool make_pipes(int a[2], int b[2]) {
  if (!make_pipe(a)) return false;
  if (make_pipe(b)) return true;
  ::close(a[0]);
  ::close(a[1]);
  return false;
}

// An unscaled picture. Jobs share it through a pointer to const, so showing it for many output
// frames costs no copy.
struct SourceFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Starts a program with fd 0 from in_fd, fd 1 to out_fd (/dev/null when -1) and fd 3 from fd3
// (none when -1), in its own process group so a Ctrl+C on the terminal reaches only us, with
// the default actions for the signals we catch. 0 or an errno value.
int spawn(std::vector<std::string> args, int in_fd, int out_fd, int fd3, pid_t* pid) {
  // The pointers lead into the strings of args, which is taken by value and so lives, writable,
  // until the spawn has returned.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves the copy open across exec, while the original closes there. The child thus keeps
  // no other pipe end of ours; a stray write end in a sibling would hide the end of the stream
  // from its reader.
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The signal mask and ignored signals are inherited across exec, so both are reset for the
  // child.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // Does not search PATH, so args[0] must be a path to the program. The error is the return value,
  // not errno.
  int rc = posix_spawn(pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Returns the raw wait status, retrying when a signal interrupts. Any other error, such as a child
// already reaped, gives 0, which reads as a normal exit with code 0.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  return status;
}

// Works on the calling thread alone, so each thread that writes into a pipe calls it first.
// Unblocked, the signal's default action would end the whole process.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // a dead ffmpeg reads as EPIPE here
}

// How many encoders run side by side and how many threads each may use. One encoder alone
// keeps few cores busy at 1280 x 960 (much of its work per frame is serial), so a machine with
// many cores gets several, each with a share of the cores.
void encoder_counts(const std::string& program, int* encoders, int* threads) {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);  // what we may use
  // hardware_concurrency() may return 0 when it cannot tell.
  if (cores < 1) cores = 1;
  // 16 cores give 5 encoders with 3 threads each, 2 cores give one encoder with 2 threads.
  int n = std::clamp(cores / 3, 1, 6);
  // The variable replaces only the number of encoders; the threads are still shared out from the
  // cores, with at least one each, so 16 encoders on 4 cores get one thread apiece.
  if (const char* e = std::getenv("MORVALEN_VIDEO_ENCODERS")) {
    char* end = nullptr;
    long v = std::strtol(e, &end, 10);
    // The end pointer rules out an empty value and trailing text such as "4x". A refused value
    // keeps the count worked out above.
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

// Frames are encoded in runs of VIDEO_RUN_FRAMES. Encoder e gets runs e, e + n, e + 2n, ...;
// each run starts with a key frame, so the muxer can take the runs one after another, in order.
class VideoFile final : public FrontEnd {
 public:
  VideoFile(std::string file, std::string program, ps_t from, const Options& o)
      : file_(std::move(file)),
        program_(std::move(program)),
        from_(from),
        kind_(o.record_lossless ? VideoKind::lossless : VideoKind::shared) {
    // Rounded up to the first sample at or after from: a start between samples 9 and 10 gives 10.
    // The 128-bit product leaves room for time multiplied by rate.
    from_sample_ = static_cast<uint64_t>(
        (static_cast<__int128>(from) * AUDIO_RATE + PS_PER_SECOND - 1) / PS_PER_SECOND);
    if (o.duration_given) total_ = o.duration;
    progress_ = isatty(2) == 1;
    auto black = std::make_shared<SourceFrame>();  // until the first retrace
    black->width = 4;
    black->height = 3;
    black->rgb.assign(4 * 3 * 3, 0);
    // held_ is never null from here on; frame() and flush_held() read it unchecked. The tiny size
    // is enough, since the writers scale whatever they get.
    held_ = std::move(black);
  }

  // Covers an object dropped without finish(): its threads are still joinable, and destroying a
  // joinable std::thread ends the program. After finish() or a failed start(), mux_pid_ is -1 and
  // there is nothing left to wait for.
  ~VideoFile() override {
    if (mux_pid_ > 0) close_and_wait();
  }

  // Makes the pipes and processes first and the threads only when every spawn has succeeded, so
  // abandon() has no thread to join on the error paths.
  bool start(const std::string& ffmpeg, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path abs = fs::absolute(file_, ec);
    shown_path_ = ec ? file_ : abs.lexically_normal().string();
    if (abs.has_parent_path()) fs::create_directories(abs.parent_path(), ec);

    int encoders = 1, threads = 1;
    encoder_counts(program_, &encoders, &threads);
    auto no_pipe = [&] {
      *error = std::string("--record: cannot make a pipe: ") + std::strerror(errno);
      abandon();
      return false;
    };
    auto no_start = [&](int rc) {
      *error = "--record: cannot start " + ffmpeg + ": " + std::strerror(rc);
      abandon();
      return false;
    };

    int vp[2], ap[2];
    if (!make_pipes(vp, ap)) return no_pipe();
    int rc = spawn(video_file_muxer_args(ffmpeg, file_, kind_), vp[0], -1, ap[0], &mux_pid_);
    ::close(vp[0]);
    ::close(ap[0]);
    // With the read ends closed on our side, the muxer holds the only ones, and its death turns
    // our writes into errors. The write ends are stored before rc is looked at, so that abandon()
    // closes them too.
    mux_video_fd_ = vp[1];
    mux_audio_fd_ = ap[1];
    if (rc != 0) {
      // A failed spawn leaves the pid unspecified; -1 keeps abandon() from signalling it.
      mux_pid_ = -1;
      return no_start(rc);
    }
    for (int i = 0; i < encoders; i++) {
      auto e = std::make_unique<Encoder>();
      int in[2], out[2];
      if (!make_pipes(in, out)) return no_pipe();
      fcntl(in[1], F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups per frame; best effort
      rc = spawn(video_file_encoder_args(ffmpeg, threads, kind_), in[0], out[1], -1, &e->pid);
      ::close(in[0]);
      ::close(out[1]);
      e->in_fd = in[1];
      e->out_fd = out[0];
      if (rc != 0) {
        e->pid = -1;
        // Even an encoder that did not start goes into the list, because abandon() finds the pipe
        // ends to close there.
        encoders_.push_back(std::move(e));
        return no_start(rc);
      }
      encoders_.push_back(std::move(e));
    }
    start_ns_ = host_ns();
    // The threads begin after encoders_ is complete: they refer to its elements and read its size
    // without the lock, so it must not change while they run.
    for (size_t i = 0; i < encoders_.size(); i++) {
      encoders_[i]->writer = std::thread([this, i] { frame_writer(*encoders_[i]); });
      encoders_[i]->reader = std::thread([this, i] { run_reader(i); });
    }
    stitcher_ = std::thread([this] { stitcher(); });
    audio_thread_ = std::thread([this] { audio_writer(); });
    return true;
  }

  bool wants_rgb() const override { return !failed_.load(); }
  bool wants_audio() const override { return true; }
  bool takes_sound_late() const override { return true; }

  void frame(const RgbFrame& f) override {
    if (failed_.load()) return;
    // Output frames earlier than the new picture still show the held one. With frames at 0, 20 and
    // 40 ms and a picture at 40 ms, the first two go to the old picture and the third is left for
    // the new one. A picture from before from_ passes no output frame and just replaces held_.
    while (video_file_frame_time(from_, next_frame_) < f.time) {
      repeat_++;
      next_frame_++;
    }
    // Has to precede the change of held_, as repeat_ counts frames of the old picture.
    flush_held();
    // Keeping the old object for an equal picture lets the writer see the same pointer and skip
    // the conversion.
    if (f.width == held_->width && f.height == held_->height && f.rgb == held_->rgb) return;
    auto src = std::make_shared<SourceFrame>();  // the writer converts each one once
    src->width = f.width;
    src->height = f.height;
    src->rgb = f.rgb;
    held_ = std::move(src);
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first) override {
    // first is the position of the chunk's first sample; a chunk that ends at or before the
    // recording's start is dropped whole.
    if (failed_.load() || first + frames <= from_sample_) return;
    // With from_sample_ 1000, first 900 and 300 frames, 100 are skipped and 200 kept. A frame is a
    // left and a right sample, hence the factor 2 in the copy.
    uint64_t skip = from_sample_ > first ? from_sample_ - first : 0;
    std::vector<int16_t> chunk(stereo + 2 * skip, stereo + 2 * static_cast<size_t>(frames));
    std::unique_lock<std::mutex> lock(mu_);
    // Blocks the caller until the sound thread has caught up. The test comes before the chunk is
    // added, so the queue can exceed the limit by one chunk.
    room_.wait(lock, [&] { return audio_bytes_ < AUDIO_QUEUE_MAX_BYTES || failed_.load(); });
    if (failed_.load()) return;
    audio_bytes_ += chunk.size() * 2;
    audio_q_.push_back(std::move(chunk));
    // Threads with different conditions share work_, so waking just one could wake the wrong one.
    work_.notify_all();
  }

  void poll(ps_t now) override {
    // Kept even when nothing is drawn: finish() uses it for the run's end.
    now_ = now;
    if (!progress_) return;
    int64_t t = host_ns();
    if (t - last_progress_ns_ < PROGRESS_INTERVAL_NS) return;
    last_progress_ns_ = t;
    draw_progress(t);
  }

  bool finish(int) override {
    if (mux_pid_ <= 0) return !failed_.load();
    ps_t end = std::max(now_, machine().tl.now);  // the run's end
    // The last picture has no successor to end it, so it fills the output frames up to the end of
    // the run, by the same rule as in frame().
    while (video_file_frame_time(from_, next_frame_) < end) {
      repeat_++;
      next_frame_++;
    }
    flush_held();
    if (progress_) std::fputs("\r\033[K", stderr);
    if (next_frame_ == 0 && !failed_.load()) {
      // Nothing to write: the muxer, still waiting for its first picture, has not opened the
      // file, and is stopped before it complains of an empty input.
      stop_children();
      close_and_wait();
      failed_.store(true);
      std::fprintf(stderr, "%s: --record: the run ended %s: nothing recorded\n", program_.c_str(),
                   from_ > 0 ? "before --record-from" : "at once");
      // An empty recording is reported but does not count as a failure.
      return true;
    }
    int status = close_and_wait();
    // Read only after the threads are joined, since writing the rest of the queues can still fail.
    // From here problem_ needs no lock either.
    bool ok = !failed_.load();
    const bool exited = WIFEXITED(status);
    const int code = exited ? WEXITSTATUS(status) : WTERMSIG(status);
    // Three ways to go wrong, most specific first: a fault we named ourselves, a pipe that broke
    // while we wrote, and a child that took all its input but ended badly.
    if (!ok && !problem_.empty()) {
      std::fprintf(stderr, "%s: --record: %s; \"%s\" is incomplete\n", program_.c_str(),
                   problem_.c_str(), shown_path_.c_str());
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
    failed_.store(true);  // nothing more goes in
    return ok;
  }

  // Signal context: the process is about to _exit; its pipes close with it. The encoders see
  // the end of their frames and stop; the muxer, in its own process group, finishes the file
  // with the runs it has.
  void emergency_finish() override {}

 private:
  // A picture and how many output frames in a row show it, all within one run. bytes is what the
  // job added to queued_bytes_, to be given back when it is done.
  struct Job {
    std::shared_ptr<const SourceFrame> src;
    uint64_t repeat = 0;
    size_t bytes = 0;
  };

  // q is guarded by mu_. Once the threads run, the writer owns in_fd and the reader out_fd, and
  // each closes its own.
  struct Encoder {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;  // its frames, its H.264
    std::deque<Job> q;
    std::thread writer, reader;
  };

  // Queues the output frames that show held_, split at run boundaries. Waits while the frames
  // already queued hold too much memory.
  void flush_held() {
    if (repeat_ == 0) return;
    // next_frame_ already counts the pending frames, so the first of them lies repeat_ back.
    uint64_t first = next_frame_ - repeat_;
    const size_t bytes = held_->rgb.size();
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] {
      // An empty queue takes a picture of any size; one larger than the limit would otherwise wait
      // forever.
      return queued_bytes_ == 0 || queued_bytes_ + bytes <= QUEUED_SOURCE_BYTES_MAX ||
             failed_.load();
    });
    while (repeat_ > 0 && !failed_.load()) {
      // With runs of 100 frames, 3 encoders, first 250 and repeat_ 120: run 2 has room for 50,
      // which go to encoder 2; the other 70 open run 3, which goes to encoder 0.
      const uint64_t run = first / VIDEO_RUN_FRAMES;
      const uint64_t n = std::min(repeat_, (run + 1) * VIDEO_RUN_FRAMES - first);
      encoders_[run % encoders_.size()]->q.push_back({held_, n, bytes});
      queued_bytes_ += bytes;
      first += n;
      repeat_ -= n;
    }
    // Non-zero here only after a failure, when the rest is dropped.
    repeat_ = 0;
    work_.notify_all();
  }

  // The run ends as a closed window would end it; whatever waits wakes up.
  void fail(const std::string& problem = {}) {
    // Callers must not hold mu_, which cannot be locked twice. Setting failed_ under the lock
    // means a waiter cannot miss the change between its test and its sleep.
    std::lock_guard<std::mutex> lock(mu_);
    // The first failure wins: later ones, often its consequences, neither replace problem_ nor ask
    // to quit again.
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

  // Takes one encoder's jobs in order, converts each new picture once and writes the result as
  // often as the job says.
  void frame_writer(Encoder& e) {
    block_sigpipe();
    const bool lossless = kind_ == VideoKind::lossless;
    std::vector<uint8_t> scaled(lossless ? LOSSLESS_FRAME_BYTES : FRAME_BYTES);
    VideoConverter converter;
    const SourceFrame* last = nullptr;
    // Owns the picture last points to. Were it freed, a new picture could get the same address and
    // be taken for the one already converted.
    std::shared_ptr<const SourceFrame> keep;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [&] { return !e.q.empty() || closing_; });
        // closing_ alone does not end the loop: jobs still queued are written first.
        if (e.q.empty()) break;
        job = std::move(e.q.front());
        e.q.pop_front();
      }
      if (!failed_.load()) {
        if (job.src.get() != last) {
          if (lossless)
            video_file_scale_rgb(job.src->rgb.data(), job.src->width, job.src->height,
                                 scaled.data(), VIDEO_WIDTH, VIDEO_HEIGHT);
          else
            converter.convert(job.src->rgb.data(), job.src->width, job.src->height, scaled.data(),
                              VIDEO_WIDTH, VIDEO_HEIGHT);
          last = job.src.get();
          keep = job.src;
        }
        for (uint64_t i = 0; i < job.repeat && !failed_.load(); i++)
          if (!write_all(e.in_fd, scaled.data(), scaled.size())) {
            fail();
            break;
          }
      }
      std::lock_guard<std::mutex> lock(mu_);
      // The bytes are given back after the writing, so the picture in hand still counts. fail()
      // may have set the total to 0 meanwhile, and a plain subtraction would then wrap around.
      queued_bytes_ -= std::min(queued_bytes_, job.bytes);
      room_.notify_all();
    }
    ::close(e.in_fd);  // the encoder sees the end of its frames
    e.in_fd = -1;
  }

  // Cuts encoder i's H.264 into its runs and hands them to the stitcher by their place.
  void run_reader(size_t i) {
    Encoder& e = *encoders_[i];
    VideoRuns cutter(VIDEO_RUN_FRAMES);
    std::vector<std::vector<uint8_t>> runs;
    std::vector<uint8_t> buf(1 << 20);
    // The place of this encoder's next run in the whole video. With 3 encoders, encoder 1 delivers
    // places 1, 4, 7 and so on, mirroring the split in flush_held().
    uint64_t place = i;
    auto hand_over = [&] {
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& r : runs) {
        runs_[place] = std::move(r);
        place += encoders_.size();
      }
      runs.clear();
      work_.notify_all();
    };
    for (;;) {
      ssize_t n = ::read(e.out_fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      // The end of the stream and a read error both end the loop; what has arrived is still cut
      // and handed over.
      if (n <= 0) break;
      cutter.feed(buf.data(), static_cast<size_t>(n), &runs);
      if (!runs.empty()) hand_over();
    }
    // The last run has no successor to mark its end and may be short.
    cutter.finish(&runs);
    hand_over();
    // After a failure the stream may simply be cut off, so its errors say nothing new.
    if (!cutter.error().empty() && !failed_.load())
      fail("the video encoder's output: " + cutter.error());
    ::close(e.out_fd);
    e.out_fd = -1;
    std::lock_guard<std::mutex> lock(mu_);
    // Counted only after the last hand-over: when all readers are done, the stitcher can rely on
    // runs_ being complete.
    readers_done_++;
    work_.notify_all();
  }

  // Writes the runs into the muxer in order.
  void stitcher() {
    block_sigpipe();
    for (uint64_t next = 0;; next++) {
      std::vector<uint8_t> run;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [&] {
          return runs_.count(next) != 0 || readers_done_ == encoders_.size() || failed_.load();
        });
        if (failed_.load()) break;
        auto it = runs_.find(next);
        // The wait ended without this run, so all readers are done. Nothing left over means the
        // normal end; later runs still waiting mean one is missing in between.
        if (it == runs_.end()) {
          bool gap = !runs_.empty();
          // fail() takes the same mutex.
          lock.unlock();
          if (gap) fail("the video encoders left out part " + std::to_string(next));
          break;
        }
        // Moved out under the lock and written without it, so a slow muxer does not hold up the
        // other threads.
        run = std::move(it->second);
        runs_.erase(it);
      }
      if (!write_all(mux_video_fd_, run.data(), run.size())) {
        fail();
        break;
      }
    }
    ::close(mux_video_fd_);
    mux_video_fd_ = -1;
  }

  // Feeds the sound to the muxer on its own pipe and thread, so that waiting on one input does not
  // stall the other.
  void audio_writer() {
    block_sigpipe();
    for (;;) {
      std::vector<int16_t> chunk;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [&] { return !audio_q_.empty() || closing_; });
        if (audio_q_.empty()) break;
        chunk = std::move(audio_q_.front());
        audio_q_.pop_front();
        // Room is given back when a chunk is taken, before it is written; the chunk in hand no
        // longer counts.
        audio_bytes_ -= chunk.size() * 2;
        room_.notify_all();
      }
      // After a failure the loop goes on without writing, until closing_ is set.
      if (failed_.load()) continue;
      if (!write_all(mux_audio_fd_, chunk.data(), chunk.size() * 2)) fail();
    }
    ::close(mux_audio_fd_);
    mux_audio_fd_ = -1;
  }

  // Only kills; the reaping is left to close_and_wait(), which must follow.
  void stop_children() {
    for (auto& e : encoders_)
      if (e->pid > 0) kill(e->pid, SIGKILL);
    if (mux_pid_ > 0) kill(mux_pid_, SIGKILL);
  }

  // A start that went wrong: what was started is stopped and reaped, nothing is left open.
  void abandon() {
    // Runs before any thread exists, so it may close descriptors that the threads would otherwise
    // own.
    for (auto& e : encoders_) {
      if (e->in_fd >= 0) ::close(e->in_fd);
      if (e->out_fd >= 0) ::close(e->out_fd);
      e->in_fd = e->out_fd = -1;
      if (e->pid > 0) {
        kill(e->pid, SIGKILL);
        wait_for(e->pid);
        e->pid = -1;
      }
    }
    if (mux_video_fd_ >= 0) ::close(mux_video_fd_);
    if (mux_audio_fd_ >= 0) ::close(mux_audio_fd_);
    mux_video_fd_ = mux_audio_fd_ = -1;
    // Leaves mux_pid_ at -1, so the destructor finds nothing to wait for.
    if (mux_pid_ > 0) {
      kill(mux_pid_, SIGKILL);
      wait_for(mux_pid_);
      mux_pid_ = -1;
    }
  }

  // Drains the queues, lets every encoder and the muxer finish and waits for them. Returns the
  // wait status of the first of them that failed (the muxer's when none did).
  int close_and_wait() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the lock so that a thread about to sleep cannot miss it.
      closing_ = true;
      work_.notify_all();
    }
    int status = 0;
    bool bad = false;
    // The end travels down the chain: a writer empties its queue and closes the pipe, the encoder
    // finishes and closes its output, the reader sees that and returns, and the process can be
    // reaped.
    for (auto& e : encoders_) {
      if (e->writer.joinable()) e->writer.join();
      if (e->reader.joinable()) e->reader.join();
      int s = e->pid > 0 ? wait_for(e->pid) : 0;
      e->pid = -1;
      // An encoder without a process counts as having ended well.
      if (!bad && !(WIFEXITED(s) && WEXITSTATUS(s) == 0)) {
        status = s;
        bad = true;
      }
    }
    // The stitcher stops once the readers are done and closes the picture pipe; the sound thread
    // closes the other. The muxer needs the end of both inputs to finish the file, so it is waited
    // for last.
    if (stitcher_.joinable()) stitcher_.join();
    if (audio_thread_.joinable()) audio_thread_.join();
    int s = wait_for(mux_pid_);
    mux_pid_ = -1;
    if (!bad) status = s;
    return status;
  }

  void draw_progress(int64_t t) {
    double emulated = static_cast<double>(now_) / PS_PER_SECOND;
    double host = static_cast<double>(t - start_ns_) / 1e9;
    // Guards against a division by zero on a drawing right at the start.
    double speed = host > 0 ? emulated / host : 0;
    char scene[16] = "-";
    if (machine().scene >= 0) std::snprintf(scene, sizeof scene, "%d", machine().scene);
    char bar[40] = "";
    if (total_ > 0) {
      constexpr int WIDTH = 20;
      // Capped for a run that goes past total_. At 30 s of 120 s, 5 of the 20 cells are filled and
      // 25% is shown.
      double part = std::min(1.0, static_cast<double>(now_) / static_cast<double>(total_));
      int full = static_cast<int>(part * WIDTH);
      char cells[WIDTH + 1];
      for (int i = 0; i < WIDTH; i++) cells[i] = i < full ? '#' : '.';
      cells[WIDTH] = '\0';
      std::snprintf(bar, sizeof bar, " [%s] %3d%%", cells, static_cast<int>(part * 100));
    }
    std::fprintf(stderr, "\r\033[Krecording %s%s  scene %s  %.1f s  %.1fx real time",
                 std::filesystem::path(file_).filename().c_str(), bar, scene, emulated, speed);
    std::fflush(stderr);
  }

  std::string file_, program_, shown_path_;
  ps_t from_;
  VideoKind kind_;
  // from_ as a sample position, rounded up; audio() drops what comes before it.
  uint64_t from_sample_ = 0;
  ps_t total_ = 0;  // --duration, for the bar
  bool progress_ = false;
  // Positive while there is a muxer to reap; finish() and the destructor go by it.
  pid_t mux_pid_ = -1;
  int mux_video_fd_ = -1, mux_audio_fd_ = -1;
  std::vector<std::unique_ptr<Encoder>> encoders_;
  std::thread stitcher_, audio_thread_;
  // Guards the encoders' queues, the sound queue, both byte counts, runs_, readers_done_, closing_
  // and the writing of problem_.
  std::mutex mu_;
  // work_ signals something to take or the end of the input, room_ that queue space is free again.
  // fail() wakes both.
  std::condition_variable work_, room_;
  size_t queued_bytes_ = 0;  // source frames waiting in the encoders' queues
  std::deque<std::vector<int16_t>> audio_q_;
  size_t audio_bytes_ = 0;
  std::map<uint64_t, std::vector<uint8_t>> runs_;  // encoded runs by place, not yet muxed
  size_t readers_done_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::string problem_;  // what went wrong, when it was not ffmpeg stopping
  // The picture on screen now. It, repeat_ and next_frame_ are used without the lock, so frame()
  // and finish() must not run at the same time.
  std::shared_ptr<const SourceFrame> held_;
  uint64_t repeat_ = 0;      // output frames that show held_, not yet queued
  uint64_t next_frame_ = 0;  // output frames decided so far
  ps_t now_ = 0;
  int64_t start_ns_ = 0, last_progress_ns_ = 0;
};

}  // namespace

// Looks through PATH in order and gives the first ffmpeg that can be run, or an empty string when
// there is none.
std::string video_file_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string p = path;
  size_t start = 0;
  // Equality is let in so that an empty last entry counts: in "/bin:" the second entry starts just
  // at the end of the string.
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir =
        p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // By POSIX rules an empty entry means the current directory.
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/ffmpeg";
    struct stat st;
    // A directory named ffmpeg can pass the X_OK test too, hence the check for a regular file.
    if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0)
      return cand;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// Creates nothing: missing directories are made later, in start().
bool video_file_check(const std::string& file, std::string* error) {
  if (video_file_ffmpeg().empty()) {
    *error =
        "--record: writing a video file needs ffmpeg, which is not installed (install it, "
        "e.g. \"apt-get install ffmpeg\")";
    return false;
  }
  std::string why;
  if (!can_create(file, &why)) {
    *error = "--record: cannot create \"" + file + "\": " + why;
    return false;
  }
  return true;
}

std::unique_ptr<FrontEnd> video_file_make(const std::string& file, const Options& o,
                                          const char* program, std::string* error) {
  if (!video_file_check(file, error)) return nullptr;
  auto v = std::make_unique<VideoFile>(file, program, o.record_from, o);
  // A failed start() has already cleaned up and filled in error, so the object can just be
  // dropped.
  if (!v->start(video_file_ffmpeg(), error)) return nullptr;
  return v;
}

ps_t video_file_frame_time(ps_t from, uint64_t k) {
  // Worked out from k each time, so rounding does not add up. With 1,000 units a second and 60
  // frames, frame 3 is at 50, while three steps of 16 would give 48.
  return from + static_cast<ps_t>(static_cast<__int128>(k) * PS_PER_SECOND / VIDEO_FPS);
}

// Nearest-neighbour scaling: no new colours arise, and a whole-number enlargement just repeats
// each pixel.
void video_file_scale_rgb(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  // Byte offsets into a source row, worked out once for all rows. From 320 to 1280 columns, x = 7
  // falls on source pixel 1, at byte 3.
  std::vector<int> xmap(static_cast<size_t>(dw));
  for (int x = 0; x < dw; x++)
    xmap[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * sw / dw) * 3;
  int prev = -1;
  for (int y = 0; y < dh; y++) {
    const int sy = static_cast<int>(static_cast<int64_t>(y) * sh / dh);
    uint8_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(dw) * 3;
    // When enlarging, neighbouring output rows often share a source row and the finished one is
    // copied. prev starts at -1, so the first row never reads before dst.
    if (sy == prev) {
      std::memcpy(d, d - static_cast<size_t>(dw) * 3, static_cast<size_t>(dw) * 3);
      continue;
    }
    prev = sy;
    const uint8_t* row = src + static_cast<size_t>(sy) * static_cast<size_t>(sw) * 3;
    for (int x = 0; x < dw; x++) {
      const uint8_t* p = row + xmap[static_cast<size_t>(x)];
      d[3 * x] = p[0];
      d[3 * x + 1] = p[1];
      d[3 * x + 2] = p[2];
    }
  }
}

// Fills dst with a full-size luma plane followed by two quarter-size chroma planes. Colours are
// converted at source size and scaled afterwards, so an enlarged pixel is computed only once. dw
// and dh are taken to be even, since chroma is handled in 2 x 2 blocks.
void VideoConverter::convert(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
  // The maps depend on the sizes alone and are kept from call to call until one changes.
  if (sw != sw_ || sh != sh_ || dw != dw_ || dh != dh_) {
    sw_ = sw;
    sh_ = sh;
    dw_ = dw;
    dh_ = dh;
    xmap_.resize(static_cast<size_t>(dw));
    ymap_.resize(static_cast<size_t>(dh));
    for (int x = 0; x < dw; x++)
      xmap_[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * sw / dw);
    for (int y = 0; y < dh; y++)
      ymap_[static_cast<size_t>(y)] = static_cast<int>(static_cast<int64_t>(y) * sh / dh);
  }
  // BT.709, limited range, per source pixel, from per-component tables with 16 fraction bits;
  // chroma keeps its fraction for the 2 x 2 averages.
  if (!tables_) {
    constexpr double KR = 0.2126, KG = 0.7152, KB = 0.0722, ONE = 65536.0;
    // Limited range: luma spans 219 steps and chroma 224. 1.8556 is 2 * (1 - KB) and 1.5748 is 2 *
    // (1 - KR), the full swing of each colour difference.
    constexpr double YS = 219.0 / 255.0, CBS = 224.0 / 255.0 / 1.8556, CRS = 224.0 / 255.0 / 1.5748;
    for (int v = 0; v < 256; v++) {
      auto fx = [](double x) { return static_cast<int32_t>(std::lround(x * ONE)); };
      ty_[0][v] = fx(KR * YS * v);
      ty_[1][v] = fx(KG * YS * v);
      ty_[2][v] = fx(KB * YS * v);
      tcb_[0][v] = fx(-KR * CBS * v);
      tcb_[1][v] = fx(-KG * CBS * v);
      tcb_[2][v] = fx((1 - KB) * CBS * v);
      tcr_[0][v] = fx((1 - KR) * CRS * v);
      tcr_[1][v] = fx(-KG * CRS * v);
      tcr_[2][v] = fx(-KB * CRS * v);
    }
    tables_ = true;
  }
  const size_t n = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  luma_.resize(n);
  cb_.resize(n);
  cr_.resize(n);
  for (size_t i = 0; i < n; i++) {
    const uint8_t r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
    // 16 is the black level, and 1 << 15 rounds to nearest. Black gives 16; for white the tables
    // add up to about 219, giving 235.
    luma_[i] =
        static_cast<uint8_t>((ty_[0][r] + ty_[1][g] + ty_[2][b] + (16 << 16) + (1 << 15)) >> 16);
    // Centred on 128: for a grey the three table values cancel out, up to rounding. Kept as 32-bit
    // values, as the sum of four still fits.
    cb_[i] = tcb_[0][r] + tcb_[1][g] + tcb_[2][b] + (128 << 16);
    cr_[i] = tcr_[0][r] + tcr_[1][g] + tcr_[2][b] + (128 << 16);
  }
  uint8_t* yp = dst;
  int prev = -1;
  for (int y = 0; y < dh; y++) {
    int sy = ymap_[static_cast<size_t>(y)];
    uint8_t* d = yp + static_cast<size_t>(y) * static_cast<size_t>(dw);
    // As in video_file_scale_rgb(), a repeated source row is copied from the output row above.
    if (sy == prev) {
      std::memcpy(d, d - dw, static_cast<size_t>(dw));
      continue;
    }
    prev = sy;
    const uint8_t* row = luma_.data() + static_cast<size_t>(sy) * static_cast<size_t>(sw);
    for (int x = 0; x < dw; x++) d[x] = row[xmap_[static_cast<size_t>(x)]];
  }
  const int cw = dw / 2, ch = dh / 2;
  uint8_t* up = dst + static_cast<size_t>(dw) * static_cast<size_t>(dh);
  uint8_t* vp = up + static_cast<size_t>(cw) * static_cast<size_t>(ch);
  // No row offset has this value, so the first chroma row is always computed.
  size_t prev0 = SIZE_MAX, prev1 = SIZE_MAX;
  for (int cy = 0; cy < ch; cy++) {
    // Offsets of the source rows behind the two output rows this chroma row covers. When the
    // height is doubled, both are the same row.
    size_t r0 = static_cast<size_t>(ymap_[static_cast<size_t>(2 * cy)]) * static_cast<size_t>(sw);
    size_t r1 =
        static_cast<size_t>(ymap_[static_cast<size_t>(2 * cy + 1)]) * static_cast<size_t>(sw);
    uint8_t* u = up + static_cast<size_t>(cy) * static_cast<size_t>(cw);
    uint8_t* v = vp + static_cast<size_t>(cy) * static_cast<size_t>(cw);
    if (r0 == prev0 && r1 == prev1) {  // the same two source rows as the row above
      std::memcpy(u, u - cw, static_cast<size_t>(cw));
      std::memcpy(v, v - cw, static_cast<size_t>(cw));
      continue;
    }
    prev0 = r0;
    prev1 = r1;
    for (int cx = 0; cx < cw; cx++) {
      size_t c0 = static_cast<size_t>(xmap_[static_cast<size_t>(2 * cx)]);
      size_t c1 = static_cast<size_t>(xmap_[static_cast<size_t>(2 * cx + 1)]);
      int32_t su = cb_[r0 + c0] + cb_[r0 + c1] + cb_[r1 + c0] + cb_[r1 + c1];
      int32_t sv = cr_[r0 + c0] + cr_[r0 + c1] + cr_[r1 + c0] + cr_[r1 + c1];
      // Dividing by 4 for the average and by 65536 for the fraction is one shift by 18; 1 << 17 is
      // the half that rounds. Four samples of 128 << 16 add up to 1 << 25, which gives 128.
      u[cx] = static_cast<uint8_t>((su + (1 << 17)) >> 18);
      v[cx] = static_cast<uint8_t>((sv + (1 << 17)) >> 18);
    }
  }
}

namespace {
// Describes what VideoConverter produces, so players decode with the same matrix and range. The
// lossless kind stays RGB and goes without them.
const std::vector<std::string> COLOUR_TAGS = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                              "-color_trc",  "bt709", "-color_range",     "tv"};
}

std::vector<std::string> video_file_encoder_args(const std::string& ffmpeg, int threads,
                                                 VideoKind kind) {
  const bool lossless = kind == VideoKind::lossless;
  const std::string size = std::to_string(VIDEO_WIDTH) + "x" + std::to_string(VIDEO_HEIGHT);
  // The same constant splits the jobs in flush_held() and sets the cutter in run_reader(). If the
  // key frames came at another distance, VideoRuns would find a part that does not start with one.
  const std::string run = std::to_string(VIDEO_RUN_FRAMES);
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
  if (lossless) {
    // H.264's lossless mode on the RGB planes themselves: every pixel decodes as it was.
    for (const char* x : {"-c:v", "libx264rgb", "-preset", "superfast", "-qp", "0"}) a.push_back(x);
  } else {
    for (const char* x : {"-c:v", "libx264", "-preset", "superfast", "-crf", "18"}) a.push_back(x);
  }
  // No B-frames: a run's frames go out in their own order, and every run starts with an IDR
  // picture, so the runs of all encoders join into one stream.
  for (const std::string& x :
       {std::string("-bf"), std::string("0"), std::string("-g"), run, std::string("-forced-idr"),
        std::string("1"), std::string("-force_key_frames"), "expr:eq(mod(n," + run + "),0)",
        std::string("-threads"), std::to_string(threads)})
    a.push_back(x);
  if (!lossless) a.insert(a.end(), COLOUR_TAGS.begin(), COLOUR_TAGS.end());
  // A bare H.264 stream with start codes and no container, which is what VideoRuns cuts.
  for (const char* x : {"-f", "h264", "pipe:1"}) a.push_back(x);
  return a;
}

std::vector<std::string> video_file_muxer_args(const std::string& ffmpeg, const std::string& file,
                                               VideoKind kind) {
  const bool lossless = kind == VideoKind::lossless;
  // Only for the comparison of the extension, so "Clip.MP4" counts as MP4; the file keeps its own
  // spelling.
  std::string lower = file;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The length test comes first: for a shorter name size() - 4 would wrap around.
  const bool mp4 = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".mp4") == 0;
  // The pictures are copied as encoded; only the sound is encoded here. pipe:3 is the descriptor
  // spawn() sets up from fd3.
  std::vector<std::string> a = {
      ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      // The pictures are timed by their count (-r), the sound by its samples; neither input is
      // probed beyond its first bytes, which would wait for one pipe while the other is full.
      "-probesize", "32", "-analyzeduration", "0", "-r", std::to_string(VIDEO_FPS), "-f", "h264",
      "-thread_queue_size", "64", "-i", "pipe:0", "-probesize", "32", "-analyzeduration", "0", "-f",
      "s16le", "-ar", std::to_string(AUDIO_RATE), "-ac", "2", "-thread_queue_size", "1024", "-i",
      "pipe:3", "-map", "0:v", "-map", "1:a", "-c:v", "copy"};
  if (lossless) {
    // MP4 takes FLAC only as an experiment of ffmpeg's; ALAC is its lossless sound.
    for (const char* x : {"-c:a", mp4 ? "alac" : "flac"}) a.push_back(x);
  } else {
    a.insert(a.end(), COLOUR_TAGS.begin(), COLOUR_TAGS.end());
    for (const char* x : {"-c:a", "aac", "-b:a", "192k"}) a.push_back(x);
  }
  if (mp4) {
    // Moves the index to the front of the finished file, so playback can begin before all of it is
    // loaded.
    a.push_back("-movflags");
    a.push_back("+faststart");
  }
  // A leading '-' would read as an option.
  a.push_back(file.empty() || file[0] != '-' ? file : "./" + file);
  return a;
}

// Cuts a stream into runs by counting slice units as pictures, which needs an encoder that writes
// one slice per picture.
VideoRuns::VideoRuns(uint64_t frames_per_run) : per_run_(frames_per_run) {}

// Handles the unit that ends at offset end and, if it completes a run, moves the bytes up to there
// into runs. Returns how many bytes left the front of buf_, by which the caller must shift its
// offsets.
size_t VideoRuns::nal_done(size_t end, std::vector<std::vector<uint8_t>>* runs) {
  // The header byte would lie outside the unit: two start codes in a row, or one at the very end
  // of the stream.
  if (nal_header_ >= end) {
    error_ = "an empty NAL unit";
    return 0;
  }
  // The low five bits hold the unit type: 0x65 gives 5, a key frame's slice, and 0x67 gives 7, a
  // parameter set.
  const int type = buf_[nal_header_] & 0x1F;
  // Parameter sets and the like stay in buf_ uncounted, so those after a full run open the next
  // one, ahead of its key frame.
  if (type < 1 || type > 5) return 0;  // not a slice
  // Only the first error is kept.
  if (slices_ == 0 && type != 5 && error_.empty())
    error_ = "part " + std::to_string(run_) + " does not start with a key frame";
  if (++slices_ < per_run_) return 0;
  runs->emplace_back(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(end));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(end));
  slices_ = 0;
  run_++;
  return end;
}

// The pieces may be split anywhere, even inside a start code: buf_ and scan_ carry over, and
// scanning stops while fewer than three bytes are left.
void VideoRuns::feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) {
  buf_.insert(buf_.end(), p, p + n);
  while (scan_ + 3 <= buf_.size()) {
    const uint8_t* b = buf_.data() + scan_;
    if (b[2] > 1) {  // no start code can end at b[2] or b[1]
      scan_ += 3;
      continue;
    }
    if (b[0] != 0 || b[1] != 0 || b[2] != 1) {
      scan_++;
      continue;
    }
    // In the four-byte form 00 00 00 01 the extra zero belongs to the start code, so the unit
    // before it ends one byte earlier.
    size_t start = (scan_ > 0 && buf_[scan_ - 1] == 0) ? scan_ - 1 : scan_;
    size_t code = scan_;
    if (in_nal_) {
      // A unit's end shows only when the next one begins. If a cut takes 5000 bytes and start was
      // 5000, start becomes 0 and, with a four-byte code, code becomes 1.
      size_t cut = nal_done(start, runs);
      start -= cut;
      code -= cut;
    }
    in_nal_ = true;
    nal_header_ = code + 3;
    scan_ = code + 3;
  }
}

void VideoRuns::finish(std::vector<std::vector<uint8_t>>* runs) {
  // No start code follows the last unit, so the end of the buffer ends it.
  if (in_nal_) nal_done(buf_.size(), runs);
  in_nal_ = false;
  // Empty when the last picture just filled its run.
  if (buf_.empty()) return;
  // Bytes without a slice make no picture; otherwise the rest is a shorter last run.
  if (slices_ == 0) {
    if (error_.empty()) error_ = "bytes after the last picture";
  } else {
    runs->push_back(std::move(buf_));
  }
  // A moved-from vector has unspecified contents, so it is emptied explicitly.
  buf_.clear();
  scan_ = 0;
  slices_ = 0;
}

}  // namespace pc
