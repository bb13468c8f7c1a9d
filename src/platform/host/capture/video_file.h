// video_file.h - the video capture front end: --record=FILE.mp4, FILE.mkv or FILE.webm through
// ffmpeg.
//
// What it is
//   Every output frame is the last retrace at or before its time, at a constant 60 frames per
//   second (the standard rate nearest the emulated refresh: 59.94 Hz modes lose no retrace, the
//   70 Hz modes one in seven), scaled nearest-neighbour to a constant 1280 x 960 (4:3) whatever
//   the mode, so the stream never changes size. The sound is the chip's, sample for sample.
//   The frames are converted to YUV 4:2:0 (BT.709) at the source size, then scaled, so a
//   repeated frame costs nothing more (video_yuv.h). One encoder alone keeps only a few cores
//   busy at this size, so the frames go in runs of two seconds to several ffmpeg encoders side
//   by side, whose streams are cut into their runs (video_runs.h) and joined in order into one
//   more ffmpeg, the muxer, which adds the sound as AAC, or Opus in .webm, whose pictures are AV1
//   (video_encoders.h, which also says how
//   many encoders run and how the threads keep the pipes apart). The emulation waits when the
//   encoders fall behind.
//   The file starts at --record-from and ends with the run; the video and the sound have
//   the same length (to one frame).
//   While it runs, a progress line (progress_line.h) is drawn on stderr when stderr is a
//   terminal; at the end the file's place is printed.
//
// Who calls it
//   frontends.cpp: video_file_check before anything starts (exit 2 on failure), then
//   video_file_make; the core calls frame/audio/poll on the program's thread.
//
// What it needs
//   ffmpeg on PATH with libx264, and libsvtav1 and libopus for .webm (Debian's ffmpeg has all
//   three: apt-get install ffmpeg).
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
// The lossless file's runs are shorter: a run of text is up to 85 MB there, and the runs that
// several encoders make side by side wait whole until their turn.
constexpr uint64_t LOSSLESS_RUN_FRAMES = VIDEO_FPS / 2;

// ffmpeg's path found on PATH, or empty.
std::string video_file_ffmpeg();

// A video file can be written: ffmpeg is installed and the file can be created. false: *error
// names what is wrong (what to install, or the file).
bool video_file_check(const std::string& file, std::string* error);

// Starts ffmpeg. nullptr: *error says why.
std::unique_ptr<FrontEnd> video_file_make(const std::string& file, const Options& o,
                                          const char* program, std::string* error);

// Start of output frame k.
ps_t video_file_frame_time(ps_t from, uint64_t k);

}  // namespace pc
