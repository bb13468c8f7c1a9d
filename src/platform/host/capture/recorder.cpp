// recorder.cpp - the recorder front ends.
//
// --record=DIR: DIR/frame_NNNNNN.png (8-bit RGB scan-out, one per retrace from --record-from
// on, numbered from 000000), DIR/frames.csv ("file,retrace,time_us"), DIR/audio.wav (48000 Hz
// stereo 16-bit PCM). The WAV header is brought up to date every second of sound, at finish
// and on the emergency path (pwrite/close only), so a run that is killed leaves a WAV that
// says how much it holds. A frame is listed in frames.csv once its PNG is whole.
// The folder is locked against a second run writing into it; the files of an earlier
// recording in it (frame_*.png, frames.csv, audio.wav; raw_*.bin, raw_frames.csv) are removed
// first, with a line saying so, and every file is made new, never written through a link.
// When a write fails (a full disk, the file-size limit), the run ends and says what is kept.
// --record-raw=DIR: DIR/raw_NNNNNN.bin per retrace and DIR/raw_frames.csv. A raw file is a
// 12-byte header: "PCRAW1", mode (u8), text rows (u8, 0 in graphics), width, height (u16 LE;
// pixels in graphics modes, character cells in text), then the 768 DAC bytes (6-bit entries)
// and the video memory shown (pc::RawFrame::vmem).
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <vector>

#include "files.h"
#include "machine.h"

namespace pc {

namespace {

static_assert(std::endian::native == std::endian::little, "the WAV data is written as is");

bool write_new_png(const std::string& path, const RgbFrame& f);

// The names a recorder writes in its folder: "<prefix>NNNNNN<ext>" and its other files.
struct FolderNames {
  const char* prefix;
  const char* ext;
  std::vector<std::string> others;
  bool ours(const std::string& name) const {
    for (const std::string& o : others)
      if (name == o) return true;
    const size_t p = std::strlen(prefix), e = std::strlen(ext);
    if (name.size() != p + 6 + e || name.compare(0, p, prefix) != 0 ||
        name.compare(p + 6, e, ext) != 0)
      return false;
    for (size_t i = p; i < p + 6; i++)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  }
};

const FolderNames kRecordNames{"frame_", ".png", {"frames.csv", "audio.wav"}};
const FolderNames kRawNames{"raw_", ".bin", {"raw_frames.csv"}};

// Makes DIR (never a missing parent), locks it (*lock_fd; -1 when `lock` is false: the
// folder is already locked by this run) and removes the files of an earlier recording in it.
// false: *error says why.
bool prepare_dir(const std::string& dir, const char* option, const FolderNames& names, bool lock,
                 int* lock_fd, std::string* error) {
  namespace fs = std::filesystem;
  *lock_fd = -1;
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *error = std::string(option) + ": \"" + dir + "\" exists and is not a directory";
    return false;
  }
  if (!output_parent_exists(dir, option, error)) return false;
  fs::create_directory(dir, ec);  // DIR itself, never a missing parent
  if (ec || access(dir.c_str(), W_OK) != 0) {
    *error = std::string(option) + ": cannot write in \"" + dir +
             "\": " + (ec ? ec.message() : std::string(std::strerror(errno)));
    return false;
  }
  bool busy = false;
  if (lock && (*lock_fd = lock_folder(dir, option, error, &busy)) < 0) {
    start_failure(busy ? 1 : 2);
    return false;
  }
  // An earlier recording's frames would stand beside this one's, and frames.csv list only
  // the new ones: they go first. Other files in the folder stay.
  size_t frames = 0, removed = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!names.ours(name)) continue;
    if (!fs::is_directory(it->symlink_status(ec)) && fs::remove(it->path(), ec)) {
      removed++;
      if (name.rfind(names.prefix, 0) == 0) frames++;
    } else {
      *error = std::string(option) + ": cannot remove \"" + it->path().string() +
               "\" of an earlier recording: " + (ec ? ec.message() : "it is a folder");
      if (*lock_fd >= 0) ::close(*lock_fd);
      *lock_fd = -1;
      return false;
    }
  }
  if (removed > 0)
    std::fprintf(stderr, "%s: \"%s\" held an earlier recording (%zu frames): it is replaced\n",
                 option, dir.c_str(), frames);
  return true;
}

int create_file(const std::string& path, const char* option, std::string* error) {
  int fd = create_new_file(path);
  if (fd < 0)
    *error = std::string(option) + ": cannot create \"" + path + "\": " + errno_text(errno);
  return fd;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Async-signal-safe.
void wav_header(uint8_t* h, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);
  put32(h + 24, AUDIO_RATE);
  put32(h + 28, AUDIO_RATE * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

std::string csv_line(const std::string& file, uint64_t index, ps_t time) {
  return file + "," + std::to_string(index) + "," + std::to_string(time / PS_PER_US) + "\n";
}

// Frames from `from` on: poll comes at least every millisecond, so a retrace at or after
// `from` always finds the recorder armed.
class FrameGate {
 public:
  explicit FrameGate(ps_t from) : from_(from) {}
  void poll(ps_t now) { last_poll_ = now; }
  bool armed() const { return from_ <= 0 || last_poll_ + 2 * PS_PER_MS >= from_; }
  bool takes(ps_t t) const { return t >= from_; }
  ps_t from() const { return from_; }

 private:
  ps_t from_;
  ps_t last_poll_ = 0;
};

class Recorder final : public FrontEnd {
 public:
  Recorder(std::string dir, ps_t from, int wav, int csv, int lock)
      : dir_(std::move(dir)), gate_(from), wav_(wav), csv_(csv), lock_(lock) {
    from_sample_ = first_sample_from(from);
  }
  ~Recorder() override { close_all(); }

  bool wants_rgb() const override { return !failed_ && gate_.armed(); }
  bool wants_audio() const override { return true; }
  bool takes_sound_late() const override { return true; }
  void poll(ps_t now) override { gate_.poll(now); }

  void frame(const RgbFrame& f) override {
    if (failed_ || !gate_.takes(f.time)) return;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06u.png", frames_);
    std::string path = dir_ + "/" + name;
    if (!write_new_png(path, f)) return fail("cannot write " + path);
    std::string line = csv_line(name, f.index, f.time);
    if (!write_all(csv_, line.data(), line.size())) {
      const int err = errno;
      ::unlink(path.c_str());  // listed or not there at all
      errno = err;
      return fail("cannot write frames.csv");
    }
    frames_++;
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first) override {
    if (failed_ || wav_ < 0 || first + frames <= from_sample_) return;
    uint64_t skip = from_sample_ > first ? from_sample_ - first : 0;
    size_t bytes = static_cast<size_t>(frames - skip) * 4;
    if (data_bytes_ + bytes > 0xFFFFFFFFu - 36) return fail("audio.wav would pass 4 GB");
    if (!write_all(wav_, stereo + 2 * skip, bytes)) {
      // A piece of a sample frame would shift the channels: the data ends at the last whole
      // frame written.
      const int err = errno;
      const off_t end = lseek(wav_, 0, SEEK_END);
      if (end >= 44) {
        data_bytes_ = (static_cast<uint64_t>(end) - 44) / 4 * 4;
        if (ftruncate(wav_, static_cast<off_t>(44 + data_bytes_)) != 0) {}
      }
      update_header();
      errno = err;
      return fail("cannot write audio.wav");
    }
    data_bytes_ += bytes;
    if (data_bytes_ >= header_bytes_ + static_cast<uint64_t>(AUDIO_RATE) * 4) update_header();
  }

  bool finish(int) override {
    if (wav_ >= 0 && !update_header()) fail("cannot finish audio.wav");
    close_all();
    if (failed_)
      std::fprintf(stderr, "--record: \"%s\" is incomplete: kept %u frames and %.1f s of sound\n",
                   dir_.c_str(), frames_, static_cast<double>(data_bytes_) / (AUDIO_RATE * 4));
    return !failed_;
  }

  void emergency_finish() override {
    if (wav_ >= 0) update_header();
    close_all();
  }

 private:
  // Async-signal-safe.
  bool update_header() {
    uint8_t h[44];
    wav_header(h, static_cast<uint32_t>(data_bytes_));
    header_bytes_ = data_bytes_;
    return pwrite(wav_, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  }
  // The run ends: nothing more can be recorded.
  void fail(const std::string& what) {
    if (!failed_) {
      std::fprintf(stderr, "--record: %s: %s\n", what.c_str(), errno_text(errno).c_str());
      request_quit();
    }
    failed_ = true;
  }
  void close_all() {
    if (wav_ >= 0) ::close(wav_);
    if (csv_ >= 0) ::close(csv_);
    if (lock_ >= 0) ::close(lock_);
    wav_ = csv_ = lock_ = -1;
  }

  std::string dir_;
  FrameGate gate_;
  int wav_, csv_, lock_;
  uint64_t from_sample_ = 0;
  uint32_t frames_ = 0;
  uint64_t data_bytes_ = 0;
  uint64_t header_bytes_ = 0;  // what the WAV header says
  bool failed_ = false;
};

class RawRecorder final : public FrontEnd {
 public:
  RawRecorder(std::string dir, ps_t from, int csv, int lock)
      : dir_(std::move(dir)), gate_(from), csv_(csv), lock_(lock) {}
  ~RawRecorder() override { close_all(); }

  bool wants_raw() const override { return !failed_ && gate_.armed(); }
  bool wants_audio() const override { return false; }
  void poll(ps_t now) override { gate_.poll(now); }

  void raw(const RawFrame& f) override {
    if (failed_ || !gate_.takes(f.time)) return;
    char name[32];
    std::snprintf(name, sizeof name, "raw_%06u.bin", frames_);
    std::string path = dir_ + "/" + name;
    uint16_t w = 0, h = 0;
    if (f.text_rows) {
      w = 80;
      h = f.text_rows;
    } else if (f.mode == 0x13) {
      w = 320;
      h = 200;
    } else if (f.mode == 0x38) {
      w = 1024;
      h = 768;
    }
    uint8_t head[12];
    std::memcpy(head, "PCRAW1", 6);
    head[6] = f.mode;
    head[7] = f.text_rows;
    put16(head + 8, w);
    put16(head + 10, h);
    std::string error;
    int fd = create_file(path, "--record-raw", &error);
    bool ok = fd >= 0 && write_all(fd, head, sizeof head) && write_all(fd, f.dac, sizeof f.dac) &&
              write_all(fd, f.vmem.data(), f.vmem.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      const int err = errno;
      if (fd >= 0) ::unlink(path.c_str());
      errno = err;
      return fail("cannot write " + path);
    }
    std::string line = csv_line(name, f.index, f.time);
    if (!write_all(csv_, line.data(), line.size())) {
      const int err = errno;
      ::unlink(path.c_str());
      errno = err;
      return fail("cannot write raw_frames.csv");
    }
    frames_++;
  }

  bool finish(int) override {
    close_all();
    if (failed_)
      std::fprintf(stderr, "--record-raw: \"%s\" is incomplete: kept %u frames\n", dir_.c_str(),
                   frames_);
    return !failed_;
  }
  void emergency_finish() override { close_all(); }

 private:
  void fail(const std::string& what) {
    if (!failed_) {
      std::fprintf(stderr, "--record-raw: %s: %s\n", what.c_str(), errno_text(errno).c_str());
      request_quit();
    }
    failed_ = true;
  }
  void close_all() {
    if (csv_ >= 0) ::close(csv_);
    if (lock_ >= 0) ::close(lock_);
    csv_ = lock_ = -1;
  }

  std::string dir_;
  FrameGate gate_;
  int csv_, lock_;
  uint32_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace

namespace {

// The PNG of a frame into fp, which it closes. false on error (errno says why, when the
// system said it).
bool write_png_to(FILE* fp, const RgbFrame& f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    return false;
  }
  png_init_io(png, fp);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < f.height; y++)
    png_write_row(png, f.rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width) * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(fp) == 0;
}

// A new PNG file at path (never through a link); a file that could not be finished is removed.
bool write_new_png(const std::string& path, const RgbFrame& f) {
  const int fd = create_new_file(path);
  FILE* fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!fp) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (write_png_to(fp, f)) return true;
  const int err = errno;
  ::unlink(path.c_str());
  errno = err;
  return false;
}

}  // namespace

// An 8-bit RGB PNG of a frame (fast compression): recorder frames and window screenshots.
bool write_png(const char* path, const RgbFrame& f) {
  FILE* fp = std::fopen(path, "wb");
  return fp && write_png_to(fp, f);
}

std::unique_ptr<FrontEnd> make_recorder(const std::string& dir, ps_t from, std::string* error) {
  int lock = -1;
  if (!prepare_dir(dir, "--record", kRecordNames, true, &lock, error)) return nullptr;
  int wav = create_file(dir + "/audio.wav", "--record", error);
  if (wav < 0) {
    ::close(lock);
    return nullptr;
  }
  uint8_t h[44];
  wav_header(h, 0);
  int csv = create_file(dir + "/frames.csv", "--record", error);
  const char head[] = "file,retrace,time_us\n";
  if (csv < 0 || !write_all(wav, h, sizeof h) || !write_all(csv, head, sizeof head - 1)) {
    if (csv >= 0) {
      *error = "--record: cannot write in \"" + dir + "\": " + std::strerror(errno);
      ::close(csv);
    }
    ::close(wav);
    ::close(lock);
    return nullptr;
  }
  return std::make_unique<Recorder>(dir, from, wav, csv, lock);
}

std::unique_ptr<FrontEnd> make_raw_recorder(const std::string& dir, ps_t from, bool lock_dir,
                                            std::string* error) {
  int lock = -1;
  if (!prepare_dir(dir, "--record-raw", kRawNames, lock_dir, &lock, error)) return nullptr;
  int csv = create_file(dir + "/raw_frames.csv", "--record-raw", error);
  const char head[] = "file,retrace,time_us\n";
  if (csv < 0 || !write_all(csv, head, sizeof head - 1)) {
    if (csv >= 0) {
      *error = "--record-raw: cannot write in \"" + dir + "\": " + errno_text(errno);
      ::close(csv);
    }
    if (lock >= 0) ::close(lock);
    return nullptr;
  }
  return std::make_unique<RawRecorder>(dir, from, csv, lock);
}

}  // namespace pc
