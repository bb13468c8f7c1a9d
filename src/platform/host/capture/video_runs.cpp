// video_runs.cpp - the H.264 runs (see video_runs.h).
#include "video_runs.h"

namespace pc {

VideoRuns::VideoRuns(uint64_t frames_per_run) : per_run_(frames_per_run) {}

size_t VideoRuns::nal_done(size_t end, std::vector<std::vector<uint8_t>>* runs) {
  if (nal_header_ >= end) {
    error_ = "an empty NAL unit";
    return 0;
  }
  const int type = buf_[nal_header_] & 0x1F;
  if (type < 1 || type > 5) return 0;  // not a slice
  if (slices_ == 0 && type != 5 && error_.empty())
    error_ = "part " + std::to_string(run_) + " does not start with a key frame";
  if (++slices_ < per_run_) return 0;
  runs->emplace_back(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(end));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(end));
  slices_ = 0;
  run_++;
  return end;
}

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
    size_t start = (scan_ > 0 && buf_[scan_ - 1] == 0) ? scan_ - 1 : scan_;
    size_t code = scan_;
    if (in_nal_) {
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
  if (in_nal_) nal_done(buf_.size(), runs);
  in_nal_ = false;
  if (buf_.empty()) return;
  if (slices_ == 0) {
    if (error_.empty()) error_ = "bytes after the last picture";
  } else {
    runs->push_back(std::move(buf_));
  }
  buf_.clear();
  scan_ = 0;
  slices_ = 0;
}

}  // namespace pc
