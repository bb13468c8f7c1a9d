// The generated music: four files of one composition, paced for the player, and how it sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "asset_check.h"
#include "assetgen.h"

namespace {

constexpr uint32_t SONG_TICKS = 184144;  // demo1's scenes at 560 Hz
constexpr int RATE = 44100;

struct music_set {
  music_decoded imf0, imf1, dro1, dro2;
};

const music_set& music() {
  static const music_set m = {music_decode(read_bytes(data_path("music_imf0.dat")), 0),
                              music_decode(read_bytes(data_path("music_imf1.dat")), 1),
                              music_decode(read_bytes(data_path("music_dro1.dat")), 1),
                              music_decode(read_bytes(data_path("music_dro2.dat")), 1)};
  return m;
}

TEST(GeneratedMusic, FourFilesAndMusicDatTheChosenOne) {
  for (const char* name :
       {"music_imf0.dat", "music_imf1.dat", "music_dro1.dat", "music_dro2.dat", "music.dat"})
    EXPECT_TRUE(file_exists(data_path(name))) << name;
  EXPECT_EQ(read_bytes(data_path("music.dat")),
            read_bytes(data_path(std::string("music_") + MORVALEN_MUSIC + ".dat")));
  const music_set& m = music();
  EXPECT_EQ(m.imf0.error, "");
  EXPECT_EQ(m.imf1.error, "");
  EXPECT_EQ(m.dro1.error, "");
  EXPECT_EQ(m.dro2.error, "");
  EXPECT_EQ(m.dro1.type, 2);
  EXPECT_EQ(m.dro2.type, 3);
  const std::vector<uint8_t> imf0 = read_bytes(data_path("music_imf0.dat"));
  ASSERT_GE(imf0.size(), 4u);
  EXPECT_EQ(imf0[0] | imf0[1], 0);  // what the reader takes for type 0
  const std::vector<uint8_t> imf1 = read_bytes(data_path("music_imf1.dat"));
  EXPECT_NE(imf1[0] | imf1[1], 0);
}

TEST(GeneratedMusic, AllFormatsHoldTheSameWritesAtTheSameMillisecond) {
  const music_set& m = music();
  ASSERT_FALSE(m.imf0.writes.empty());
  const std::vector<music_write> imf0(m.imf0.writes.begin() + 1,
                                      m.imf0.writes.end());  // without the marker
  const std::vector<music_write>& ref = m.imf1.writes;
  for (const std::vector<music_write>* other : {&imf0, &m.dro1.writes, &m.dro2.writes}) {
    ASSERT_EQ(other->size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ((*other)[i].reg, ref[i].reg) << i;
      ASSERT_EQ((*other)[i].value, ref[i].value) << i;
      ASSERT_LE(std::fabs((*other)[i].ms - ref[i].ms), 0.5) << "write " << i;
    }
  }
  EXPECT_EQ(m.imf1.total_ticks, SONG_TICKS);
  EXPECT_EQ(m.dro1.total_ticks, ag_tick_to_ms(SONG_TICKS));
  EXPECT_EQ(m.dro2.total_ticks, ag_tick_to_ms(SONG_TICKS));
  for (const music_write& w : ref) {
    ASSERT_LT(w.reg, 256);  // the first bank only
    ASSERT_GT(w.reg, 4);    // registers 00h-04h are DRO 1.0 command bytes
  }
}

TEST(GeneratedMusic, OnlyChangedRegistersAreWritten) {
  uint8_t regs[256] = {};  // the player resets every register to 0 before the music
  for (const music_write& w : music().imf1.writes) {
    ASSERT_NE(regs[w.reg], w.value)
        << "register " << w.reg << " rewritten with its value at " << w.ms << " ms";
    regs[w.reg] = w.value;
  }
}

// The player plays one event per tick: every step must be played before the next one is due,
// so that no write is ever late by more than its place in its own step.
TEST(GeneratedMusic, PlayerKeepsPaceInEveryFormat) {
  const struct {
    const char* name;
    int imf_type;
  } files[] = {
      {"music_imf0.dat", 0}, {"music_imf1.dat", 1}, {"music_dro1.dat", 1}, {"music_dro2.dat", 1}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_bytes(data_path(f.name));
    const music_decoded d = music_decode(bytes, f.imf_type);
    uint32_t end = 0;
    const std::vector<timed_write> played = player_schedule(bytes, f.imf_type, &end);
    ASSERT_EQ(played.size(), d.writes.size());
    uint32_t due = 0, position = 0;
    for (size_t i = 0; i < played.size(); ++i) {
      if (i == 0 || d.writes[i].tick != due) position = 0;
      due = d.writes[i].tick;
      ASSERT_EQ(played[i].tick, due + position) << "write " << i << " is late";
      ++position;
    }
    EXPECT_EQ(end, d.total_ticks);
  }
}

TEST(GeneratedMusic, SectionsStartWhereDemo1sScenesChange) {
  const std::vector<music_write>& w = music().imf1.writes;
  for (int s = 0; s < 8; ++s) {
    const uint32_t t = ag_demo1_sections[s];
    const auto hit =
        std::find_if(w.begin(), w.end(), [&](const music_write& x) { return x.tick == t; });
    EXPECT_NE(hit, w.end()) << "nothing starts at the change to section " << s << " (tick " << t
                            << ")";
  }
  const uint32_t expected[9] = {0, 16016, 44848, 64080, 86496, 108912, 129720, 163328, SONG_TICKS};
  EXPECT_TRUE(std::equal(expected, expected + 9, ag_demo1_sections));
}

const struct {
  const char* name;
  int imf_type;
} all_files[] = {
    {"music_imf0.dat", 0}, {"music_imf1.dat", 1}, {"music_dro1.dat", 1}, {"music_dro2.dat", 1}};

// A key-on is a channel's key bit (B0h-B8h bit 5) or, in rhythm mode, a drum bit of BDh rising.
// The player sends one write per tick: a key-on must come early among the writes of its moment
// (those that share a due tick), or a chord is heard smeared.
TEST(GeneratedMusic, KeyOnsComeFirstInTheirMomentInEveryFormat) {
  for (const auto& f : all_files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_bytes(data_path(f.name));
    const music_decoded d = music_decode(bytes, f.imf_type);
    const std::vector<timed_write> played = player_schedule(bytes, f.imf_type, nullptr);
    ASSERT_EQ(played.size(), d.writes.size());
    uint8_t regs[256] = {};
    std::vector<uint32_t> lags;
    for (size_t i = 0; i < played.size(); ++i) {
      const uint8_t reg = static_cast<uint8_t>(played[i].reg), v = played[i].value, old = regs[reg];
      regs[reg] = v;
      const bool channel_on = reg >= 0xB0 && reg <= 0xB8 && (v & 0x20) && !(old & 0x20);
      const bool drum_on = reg == 0xBD && (v & 0x20) && (v & 0x1F & ~((old & 0x20) ? old : 0));
      if (channel_on || drum_on) lags.push_back(played[i].tick - d.writes[i].tick);
    }
    ASSERT_GT(lags.size(), 3000u);
    const size_t within5 = static_cast<size_t>(
        std::count_if(lags.begin(), lags.end(), [](uint32_t l) { return l <= 5; }));
    const uint32_t worst = *std::max_element(lags.begin(), lags.end());
    std::printf("%s: %zu key-ons, %.1f %% within 5 ticks of their moment, the latest %u\n", f.name,
                lags.size(), 100.0 * within5 / lags.size(), worst);
    EXPECT_GE(within5 * 100, lags.size() * 95);
    EXPECT_LE(worst, 11u);
  }
}

// Once the music has played the chip must be silent: nothing keyed, every operator at full
// attenuation, rhythm mode off. The programs keep running after the music's end (demo2 loops).
TEST(GeneratedMusic, TheEndKeysOffAndSilencesEveryChannel) {
  static const uint8_t slots[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
  for (const auto& f : all_files) {
    SCOPED_TRACE(f.name);
    const music_decoded d = music_decode(read_bytes(data_path(f.name)), f.imf_type);
    ASSERT_FALSE(d.writes.empty());
    uint8_t regs[256] = {};
    for (const music_write& w : d.writes) regs[w.reg & 0xFF] = w.value;
    for (int c = 0; c < 9; ++c) EXPECT_EQ(regs[0xB0 + c] & 0x20, 0) << "channel " << c << " keyed";
    EXPECT_EQ(regs[0xBD] & 0x3F, 0) << "rhythm mode or a drum left on";
    for (uint8_t slot : slots)
      EXPECT_EQ(regs[0x40 + slot] & 0x3F, 0x3F) << "operator slot " << int(slot) << " audible";
    // And it ends the piece, not before: the last write falls in the last second.
    EXPECT_GT(d.writes.back().ms, d.total_ms - 1000.0);
  }
}

// Rendered through the Nuked emulator as the player plays it: one render (several seconds of
// emulation) serves every check, so that a test run renders the music once.
TEST(MusicSound, RenderedItNeverClipsNeverFallsSilentAndIsLoudEnough) {
  const std::vector<uint8_t> bytes = read_bytes(data_path("music_imf1.dat"));
  uint32_t end = 0;
  const std::vector<timed_write> played = player_schedule(bytes, 1, &end);
  // Three seconds past the end: what the chip keeps sounding when the music is over.
  std::vector<int16_t> sound = render_opl(played, 560, end + 3 * 560, RATE);
  const std::vector<int16_t> after(sound.begin() + static_cast<long>(end) * RATE / 560,
                                   sound.end());
  sound.resize(sound.size() - after.size());
  EXPECT_NEAR(sound.size() / double(RATE), SONG_TICKS / 560.0, 0.01);
  int after_peak = 0;
  for (size_t i = RATE / 2; i < after.size(); ++i)
    after_peak = std::max(after_peak, std::abs(static_cast<int>(after[i])));
  std::printf("after the end (from 0.5 s): peak %d\n", after_peak);
  EXPECT_LT(after_peak, 33);  // -60 dBFS

  // The opening is at the piece's level from its first seconds: the RMS of each of the first
  // two seconds within 6 dB of the median second's.
  std::vector<double> second_rms;
  for (size_t s = 0; s + RATE <= sound.size(); s += RATE) {
    double sum = 0;
    for (size_t i = s; i < s + RATE; ++i) sum += double(sound[i]) * sound[i];
    second_rms.push_back(10.0 * std::log10(sum / RATE / (32768.0 * 32768.0)));
  }
  std::vector<double> sorted = second_rms;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::printf("one-second RMS: median %.1f dBFS, first seconds %.1f %.1f\n", median, second_rms[0],
              second_rms[1]);
  EXPECT_GE(second_rms[0], median - 6.0);
  EXPECT_GE(second_rms[1], median - 6.0);

  int peak = 0;
  for (int16_t s : sound) peak = std::max(peak, std::abs(static_cast<int>(s)));
  const double dbfs = 20.0 * std::log10(peak / 32768.0);
  std::printf("music peak: %d (%.2f dBFS)\n", peak, dbfs);
  RecordProperty("peak_dbfs", std::to_string(dbfs));
  EXPECT_LT(peak, 32767);
  EXPECT_GT(peak, 8000);

  // Windows of 10 ms whose peak is below -60 dBFS count as silent.
  const size_t win = RATE / 100;
  size_t run = 0, longest = 0, longest_end = 0;
  for (size_t s = 0; s + win <= sound.size(); s += win) {
    int p = 0;
    for (size_t i = s; i < s + win; ++i) p = std::max(p, std::abs(static_cast<int>(sound[i])));
    run = p < 33 ? run + 1 : 0;
    if (run > longest) {
      longest = run;
      longest_end = s + win;
    }
  }
  std::printf("longest quiet stretch: %.2f s, ending at %.2f s\n", longest * 0.01,
              longest_end / double(RATE));
  EXPECT_LE(longest * 0.01, 2.0);

  const double lufs = integrated_loudness(sound, RATE, 2);
  std::printf("integrated loudness (stereo, both sides alike): %.1f LUFS\n", lufs);
  RecordProperty("integrated_lufs", std::to_string(lufs));
  EXPECT_GT(lufs, -24.0);
  EXPECT_LT(lufs, -12.0);
  if (const char* wav = std::getenv("MORVALEN_MUSIC_WAV")) write_wav(wav, sound, RATE);
}

// The meter itself: a 1 kHz sine at -20 dBFS on both channels measures -20 LUFS (+3 dB for the
// two channels, -3 dB for the sine's mean square), and silence is gated away.
TEST(MusicSound, LoudnessMeterReadsAKnownTone) {
  std::vector<int16_t> tone(RATE * 5);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(3276.8 * std::sin(2 * M_PI * 1000.0 * i / RATE)));
  EXPECT_NEAR(integrated_loudness(tone, RATE, 2), -20.0, 0.2);
  EXPECT_NEAR(integrated_loudness(tone, RATE, 1), -23.0, 0.2);
  tone.insert(tone.end(), RATE * 5, 0);
  EXPECT_NEAR(integrated_loudness(tone, RATE, 2), -20.0, 0.2);
}

}  // namespace
