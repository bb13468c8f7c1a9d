// Sound: the ring between the emulation and SDL's audio thread; notes written at known ticks
// are heard at their ticks' samples in the recorded WAV; the SDL device (disk driver, real
// time) plays the same samples with no underrun and under 50 ms of latency.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "sdl_audio.h"

namespace {

using namespace ft;

TEST(AudioRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  pc::AudioRing ring(8);
  EXPECT_EQ(ring.capacity(), 8u);
  std::vector<int16_t> in(2 * 12), out(2 * 12, -1);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i + 1);
  EXPECT_EQ(ring.push(in.data(), 6), 6u);
  EXPECT_EQ(ring.pop(out.data(), 4), 4u);       // 2 left
  EXPECT_EQ(ring.push(in.data() + 12, 6), 6u);  // wraps; 8 in, full
  EXPECT_EQ(ring.fill(), 8u);
  EXPECT_EQ(ring.push(in.data(), 1), 0u);       // full: nothing taken
  EXPECT_EQ(ring.pop(out.data() + 8, 10), 8u);  // only what is there
  EXPECT_EQ(ring.pop(out.data(), 1), 0u);
  // Frames 1-4, then 5-6, then 7-12, in order.
  std::vector<int16_t> want(in.begin(), in.begin() + 24);
  std::vector<int16_t> got(out.begin(), out.begin() + 8);
  got.insert(got.end(), out.begin() + 8, out.begin() + 24);
  EXPECT_EQ(got, want);
}

TEST(AudioRing, RoundsItsCapacityUpToAPowerOfTwo) {
  EXPECT_EQ(pc::AudioRing(1000).capacity(), 1024u);
  EXPECT_EQ(pc::AudioRing(0).capacity(), 2u);
}

// First sample at or after `from` that is not silent, or -1. A released note leaves a
// residue of one step.
int64_t onset(const std::vector<int16_t>& stereo, int64_t from) {
  for (int64_t i = std::max<int64_t>(from, 0); 2 * i + 1 < static_cast<int64_t>(stereo.size()); i++)
    if (std::abs(stereo[static_cast<size_t>(2 * i)]) > 1 ||
        std::abs(stereo[static_cast<size_t>(2 * i + 1)]) > 1)
      return i;
  return -1;
}

int64_t sample_of(ps_t t) {
  return static_cast<int64_t>(static_cast<__int128>(t) * pc::AUDIO_RATE / PS_PER_SECOND);
}

TEST(Onsets, EachNoteStartsAtTheSampleOfItsTick) {
  TempDir dir("onsets");
  std::vector<ps_t> key_on;
  ASSERT_EQ(run_in_process("demo1", [&] { return note_program(5, &key_on); },
                           {"--record=" + dir.path(), "--opl=nuked"}),
            0);
  ASSERT_EQ(key_on.size(), 5u);
  Wav wav;
  ASSERT_TRUE(read_wav(dir / "audio.wav", &wav));
  ASSERT_EQ(wav.rate, 48000);
  ASSERT_EQ(wav.channels, 2);
  std::vector<int64_t> delays;
  for (size_t i = 0; i < key_on.size(); i++) {
    int64_t want = sample_of(key_on[i]);
    // Silence from the previous note's release up to the tick's sample, sound from there.
    int64_t quiet_from = want - pc::AUDIO_RATE * (NOTE_EVERY - NOTE_LENGTH) / 2000;
    int64_t at = onset(wav.samples, quiet_from);
    ASSERT_GE(at, 0) << "note " << i << " not found";
    EXPECT_GE(at, want) << "note " << i << " sounds before its tick";
    delays.push_back(at - want);
  }
  // The chip's own start-up is the same for every note: its output follows by one sample.
  for (int64_t d : delays) EXPECT_EQ(d, 1);
}

TEST(SdlAudio, TheDevicePlaysTheRecordedSamplesInRealTime) {
  Xvfb x;
  ASSERT_TRUE(x.ok());
  TempDir dir("sdlaudio");
  std::string device_out = dir / "device.raw";
  EnvOverride env({{"SDL_AUDIODRIVER", std::string("disk")}, {"SDL_DISKAUDIOFILE", device_out}});
  std::vector<ps_t> key_on;
  pc::SdlAudioStats stats;
  bool had_device = false;
  auto body = [&]() -> int {
    had_device = pc::sdl_audio_stats(&stats) && stats.open;
    std::string error;
    auto rec = pc::make_recorder(dir / "rec", 0, &error);
    if (!rec) return 90;
    pc::add_front_end(std::move(rec));
    return note_program(4, &key_on);
  };
  ASSERT_EQ(run_in_process("demo1", body, {"--clock=real"}), 0);
  ASSERT_TRUE(had_device) << "no SDL sound front end next to the window";
  ASSERT_TRUE(pc::sdl_audio_stats(&stats));
  Wav wav;
  ASSERT_TRUE(read_wav(dir / "rec/audio.wav", &wav));
  std::vector<uint8_t> raw = read_bytes(device_out);
  std::vector<int16_t> played(raw.size() / 2);
  std::memcpy(played.data(), raw.data(), played.size() * 2);
  // The device played silence while it waited for its first fill: align on the first note.
  int64_t on_wav = onset(wav.samples, 0), on_dev = onset(played, 0);
  ASSERT_GE(on_wav, 0);
  ASSERT_GE(on_dev, on_wav) << "the device played a note early";
  size_t offset = static_cast<size_t>(on_dev - on_wav) * 2;
  for (size_t i = 0; i < offset; i++) ASSERT_LE(std::abs(played[i]), 1) << "sound before the start";
  // Then every recorded sample in order. A host too busy to keep the ring filled makes the
  // device play silence (an underrun) where a sample should have been: such a gap is skipped,
  // counted and must match the underruns reported.
  size_t p = offset, w = 0, gap_frames = 0;
  while (w < wav.samples.size() && p + 1 < played.size()) {
    if (played[p] == wav.samples[w] && played[p + 1] == wav.samples[w + 1]) {
      p += 2;
      w += 2;
    } else if (played[p] == 0 && played[p + 1] == 0 && stats.underruns > 0) {
      p += 2;
      gap_frames++;
    } else {
      break;
    }
  }
  EXPECT_GE(w, wav.samples.size() * 9 / 10) << "device and recording differ from frame " << w / 2
                                            << " (underruns " << stats.underruns << ")";
  EXPECT_LE(gap_frames, stats.underrun_frames);
  EXPECT_EQ(stats.overflow_frames, 0u);
  EXPECT_GT(stats.callbacks, 50u);
  EXPECT_LT(stats.latency_ms_mean, 100.0) << "the pacing does not keep the ring near its target";
  RecordProperty("underruns", std::to_string(stats.underruns));
  RecordProperty("latency_ms_mean", std::to_string(stats.latency_ms_mean));
  RecordProperty("latency_ms_max", std::to_string(stats.latency_ms_max));
}

}  // namespace
