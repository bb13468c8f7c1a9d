// video_file.h - the video capture front end: --record=FILE.mp4 or FILE.mkv through ffmpeg.
//
// What it is
//   Every output frame is the last retrace at or before its time, at a constant 60 frames per
//   second (the standard rate nearest the emulated refresh: 59.94 Hz modes lose no retrace, the
//   70 Hz modes one in seven), scaled nearest-neighbour to a constant 1280 x 960 (4:3) whatever
//   the mode, so the stream never changes size. The sound is the chip's, sample for sample.
//   The frames are converted here to YUV 4:2:0 (BT.709) at the source size, then scaled, so a
//   repeated frame costs nothing more. One encoder alone keeps only a few cores busy at this
//   size, so the frames go in runs of two seconds to several ffmpeg encoders side by side
//   (run k to encoder k mod n; n from the cores, or MORVALEN_VIDEO_ENCODERS=1..16), each
//   writing H.264 without B-frames that starts every run with an IDR picture. The runs are cut
//   out of the encoders' streams and written in order into one more ffmpeg, the muxer, which
//   also reads the sound (48000 Hz stereo 16-bit) on descriptor 3, encodes it as AAC and writes
//   the file. Writer threads keep the pipes apart, so no stream waits for another; the
//   emulation waits when the encoders fall behind (at most 128 MB of source frames wait).
//   The file starts at --record-from and ends with the run; the video and the sound have
//   the same length (to one frame).
//   While it runs, a progress line (scene, emulated time, speed against real time) is drawn on
//   stderr when stderr is a terminal; at the end the file's place is printed.
//
// Who calls it
//   frontends.cpp: video_file_check before anything starts (exit 2 on failure), then
//   video_file_make; the core calls frame/audio/poll on the program's thread.
//
// What it needs
//   ffmpeg on PATH with libx264 (Debian: apt-get install ffmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine.h"

namespace pc {

constexpr int VIDEO_WIDTH = 1280, VIDEO_HEIGHT = 960;
constexpr int VIDEO_FPS = 60;
constexpr uint64_t VIDEO_RUN_FRAMES = 2 * VIDEO_FPS;  // frames per run, one key frame each

// ffmpeg's path found on PATH, or empty.
std::string video_file_ffmpeg();

// A video file can be written: ffmpeg is installed and the file can be created. false: *error
// names what is wrong (what to install, or the file).
bool video_file_check(const std::string& file, std::string* error);

// Starts ffmpeg. nullptr: *error says why.
std::unique_ptr<FrontEnd> video_file_make(const std::string& file, const Options& o,
                                          const char* program, std::string* error);

// --- pieces, also used by the tests and benchmarks ----------------------------------------

// Start of output frame k.
ps_t video_file_frame_time(ps_t from, uint64_t k);

// An RGB picture scaled nearest-neighbour to dw x dh (both even) and converted to planar
// YUV 4:2:0 (BT.709, limited range): output pixel (x, y) shows source pixel (x * sw / dw,
// y * sh / dh); each chroma sample averages its 2 x 2 output pixels. dst holds dw * dh * 3 / 2
// bytes. Keeps its tables between calls of the same sizes.
class VideoConverter {
 public:
  void convert(const uint8_t* rgb, int sw, int sh, uint8_t* dst, int dw, int dh);

 private:
  int sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
  std::vector<int> xmap_, ymap_;
  bool tables_ = false;
  int32_t ty_[3][256], tcb_[3][256], tcr_[3][256];
  std::vector<uint8_t> luma_;
  std::vector<int32_t> cb_, cr_;  // 16 fraction bits
};

// shared: a file to pass around (YUV 4:2:0, AAC); lossless (--record-lossless): every pixel
// and sample as it was (RGB, FLAC in .mkv, ALAC in .mp4).
enum class VideoKind { shared, lossless };

// An encoder's command line: raw frames on fd 0 (shared: YUV 4:2:0 from VideoConverter;
// lossless: RGB from video_file_scale_rgb), H.264 (Annex B) on fd 1.
std::vector<std::string> video_file_encoder_args(const std::string& ffmpeg, int threads,
                                                 VideoKind kind);

// The muxer's command line for a file: the joined H.264 runs on fd 0, raw sound on fd 3.
std::vector<std::string> video_file_muxer_args(const std::string& ffmpeg, const std::string& file,
                                               VideoKind kind);

// An RGB picture scaled nearest-neighbour to dw x dh, still RGB (as VideoConverter maps the
// pixels): dst holds dw * dh * 3 bytes.
void video_file_scale_rgb(const uint8_t* rgb, int sw, int sh, uint8_t* dst, int dw, int dh);

// Cuts an H.264 byte stream (Annex B, one slice per picture) into runs of frames_per_run
// pictures, fed in pieces of any size: a run ends after its last slice, and the NAL units that
// follow (parameter sets, SEI) open the next one. Every run must start with an IDR picture;
// error() says what was wrong with the stream, empty while nothing was.
class VideoRuns {
 public:
  explicit VideoRuns(uint64_t frames_per_run);
  void feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs);
  void finish(std::vector<std::vector<uint8_t>>* runs);  // the rest is the last, short run
  const std::string& error() const { return error_; }

 private:
  size_t nal_done(size_t end, std::vector<std::vector<uint8_t>>* runs);  // bytes cut off

  uint64_t per_run_;
  std::vector<uint8_t> buf_;  // from the start of the current run
  size_t scan_ = 0;           // where the next start code is looked for
  bool in_nal_ = false;
  size_t nal_header_ = 0;  // the header byte of the NAL unit being read
  uint64_t slices_ = 0;    // slices in the current run
  uint64_t run_ = 0;       // runs completed
  std::string error_;
};

}  // namespace pc
