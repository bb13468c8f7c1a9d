// video_runs.cpp - the encoded runs (see video_runs.h).
#include "video_runs.h"

#include <cstring>

namespace pc {

VideoRuns::VideoRuns(uint64_t frames_per_run) : per_run_(frames_per_run) {}

// Ends the NAL unit whose header byte is at nal_header_; end is the offset just past it. Returns
// how many bytes were cut off the front of buf_, 0 unless this unit completed a run; the caller
// must move its own offsets back by that much.
size_t VideoRuns::nal_done(size_t end, std::vector<std::vector<uint8_t>>* runs) {
  // Keeps the read below inside the unit: two start codes in a row, 00 00 01 00 00 01, give
  // nal_header_ 3 and end 3.
  if (nal_header_ >= end) {
    error_ = "an empty NAL unit";
    return 0;
  }
  const int type = buf_[nal_header_] & 0x1F;
  if (type < 1 || type > 5) return 0;  // not a slice
  if (slices_ == 0 && type != 5 && error_.empty())
    error_ = "part " + std::to_string(run_) + " does not start with a key frame";
  // Slices are counted as pictures, so the stream must hold one slice per picture. At 120 per run
  // the 120th slice closes the run, and parameter sets that follow it open the next.
  if (++slices_ < per_run_) return 0;
  // The run keeps the buffer (a lossless run is tens of MB: no copy of it, and no capacity
  // left behind); what follows it starts the next.
  std::vector<uint8_t> rest(buf_.begin() + static_cast<std::ptrdiff_t>(end), buf_.end());
  buf_.resize(end);
  runs->push_back(std::move(buf_));
  buf_ = std::move(rest);
  slices_ = 0;
  run_++;
  return end;
}

void VideoRuns::feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) {
  buf_.insert(buf_.end(), p, p + n);
  // Up to two bytes stay unscanned at the end and scan_ keeps its place, so a start code split
  // between two calls is found by the later one.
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
    // A zero before 00 00 01 belongs to a four-byte start code and goes with the unit it opens,
    // not the one it ends.
    size_t start = (scan_ > 0 && buf_[scan_ - 1] == 0) ? scan_ - 1 : scan_;
    size_t code = scan_;
    if (in_nal_) {
      // With start 5000 and code 5001, a cut of 5000 leaves code at 1, so nal_header_ and scan_
      // become 4 in the shortened buffer.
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
  // No start code follows the last unit, so the end of the buffer ends it. Pictures short of a
  // full run go out as a shorter one: 250 at 120 per run give 120, 120 and 10.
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

namespace {

constexpr size_t IVF_FILE_HEADER = 32, IVF_UNIT_HEADER = 12;
constexpr int OBU_SEQUENCE_HEADER = 1, OBU_FRAME_HEADER = 3, OBU_FRAME = 6;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One OBU of a temporal unit: its type and payload.
struct Obu {
  int type = 0;
  // Points into the buffer given to split_obus, so it holds only while that buffer stays
  // unchanged.
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// The OBUs of a temporal unit in order. false: they do not fill it exactly.
bool split_obus(const uint8_t* p, size_t n, std::vector<Obu>* out) {
  size_t at = 0;
  while (at < n) {
    const uint8_t h = p[at++];
    if (h & 0x80) return false;  // the forbidden bit
    Obu o;
    o.type = (h >> 3) & 0x0F;
    if (h & 0x04) at++;  // the extension byte
    // Without a size field the OBU takes the rest of the unit.
    size_t size = n > at ? n - at : 0;
    if (h & 0x02) {  // a size field, LEB128
      size = 0;
      // Seven bits per byte, lowest first, the high bit set on all but the last: 96 01 gives 22 +
      // 128 = 150.
      for (int i = 0;; i++) {
        if (at >= n || i == 8) return false;
        const uint8_t b = p[at++];
        size |= static_cast<size_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
      }
    }
    // The extension byte can carry at past n, so that is tested first: n - at would wrap around.
    if (at > n || size > n - at) return false;
    o.payload = p + at;
    o.size = size;
    out->push_back(o);
    at += size;
  }
  return true;
}

}  // namespace

IvfRuns::IvfRuns(uint64_t frames_per_run) : per_run_(frames_per_run) {}

void IvfRuns::check_first_unit(const uint8_t* p, size_t n) {
  if (!error_.empty()) return;
  const std::string part = "part " + std::to_string(run_);
  std::vector<Obu> obus;
  if (!split_obus(p, n, &obus)) {
    error_ = part + ": its first frame's OBUs do not fill it";
    return;
  }
  const Obu* seq = nullptr;
  const Obu* frame = nullptr;
  for (const Obu& o : obus) {
    if (o.type == OBU_SEQUENCE_HEADER && seq == nullptr) seq = &o;
    if ((o.type == OBU_FRAME || o.type == OBU_FRAME_HEADER) && frame == nullptr) frame = &o;
  }
  // As an empty header is refused here, an empty sequence_header_ below means that no part has set
  // it yet.
  if (seq == nullptr || seq->size == 0) {
    error_ = part + " does not start with a sequence header";
    return;
  }
  std::vector<uint8_t> header(seq->payload, seq->payload + seq->size);
  if (sequence_header_.empty()) {
    sequence_header_ = std::move(header);
  } else if (header != sequence_header_) {
    error_ = part + "'s sequence header is not the first part's";
    return;
  }
  // reduced_still_picture_header (the fifth bit): every frame is a key frame, and the frame
  // header has neither of the two fields read below.
  const bool reduced = (sequence_header_[0] & 0x08) != 0;
  // show_existing_frame (1 bit) 0, frame_type (2 bits) 0: KEY_FRAME.
  if (frame == nullptr || frame->size == 0 || (!reduced && (frame->payload[0] & 0xE0) != 0))
    error_ = part + " does not start with a key frame";
}

void IvfRuns::feed(const uint8_t* p, size_t n, std::vector<std::vector<uint8_t>>* runs) {
  buf_.insert(buf_.end(), p, p + n);
  size_t at = 0;
  // The file header is dropped once it is whole, so the runs hold nothing but units.
  if (!header_done_) {
    if (buf_.size() < IVF_FILE_HEADER) return;
    const size_t length = buf_[6] | static_cast<size_t>(buf_[7]) << 8;
    if (std::memcmp(buf_.data(), "DKIF", 4) != 0 || std::memcmp(buf_.data() + 8, "AV01", 4) != 0 ||
        length < IVF_FILE_HEADER) {
      if (error_.empty()) error_ = "not an IVF stream of AV1";
      buf_.clear();
      return;
    }
    if (buf_.size() < length) return;
    at = length;
    header_done_ = true;
  }
  while (error_.empty() && buf_.size() - at >= IVF_UNIT_HEADER) {
    const size_t size = le32(buf_.data() + at);
    // A unit still incomplete stays in buf_ until a later call brings the rest.
    if (buf_.size() - at - IVF_UNIT_HEADER < size) break;
    const uint8_t* unit = buf_.data() + at;
    if (units_ == 0) check_first_unit(unit + IVF_UNIT_HEADER, size);
    run_bytes_.insert(run_bytes_.end(), unit, unit + IVF_UNIT_HEADER + size);
    at += IVF_UNIT_HEADER + size;
    if (++units_ == per_run_) {
      runs->push_back(std::move(run_bytes_));
      run_bytes_.clear();
      units_ = 0;
      run_++;
    }
  }
  // After an error the remaining input is dropped, so buf_ does not grow while the stream is still
  // being read.
  if (!error_.empty()) at = buf_.size();
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
}

void IvfRuns::finish(std::vector<std::vector<uint8_t>>* runs) {
  if (error_.empty() && !buf_.empty()) error_ = "the last frame is cut short";
  if (error_.empty() && !header_done_) return;  // no output at all: nothing to cut
  if (units_ > 0) runs->push_back(std::move(run_bytes_));
  run_bytes_.clear();
  buf_.clear();
  units_ = 0;
}

std::vector<uint8_t> ivf_file_header(int width, int height, int fps) {
  std::vector<uint8_t> h(IVF_FILE_HEADER, 0);
  std::memcpy(h.data(), "DKIF", 4);
  put_le(h.data() + 6, IVF_FILE_HEADER, 2);
  std::memcpy(h.data() + 8, "AV01", 4);
  put_le(h.data() + 12, static_cast<uint64_t>(width), 2);
  put_le(h.data() + 14, static_cast<uint64_t>(height), 2);
  put_le(h.data() + 16, static_cast<uint64_t>(fps), 4);  // the time base: 1 / fps
  put_le(h.data() + 20, 1, 4);
  return h;
}

// Numbers the units first, first + 1 and so on, in the eight bytes after each size. The run must
// be whole units without a file header, since each size leads to the next unit. At 60 fps, first =
// 240 places the run at 4 s.
void ivf_renumber(std::vector<uint8_t>* run, uint64_t first) {
  size_t at = 0;
  while (at + IVF_UNIT_HEADER <= run->size()) {
    put_le(run->data() + at + 4, first++, 8);
    at += IVF_UNIT_HEADER + le32(run->data() + at);
  }
}

}  // namespace pc
