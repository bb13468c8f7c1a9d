// video_runs.h - the H.264 runs: an encoder's Annex B stream cut into runs of pictures.
//
// Used by the video file's readers, one cutter per encoder, so that the runs of several encoders
// can be joined in order into the muxer; and by the tests of the cutting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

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
