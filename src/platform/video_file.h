// video_file.h - the video capture front end: --record=FILE.mp4 or FILE.mkv through ffmpeg.
//
// What it is
//   Every output frame is the last retrace at or before its time, at a constant 60 frames per
//   second (the standard rate nearest the emulated refresh: 59.94 Hz modes lose no retrace, the
//   70 Hz modes one in seven), scaled nearest-neighbour to a constant 1280 x 960 (4:3) whatever
//   the mode, so the stream never changes size. The sound is the chip's, sample for sample.
//   The frames are converted here to YUV 4:2:0 (BT.709) at the source size, then scaled, so a
//   repeated frame costs nothing more. ffmpeg reads the frames on its standard input and the
//   sound (48000 Hz stereo 16-bit) on descriptor 3, and writes H.264 and AAC. Two writer threads
//   keep the pipes apart, so neither stream waits for the other; the emulation waits when
//   ffmpeg falls behind. The file starts at --record-from and ends with the run; the video and
//   the sound have the same length (to one frame).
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
  std::vector<int32_t> cb_, cr_;               // 16 fraction bits
};

// ffmpeg's command line for a file (raw YUV 4:2:0 on fd 0, raw sound on fd 3).
std::vector<std::string> video_file_ffmpeg_args(const std::string& ffmpeg,
                                                const std::string& file);

}  // namespace pc
