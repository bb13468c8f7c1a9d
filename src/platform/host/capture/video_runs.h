// video_runs.h - the encoded runs: an encoder's stream cut into runs of pictures (H.264 in
// Annex B for .mp4 and .mkv, AV1 in IVF for .webm).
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
// What both cutters do: fed an encoder's output in pieces of any size, they hand back each run
// as soon as it is complete; error() says what was wrong with the stream, empty while nothing
// was.
class RunCutter {
 public:
  virtual ~RunCutter() = default;
  virtual void feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) = 0;
  virtual void finish(std::vector<std::vector<uint8_t>>* runs) = 0;  // the rest: the last run
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

class VideoRuns final : public RunCutter {
 public:
  explicit VideoRuns(uint64_t frames_per_run);
  void feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) override;
  void finish(std::vector<std::vector<uint8_t>>* runs) override;

 private:
  size_t nal_done(size_t end, std::vector<std::vector<uint8_t>>* runs);  // bytes cut off

  uint64_t per_run_;
  std::vector<uint8_t> buf_;  // from the start of the current run
  size_t scan_ = 0;           // where the next start code is looked for
  bool in_nal_ = false;
  size_t nal_header_ = 0;  // the header byte of the NAL unit being read
  uint64_t slices_ = 0;    // slices in the current run
  uint64_t run_ = 0;       // runs completed
};

// An IVF file (what ffmpeg's ivf muxer writes: a 32-byte file header, then per temporal unit a
// 12-byte header, its size and time, and its OBUs) of AV1 cut into runs of frames_per_run
// temporal units, one shown frame each. A run is its units with their headers; the file header
// is checked and left out (ivf_file_header makes the one of the joined stream). Every run must
// start with a key frame and its sequence header, and every run's sequence header must be the
// first run's byte for byte, so that the runs of all encoders make one stream.
class IvfRuns final : public RunCutter {
 public:
  explicit IvfRuns(uint64_t frames_per_run);
  void feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) override;
  void finish(std::vector<std::vector<uint8_t>>* runs) override;
  // The first run's sequence header OBU (its payload), empty before it.
  const std::vector<uint8_t>& sequence_header() const { return sequence_header_; }

 private:
  void check_first_unit(const uint8_t* p, size_t n);  // a run's first temporal unit

  uint64_t per_run_;
  std::vector<uint8_t> buf_;  // unread bytes
  std::vector<uint8_t> run_bytes_;
  bool header_done_ = false;
  uint64_t units_ = 0;  // temporal units in the current run
  uint64_t run_ = 0;    // runs completed
  std::vector<uint8_t> sequence_header_;
};

// The IVF file header of a joined AV1 stream of width x height at fps frames a second (its frame
// count left 0, as on a pipe).
std::vector<uint8_t> ivf_file_header(int width, int height, int fps);
// Sets the times of a run's temporal units to first, first + 1, ... (in frames), so that the
// runs of several encoders count on from each other.
void ivf_renumber(std::vector<uint8_t>* run, uint64_t first);

}  // namespace pc
