// recorder.cpp - the recorder front ends.
//
// --record=DIR: DIR/frame_NNNNNN.png (8-bit RGB scan-out, one per retrace from --record-from
// on, numbered from 000000), DIR/frames.csv ("file,retrace,time_us"), DIR/audio.wav (48000 Hz
// stereo 16-bit PCM). The WAV header is rewritten at finish and on the emergency path, which
// uses only pwrite/close.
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

#include "files.h"
#include "machine.h"

namespace pc {

namespace {

static_assert(std::endian::native == std::endian::little, "the WAV data is written as is");

bool prepare_dir(const std::string& dir, const char* option, std::string* error) {
  namespace fs = std::filesystem;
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
  return true;
}

int create_file(const std::string& path, const char* option, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    *error = std::string(option) + ": cannot create \"" + path + "\": " + std::strerror(errno);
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
  Recorder(std::string dir, ps_t from, int wav, int csv)
      : dir_(std::move(dir)), gate_(from), wav_(wav), csv_(csv) {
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
    if (!write_png(path.c_str(), f)) return fail("cannot write " + path);
    std::string line = csv_line(name, f.index, f.time);
    if (!write_all(csv_, line.data(), line.size())) return fail("cannot write frames.csv");
    frames_++;
  }

  void audio(const int16_t* stereo, uint32_t frames, uint64_t first) override {
    if (failed_ || wav_ < 0 || first + frames <= from_sample_) return;
    uint64_t skip = from_sample_ > first ? from_sample_ - first : 0;
    size_t bytes = static_cast<size_t>(frames - skip) * 4;
    if (data_bytes_ + bytes > 0xFFFFFFFFu - 36) return fail("audio.wav would pass 4 GB");
    if (!write_all(wav_, stereo + 2 * skip, bytes)) return fail("cannot write audio.wav");
    data_bytes_ += bytes;
  }

  bool finish(int) override {
    if (wav_ >= 0) {
      uint8_t h[44];
      wav_header(h, static_cast<uint32_t>(data_bytes_));
      if (pwrite(wav_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
        fail("cannot finish audio.wav");
    }
    close_all();
    return !failed_;
  }

  void emergency_finish() override {
    if (wav_ >= 0) {
      uint8_t h[44];
      wav_header(h, static_cast<uint32_t>(data_bytes_));
      ssize_t r = pwrite(wav_, h, sizeof h, 0);
      (void)r;
    }
    close_all();
  }

 private:
  void fail(const std::string& what) {
    if (!failed_) std::fprintf(stderr, "--record: %s: %s\n", what.c_str(), std::strerror(errno));
    failed_ = true;
  }
  void close_all() {
    if (wav_ >= 0) ::close(wav_);
    if (csv_ >= 0) ::close(csv_);
    wav_ = csv_ = -1;
  }

  std::string dir_;
  FrameGate gate_;
  int wav_, csv_;
  uint64_t from_sample_ = 0;
  uint32_t frames_ = 0;
  uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

class RawRecorder final : public FrontEnd {
 public:
  RawRecorder(std::string dir, ps_t from, int csv) : dir_(std::move(dir)), gate_(from), csv_(csv) {}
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
    if (!ok) return fail("cannot write " + path);
    std::string line = csv_line(name, f.index, f.time);
    if (!write_all(csv_, line.data(), line.size())) return fail("cannot write raw_frames.csv");
    frames_++;
  }

  bool finish(int) override {
    close_all();
    return !failed_;
  }
  void emergency_finish() override { close_all(); }

 private:
  void fail(const std::string& what) {
    if (!failed_)
      std::fprintf(stderr, "--record-raw: %s: %s\n", what.c_str(), std::strerror(errno));
    failed_ = true;
  }
  void close_all() {
    if (csv_ >= 0) ::close(csv_);
    csv_ = -1;
  }

  std::string dir_;
  FrameGate gate_;
  int csv_;
  uint32_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace

// An 8-bit RGB PNG of a frame (fast compression): recorder frames and window screenshots.
bool write_png(const char* path, const RgbFrame& f) {
  FILE* fp = std::fopen(path, "wb");
  if (!fp) return false;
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

std::unique_ptr<FrontEnd> make_recorder(const std::string& dir, ps_t from, std::string* error) {
  if (!prepare_dir(dir, "--record", error)) return nullptr;
  int wav = create_file(dir + "/audio.wav", "--record", error);
  if (wav < 0) return nullptr;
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
    return nullptr;
  }
  return std::make_unique<Recorder>(dir, from, wav, csv);
}

std::unique_ptr<FrontEnd> make_raw_recorder(const std::string& dir, ps_t from, std::string* error) {
  if (!prepare_dir(dir, "--record-raw", error)) return nullptr;
  int csv = create_file(dir + "/raw_frames.csv", "--record-raw", error);
  if (csv < 0) return nullptr;
  const char head[] = "file,retrace,time_us\n";
  if (!write_all(csv, head, sizeof head - 1)) {
    *error = "--record-raw: cannot write in \"" + dir + "\": " + std::strerror(errno);
    ::close(csv);
    return nullptr;
  }
  return std::make_unique<RawRecorder>(dir, from, csv);
}

}  // namespace pc
