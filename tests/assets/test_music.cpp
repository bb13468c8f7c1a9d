// The generated music: for each program four files of its own composition, paced for the
// player, and how it sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "asset_check.h"
#include "assetgen.h"

namespace {

constexpr int RATE = 44100;

// One program's score: its folder in the data directory, its section ticks (560 Hz), and where
// its pictures are dark for more than five seconds (measured with tools/measure/scene_sound.py,
// in ticks from the start key), where the music must be quiet.
struct dark_stretch {
  const char* what;
  uint32_t from, to;
};
struct score {
  const char* program;
  const char* folder;
  const uint32_t* sections;
  std::vector<dark_stretch> dark;
};

const score kScores[] = {
    {"demo1",
     "",
     ag_demo1_sections,
     {{"the tunnel's end", 13260, 16024},
      {"the curve's first seconds", 108972, 113577},
      {"the objects' fade", 158531, 163340},
      {"after the rings", 176815, 184144}}},
    {"demo2",
     "demo2/",
     ag_demo2_sections,
     {{"the title's fade", 81008, 84064},
      {"the curve's first seconds", 128976, 134202},
      {"the objects' fade, to the end of the pass", 173678, 184938}}},
};

std::ostream& operator<<(std::ostream& o, const score& s) { return o << s.program; }

// Which of kScores a parameter (a copy) is: the caches below hold one entry for each.
size_t score_index(const score& s) { return std::string(s.program) == kScores[0].program ? 0 : 1; }

struct music_set {
  music_decoded imf0, imf1, dro1, dro2;
};

std::string path_of(const score& s, const std::string& name) {
  return data_path(std::string(s.folder) + name);
}

const music_set& music(const score& s) {
  static music_set sets[2];
  static bool read[2] = {};
  const size_t i = score_index(s);
  if (!read[i]) {
    sets[i] = {music_decode(read_bytes(path_of(s, "music_imf0.dat")), 0),
               music_decode(read_bytes(path_of(s, "music_imf1.dat")), 1),
               music_decode(read_bytes(path_of(s, "music_dro1.dat")), 1),
               music_decode(read_bytes(path_of(s, "music_dro2.dat")), 1)};
    read[i] = true;
  }
  return sets[i];
}

class Score : public ::testing::TestWithParam<score> {};

TEST_P(Score, FourFilesAndMusicDatTheChosenOne) {
  const score& s = GetParam();
  for (const char* name :
       {"music_imf0.dat", "music_imf1.dat", "music_dro1.dat", "music_dro2.dat", "music.dat"})
    EXPECT_TRUE(file_exists(path_of(s, name))) << name;
  EXPECT_EQ(read_bytes(path_of(s, "music.dat")),
            read_bytes(path_of(s, std::string("music_") + MORVALEN_MUSIC + ".dat")));
  const music_set& m = music(s);
  EXPECT_EQ(m.imf0.error, "");
  EXPECT_EQ(m.imf1.error, "");
  EXPECT_EQ(m.dro1.error, "");
  EXPECT_EQ(m.dro2.error, "");
  EXPECT_EQ(m.dro1.type, 2);
  EXPECT_EQ(m.dro2.type, 3);
  const std::vector<uint8_t> imf0 = read_bytes(path_of(s, "music_imf0.dat"));
  ASSERT_GE(imf0.size(), 4u);
  EXPECT_EQ(imf0[0] | imf0[1], 0);  // what the reader takes for type 0
  const std::vector<uint8_t> imf1 = read_bytes(path_of(s, "music_imf1.dat"));
  EXPECT_NE(imf1[0] | imf1[1], 0);
}

// Two programs, two pieces: demo2's own is not demo1's.
TEST(GeneratedMusic, EachProgramHasItsOwnPiece) {
  EXPECT_NE(read_bytes(path_of(kScores[0], "music_imf1.dat")),
            read_bytes(path_of(kScores[1], "music_imf1.dat")));
}

TEST_P(Score, AllFormatsHoldTheSameWritesAtTheSameMillisecond) {
  const score& s = GetParam();
  const music_set& m = music(s);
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
  const uint32_t song_ticks = s.sections[8];
  EXPECT_EQ(m.imf1.total_ticks, song_ticks);
  EXPECT_EQ(m.dro1.total_ticks, ag_tick_to_ms(song_ticks));
  EXPECT_EQ(m.dro2.total_ticks, ag_tick_to_ms(song_ticks));
  for (const music_write& w : ref) {
    ASSERT_LT(w.reg, 256);  // the first bank only
    ASSERT_GT(w.reg, 4);    // registers 00h-04h are DRO 1.0 command bytes
  }
}

TEST_P(Score, OnlyChangedRegistersAreWritten) {
  uint8_t regs[256] = {};  // the player resets every register to 0 before the music
  for (const music_write& w : music(GetParam()).imf1.writes) {
    ASSERT_NE(regs[w.reg], w.value)
        << "register " << w.reg << " rewritten with its value at " << w.ms << " ms";
    regs[w.reg] = w.value;
  }
}

const struct {
  const char* name;
  int imf_type;
} all_files[] = {
    {"music_imf0.dat", 0}, {"music_imf1.dat", 1}, {"music_dro1.dat", 1}, {"music_dro2.dat", 1}};

// The player plays one event per tick: every step must be played before the next one is due,
// so that no write is ever late by more than its place in its own step.
TEST_P(Score, PlayerKeepsPaceInEveryFormat) {
  for (const auto& f : all_files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_bytes(path_of(GetParam(), f.name));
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

TEST_P(Score, SectionsStartWhereTheProgramsScenesChange) {
  const score& s = GetParam();
  const std::vector<music_write>& w = music(s).imf1.writes;
  for (int k = 0; k < 8; ++k) {
    const uint32_t t = s.sections[k];
    const auto hit =
        std::find_if(w.begin(), w.end(), [&](const music_write& x) { return x.tick == t; });
    EXPECT_NE(hit, w.end()) << "nothing starts at the change to section " << k << " (tick " << t
                            << ")";
  }
  // demo1's scene changes as its scenes' thresholds give them; demo2's as --trace reports them
  // (7 2 0 1 3 4 5 6 and the return to 0).
  const uint32_t demo1[9] = {0, 16016, 44848, 64080, 86496, 108912, 129720, 163328, 184144};
  const uint32_t demo2[9] = {0, 25641, 26425, 58432, 84064, 106493, 128913, 152920, 184938};
  const uint32_t* expected = s.sections == ag_demo1_sections ? demo1 : demo2;
  EXPECT_TRUE(std::equal(expected, expected + 9, s.sections));
}

// A key-on is a channel's key bit (B0h-B8h bit 5) or, in rhythm mode, a drum bit of BDh rising.
// The player sends one write per tick: a key-on must come early among the writes of its moment
// (those that share a due tick), or a chord is heard smeared.
TEST_P(Score, KeyOnsComeFirstInTheirMomentInEveryFormat) {
  for (const auto& f : all_files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = read_bytes(path_of(GetParam(), f.name));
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
TEST_P(Score, TheEndKeysOffAndSilencesEveryChannel) {
  static const uint8_t slots[18] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
  for (const auto& f : all_files) {
    SCOPED_TRACE(f.name);
    const music_decoded d = music_decode(read_bytes(path_of(GetParam(), f.name)), f.imf_type);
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

INSTANTIATE_TEST_SUITE_P(Programs, Score, ::testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.program); });

// Rendered through the Nuked emulator as the player plays it, with three seconds past the end
// (what the chip keeps sounding when the music is over): one render (several seconds of
// emulation) per piece serves every check.
struct rendering {
  std::vector<int16_t> sound, after;
  std::vector<double> second_rms;  // dBFS of each whole second of the piece
  double median = 0;
};

double rms_dbfs(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return 10.0 * std::log10(std::max(sum, 1.0) / double(to - from) / (32768.0 * 32768.0));
}

size_t sample_at(uint32_t tick) { return static_cast<size_t>(uint64_t(tick) * RATE / 560); }

const rendering& rendered(const score& s) {
  static rendering r[2];
  static bool done[2] = {};
  const size_t i = score_index(s);
  if (done[i]) return r[i];
  const std::vector<uint8_t> bytes = read_bytes(path_of(s, "music_imf1.dat"));
  uint32_t end = 0;
  const std::vector<timed_write> played = player_schedule(bytes, 1, &end);
  r[i].sound = render_opl(played, 560, end + 3 * 560, RATE);
  r[i].after.assign(r[i].sound.begin() + static_cast<long>(sample_at(end)), r[i].sound.end());
  r[i].sound.resize(r[i].sound.size() - r[i].after.size());
  for (size_t at = 0; at + RATE <= r[i].sound.size(); at += RATE)
    r[i].second_rms.push_back(rms_dbfs(r[i].sound, at, at + RATE));
  std::vector<double> sorted = r[i].second_rms;
  std::sort(sorted.begin(), sorted.end());
  r[i].median = sorted[sorted.size() / 2];
  done[i] = true;
  return r[i];
}

class ScoreSound : public ::testing::TestWithParam<score> {};

TEST_P(ScoreSound, RenderedItNeverClipsNeverFallsSilentAndIsLoudEnough) {
  const score& s = GetParam();
  const rendering& r = rendered(s);
  const std::vector<int16_t>& sound = r.sound;
  EXPECT_NEAR(sound.size() / double(RATE), s.sections[8] / 560.0, 0.01);
  int after_peak = 0;
  for (size_t i = RATE / 2; i < r.after.size(); ++i)
    after_peak = std::max(after_peak, std::abs(static_cast<int>(r.after[i])));
  std::printf("after the end (from 0.5 s): peak %d\n", after_peak);
  EXPECT_LT(after_peak, 33);  // -60 dBFS

  // The opening is at the piece's level from its first seconds: the RMS of each of the first
  // two seconds within 6 dB of the median second's.
  std::printf("one-second RMS: median %.1f dBFS, first seconds %.1f %.1f\n", r.median,
              r.second_rms[0], r.second_rms[1]);
  EXPECT_GE(r.second_rms[0], r.median - 6.0);
  EXPECT_GE(r.second_rms[1], r.median - 6.0);

  int peak = 0;
  for (int16_t v : sound) peak = std::max(peak, std::abs(static_cast<int>(v)));
  const double dbfs = 20.0 * std::log10(peak / 32768.0);
  std::printf("music peak: %d (%.2f dBFS)\n", peak, dbfs);
  RecordProperty("peak_dbfs", std::to_string(dbfs));
  EXPECT_LT(peak, 32767);
  EXPECT_GT(peak, 8000);

  // Windows of 10 ms whose peak is below -60 dBFS count as silent.
  const size_t win = RATE / 100;
  size_t run = 0, longest = 0, longest_end = 0;
  for (size_t at = 0; at + win <= sound.size(); at += win) {
    int p = 0;
    for (size_t i = at; i < at + win; ++i) p = std::max(p, std::abs(static_cast<int>(sound[i])));
    run = p < 33 ? run + 1 : 0;
    if (run > longest) {
      longest = run;
      longest_end = at + win;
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
  if (const char* wav = std::getenv("MORVALEN_MUSIC_WAV"))
    write_wav(std::string(wav) + "." + s.program + ".wav", sound, RATE);
}

// Every scene change is heard: the level of the 3 s after it differs from the 3 s before by
// 3 dB or more (the level alone; tools/measure/scene_sound.py also weighs the spectrum).
TEST_P(ScoreSound, EverySceneChangeIsHeard) {
  const score& s = GetParam();
  const rendering& r = rendered(s);
  const uint32_t window = 3 * 560;
  for (int k = 1; k < 8; ++k) {
    const size_t at = sample_at(s.sections[k]);
    const double before = rms_dbfs(r.sound, sample_at(s.sections[k] - window), at);
    const double after = rms_dbfs(r.sound, at, sample_at(s.sections[k] + window));
    std::printf("change %d at %.1f s: %.1f -> %.1f dBFS\n", k, s.sections[k] / 560.0, before,
                after);
    EXPECT_GE(std::fabs(after - before), 3.0) << "the change to section " << k;
  }
}

// Where the picture is black for seconds, the music is at least 6 dB under the median second,
// every whole second of the stretch (the first from its start) and the stretch as a whole.
TEST_P(ScoreSound, TheMusicIsQuietWhereThePictureIsDark) {
  const score& s = GetParam();
  const rendering& r = rendered(s);
  for (const dark_stretch& d : s.dark) {
    SCOPED_TRACE(d.what);
    const size_t from = sample_at(d.from), to = std::min(sample_at(d.to), r.sound.size());
    const double whole = rms_dbfs(r.sound, from, to);
    double loudest = -120;
    for (size_t at = from; at + RATE <= to; at += RATE)
      loudest = std::max(loudest, rms_dbfs(r.sound, at, at + RATE));
    std::printf("%s: %.1f dBFS, its loudest second %.1f, the median %.1f\n", d.what, whole, loudest,
                r.median);
    EXPECT_LE(whole, r.median - 6.0);
    EXPECT_LE(loudest, r.median - 6.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ScoreSound, ::testing::ValuesIn(kScores),
                         [](const auto& info) { return std::string(info.param.program); });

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
