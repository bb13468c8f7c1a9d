// The video file: the conversion to sharp 1280 x 960 YUV, the output frame times, the encoders'
// and the muxer's command lines, the cutting of an encoder's stream into runs; the two kinds of
// run share their parameter sets; a capture through several encoders is a file ffprobe reads
// with one H.264 and one AAC stream of the run's length, each output frame the last retrace at
// or before its time; a lossless capture decodes to the recorder's frames and sound; the
// refusals before anything starts; the progress line only on a terminal.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "subprocess.h"
#include "video_encoders.h"
#include "video_file.h"
#include "video_runs.h"
#include "video_yuv.h"

namespace {

using namespace ft;

// Checks video recording from single calculations up to finished files. The first tests call the
// converter, the frame clock, the command line builders and the stream cutter directly, with small
// inputs whose results can be worked out by hand. The later ones run a program with --record,
// decode the file with ffmpeg and compare it with what the run showed: a log of retrace colours,
// or the PNGs and the sound of a second recording with the same options. Tests that decode with
// ffmpeg skip themselves when it is not installed.
struct Yuv {
  double y, u, v;
};

// BT.709 limited range, as a reference.
Yuv bt709(double r, double g, double b) {
  // The weights add up to 1, so a grey has y equal to r, g and b and both colour differences are
  // zero, giving u and v of 128.
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the largest difference to
  // 127.5. For pure red v is 128 + 127.5 * 224 / 255 = 240, and y is 16 + 54.2 * 219 / 255 = 62.6,
  // which the table below has as 63.
  return {16 + y * 219 / 255, 128 + (b - y) / 1.8556 * 224 / 255,
          128 + (r - y) / 1.5748 * 224 / 255};
}

// The encoders never take real-time priority, even when the program runs as root: a child
// that asks for SCHED_FIFO is refused (chrt here; SVT-AV1's threads ask on their own).
TEST(VideoEncoders, ChildrenCannotTakeRealTimePriority) {
  if (geteuid() != 0) GTEST_SKIP() << "only root could take it: nothing to hold back";
  const std::string chrt = pc::find_on_path("chrt");
  if (chrt.empty()) GTEST_SKIP() << "chrt (util-linux) is not installed";
  // Started the ordinary way (before any child of the recorder's from this thread).
  if (std::system((chrt + " -f 1 true 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this machine gives no process real-time priority: nothing to hold back";
  pid_t pid = 0;
  ASSERT_EQ(pc::spawn_child({chrt, "-f", "1", "true"}, 0, -1, -1, &pid), 0);
  const int status = pc::wait_child(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0)
      << "a child of the recorder ran at SCHED_FIFO";
}

TEST(VideoConvert, ColoursBecomeBt709LimitedRange) {
  struct Case {
    uint8_t r, g, b;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
      {0, 255, 0, 173, 42, 26}, {0, 0, 255, 32, 240, 118},      {128, 128, 128, 126, 128, 128},
  };
  pc::VideoConverter conv;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    const uint8_t src[3] = {c.r, c.g, c.b};
    // Planar 4:2:0 for 4 x 2 pixels: 8 luma bytes at 0 to 7, then two u bytes at 8 and 9 and two v
    // bytes at 10 and 11.
    std::vector<uint8_t> out(4 * 2 * 3 / 2);
    // One source pixel fills the whole output, so averaging the chroma cannot change the colour
    // under test.
    conv.convert(src, 1, 1, out.data(), 4, 2);
    for (int i = 0; i < 8; i++) EXPECT_EQ(out[static_cast<size_t>(i)], c.y);
    EXPECT_EQ(out[8], c.u);
    EXPECT_EQ(out[9], c.u);
    EXPECT_EQ(out[10], c.v);
    EXPECT_EQ(out[11], c.v);
  }
}

TEST(VideoConvert, EveryOutputPixelShowsItsNearestSourcePixel) {
  struct Mode {
    int w, h;
  };
  // None of these scales evenly in both directions: 320 x 200 grows by 4 across but 4.8 down, and
  // 1024 x 768 by 1.25 both ways.
  for (Mode m : {Mode{320, 200}, Mode{720, 400}, Mode{1024, 768}}) {
    SCOPED_TRACE(std::to_string(m.w) + "x" + std::to_string(m.h));
    std::vector<uint8_t> src(static_cast<size_t>(m.w) * m.h * 3);
    for (int y = 0; y < m.h; y++)
      for (int x = 0; x < m.w; x++) {
        // Neighbours differ by 3 across and 7 down, wrapping at 256. Even after the squeeze to 219
        // levels a step of 3 is about 2.6, so a pixel taken from the next column shows up in the
        // luma.
        uint8_t v = static_cast<uint8_t>(x * 3 + y * 7);
        uint8_t* p = &src[(static_cast<size_t>(y) * m.w + x) * 3];
        p[0] = p[1] = p[2] = v;  // grey: the luma says which pixel it is
      }
    std::vector<uint8_t> out(static_cast<size_t>(pc::VIDEO_WIDTH) * pc::VIDEO_HEIGHT * 3 / 2);
    pc::VideoConverter conv;
    conv.convert(src.data(), m.w, m.h, out.data(), pc::VIDEO_WIDTH, pc::VIDEO_HEIGHT);
    int bad = 0;
    for (int y = 0; y < pc::VIDEO_HEIGHT; y++)
      for (int x = 0; x < pc::VIDEO_WIDTH; x++) {
        // Integer division rounds down: from 720 columns, output column 1 takes source column 0
        // (720 / 1280) and column 2 takes column 1 (1440 / 1280).
        int sx = x * m.w / pc::VIDEO_WIDTH, sy = y * m.h / pc::VIDEO_HEIGHT;
        uint8_t v = static_cast<uint8_t>(sx * 3 + sy * 7);
        int want = static_cast<int>(std::lround(16 + v * 219.0 / 255));
        // Mismatches are counted, since a check per pixel could print over a million failures for
        // one mode.
        if (out[static_cast<size_t>(y) * pc::VIDEO_WIDTH + x] != want) bad++;
      }
    EXPECT_EQ(bad, 0);
    // What follows the luma plane is u and v together; for a grey picture all of it must be 128.
    size_t chroma = out.size() - static_cast<size_t>(pc::VIDEO_WIDTH) * pc::VIDEO_HEIGHT;
    EXPECT_EQ(std::count(out.end() - static_cast<long>(chroma), out.end(), 128),
              static_cast<long>(chroma));
  }
}

TEST(VideoConvert, ChromaAveragesItsTwoByTwoPixels) {
  // Red, green, blue: output columns 0-1 are red, column 2 green, column 3 blue.
  const uint8_t src[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::vector<uint8_t> out(4 * 2 * 3 / 2);
  pc::VideoConverter conv;
  conv.convert(src, 3, 1, out.data(), 4, 2);
  Yuv red = bt709(255, 0, 0), green = bt709(0, 255, 0), blue = bt709(0, 0, 255);
  // Output columns 0 and 1 form the first block and are both red, so half a step for rounding is
  // the whole allowance.
  EXPECT_NEAR(out[8], red.u, 0.5);
  // Columns 2 and 3 share one chroma sample, and both rows are alike, so it is the mean of green
  // and blue: (41.7 + 240) / 2, about 140.8 for u.
  EXPECT_NEAR(out[9], (green.u + blue.u) / 2, 0.51);
  EXPECT_NEAR(out[10], red.v, 0.5);
  EXPECT_NEAR(out[11], (green.v + blue.v) / 2, 0.51);
}

TEST(VideoTiming, OutputFramesAreSixtyPerSecondFromTheStart) {
  const ps_t from = 3 * PS_PER_SECOND;
  EXPECT_EQ(pc::video_file_frame_time(from, 0), from);
  // A sixtieth of a second is 16'666'666'666.67 ps, rounded down here.
  EXPECT_EQ(pc::video_file_frame_time(from, 1), from + 16'666'666'666);
  // Must land exactly on the second. Adding the rounded step sixty times would come out 40 ps
  // short, so the time has to be calculated from the frame number.
  EXPECT_EQ(pc::video_file_frame_time(from, 60), from + PS_PER_SECOND);
  // No drift over a long run.
  EXPECT_EQ(pc::video_file_frame_time(0, 60ull * 3600 * 24), 3600LL * 24 * PS_PER_SECOND);
}

TEST(VideoTiming, EncodersWriteJoinableH264AndTheMuxerAddsTheSound) {
  auto joined = [](const std::vector<std::string>& a) {
    std::string s;
    for (const std::string& x : a) s += x + " ";
    return s;
  };
  for (pc::RunKind k : {pc::RunKind::picture, pc::RunKind::text}) {
    std::string enc =
        joined(pc::video_file_encoder_args("/usr/bin/ffmpeg", 5, pc::VideoKind::shared, k));
    for (const char* want : {"-f rawvideo -pix_fmt yuv420p -s 1280x960 -framerate 60 -i pipe:0 ",
                             "-c:v libx264 ", "stitchable=1", "-bf 0 ", "-g 120 ", "-forced-idr 1 ",
                             "-force_key_frames expr:eq(mod(n,120),0) ", "-threads 5 ",
                             "-colorspace bt709 ", "-f h264 pipe:1 "})
      EXPECT_NE(enc.find(want), std::string::npos) << want << " in " << enc;
    EXPECT_EQ(enc.find("me=umh") != std::string::npos, k == pc::RunKind::text) << enc;
  }
  std::string mp4 =
      joined(pc::video_file_muxer_args("/usr/bin/ffmpeg", "out.mp4", pc::VideoKind::shared));
  for (const char* want :
       {"-r 60 -f h264 ", "-i pipe:0 ", "-f s16le -ar 48000 -ac 2 ", "-i pipe:3 ", "-c:v copy ",
        "-c:a aac ", "-movflags +frag_keyframe+empty_moov+delay_moov out.mp4 "})
    EXPECT_NE(mp4.find(want), std::string::npos) << want << " in " << mp4;
  // The fragments become an ordinary MP4 at the end, timestamps and streams as they are.
  std::string finish =
      joined(pc::video_file_finish_args("/usr/bin/ffmpeg", "/d/a.part-x.mp4", "/d/b.mp4", 288000));
  for (const char* want : {"-copyts -i file:/d/a.part-x.mp4 ", "-map 0 -c copy ",
                           "-bsf:a setts=duration=min(DURATION\\,288000-PTS) ",
                           "-movflags +faststart -f mp4 file:/d/b.mp4 "})
    EXPECT_NE(finish.find(want), std::string::npos) << want << " in " << finish;
  std::string mkv =
      joined(pc::video_file_muxer_args("/usr/bin/ffmpeg", "-odd.MKV", pc::VideoKind::shared));
  EXPECT_EQ(mkv.find("faststart"), std::string::npos);
  EXPECT_NE(mkv.find(" ./-odd.MKV "), std::string::npos) << mkv;
}

TEST(VideoTiming, TheSmallFileIsAv1InIvfRunsAndOpusInWebm) {
  auto joined = [](const std::vector<std::string>& a) {
    std::string s;
    for (const std::string& x : a) s += x + " ";
    return s;
  };
  EXPECT_EQ(pc::video_kind_for("a.WebM", false), pc::VideoKind::small);
  EXPECT_EQ(pc::video_kind_for("a.webm.mp4", false), pc::VideoKind::shared);
  EXPECT_EQ(pc::video_kind_for("a.mkv", true), pc::VideoKind::lossless);
  std::set<std::string> crfs;
  for (pc::RunKind k : {pc::RunKind::picture, pc::RunKind::text, pc::RunKind::dark}) {
    std::string enc =
        joined(pc::video_file_encoder_args("/usr/bin/ffmpeg", 5, pc::VideoKind::small, k));
    for (const char* want :
         {"-f rawvideo -pix_fmt yuv420p -s 1280x960 -framerate 60 -i pipe:0 ", "-c:v libsvtav1 ",
          "-g 120 ", "-force_key_frames expr:eq(mod(n,120),0) ",
          "-svtav1-params lp=", "-colorspace bt709 ", "-f ivf pipe:1 "})
      EXPECT_NE(enc.find(want), std::string::npos) << want << " in " << enc;
    const size_t crf = enc.find("-crf ");
    ASSERT_NE(crf, std::string::npos) << enc;
    crfs.insert(enc.substr(crf, enc.find(' ', crf + 5) - crf));
  }
  EXPECT_EQ(crfs.size(), 3u) << "each kind its own quantiser";
  std::string webm =
      joined(pc::video_file_muxer_args("/usr/bin/ffmpeg", "out.webm", pc::VideoKind::small));
  for (const char* want :
       {"-r 60 -f ivf ", "-i pipe:0 ", "-i pipe:3 ", "-c:v copy ", "-c:a libopus ", " out.webm "})
    EXPECT_NE(webm.find(want), std::string::npos) << want << " in " << webm;
  EXPECT_EQ(webm.find("faststart"), std::string::npos) << webm;
}

// An Annex B stream: per picture an optional header group (SPS, PPS, and an SEI on the first)
// before an IDR slice, other pictures a single non-IDR slice; 3- and 4-byte start codes mixed,
// payloads with zeros that are no start code.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> picture_starts;  // offset of each picture's first NAL unit
};

// Key pictures come every key_every pictures. bad_key names one that is written as an ordinary
// slice instead, without its header group; the default -1 matches no picture.
Stream annexb(int pictures, int key_every, int bad_key = -1) {
  Stream s;
  auto nal = [&](uint8_t header, size_t payload, bool four) {
    if (four) s.bytes.push_back(0);
    for (uint8_t b : {0, 0, 1}) s.bytes.push_back(b);
    s.bytes.push_back(header);
    // The pattern runs 0, 0, 5, 6, 7, 0, 0, 10 and so on. The byte after two zeros is at least 5,
    // so a payload never contains 0, 0, 1 by accident.
    for (size_t i = 0; i < payload; i++)
      s.bytes.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0 : i % 5 == 1 ? 0 : 3 + i % 200));
    // A payload of 7 bytes ends in two zeros; this last non-zero byte keeps them from running into
    // the next start code.
    s.bytes.push_back(0x80);
  };
  for (int p = 0; p < pictures; p++) {
    // Noted before the header group is written, so a cut at this offset keeps the SPS and PPS with
    // the key picture they belong to.
    s.picture_starts.push_back(s.bytes.size());
    if (p % key_every == 0 && p != bad_key) {
      if (p == 0) nal(0x06, 7, true);  // SEI
      nal(0x67, 9, true);              // SPS
      nal(0x68, 3, true);              // PPS
      // The sizes grow with the picture number, so runs swapped or cut at the wrong picture do not
      // compare equal.
      nal(0x65, 300 + 17 * static_cast<size_t>(p), true);
    } else {
      nal(0x41, 40 + 13 * static_cast<size_t>(p), p % 2 == 0);
    }
  }
  return s;
}

TEST(VideoRuns, CutsAfterEveryRunsLastSliceWhateverThePieces) {
  // Ten pictures with a key every four make runs of 4, 4 and 2 pictures.
  const Stream s = annexb(10, 4);
  // One byte at a time splits every start code across calls, while the largest size passes the
  // whole stream at once. The runs must come out the same.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{1} << 20}) {
    pc::VideoRuns cutter(4);
    std::vector<std::vector<uint8_t>> runs;
    for (size_t at = 0; at < s.bytes.size(); at += piece)
      cutter.feed(s.bytes.data() + at, std::min(piece, s.bytes.size() - at), &runs);
    // The last run has just two of its four pictures, so it is complete only once the cutter is
    // told that no more bytes follow.
    cutter.finish(&runs);
    EXPECT_EQ(cutter.error(), "") << piece;
    ASSERT_EQ(runs.size(), 3u) << piece;
    const size_t cuts[] = {0, s.picture_starts[4], s.picture_starts[8], s.bytes.size()};
    for (size_t r = 0; r < 3; r++)
      EXPECT_EQ(runs[r], std::vector<uint8_t>(s.bytes.begin() + static_cast<long>(cuts[r]),
                                              s.bytes.begin() + static_cast<long>(cuts[r + 1])))
          << "run " << r << ", pieces of " << piece;
  }
}

TEST(VideoRuns, ARunThatDoesNotStartWithAKeyFrameIsAnError) {
  // Picture 4 should open the second run but is written as an ordinary slice; parts count from 0,
  // hence "part 1" in the message.
  const Stream s = annexb(8, 4, 4);
  pc::VideoRuns cutter(4);
  std::vector<std::vector<uint8_t>> runs;
  cutter.feed(s.bytes.data(), s.bytes.size(), &runs);
  cutter.finish(&runs);
  EXPECT_EQ(cutter.error(), "part 1 does not start with a key frame");
  // Trailing bytes with no picture in them are an error too, not silently dropped.
  pc::VideoRuns tail(4);
  std::vector<uint8_t> t = annexb(4, 4).bytes;
  for (uint8_t b : {0, 0, 1, 0x0C, 0xFF, 0x80}) t.push_back(b);  // filler after the run
  runs.clear();
  tail.feed(t.data(), t.size(), &runs);
  tail.finish(&runs);
  // The full run before the stray bytes is still handed over; the error comes in addition to it.
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(tail.error(), "bytes after the last picture");
}

// An IVF stream of AV1 as ffmpeg writes it: per temporal unit a temporal delimiter, then on a
// key frame a sequence header, and a frame OBU (its first byte: show_existing_frame and
// frame_type, 0 for a key frame, 1 an inter frame); units are `pictures` long, a key frame
// every key_every.
struct Ivf {
  std::vector<uint8_t> bytes;
  std::vector<size_t> unit_starts;  // offset of each unit's 12-byte header
};

void put_le(std::vector<uint8_t>* v, uint64_t x, int n) {
  for (int i = 0; i < n; i++) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

Ivf ivf(int pictures, int key_every, int bad_key = -1, int other_header = -1) {
  Ivf s;
  s.bytes = pc::ivf_file_header(1280, 960, 60);
  for (int p = 0; p < pictures; p++) {
    std::vector<uint8_t> unit = {0x12, 0x00};  // a temporal delimiter, size 0
    const bool key = p % key_every == 0 && p != bad_key;
    if (key) {
      const uint8_t seq[] = {0x00, 0x00, 0x00, 0x0A, 0x0B, static_cast<uint8_t>(p == other_header)};
      unit.push_back(0x0A);  // OBU_SEQUENCE_HEADER with a size
      unit.push_back(sizeof seq);
      unit.insert(unit.end(), seq, seq + sizeof seq);
    }
    // A frame OBU with a two-byte LEB128 size (200 + p bytes), payload with zeros in it.
    const size_t size = 200 + static_cast<size_t>(p);
    unit.push_back(0x32);
    unit.push_back(static_cast<uint8_t>(0x80 | (size & 0x7F)));
    unit.push_back(static_cast<uint8_t>(size >> 7));
    unit.push_back(key ? 0x10 : 0x30);  // KEY_FRAME, or INTER_FRAME
    for (size_t i = 1; i < size; i++) unit.push_back(static_cast<uint8_t>(i % 3 ? 0 : i));
    s.unit_starts.push_back(s.bytes.size());
    put_le(&s.bytes, unit.size(), 4);
    put_le(&s.bytes, static_cast<uint64_t>(p) + 1000, 8);  // the encoder's own count
    s.bytes.insert(s.bytes.end(), unit.begin(), unit.end());
  }
  return s;
}

std::vector<std::vector<uint8_t>> cut_ivf(const std::vector<uint8_t>& bytes, size_t piece,
                                          uint64_t per_run, std::string* error) {
  pc::IvfRuns cutter(per_run);
  std::vector<std::vector<uint8_t>> runs;
  for (size_t at = 0; at < bytes.size(); at += piece)
    cutter.feed(bytes.data() + at, std::min(piece, bytes.size() - at), &runs);
  cutter.finish(&runs);
  *error = cutter.error();
  return runs;
}

TEST(IvfRuns, CutsAfterEveryRunsLastUnitWhateverThePieces) {
  const Ivf s = ivf(10, 4);
  for (size_t piece : {size_t{1}, size_t{5}, size_t{12}, size_t{33}, size_t{1} << 20}) {
    std::string error;
    const auto runs = cut_ivf(s.bytes, piece, 4, &error);
    EXPECT_EQ(error, "") << piece;
    ASSERT_EQ(runs.size(), 3u) << piece;
    const size_t cuts[] = {s.unit_starts[0], s.unit_starts[4], s.unit_starts[8], s.bytes.size()};
    for (size_t r = 0; r < 3; r++)
      EXPECT_EQ(runs[r], std::vector<uint8_t>(s.bytes.begin() + static_cast<long>(cuts[r]),
                                              s.bytes.begin() + static_cast<long>(cuts[r + 1])))
          << "run " << r << ", pieces of " << piece;
  }
}

TEST(IvfRuns, RunsJoinIntoOneStreamCountedOnFromEachOther) {
  const Ivf s = ivf(6, 3);
  std::string error;
  auto runs = cut_ivf(s.bytes, 7, 3, &error);
  ASSERT_EQ(runs.size(), 2u);
  // The second run goes after the first's three frames, whatever the encoder counted.
  pc::ivf_renumber(&runs[1], 3);
  std::vector<uint8_t> joined = pc::ivf_file_header(1280, 960, 60);
  for (const auto& r : runs) joined.insert(joined.end(), r.begin(), r.end());
  std::vector<uint64_t> times;
  for (size_t at = 32; at + 12 <= joined.size();) {
    uint64_t t = 0;
    for (int i = 7; i >= 0; i--) t = t << 8 | joined[at + 4 + static_cast<size_t>(i)];
    times.push_back(t);
    at += 12 + (joined[at] | joined[at + 1] << 8);
  }
  EXPECT_EQ(times, (std::vector<uint64_t>{1000, 1001, 1002, 3, 4, 5}));
  // The joined stream cuts again as one: its header is a good one.
  pc::IvfRuns again(3);
  std::vector<std::vector<uint8_t>> out;
  again.feed(joined.data(), joined.size(), &out);
  again.finish(&out);
  EXPECT_EQ(again.error(), "");
  EXPECT_EQ(out.size(), 2u);
}

TEST(IvfRuns, WhatCannotBeJoinedIsAnError) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<uint8_t> cut_short = ivf(4, 4).bytes;
  cut_short.resize(cut_short.size() - 5);
  std::vector<uint8_t> not_av1 = ivf(4, 4).bytes;
  not_av1[8] = 'V';  // "VV01"
  std::vector<uint8_t> overrun = ivf(4, 4).bytes;
  overrun[32 + 12 + 2 + 8 + 2] = 0x7F;  // the frame OBU's size runs past its unit
  const Case cases[] = {
      {"a run without a key frame", ivf(8, 4, 4).bytes,
       "part 1 does not start with a sequence header"},
      {"another sequence header", ivf(8, 4, -1, 4).bytes,
       "part 1's sequence header is not the first part's"},
      {"a last frame cut short", cut_short, "the last frame is cut short"},
      {"not AV1", not_av1, "not an IVF stream of AV1"},
      {"an OBU past its unit", overrun, "part 0: its first frame's OBUs do not fill it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    cut_ivf(c.bytes, 9, 4, &error);
    EXPECT_EQ(error, c.error);
  }
  // A key frame flag is looked at too: a sequence header before an inter frame is no start.
  Ivf inter = ivf(4, 4);
  const size_t frame_byte = inter.unit_starts[0] + 12 + 2 + 8 + 3;
  inter.bytes[frame_byte] = 0x30;
  std::string error;
  cut_ivf(inter.bytes, 100, 4, &error);
  EXPECT_EQ(error, "part 0 does not start with a key frame");
  // No output at all (an encoder that never started) is no error of the stream's.
  cut_ivf({}, 1, 4, &error);
  EXPECT_EQ(error, "");
}

TEST(VideoRunKinds, TextDarkAndOtherPictures) {
  struct Case {
    const char* what;
    bool text;
    uint8_t r, g, b;
    pc::RunKind kind;
  };
  const Case cases[] = {
      {"a text screen, dark or not", true, 0, 0, 0, pc::RunKind::text},
      {"black", false, 0, 0, 0, pc::RunKind::dark},
      {"a dark red (luma 34)", false, 160, 0, 0, pc::RunKind::dark},
      {"a red of luma 42", false, 200, 0, 0, pc::RunKind::picture},
      {"a mid grey", false, 128, 128, 128, pc::RunKind::picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::SourceFrame f;
    f.width = 4;
    f.height = 2;
    f.text = c.text;
    for (int i = 0; i < 8; i++) f.rgb.insert(f.rgb.end(), {c.r, c.g, c.b});
    EXPECT_EQ(pc::video_run_kind(f), c.kind);
  }
}

bool have_ffmpeg() { return !pc::video_file_ffmpeg().empty(); }

// The NAL units of an Annex B stream of the given type (7 SPS, 8 PPS), start codes left out.
std::vector<std::string> nal_units(const std::string& s, int type) {
  std::vector<std::string> out;
  std::vector<size_t> starts;
  // Adding 3 to i, and not taking 3 from the size, keeps the unsigned test right for strings
  // shorter than a start code.
  for (size_t i = 0; i + 3 <= s.size(); i++)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
  for (size_t k = 0; k < starts.size(); k++) {
    // A unit ends where the next start code begins, three bytes before that unit's own first byte;
    // the last one runs to the end of the string.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) end--;  // a 4-byte start code's zero
    // The low five bits of the header byte are the unit's type: 0x67 & 0x1F is 7. A start code at
    // the very end is harmless, since reading a const std::string at its size gives a zero.
    if ((s[starts[k]] & 0x1F) == type) out.push_back(s.substr(starts[k], end - starts[k]));
  }
  return out;
}

// Runs of both kinds join into one stream with one SPS and one PPS, whatever the pictures.
TEST(VideoTiming, TextAndPictureRunsShareTheirParameterSets) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const size_t frame = 1280 * 960 * 3 / 2;
  std::string flat(frame * 3, '\x80'), noisy(frame * 3, '\0');
  for (size_t i = 0; i < noisy.size(); i++) noisy[i] = static_cast<char>((i * 2654435761u) >> 24);
  TempDir dir("parameter_sets");
  std::vector<std::string> sps, pps;
  for (pc::RunKind k : {pc::RunKind::picture, pc::RunKind::text, pc::RunKind::dark}) {
    for (const std::string* frames : {&flat, &noisy}) {
      // The command line as it stands, with files in place of its pipes.
      std::vector<std::string> argv =
          pc::video_file_encoder_args(pc::video_file_ffmpeg(), 2, pc::VideoKind::shared, k);
      tc::write_text(dir / "in.yuv", *frames);
      for (std::string& a : argv)
        if (a == "pipe:0")
          a = dir / "in.yuv";
        else if (a == "pipe:1")
          a = dir / "out.h264";
      argv.insert(argv.begin() + 1, "-y");
      tc::run_result r = tc::run({.argv = argv});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string h264 = tc::read_text(dir / "out.h264");
      std::vector<std::string> s = nal_units(h264, 7), p = nal_units(h264, 8);
      ASSERT_EQ(s.size(), 1u);
      ASSERT_EQ(p.size(), 1u);
      sps.push_back(s[0]);
      pps.push_back(p[0]);
    }
  }
  for (size_t i = 1; i < sps.size(); i++) {
    EXPECT_EQ(sps[i], sps[0]) << "run " << i;
    EXPECT_EQ(pps[i], pps[0]) << "run " << i;
  }
}

// The AV1 encoders of every kind write the same sequence header, whatever the pictures, so
// their runs join into one stream; each run starts with it and a key frame.
TEST(VideoTiming, EveryKindOfAv1RunHasTheSameSequenceHeader) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const size_t frame = 1280 * 960 * 3 / 2;
  std::string flat(frame * 3, '\x80'), noisy(frame * 3, '\0');
  for (size_t i = 0; i < noisy.size(); i++) noisy[i] = static_cast<char>((i * 2654435761u) >> 24);
  TempDir dir("sequence_headers");
  std::vector<std::vector<uint8_t>> headers;
  for (pc::RunKind k : {pc::RunKind::picture, pc::RunKind::text, pc::RunKind::dark}) {
    for (const std::string* frames : {&flat, &noisy}) {
      std::vector<std::string> argv =
          pc::video_file_encoder_args(pc::video_file_ffmpeg(), 2, pc::VideoKind::small, k);
      tc::write_text(dir / "in.yuv", *frames);
      for (std::string& a : argv)
        if (a == "pipe:0")
          a = dir / "in.yuv";
        else if (a == "pipe:1")
          a = dir / "out.ivf";
      argv.insert(argv.begin() + 1, "-y");
      tc::run_result r = tc::run({.argv = argv, .env = {{"SVT_LOG", std::string("1")}}});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string out = tc::read_text(dir / "out.ivf");
      pc::IvfRuns cutter(3);
      std::vector<std::vector<uint8_t>> runs;
      cutter.feed(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &runs);
      cutter.finish(&runs);
      EXPECT_EQ(cutter.error(), "");
      EXPECT_EQ(runs.size(), 1u);
      headers.push_back(cutter.sequence_header());
    }
  }
  for (size_t i = 1; i < headers.size(); i++) EXPECT_EQ(headers[i], headers[0]) << "run " << i;
  EXPECT_FALSE(headers[0].empty());
}

std::string ffprobe(const std::string& file, const std::string& entries) {
  tc::run_result r = tc::run({.argv = {"/usr/bin/env", "ffprobe", "-v", "error", "-show_entries",
                                       entries, "-of", "default=noprint_wrappers=1", file}});
  // A failure comes back as text, so the caller's check fails and prints the reason.
  return r.status == 0 ? r.out : "ffprobe failed: " + r.err;
}

// nth counts from 0: in "duration=5.0\nduration=5.01\n" the value 1 picks 5.01. atof stops at the
// end of the line.
double field(const std::string& text, const std::string& key, int nth = 0) {
  size_t at = 0;
  for (int i = 0; i <= nth; i++) {
    at = text.find(key + "=", at);
    // No comparison with NaN holds, so a missing key makes EXPECT_NEAR fail and is not taken for a
    // zero.
    if (at == std::string::npos) return NAN;
    at += key.size() + 1;
  }
  return std::atof(text.c_str() + at);
}

// Per retrace: time and the colour of the screen (it is one colour at a time).
struct ColourLog final : pc::FrontEnd {
  // Not owned: the vector must outlive the front end, which is why the test declares it outside
  // the run.
  std::vector<std::pair<ps_t, std::array<uint8_t, 3>>>* out;
  explicit ColourLog(decltype(out) o) : out(o) {}
  bool wants_rgb() const override { return true; }
  bool wants_audio() const override { return false; }
  void frame(const pc::RgbFrame& f) override {
    // One pixel stands for the frame, which works only because the whole screen has one colour.
    out->push_back({f.time, {f.rgb[0], f.rgb[1], f.rgb[2]}});
  }
};

// The screen is one colour, changed right after every retrace, cycling through six.
int colour_program(ps_t until) {
  set_mode(0x13);
  static const uint8_t kCycle[6][3] = {{63, 0, 0},  {0, 63, 0},  {0, 0, 63},
                                       {63, 63, 0}, {63, 0, 63}, {0, 63, 63}};
  int n = 0;
  bool was = false;
  while (pc_now_ps() < until) {
    // Bit 3 of the VGA status port is set during vertical retrace.
    bool in = (inp(0x3DA) & 8) != 0;
    // Acts on the change from clear to set; testing the bit alone would step through many colours
    // within one retrace.
    if (in && !was) {
      load_palette(kCycle[n % 6], 1);
      n++;
    }
    was = in;
  }
  return 0;
}

// Five seconds are three runs, each through its own encoder: the frame check below also shows
// that the runs are joined in order, none lost or repeated.
TEST(VideoCapture, ARunThroughSeveralEncodersIsOneFileOfItsLengthFrameByFrame) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("capture");
  // Fixes the number of encoders, so the test does not depend on how many the machine would
  // choose.
  EnvOverride encoders({{"MORVALEN_VIDEO_ENCODERS", std::string("3")}});
  std::string file = dir / "run.mp4";
  std::vector<std::pair<ps_t, std::array<uint8_t, 3>>> retraces;
  ps_t end = 0;
  // The log is added from inside the run, so it sees the same retraces that are being recorded.
  auto body = [&]() -> int {
    pc::add_front_end(std::make_unique<ColourLog>(&retraces));
    int s = colour_program(5 * PS_PER_SECOND);
    end = pc_now_ps();
    return s;
  };
  ::testing::internal::CaptureStderr();
  int status = run_in_process("demo1", body, {"--record=" + file});
  // Fetched before the first ASSERT, which could otherwise leave the test with stderr still
  // captured.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(err.find("video written to " + file), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << "no progress line off a terminal";

  std::string info = ffprobe(file,
                             "stream=codec_type,codec_name,width,height,r_frame_rate,"
                             "sample_rate,channels,duration");
  size_t streams = 0;
  // The step of one moves past the match just counted; without it find would return the same place
  // forever.
  for (size_t at = 0; (at = info.find("codec_type=", at)) != std::string::npos; at++) streams++;
  EXPECT_EQ(streams, 2u) << info;
  EXPECT_NE(info.find("codec_name=h264\ncodec_type=video\nwidth=1280\nheight=960\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("r_frame_rate=60/1"), std::string::npos) << info;
  EXPECT_NE(info.find("codec_name=aac\ncodec_type=audio\nsample_rate=48000\nchannels=2\n"),
            std::string::npos)
      << info;
  // Frames cover the run: the last one starts before its end.
  const double run_s = static_cast<double>(end) / PS_PER_SECOND;
  // A run of 5.001 s gives 300.06 and so 301 frames. The small subtraction keeps floating-point
  // noise from adding a frame when the run ends exactly on a frame edge.
  const size_t want_frames = static_cast<size_t>(std::ceil(run_s * 60 - 1e-9));
  EXPECT_NEAR(field(info, "duration", 0), static_cast<double>(want_frames) / 60, 0.001) << info;
  // The sound gets a wider margin because AAC stores blocks of 1024 samples, about 21 ms at 48000
  // Hz.
  EXPECT_NEAR(field(info, "duration", 1), run_s, 0.03) << info;

  // Each output frame k shows the last retrace at or before k / 60 s.
  tc::run_result decoded =
      tc::run({.argv = {"/usr/bin/env", "ffmpeg", "-v", "error", "-i", file, "-vf", "scale=8:6",
                        "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  // Scaled to 8 x 6 pixels of 3 bytes, a frame is 144 bytes, so the whole decoded run fits easily
  // in memory.
  const size_t per = 8 * 6 * 3;
  size_t frames = decoded.out.size() / per;
  EXPECT_EQ(frames, want_frames);
  int wrong = 0;
  for (size_t k = 0; k < frames; k++) {
    ps_t t = pc::video_file_frame_time(0, k);
    // Black is expected for output frames that come before the first retrace.
    std::array<uint8_t, 3> want{0, 0, 0};
    // The log is in time order, so the last entry that passes the test is the latest one at or
    // before t.
    for (const auto& [when, colour] : retraces)
      if (when <= t) want = colour;
    const auto* p =
        reinterpret_cast<const uint8_t*>(decoded.out.data() + k * per + (3 * 8 + 4) * 3);
    // The margin of 24 absorbs the lossy coding. Successive colours of the cycle differ by the
    // full range in at least one channel, so a frame shown one retrace early or late is still
    // caught.
    for (int c = 0; c < 3; c++)
      if (std::abs(p[c] - want[static_cast<size_t>(c)]) > 24) {
        wrong++;
        // Leaves after the first bad channel, so wrong counts frames and not channels.
        break;
      }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(VideoCapture, RecordsTheDemoItselfWithItsSound) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("demo");
  std::string file = dir / "demo1.mkv";
  // A bad encoder count is named, and the recording goes on with the machine's own.
  tc::run_result r =
      tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + file, "--duration=3"},
               .env = {{"MORVALEN_VIDEO_ENCODERS", std::string("17")}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("demo1: MORVALEN_VIDEO_ENCODERS must be a whole number from 1 to 16, not "
                       "\"17\"; using "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("demo1: video written to " + file + " (3.0"), std::string::npos) << r.err;
  std::string info = ffprobe(file, "stream=codec_type:format=duration");
  EXPECT_NE(info.find("codec_type=video\ncodec_type=audio\n"), std::string::npos) << info;
  EXPECT_NEAR(field(info, "duration"), 3.0, 0.1) << info;
}

struct RefusalCase {
  const char* what;
  std::vector<std::string> argv;
  std::map<std::string, std::optional<std::string>> env;
  const char* message;
};

void expect_refused_before_the_start(const RefusalCase& c, const TempDir& dir) {
  SCOPED_TRACE(c.what);
  tc::run_result r = tc::run({.argv = c.argv, .env = c.env});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "the program must not have started";
  EXPECT_FALSE(std::filesystem::exists(dir / "x.mp4"));
}

TEST(VideoCapture, WithoutFfmpegARecordingIsRefusedBeforeAnythingStarts) {
  TempDir dir("refuse_no_ffmpeg");
  expect_refused_before_the_start(
      {"no ffmpeg",
       {demo1_path(), "--data=" + data_dir(), "--record=" + (dir / "x.mp4")},
       {{"PATH", std::string("/nonexistent")}},
       "demo1: --record: writing a video file needs ffmpeg, which is not installed (install it, "
       "e.g. \"apt-get install ffmpeg\")\n"},
      dir);
}

TEST(VideoCapture, RefusalsComeBeforeAnythingStarts) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("refuse");
  std::filesystem::create_directories(dir / "taken.mp4");
  const std::vector<RefusalCase> cases = {
      {"a program that never ends",
       {demo2_path(), "--data=" + data_dir(), "--record=" + (dir / "x.mp4"), "--keys=0:space"},
       {},
       "demo2: --record: demo2 does not end by itself: give --duration=SECONDS or an esc in "
       "--keys\n"},
      {"a directory in the way",
       {demo1_path(), "--data=" + data_dir(), "--record=" + (dir / "taken.mp4")},
       {},
       "--record: cannot create"},
  };
  for (const RefusalCase& c : cases) expect_refused_before_the_start(c, dir);
}

TEST(VideoCapture, StartsAtRecordFrom) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* from;
    bool file;
    double seconds;
  };
  // The duration counts from the start of the program, not of the recording: from 1 to 2 leaves
  // one second, while 5 lies after the end, so no file may appear.
  for (const Case& c : {Case{"1", true, 1.0}, Case{"5", false, 0}}) {
    SCOPED_TRACE(c.from);
    TempDir dir("from");
    std::string file = dir / "f.mp4";
    tc::run_result r = tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + file,
                                         std::string("--record-from=") + c.from, "--duration=2"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::exists(file), c.file);
    if (c.file) {
      EXPECT_NEAR(field(ffprobe(file, "format=duration"), "duration"), c.seconds, 0.05);
    } else {
      // Only this: no complaint of ffmpeg's about an empty input.
      EXPECT_EQ(r.err, "demo1: --record: the run ended before --record-from: nothing recorded\n");
    }
  }
}

// Eight seconds from 26 s, frame by frame: black, then the terminal's green.
void check_text_and_picture_runs(const std::string& file, const std::string& err) {
  ASSERT_NE(err.find("trace: scene 0 at tick"), std::string::npos) << err;
  tc::run_result decoded =
      tc::run({.argv = {"/usr/bin/env", "ffmpeg", "-v", "error", "-i", file, "-vf", "scale=8:6",
                        "-f", "rawvideo", "-pix_fmt", "gray", "-"}});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(decoded.err, "");
  const size_t frames = decoded.out.size() / (8 * 6);
  EXPECT_GE(frames, 480u);  // 8 s, and the frames until the run's end is seen
  EXPECT_LE(frames, 482u);
  // Black before the terminal; its green screen after.
  EXPECT_LT(static_cast<uint8_t>(decoded.out[3 * 8 + 4]), 24);
  EXPECT_GT(static_cast<uint8_t>(decoded.out[decoded.out.size() - 8 * 6 + 3 * 8 + 4]), 40);
}

// The tunnel's end and the terminal after it: each encoder slot gets runs of a dark picture and
// then runs of text, so the kinds of encoder join into the file, every frame decodable, in
// both formats.
TEST(VideoCapture, TextRunsAndPictureRunsJoinIntoOneFile) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* name : {"t.mp4", "t.webm"}) {
    SCOPED_TRACE(name);
    TempDir dir("kinds");
    std::string file = dir / name;
    tc::run_result r = tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + file,
                                         "--record-from=26", "--duration=34", "--trace"},
                                .env = {{"MORVALEN_VIDEO_ENCODERS", std::string("2")}}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing of the encoders' own on the terminal: only the run's own lines.
    EXPECT_EQ(r.err.find("Svt"), std::string::npos) << r.err;
    check_text_and_picture_runs(file, r.err);
  }
}

TEST(VideoCapture, WhenFfmpegFailsTheRunEndsAndSaysSo) {
  TempDir dir("badffmpeg");
  {
    std::ofstream fake(dir / "ffmpeg");
    fake << "#!/bin/sh\necho 'ffmpeg: no encoder' >&2\nexit 1\n";
  }
  std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
  std::string file = dir / "x.mp4";
  tc::run_result r =
      tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + file, "--duration=120"},
               .env = {{"PATH", dir.path()}}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ffmpeg: no encoder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("demo1: --record: ffmpeg stopped reading (exit status 1); \"" + file +
                       "\" is not written\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "only the fake ffmpeg: no temporary file or lock left";
}

TEST(VideoCapture, DrawsAProgressLineOnATerminal) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("tty");
  std::string file = dir / "p.mp4";
  const tc::run_result r = tc::run({.argv = {demo1_path(), "--data=" + data_dir(),
                                             "--record=" + file, "--duration=12", "--trace"},
                                    .terminal_output = true});
  const std::string& out = r.out;
  ASSERT_EQ(r.status, 0) << out;
  EXPECT_NE(out.find("\r\033[Krecording p.mp4 ["), std::string::npos) << out;
  EXPECT_NE(out.find("%  scene 2  "), std::string::npos) << out;
  EXPECT_NE(out.find("x real time, about "), std::string::npos) << out;
  EXPECT_NE(out.find(" left"), std::string::npos) << out;
  EXPECT_NE(out.find("demo1: video written to " + file), std::string::npos) << out;
  // The program's own lines start on a line of their own, never glued to the progress line,
  // and no progress line shows a speed before there is one to measure.
  for (const char* line : {"init\r\n", "press any key to start demo\r\n"}) {
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in " << out;
    EXPECT_TRUE(at == 0 || out[at - 1] == '\n' || out.compare(at - 4, 4, "\r\033[K") == 0)
        << line << " in " << out;
  }
  EXPECT_EQ(out.find("0.0x real time"), std::string::npos) << out;
}

// Output frame k of a capture from `from`: the last of the recorder's retraces (frames.csv
// rows "file,retrace,time_us") at or before its time; empty when none is.
std::string recorded_frame_at(const std::vector<std::pair<int64_t, std::string>>& rows, ps_t from,
                              uint64_t k) {
  // The rows are in microseconds, so the frame's time is rounded down to them too: frame 1 from 0
  // is 16666 us, and a row at 16667 is not yet shown.
  const int64_t t_us = pc::video_file_frame_time(from, k) / pc::PS_PER_US;
  std::string file;
  // Goes through every row without an early exit; as they are in time order, the last match is the
  // latest retrace.
  for (const auto& [us, name] : rows)
    if (us <= t_us) file = name;
  return file;
}

// A lossless capture decodes, pixel for pixel, to the recorder's frames of the same run scaled
// to 1280 x 960 as the video file scales them, and its sound to the recorder's samples.
// Slow: demo2 reaches its 38h scene after four minutes of emulated time.
TEST(SlowLossless, DecodesToTheRecordersFramesAndSoundInEveryMode) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* mode;
    bool demo2;
    const char* scene;  // demo1's first scene
    const char* from;
    const char* until;
    int width, height;  // the mode's frames
    const char* file;
  };
  // The file endings vary as well, so that both containers are decoded, each with its own lossless
  // sound codec.
  const Case cases[] = {
      {"13h", false, "2", "2", "4", 320, 200, "c.mkv"},
      {"text", false, "0", "3", "5", 720, 400, "c.mp4"},
      {"38h", true, "", "250", "252", 1024, 768, "c.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir("lossless");
    std::vector<std::string> common = {
        c.demo2 ? demo2_path() : demo1_path(), "--data=" + data_dir(), "--keys=0:space",
        std::string("--record-from=") + c.from, std::string("--duration=") + c.until};
    // The scene is a plain argument without an option name; demo2 gets none.
    if (*c.scene) common.push_back(c.scene);
    std::vector<std::string> rec = common, cap = common;
    rec.push_back("--record=" + (dir / "rec"));
    cap.push_back("--record=" + (dir / c.file));
    cap.push_back("--record-lossless");
    // The two runs go side by side to save time. They take the same options apart from the output,
    // and each writes to its own path in the folder.
    auto recording =
        std::async(std::launch::async, [&] { return tc::run({.argv = rec, .timeout_s = 600}); });
    tc::run_result r2 = tc::run({.argv = cap, .timeout_s = 600}), r1 = recording.get();
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;

    std::vector<std::pair<int64_t, std::string>> rows;
    std::istringstream csv(read_text(dir / "rec/frames.csv"));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
      // The first comma ends the file name and the last one starts the time; the retrace number
      // between them is not needed.
      const size_t a = line.find(','), b = line.rfind(',');
      rows.push_back({std::atoll(line.c_str() + b + 1), line.substr(0, a)});
    }
    // Makes sure there is something to compare before the decoded frames are read.
    ASSERT_GT(rows.size(), 100u);

    const std::string raw = dir / "decoded.rgb";
    tc::run_result d = tc::run({.argv = {"/usr/bin/env", "ffmpeg", "-v", "error", "-i",
                                         dir / c.file, "-f", "rawvideo", "-pix_fmt", "rgb24", raw},
                                .timeout_s = 300});
    ASSERT_EQ(d.status, 0) << d.err;
    // A frame is 3'686'400 bytes and the capture some 120 of them, over 400 MB, so they go through
    // a file and are read one at a time.
    const size_t per = static_cast<size_t>(pc::VIDEO_WIDTH) * pc::VIDEO_HEIGHT * 3;
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> got(per), want(per);
    const ps_t from = static_cast<ps_t>(std::atof(c.from) * 1e6) * pc::PS_PER_US;
    uint64_t k = 0, compared = 0, wrong = 0;
    std::string shown;
    tc::image png;
    while (in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(per))) {
      // k advances for skipped frames as well; otherwise every later frame would be compared at
      // the wrong time.
      const std::string file = recorded_frame_at(rows, from, k++);
      if (file.empty()) continue;  // shows a retrace from before --record-from
      // An output frame often shows the same retrace as a neighbour, or nearly so in time; shown
      // avoids decoding and scaling the same PNG twice in a row.
      if (file != shown) {
        ASSERT_TRUE(read_png(dir / ("rec/" + file), &png, tc::png_form::rgb8)) << file;
        ASSERT_EQ(png.width, c.width) << file;
        ASSERT_EQ(png.height, c.height) << file;
        // Scaled with the converter's own function, so this test shows that the coding loses
        // nothing; the mapping itself has its own test further down.
        pc::VideoConverter().scale_rgb(png.rgb.data(), png.width, png.height, want.data(),
                                       pc::VIDEO_WIDTH, pc::VIDEO_HEIGHT);
        shown = file;
      }
      compared++;
      if (got != want) wrong++;
    }
    EXPECT_GE(k, 120u);  // two seconds, and the frame that covers the end
    EXPECT_LE(k, 121u);
    // Leaves room for one skipped frame at most, so the comparison cannot pass by skipping.
    EXPECT_GE(compared, k - 1);
    EXPECT_EQ(wrong, 0u) << "of " << compared << " frames";

    Wav wav;
    ASSERT_TRUE(read_wav(dir / "rec/audio.wav", &wav));
    tc::run_result a =
        tc::run({.argv = {"/usr/bin/env", "ffmpeg", "-v", "error", "-i", dir / c.file, "-f",
                          "s16le", "-ac", "2", "-ar", "48000", "-"}});
    ASSERT_EQ(a.status, 0) << a.err;
    // Each sample takes two bytes. The sizes must agree first, since memcmp below reads that many
    // bytes from both buffers.
    ASSERT_EQ(a.out.size(), wav.samples.size() * 2);
    EXPECT_EQ(std::memcmp(a.out.data(), wav.samples.data(), a.out.size()), 0);
  }
}

TEST(VideoLossless, ScalingKeepsEveryPixelAndRefusalsNameTheOption) {
  // Every output pixel is its nearest source pixel, as the lossy conversion maps them.
  const int sw = 7, sh = 5, dw = 16, dh = 12;
  std::vector<uint8_t> src(sw * sh * 3), dst(dw * dh * 3);
  for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 37 + 11);
  pc::VideoConverter().scale_rgb(src.data(), sw, sh, dst.data(), dw, dh);
  int bad = 0;
  for (int y = 0; y < dh; y++)
    for (int x = 0; x < dw; x++)
      for (int ch = 0; ch < 3; ch++)
        if (dst[(y * dw + x) * 3 + ch] != src[((y * sh / dh) * sw + x * sw / dw) * 3 + ch]) bad++;
  EXPECT_EQ(bad, 0);

  std::string enc;
  for (const std::string& x :
       pc::video_file_encoder_args("/usr/bin/ffmpeg", 4, pc::VideoKind::lossless))
    enc += x + " ";
  for (const char* want : {"-pix_fmt rgb24 -s 1280x960 ", "-c:v libx264rgb ", "-qp 0 ", "-bf 0 "})
    EXPECT_NE(enc.find(want), std::string::npos) << want << " in " << enc;
  struct Mux {
    const char* file;
    const char* audio;
  };
  for (Mux m : {Mux{"a.mkv", "-c:a flac "}, Mux{"a.MP4", "-c:a alac "}}) {
    std::string mux;
    for (const std::string& x :
         pc::video_file_muxer_args("/usr/bin/ffmpeg", m.file, pc::VideoKind::lossless))
      mux += x + " ";
    EXPECT_NE(mux.find(m.audio), std::string::npos) << mux;
    EXPECT_EQ(mux.find("bt709"), std::string::npos) << "RGB carries no YUV matrix: " << mux;
  }

  TempDir dir("lossless_refused");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--record-lossless"},
        std::vector<std::string>{"--record-lossless", "--record=" + (dir / "frames")},
        std::vector<std::string>{"--record-lossless", "--record=" + (dir / "small.webm")}}) {
    std::vector<std::string> argv = {demo1_path(), "--headless", "--data=" + data_dir()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tc::run_result r = tc::run({.argv = argv});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "demo1: --record-lossless: needs --record=FILE.mkv or --record=FILE.mp4\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "frames"));
  EXPECT_FALSE(std::filesystem::exists(dir / "small.webm"));
}

// The README's fallback in full: demo1 from its start key to its own end, into a video.
TEST(SlowCapture, TheWholeOfDemo1) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir("whole");
  std::string file = dir / "demo1.mp4";
  tc::run_result r =
      tc::run({.argv = {demo1_path(), "--data=" + data_dir(), "--record=" + file, "--trace"},
               .timeout_s = 1100});
  ASSERT_EQ(r.status, 0) << r.err;
  // Shows that the run got as far as scene 7 and did not stop early with a file that is merely
  // shorter.
  EXPECT_NE(r.err.find("trace: scene 7 at tick"), std::string::npos) << r.err;
  // The length in seconds follows the file name and " (", which accounts for the 2 added to the
  // offset; atof stops at the first character that is not part of the number.
  size_t at = r.err.find("demo1: video written to " + file + " (");
  ASSERT_NE(at, std::string::npos) << r.err;
  double seconds = std::atof(r.err.c_str() + at + std::string("demo1: video written to ").size() +
                             file.size() + 2);
  EXPECT_GT(seconds, 200.0);
  std::string info = ffprobe(file, "stream=codec_type,duration");
  EXPECT_NE(info.find("codec_type=video"), std::string::npos) << info;
  EXPECT_NE(info.find("codec_type=audio"), std::string::npos) << info;
  // The length the program reports must agree with what ffprobe finds in the file, for the picture
  // first and then for the sound.
  EXPECT_NEAR(field(info, "duration", 0), seconds, 0.02) << info;
  EXPECT_NEAR(field(info, "duration", 1), seconds, 0.05) << info;
}

}  // namespace
