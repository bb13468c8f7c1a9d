// ag_score.cpp - the composition: one piece in A minor, a section per scene of demo1, each
// section an exact whole number of bars between two scene changes (so the tempo differs a
// little from section to section).
//
// Channels: 0 bass, 1 lead, 2-4 pads, 5 arpeggio / bells, 6-8 rhythm-mode drums.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ag_opl.h"

const uint32_t ag_demo1_sections[9] = {0,      16016,  44848,  64080, 86496,
                                       108912, 129720, 163328, 184144};
const uint32_t ag_demo2_sections[9] = {0,      25641,  26425,  58432, 84064,
                                       106493, 128913, 152920, 184938};

namespace {

// ---------------------------------------------------------------------------------------------
// Instruments

// {mod {20h, 40h, 60h, 80h}, car {...}, C0h}
const opl_patch P_BASS = {{0x01, 0x16, 0xF5, 0x78}, {0x21, 0x00, 0xF3, 0x48}, 0x0A};
const opl_patch P_LEAD = {{0x21, 0x1B, 0xE2, 0x25}, {0x61, 0x01, 0xE2, 0x26}, 0x0C};
const opl_patch P_PAD = {{0x62, 0x21, 0x52, 0x25}, {0x61, 0x0F, 0x52, 0x25}, 0x05};
const opl_patch P_STAB = {{0x21, 0x18, 0xF4, 0x36}, {0x21, 0x05, 0xF4, 0x37}, 0x0A};
const opl_patch P_BELL = {{0x04, 0x22, 0xF4, 0xF4}, {0x01, 0x04, 0xF3, 0xF5}, 0x02};
const opl_patch P_ARP = {{0x21, 0x1E, 0xF1, 0x14}, {0x21, 0x06, 0xF1, 0x15}, 0x08};

// Handed to the score once, at tick 0 in section_intro. The later sections only trigger hits, so a
// change here is heard through the whole piece.
const opl_drum_kit KIT = {
    {{0x01, 0x0C, 0xF8, 0xF8}, {0x01, 0x00, 0xF7, 0xF7}, 0x06},
    {0x01, 0x07, 0xF9, 0xF9},  // hi-hat
    {0x01, 0x02, 0xF7, 0xF7},  // snare
    {0x02, 0x03, 0xF6, 0xF6},  // tom
    {0x01, 0x07, 0xF5, 0xF5},  // cymbal
    33,
    79,
    55,
};

// The pads take three channels upwards from CH_PAD, and stabs use the same three. Bells, blips and
// arpeggios share CH_ARP, so a section must give them separate bars or their notes would cut into
// each other.
enum { CH_BASS = 0, CH_LEAD = 1, CH_PAD = 2, CH_ARP = 5 };

// ---------------------------------------------------------------------------------------------
// Notes and chords

int parse_note(const std::string& t) {
  // Semitones above C, indexed from the letter A, which is why the values fall back to 0 at the
  // third entry.
  static const int pc[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (t.size() < 2 || t[0] < 'A' || t[0] > 'G') throw std::runtime_error("bad note '" + t + "'");
  int n = pc[t[0] - 'A'];
  size_t i = 1;
  if (t[i] == '#') {
    ++n;
    ++i;
  } else if (t[i] == 'b') {
    --n;
    ++i;
  }
  // The length is tested again because an accidental may have used up the last character, as in
  // "A#". Whatever follows the octave digit is ignored.
  if (i >= t.size() || t[i] < '0' || t[i] > '8') throw std::runtime_error("bad note '" + t + "'");
  // Gives MIDI numbers: A4 is 9 + 12 * 5 = 69. The accidental is not wrapped, so Cb4 is -1 + 60 =
  // 59, the B just below C4, as it should be.
  return n + 12 * (t[i] - '0' + 1);
}

// Root and bass are kept in 0..11. The intervals are not reduced, so a ninth stays 14; arpeggio
// relies on that to lift it an octave, while voicing folds it back.
struct chord {
  int root;             // pitch class
  int bass;             // pitch class of the bass note
  std::vector<int> iv;  // intervals above the root
};

chord parse_chord(const std::string& name) {
  static const int pc[7] = {9, 11, 0, 2, 4, 5, 7};
  chord c;
  size_t i = 0;
  // Reads a letter and an optional accidental at k and moves k past them, so the same code serves
  // the root and the bass after a slash.
  auto pitch = [&](size_t& k) {
    if (k >= name.size() || name[k] < 'A' || name[k] > 'G')
      throw std::runtime_error("bad chord '" + name + "'");
    int p = pc[name[k] - 'A'];
    ++k;
    if (k < name.size() && name[k] == '#') {
      ++p;
      ++k;
    } else if (k < name.size() && name[k] == 'b') {
      --p;
      ++k;
    }
    // Wraps both ways: Cb gives -1 and becomes 11, B# gives 12 and becomes 0.
    return (p + 12) % 12;
  };
  c.root = pitch(i);
  std::string q;
  while (i < name.size() && name[i] != '/') q += name[i++];
  if (q == "")
    c.iv = {0, 4, 7};
  else if (q == "m")
    c.iv = {0, 3, 7};
  else if (q == "7")
    c.iv = {0, 4, 7, 10};
  else if (q == "m7")
    c.iv = {0, 3, 7, 10};
  else if (q == "maj7")
    c.iv = {0, 4, 7, 11};
  else if (q == "sus4")
    c.iv = {0, 5, 7};
  else if (q == "add9")
    c.iv = {0, 4, 7, 14};
  else if (q == "madd9")
    c.iv = {0, 3, 7, 14};
  else
    throw std::runtime_error("bad chord '" + name + "'");
  // Without a slash the bass follows the root. With one, a missing or bad letter after it throws
  // from pitch.
  c.bass = c.root;
  if (i < name.size()) {
    ++i;
    c.bass = pitch(i);
  }
  return c;
}

std::vector<chord> parse_chords(const char* text) {
  std::vector<chord> out;
  std::string tok;
  for (const char* p = text;; ++p) {
    // The terminating zero counts as a separator, so the last chord is stored before the loop
    // ends. Empty tokens are dropped, which lets chords be parted by several spaces.
    if (*p == ' ' || *p == '\0') {
      if (!tok.empty()) out.push_back(parse_chord(tok));
      tok.clear();
      if (*p == '\0') break;
    } else {
      tok += *p;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The composer: positions in rows (sixteenths) from the start of the current section.

struct composer {
  const uint32_t* sections;  // the program's section start ticks
  // One score collects the events of every section. They are not added in time order: a section
  // writes the pads for many bars before it returns to its first bar for the drums.
  opl_score sc;
  uint32_t t0 = 0, t1 = 0;
  int bars = 1;
  // The last chord played on the pads, lowest voice first, starting as A3 C4 E4. It carries over
  // from section to section, so changing a chord can change the voicings of everything composed
  // after it.
  int pad_voicing[3] = {57, 60, 64};
  // A fixed seed, so the scattered notes do not depend on when the song is composed. The generator
  // is shared by the blips calls; adding or moving one alters the draws of those that follow.
  ag_rng rng = ag_rng_seed(0x5EC7105);

  explicit composer(const uint32_t* section_ticks) : sections(section_ticks) {}
  void section(int index, int nbars) {
    t0 = sections[index];
    t1 = sections[index + 1];
    bars = nbars;
  }
  uint32_t at(double row) const {
    const double ticks = static_cast<double>(t1 - t0);
    return t0 + static_cast<uint32_t>(std::llround(row * ticks / (bars * 16.0)));
  }
  uint32_t note(int ch, const opl_patch* p, int midi, double row, double len, int level = 0) {
    const uint32_t id = opl_note_on(sc, at(row), ch, p, midi, level, false);
    opl_note_off(sc, at(row + len), ch, id);
    return id;
  }
  // Volume change in whole steps from a0 at row r0 to a1 at row r1.
  void ramp(int ch, double r0, double r1, int a0, int a1) {
    int last = -1;
    const int steps = static_cast<int>(r1 - r0);
    for (int k = 0; k <= steps; ++k) {
      const int a = static_cast<int>(
          std::lround(a0 + (a1 - a0) * static_cast<double>(k) / std::max(1, steps)));
      if (a != last) opl_volume(sc, at(r0 + k), ch, a);
      last = a;
    }
  }
  // NOTE:DUR tokens (DUR in rows), "r:DUR" a rest, a trailing "~" glides into the next note.
  void melody(int ch, const opl_patch* p, int bar, const char* text, int transpose = 0,
              int level = 0) {
    double row = bar * 16.0;
    uint32_t held = 0;
    std::string tok;
    auto flush = [&]() {
      if (tok.empty()) return;
      const size_t colon = tok.find(':');
      if (colon == std::string::npos) throw std::runtime_error("bad melody token '" + tok + "'");
      bool tie = tok.back() == '~';
      const std::string name = tok.substr(0, colon);
      const double dur = std::stod(tok.substr(colon + 1, tok.size() - colon - 1 - (tie ? 1 : 0)));
      if (name == "r") {
        row += dur;
      } else {
        const int midi = parse_note(name) + transpose;
        const uint32_t id = opl_note_on(sc, at(row), ch, p, midi, level, held != 0);
        row += dur;
        if (!tie) opl_note_off(sc, at(row), ch, id);
        held = tie ? id : 0;
      }
      tok.clear();
    };
    for (const char* c = text;; ++c) {
      if (*c == ' ' || *c == '\0') {
        flush();
        if (*c == '\0') break;
      } else {
        tok += *c;
      }
    }
  }
  // Three pad voices for a chord, moving as little as possible from the last voicing.
  void voicing(const chord& c, int out[3]) {
    std::vector<int> tones;
    for (size_t k = 0; k < c.iv.size(); ++k)
      if (!(c.iv.size() == 4 && k == 2)) tones.push_back((c.root + c.iv[k]) % 12);
    int best_cost = 1 << 30;
    for (int o0 = 0; o0 < 3; ++o0)
      for (int o1 = 0; o1 < 3; ++o1)
        for (int o2 = 0; o2 < 3; ++o2) {
          int v[3] = {48 + tones[0] + 12 * o0, 48 + tones[1] + 12 * o1, 48 + tones[2] + 12 * o2};
          std::sort(v, v + 3);
          if (v[0] < 52 || v[2] > 77 || v[2] - v[0] > 16 || v[1] == v[0] || v[2] == v[1]) continue;
          const int cost = std::abs(v[0] - pad_voicing[0]) + std::abs(v[1] - pad_voicing[1]) +
                           std::abs(v[2] - pad_voicing[2]);
          if (cost < best_cost) {
            best_cost = cost;
            std::copy(v, v + 3, out);
          }
        }
    if (best_cost == (1 << 30)) throw std::runtime_error("no pad voicing");
    std::copy(out, out + 3, pad_voicing);
  }
  // Sustained pads, one chord per bar; a chord repeated in the next bar is held. The first
  // chord may come `late` rows into its bar.
  void pads(int bar, const char* chords, const opl_patch* p = &P_PAD, int level = 0,
            double late = 0) {
    const std::vector<chord> cs = parse_chords(chords);
    size_t k = 0;
    while (k < cs.size()) {
      size_t n = 1;
      while (k + n < cs.size() && same(cs[k + n], cs[k])) ++n;
      int v[3];
      voicing(cs[k], v);
      const double skip = k == 0 ? late : 0;
      for (int i = 0; i < 3; ++i)
        note(CH_PAD + i, p, v[i], (bar + k) * 16.0 + skip, n * 16.0 - skip, level);
      k += n;
    }
  }
  // The pads' next chord, set up on the silent pad channels ahead of its key-ons.
  void prepare_pads(double row, const char* name, const opl_patch* p = &P_PAD, int level = 0) {
    int v[3];
    const int saved[3] = {pad_voicing[0], pad_voicing[1], pad_voicing[2]};
    voicing(parse_chord(name), v);
    std::copy(saved, saved + 3, pad_voicing);  // the chord itself moves the voicing on
    for (int i = 0; i < 3; ++i) opl_prepare(sc, at(row), CH_PAD + i, p, v[i], level);
  }
  // Chord stabs at the given rows of each bar, each `len` rows long.
  void stabs(int bar, const char* chords, std::initializer_list<int> rows, double len,
             int level = 0) {
    const std::vector<chord> cs = parse_chords(chords);
    for (size_t k = 0; k < cs.size(); ++k) {
      int v[3];
      voicing(cs[k], v);
      for (int r : rows)
        for (int i = 0; i < 3; ++i)
          note(CH_PAD + i, &P_STAB, v[i], (bar + k) * 16.0 + r, len, level);
    }
  }
  static bool same(const chord& a, const chord& b) {
    return a.root == b.root && a.bass == b.bass && a.iv == b.iv;
  }
  static int bass_note(const chord& c) { return 36 + (c.bass + 12 - 0) % 12; }  // C2 .. B2

  // Bass line: per bar, the pattern's entries (row, length, interval above the bass note).
  struct bass_hit {
    double row, len;
    int iv;
  };
  // The pattern starts afresh in every bar. Bass notes share one channel, so the entries should
  // not overlap: row plus length must not pass the next entry's row, or 16 for the last.
  void bassline(int bar, const char* chords, const std::vector<bass_hit>& pattern, int level = 0) {
    const std::vector<chord> cs = parse_chords(chords);
    for (size_t k = 0; k < cs.size(); ++k)
      for (const bass_hit& h : pattern)
        note(CH_BASS, &P_BASS, bass_note(cs[k]) + h.iv, (bar + k) * 16.0 + h.row, h.len, level);
  }
  // Arpeggio over chord tones: `order` indexes the chord's tones upwards from `base`.
  // Glides between the notes of a beat, a new attack on every beat (chip arpeggio). The first
  // bar may start `late` rows in.
  void arpeggio(int bar, const char* chords, const std::vector<int>& order, int base, double step,
                const opl_patch* p, bool glide, int level = 0, double late = 0) {
    const std::vector<chord> cs = parse_chords(chords);
    for (size_t k = 0; k < cs.size(); ++k) {
      std::vector<int> tones;
      for (int iv : cs[k].iv) {
        // The first tone at or above base with the right pitch class. The double modulo is needed
        // because % keeps the sign: for C over base 69, (12 - 69) % 12 is -9, which becomes 3 and
        // gives 72. A ninth goes up one more octave.
        int m = base + ((cs[k].root + iv - base) % 12 + 12) % 12 + (iv >= 12 ? 12 : 0);
        tones.push_back(m);
      }
      // Folding can disorder the tones. Fmaj7 over base 64 yields 65, 69, 72, 64, and only after
      // sorting does a rising index mean a rising pitch.
      std::sort(tones.begin(), tones.end());
      const int n = static_cast<int>(16.0 / step);
      uint32_t id = 0;
      for (int i = 0; i < n; ++i) {
        const int idx = order[i % order.size()];
        // Indexes beyond the chord continue an octave up. For Am over 69 the tones are 69, 72, 76,
        // so index 3 is 81 and index 4 is 84; a four-note chord reaches its own fourth tone at
        // index 3.
        const int m = tones[idx % tones.size()] + 12 * (idx / static_cast<int>(tones.size()));
        const double row = (bar + k) * 16.0 + i * step;
        if (k == 0 && i * step < late) continue;  // a note that does not glide attacks
        // True when the offset in the bar is a multiple of four rows, one beat, or on every note
        // when gliding is off.
        const bool attack = !glide || (i * step) - 4.0 * std::floor(i * step / 4.0) == 0;
        // The old note is released on the same tick as the new attack, and its note-off is added
        // first. Gliding notes skip this, so the sound runs on within the beat.
        if (attack && id) opl_note_off(sc, at(row), CH_ARP, id);
        id = opl_note_on(sc, at(row), CH_ARP, p, m, level, !attack);
        if (!glide) {
          opl_note_off(sc, at(row + step), CH_ARP, id);
          // Already released above; clearing the id keeps the next attack and the end of the bar
          // from releasing it again.
          id = 0;
        }
      }
      // Ends the last glided note on the bar line, so the next bar, or whatever uses the channel
      // next, starts from a released channel.
      if (id) opl_note_off(sc, at((bar + k + 1) * 16.0), CH_ARP, id);
    }
  }
  // Scattered bell notes on chord tones, like data on a line.
  void blips(int bar, const char* chords, int percent, int base, int level = 0) {
    const std::vector<chord> cs = parse_chords(chords);
    for (size_t k = 0; k < cs.size(); ++k)
      for (int r = 0; r < 16; r += 1) {
        // One draw decides whether the row sounds; two more, for tone and octave, are made only if
        // it does. At 30 percent a bar gets about five notes. Changing the percentage therefore
        // shifts the later draws as well.
        if (ag_rand_range(rng, 0, 99) >= percent) continue;
        const int iv = cs[k].iv[static_cast<size_t>(
            ag_rand_range(rng, 0, static_cast<int>(cs[k].iv.size()) - 1))];
        const int m =
            base + ((cs[k].root + iv - base) % 12 + 12) % 12 + 12 * ag_rand_range(rng, 0, 1);
        note(CH_ARP, &P_BELL, m, (bar + k) * 16.0 + r, 1, level);
      }
  }
  // One bar of drums: B bass drum, S snare, H hi-hat, T tom, C cymbal; '.' nothing.
  void drums(int bar, const char* pattern) {
    // Spaces are only for reading. What remains must be whole lines of 16, laid over each other,
    // so the number of lines is free and a drum letter may stand in any of them.
    std::string p = pattern;
    p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
    if (p.size() % 16 != 0)
      throw std::runtime_error("drum pattern '" + std::string(pattern) + "' is not 16 rows");
    for (int r = 0; r < 16; ++r) {
      uint8_t mask = 0;
      for (size_t line = 0; line * 16 < p.size(); ++line) {
        switch (p[line * 16 + r]) {
          case 'B': mask |= DRUM_BD; break;
          case 'S': mask |= DRUM_SD; break;
          case 'H': mask |= DRUM_HH; break;
          case 'T': mask |= DRUM_TT; break;
          case 'C': mask |= DRUM_CY; break;
          case '.': break;
          default:
            throw std::runtime_error("drum pattern '" + std::string(pattern) +
                                     "' has an unknown drum");
        }
      }
      // Drums falling on the same row are merged into one hit: row 4 of GROOVE has S and H and
      // sends a single mask. Rows with nothing send no event.
      if (mask) opl_drum_hit(sc, at(bar * 16.0 + r), mask);
    }
  }
  // bar1 is not included: (1, 4, ...) plays bars 1, 2 and 3. The sections depend on this to put a
  // fill in the bar that follows.
  void drums_bars(int bar0, int bar1, const char* pattern) {
    for (int b = bar0; b < bar1; ++b) drums(b, pattern);
  }
  void pad_volume(double row, int att) {
    for (int i = 0; i < 3; ++i) opl_volume(sc, at(row), CH_PAD + i, att);
  }
  void pad_ramp(double r0, double r1, int a0, int a1) {
    for (int i = 0; i < 3; ++i) ramp(CH_PAD + i, r0, r1, a0, a1);
  }
};

// Drum patterns: four lines of 16 rows (bass drum, snare, hi-hat, tom / cymbal).
const char* const GROOVE = "B.......B.B..... ....S.......S... H.H.H.H.H.H.H.H. ................";
const char* const GROOVE_CRASH =
    "B.......B.B..... ....S.......S... H.H.H.H.H.H.H.H. C...............";
const char* const FOUR = "B...B...B...B... ....S.......S... ..H...H...H...H. ................";
const char* const FOUR_CRASH =
    "B...B...B...B... ....S.......S... ..H...H...H...H. C...............";
const char* const FILL = "B.......B....... ....S.......SSSS H.H.H.H.H.H..... ..........T.T.T.";
const char* const FUNK = "B......B..B..... ....S.......S..S H.H.HHH.H.H.HH.H ................";
const char* const HALF = "B.........B..... ........S....... H...H...H...H... ................";
const char* const DRIVE = "B...B...B...B.B. ....S.......S... HHH.HHH.HHH.HHH. ................";
const char* const DRIVE_CRASH =
    "B...B...B...B.B. ....S.......S... HHH.HHH.HHH.HHH. C...............";
const char* const HATS = "................ ................ ..H...H...H...H. ................";

const std::vector<composer::bass_hit> EIGHTS = {{0, 2, 0}, {2, 2, 0},   {4, 2, 12}, {6, 2, 0},
                                                {8, 2, 0}, {10, 2, 12}, {12, 2, 0}, {14, 2, 7}};
const std::vector<composer::bass_hit> OCTAVES = {{0, 2, 0}, {2, 2, 12},  {4, 2, 0},  {6, 2, 12},
                                                 {8, 2, 0}, {10, 2, 12}, {12, 2, 0}, {14, 2, 12}};
const std::vector<composer::bass_hit> SYNCO = {{0, 3, 0},  {3, 3, 0},  {6, 2, 0}, {8, 2, 12},
                                               {10, 2, 0}, {12, 2, 7}, {14, 2, 0}};
const std::vector<composer::bass_hit> HELD = {{0, 15, 0}};

const char* const THEME_A =
    "A4:2 C5:2 E5:4 D5:2 C5:2 D5:4 C5:6 A4:2 F5:4 E5:4 "
    "E5:2 G5:2 E5:2 C5:2 D5:4 E5:4 D5:8 r:4 B4:2 D5:2 "
    "A4:2 C5:2 E5:4 D5:2 C5:2 A5:4 G5:4 F5:4 E5:2 D5:2 C5:4 "
    "E5:2 G5:2 C6:4 B5:2 G5:2 E5:4 D5:12 r:4";
// The answer, in two halves of four bars (over F G Em Am and F G E E).
const char* const THEME_B1 =
    "A5:4 C6:4 A5:4 G5:4 B5:6 A5:2 G5:4 D5:4 E5:4 G5:4 B5:4 G5:4 A5:12 r:4";
const char* const THEME_B2 = "C6:4 A5:2 F5:2 A5:4 C6:4 D6:4 B5:2 G5:2 B5:4 D6:4";

// Every section hands over to the next scene with a change the ear takes for a cut: a quiet bar
// or two before a loud entry, or a loud bar before a quiet opening (see tools/measure/
// scene_sound.py). Where a scene shows a black picture for seconds (the tunnel's end, the first
// seconds of the curve, the palette fades of the logo and the objects, the end), the music is
// quiet.

// Sets up the kit and every voice of the first chord at tick 0; the chord is struck a sixteenth
// later with nothing but its key-ons, and the piece is at its level from there.
void opening_chord(composer& c) {
  opl_drum_setup(c.sc, c.at(0), &KIT);
  c.pad_volume(0, 2);
  c.prepare_pads(0, "Am");
  opl_prepare(c.sc, c.at(0), CH_BASS, &P_BASS, 33, 0);
  opl_volume(c.sc, c.at(0), CH_ARP, 5);
}

void section_intro(composer& c, int index) {  // demo1's scene 2, the tunnel: the opening
  c.section(index, 12);
  const char* chords = "Am Am F F C C G G Am F Dm E";
  opening_chord(c);
  c.pads(0, chords, &P_PAD, 0, 1);
  c.note(CH_BASS, &P_BASS, 33, 1, 31);
  c.drums(0, ".B......B....... ................ ..........H...H. .C..............");
  c.drums_bars(1, 4, "B.......B....... ................ ..H...H...H...H. ................");
  c.bassline(2, "F F C C G G Am F", HELD);
  c.bassline(10, "Dm E", HELD, 12);
  c.arpeggio(0, chords, {0, 1, 2, 3, 2, 1, 0, 1}, 69, 1, &P_ARP, true, 0, 2);
  c.pad_ramp(4 * 16, 8 * 16, 2, 8);  // making room for the drums and the lead
  c.ramp(CH_ARP, 4 * 16, 8 * 16, 5, 8);
  c.drums_bars(4, 7, "B.......B....... ....S.......S... ..H...H...H...H. ................");
  c.drums(7, "B.......B....... ....S.......S.SS ..H...H...H..... ................");
  c.melody(CH_LEAD, &P_LEAD, 8, "E5:8 A5:8 G5:4 F5:4 E5:8", 0, 6);
  c.drums(8, "B.......B....... ................ ..H...H...H...H. ................");
  c.drums(9, "B.......B....... ................ ..H...H...H..... ................");
  // The tunnel closes into black: the drums stop and everything falls away.
  c.melody(CH_LEAD, &P_LEAD, 10, "D5:8 F5:4 A5:4 G#5:12 r:4", 0, 20);
  c.pad_ramp(10 * 16, 11 * 16, 8, 18);
  c.ramp(CH_ARP, 10 * 16, 11 * 16, 8, 24);
}

void section_rings_opening(composer& c, int index) {  // demo2's scene 7, the rings: the opening
  c.section(index, 22);
  opening_chord(c);
  // A sixteenth here is 73 ticks, fewer than the set-up's writes: the chord comes at 1.25.
  const double strike = 1.25;
  c.pads(0, "Am Am F F", &P_PAD, 0, strike);
  c.note(CH_BASS, &P_BASS, 33, strike, 32 - strike);
  opl_drum_hit(c.sc, c.at(strike), DRUM_BD | DRUM_CY);
  c.bassline(2, "F F", HELD);
  c.arpeggio(0, "Am Am F F", {0, 1, 2, 3, 2, 1, 0, 1}, 69, 1, &P_ARP, true, 0, 2);
  c.drums(0, "........B....... ................ ..........H...H. ................");
  c.drums_bars(1, 3, "B.......B....... ................ ..H...H...H...H. ................");
  c.drums(3, "B.......B....... ....S.......S.SS ..H...H...H..... ................");
  c.pad_ramp(3 * 16, 4 * 16, 2, 10);
  c.ramp(CH_ARP, 3 * 16, 4 * 16, 5, 12);
  const char* a = "Am F C G Am F C G";
  const char* b = "F G Em Am F G E E";
  c.pads(4, a);
  c.pads(12, "F G Em Am F G E E E E");
  c.bassline(4, a, SYNCO);
  c.bassline(12, "F G Em Am F G", SYNCO);
  c.drums(4, GROOVE_CRASH);
  c.drums_bars(5, 11, GROOVE);
  c.drums(11, FILL);
  c.drums(12, GROOVE_CRASH);
  c.drums_bars(13, 19, GROOVE);
  c.drums(19, FILL);
  c.melody(CH_LEAD, &P_LEAD, 4, THEME_A, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 12, THEME_B1, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 16, THEME_B2, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 18, "E6:6 D6:2 B5:4 G#5:4 E5:8 r:8", 0, 2);
  opl_volume(c.sc, c.at(12 * 16), CH_ARP, 8);
  c.arpeggio(12, b, {0, 2, 1, 2}, 69, 2, &P_BELL, false);
  // Before the tunnel's burst: the drums stop and the pads hold the dominant, softly.
  c.bassline(18, "E E E E", HELD, 4);
  c.pad_ramp(19 * 16, 20 * 16, 10, 18);
  c.ramp(CH_ARP, 19 * 16, 20 * 16, 8, 24);
  c.ramp(CH_BASS, 19 * 16, 20 * 16, 0, 14);
}

void section_burst(composer& c, int index) {  // demo2's scene 2: a tunnel of one and a half s
  c.section(index, 1);
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.pad_volume(0, 2);
  c.drums(0, "B.......B...B.B. SSSSSSSSSSSSSSSS ..H.H.H.H.H.H.H. C...........T.T.");
  c.note(CH_BASS, &P_BASS, 40, 0, 8);
  c.note(CH_BASS, &P_BASS, 40, 8, 8);
  c.stabs(0, "E7", {0, 8}, 6);
}

void section_terminal(composer& c, int index) {  // scene 0, the terminal
  c.section(index, 24);
  const char* a = "Am Am F G Am Am F G";
  const char* b = "Dm Dm Am Am F G E E";
  const char* d = "Am Am F G Am F E E";
  // Four soft bars while the screen is a flat field with a cursor; the groove comes in with the
  // picture.
  c.pad_volume(0, 9);
  c.pad_ramp(3 * 16, 4 * 16, 9, 8);
  c.pads(0, a);
  c.pads(8, b);
  c.pads(16, d);
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  opl_volume(c.sc, c.at(0), CH_ARP, 6);
  c.bassline(0, "Am Am F G", EIGHTS, 5);
  c.bassline(4, "Am Am F G", EIGHTS);
  c.bassline(8, b, EIGHTS);
  c.bassline(16, "Am Am F G Am F", EIGHTS);
  c.bassline(22, "E E", HELD, 10);
  c.drums_bars(2, 4, HATS);
  c.drums(4, FOUR_CRASH);
  c.drums_bars(5, 7, FOUR);
  c.drums(7, FILL);
  c.drums(8, FOUR_CRASH);
  c.drums_bars(9, 15, FOUR);
  c.drums(15, FILL);
  c.drums(16, FOUR_CRASH);
  c.drums_bars(17, 21, FOUR);
  c.drums(21, FILL);
  c.blips(2, "Am F G Am Am F", 30, 81);
  c.blips(16, "Am Am F G Am F", 22, 81);
  c.melody(CH_LEAD, &P_LEAD, 8,
           "D5:2 F5:2 A5:4 G5:2 F5:2 E5:4 F5:6 E5:2 D5:4 A4:4 "
           "C5:2 E5:2 A5:4 G5:2 E5:2 C5:4 E5:12 r:4 "
           "F5:2 A5:2 C6:4 A5:4 F5:4 G5:2 B5:2 D6:4 B5:4 G5:4 "
           "G#5:4 B5:4 E6:4 D6:4 B5:8 G#5:4 E5:4",
           -12, 2);
  c.melody(CH_LEAD, &P_LEAD, 16,
           "A5:4 E5:4 C5:2 E5:2 A5:4 G5:4 E5:4 D5:4 E5:4 "
           "F5:4 A5:4 C6:4 A5:4 G5:6 F5:2 D5:8 "
           "E5:2 A5:2 C6:4 B5:2 A5:2 G5:4 A5:4 F5:4 C5:4 F5:4",
           -12, 2);
  // The last two bars drop to the pads before the next scene's entry.
  c.melody(CH_LEAD, &P_LEAD, 22, "E5:4 G#5:4 B5:4 D6:4 E6:8 r:8", -12, 14);
  c.pad_ramp(22 * 16, 23 * 16, 8, 16);
}

void section_logo(composer& c, int index) {  // scene 1, the logo (demo1) or the title (demo2)
  c.section(index, 16);
  const char* a = "Am F C G Am F C G";
  const char* b = "F G Em Am F G E E";
  c.pad_volume(0, 10);
  c.pads(0, a);
  c.pads(8, b);
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.bassline(0, a, SYNCO);
  c.bassline(8, "F G Em Am F G", SYNCO);
  c.bassline(14, "E E", HELD, 10);
  c.drums(0, GROOVE_CRASH);
  c.drums_bars(1, 7, GROOVE);
  c.drums(7, FILL);
  c.drums(8, GROOVE_CRASH);
  c.drums_bars(9, 13, GROOVE);
  c.drums(13, FILL);
  c.melody(CH_LEAD, &P_LEAD, 0, THEME_A, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 8, THEME_B1, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 12, THEME_B2, 0, 0);
  // The picture fades out over the last two bars, and so does the music.
  c.melody(CH_LEAD, &P_LEAD, 14, "E6:6 D6:2 B5:4 G#5:4 E5:8 r:8", 0, 14);
  opl_volume(c.sc, c.at(0), CH_ARP, 8);
  c.arpeggio(8, b, {0, 2, 1, 2}, 69, 2, &P_BELL, false);
  c.pad_ramp(14 * 16, 15 * 16, 10, 18);
  c.ramp(CH_ARP, 14 * 16, 15 * 16, 8, 22);
}

void section_city(composer& c, int index) {  // scene 3, the city
  c.section(index, 20);
  const char* a = "Am7 D7 Am7 D7 Am7 D7 Fmaj7 E7";
  const char* b = "Dm7 G7 Cmaj7 Am7 Dm7 E7 Am7 Am7";
  const char* d = "F G E7 E7";
  const std::vector<composer::bass_hit> funk = {{0, 2, 0},  {3, 1, 12},  {6, 2, 0},  {8, 2, 7},
                                                {10, 1, 0}, {11, 1, 10}, {14, 2, 12}};
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.bassline(0, a, funk);
  c.bassline(8, b, funk);
  c.bassline(16, d, funk);
  c.pad_volume(0, 6);
  c.stabs(0, a, {2, 10}, 2);
  c.stabs(8, b, {2, 10}, 2);
  c.pad_volume(16 * 16, 10);
  c.pads(16, d);
  c.drums(0, "B......B..B..... ....S.......S..S H.H.HHH.H.H.HH.H C...............");
  c.drums_bars(1, 7, FUNK);
  c.drums(7, FILL);
  c.drums(8, "B......B..B..... ....S.......S..S H.H.HHH.H.H.HH.H C...............");
  c.drums_bars(9, 15, FUNK);
  c.drums(15, FILL);
  c.drums_bars(16, 19, GROOVE);
  c.drums(19, FILL);
  opl_volume(c.sc, c.at(0), CH_ARP, 5);
  c.blips(0, a, 18, 76);
  c.melody(CH_LEAD, &P_LEAD, 8,
           "A5:2 C6:2 D6:2 r:2 C6:2 A5:2 G5:4 B5:2 D6:2 F6:2 r:2 D6:2 B5:2 G5:4 "
           "E6:4 D6:2 C6:2 B5:4 G5:4 A5:8 r:8 "
           "D6:2 r:2 D6:2 C6:2 A5:4 F5:4 G#5:2 B5:2 D6:2 r:2 E6:4 D6:4 "
           "C6:4 B5:2 A5:2 G5:4 E5:4 A5:12 r:4",
           -12, 0);
  opl_volume(c.sc, c.at(16 * 16), CH_ARP, 8);
  c.arpeggio(16, d, {0, 1, 2, 1}, 69, 2, &P_BELL, false);
}

void section_tower(composer& c, int index) {  // scene 4, the tower
  c.section(index, 20);
  c.pad_volume(0, 18);
  c.pads(0, "Am Am F F");
  c.pad_ramp(0, 64, 18, 4);
  c.pads(4, "F G Am C F G E E");
  c.pads(12, "Am F C G F G Am E");
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.bassline(0, "Am Am F F F G Am C F G E E", HELD);
  c.bassline(12, "Am F C G F G Am E", {{0, 3, 0}, {4, 3, 0}, {8, 3, 0}, {12, 2, 7}, {14, 2, 0}});
  c.drums(0, "................ ................ ................ ....T.......T...");
  c.drums(1, "................ ................ ................ ....T.......T.TT");
  c.drums(2, "................ ................ ................ ....T.......T...");
  c.drums(3, "................ ................ ................ T.T.T.T.TTTTTTTT");
  c.drums(4, "B.........B..... ........S....... H...H...H...H... C...............");
  c.drums_bars(5, 11, HALF);
  c.drums(11, FILL);
  c.drums(12, DRIVE_CRASH);
  c.drums_bars(13, 19, DRIVE);
  c.drums(19, FILL);
  c.melody(
      CH_LEAD, &P_LEAD, 4,
      "A5:8 C6:8 B5:8 D6:8 E6:12 D6:2 C6:2 G5:16 A5:4 C6:4 F6:8 D6:8 B5:8 G#5:8 B5:4 D6:4 E6:16",
      -12, 0);
  c.melody(
      CH_LEAD, &P_LEAD, 12,
      "A5:2 C6:2 E6:4 D6:2 C6:2 D6:4 C6:6 A5:2 F6:4 E6:4 E6:2 G6:2 E6:2 C6:2 D6:4 E6:4 "
      "D6:8 r:4 B5:2 D6:2 C6:4 A5:4 F5:4 A5:4 B5:4 D6:4 G6:4 F6:4 E6:8 C6:4 A5:4 B5:4 G#5:4 E5:8",
      -12, 0);
  opl_volume(c.sc, c.at(12 * 16), CH_ARP, 12);
  c.arpeggio(12, "Am F C G F G Am E", {0, 1, 2, 3, 4, 3, 2, 1}, 69, 1, &P_ARP, true);
}

void section_curve(composer& c, int index) {  // scene 5, the curve
  c.section(index, 16);
  // It begins on a black screen that the curve draws on point by point: four soft bars.
  const char* quiet = "Fmaj7 Em7 Dm7 E7";
  const char* a = "Fmaj7 Em7 Dm7 Cmaj7 Fmaj7 Em7 Dm7 E7";
  const char* end = "Dm7 Em7 Fmaj7 E7";
  c.pad_volume(0, 12);
  c.pads(0, quiet);
  c.pad_ramp(3 * 16, 4 * 16, 12, 8);
  c.pads(4, a);
  c.pads(12, end);
  opl_volume(c.sc, c.at(0), CH_ARP, 17);
  c.arpeggio(0, quiet, {0, 1, 2, 3, 2, 1}, 64, 1, &P_ARP, true);
  c.ramp(CH_ARP, 3 * 16, 4 * 16, 17, 14);
  c.arpeggio(4, a, {0, 1, 2, 3, 2, 1}, 64, 1, &P_ARP, true);
  c.arpeggio(12, end, {0, 1, 2, 3, 2, 1}, 64, 1, &P_ARP, true);
  c.melody(CH_LEAD, &P_LEAD, 0, "C5:16 B4:16 A4:16 G#4:16", 0, 11);
  opl_volume(c.sc, c.at(4 * 16), CH_BASS, 0);
  c.bassline(4, a, {{0, 7, 0}, {8, 7, 7}});
  c.bassline(12, "Dm7 Em7", {{0, 7, 0}, {8, 7, 7}});
  c.bassline(14, "Fmaj7 E7", HELD, 10);
  c.drums(4, "B.........B..... ........S....... H...H...H...H... C...............");
  c.drums_bars(5, 11, HALF);
  c.drums(11, "B.........B..... ........S...S.S. H...H...H...H... ................");
  c.drums(12, "B.........B..... ........S....... H...H...H...H... C...............");
  c.drums(13, HALF);
  c.melody(CH_LEAD, &P_LEAD, 4,
           "E5:8 C5:4 A4:4 B4:8 G4:4 D5:4 C5:8 A4:4 F5:4 E5:12 r:4 "
           "A5:8 G5:4 E5:4 G5:8 D5:4 B4:4 F5:6 E5:2 D5:4 C5:4 B4:8 G#4:8",
           0, 4);
  c.melody(CH_LEAD, &P_LEAD, 12, "A5:8 F5:8 G5:8 E5:8", 0, 4);
  // Two soft bars before the objects come in.
  c.melody(CH_LEAD, &P_LEAD, 14, "C6:8 A5:8 G#5:8 B5:8", 0, 16);
  c.pad_ramp(14 * 16, 15 * 16, 8, 16);
  c.ramp(CH_ARP, 14 * 16, 15 * 16, 14, 22);
}

// Scene 6, the objects: the climax. The scene fades its picture to black some bars before its
// end: from `outro_bar` the music is quiet. In demo1 it then holds the dominant for the rings;
// in demo2, whose first pass ends here, its last chord fades out at the end of the pass.
void section_objects(composer& c, int index, int outro_bar, bool last) {
  c.section(index, 32);
  const char* a = "Am F C G Am F C G";
  const char* k = "Bm G D A Bm G D A";
  c.pad_volume(0, 10);
  c.pads(0, a);
  c.pads(8, k);
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.bassline(0, a, OCTAVES);
  c.bassline(8, k, OCTAVES);
  c.drums(0, DRIVE_CRASH);
  c.drums_bars(1, 7, DRIVE);
  c.drums(7, FILL);
  c.drums(8, DRIVE_CRASH);
  c.drums_bars(9, 15, DRIVE);
  c.drums(15, FILL);
  c.melody(CH_LEAD, &P_LEAD, 0, THEME_A, 12, 2);
  c.melody(CH_LEAD, &P_LEAD, 8, THEME_A, 14, 2);
  opl_volume(c.sc, c.at(0), CH_ARP, 5);
  c.arpeggio(0, a, {0, 2, 1, 2}, 69, 2, &P_BELL, false);
  c.arpeggio(8, k, {0, 2, 1, 2}, 71, 2, &P_BELL, false);
  const double outro = outro_bar * 16.0;
  if (!last) {
    // demo1: a half-time stretch, the answer driven home, then the dominant held in the dark.
    if (outro_bar != 27) throw std::runtime_error("demo1's object scene is laid out for bar 27");
    c.pads(16, "Am Am F F C C G G");
    c.bassline(16, "Am Am F F C C G G", {{0, 7, 0}, {8, 7, 0}});
    c.drums(16, "B.......B....... ................ ..H...H...H...H. C...............");
    c.drums_bars(17, 23, "B.......B....... ................ ..H...H...H...H. ................");
    c.drums(23, FILL);
    opl_volume(c.sc, c.at(16 * 16), CH_ARP, 10);
    c.arpeggio(16, "Am Am F F C C G G", {0, 1, 2, 3, 4, 3, 2, 1}, 69, 1, &P_ARP, true);
    c.pads(24, "F G Em");
    c.bassline(24, "F G Em", OCTAVES);
    c.drums(24, DRIVE_CRASH);
    c.drums(25, DRIVE);
    c.drums(26, FILL);
    c.melody(CH_LEAD, &P_LEAD, 24, "A5:4 C6:4 A5:4 G5:4 B5:6 A5:2 G5:4 D5:4 E5:4 G5:4 B5:4 G5:4", 0,
             0);
    c.pad_volume(outro, 16);
    c.pads(outro_bar, "E E E E E");
    c.bassline(outro_bar, "E E E E E", HELD, 12);
    opl_volume(c.sc, c.at(outro), CH_ARP, 20);
    c.arpeggio(outro_bar, "E E E E E", {0, 2, 1, 2}, 64, 4, &P_BELL, false);
    return;
  }
  // demo2: the answer as the last climb, then the last chord, fading with the picture.
  if (outro_bar != 20) throw std::runtime_error("demo2's object scene is laid out for bar 20");
  c.pads(16, "F G E E");
  c.bassline(16, "F G E E", OCTAVES);
  c.drums(16, DRIVE_CRASH);
  c.drums_bars(17, 19, DRIVE);
  c.drums(19, FILL);
  c.melody(CH_LEAD, &P_LEAD, 16, THEME_B2, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 18, "E6:16 E6:16", 0, 0);
  opl_volume(c.sc, c.at(16 * 16), CH_ARP, 10);
  c.arpeggio(16, "F G E E", {0, 1, 2, 3, 4, 3, 2, 1}, 69, 1, &P_ARP, true);
  const double release = 31 * 16.0, end = 32 * 16.0;
  int v[3];
  c.voicing(parse_chord("Aadd9"), v);
  c.pad_volume(outro, 9);
  for (int i = 0; i < 3; ++i) c.note(CH_PAD + i, &P_PAD, v[i], outro, release - outro);
  opl_volume(c.sc, c.at(outro), CH_BASS, 6);
  c.note(CH_BASS, &P_BASS, 33, outro, release - outro);
  opl_volume(c.sc, c.at(outro), CH_ARP, 14);
  c.arpeggio(outro_bar, "Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9 Aadd9",
             {0, 1, 2, 3, 2, 1, 2, 3}, 69, 2, &P_BELL, false);
  c.pad_ramp(outro, release, 9, 26);
  c.ramp(CH_BASS, outro, release, 6, 24);
  c.ramp(CH_ARP, outro, release, 14, 32);
  opl_silence(c.sc, c.at(end - 2));
}

void section_finale(composer& c, int index) {  // demo1's scene 7, the rings: the end
  c.section(index, 18);
  const char* a = "Am F C G Am F C G";
  c.pad_volume(0, 10);
  c.pads(0, a);
  c.pads(8, "F G Em");
  opl_volume(c.sc, c.at(0), CH_BASS, 0);
  c.bassline(0, a, SYNCO);
  c.bassline(8, "F G Em", SYNCO);
  c.drums(0, GROOVE_CRASH);
  c.drums_bars(1, 7, GROOVE);
  c.drums(7, FILL);
  c.drums(8, GROOVE_CRASH);
  c.drums_bars(9, 11, GROOVE);
  c.drums(11, "B...B...B....... S.S.SSSS........ ................ ................");
  c.melody(CH_LEAD, &P_LEAD, 0, THEME_A, 0, 0);
  c.melody(CH_LEAD, &P_LEAD, 8, "A5:4 C6:4 A5:4 G5:4 B5:6 A5:2 G5:4 D5:4 E5:4 G5:4 B5:4 G5:4", 0,
           0);
  opl_volume(c.sc, c.at(0), CH_ARP, 5);
  c.arpeggio(8, "F G Em", {0, 1, 2, 1}, 69, 2, &P_BELL, false);
  c.pads(11, "E", &P_PAD, 0, 0);
  c.bassline(11, "E", {{0, 8, 0}});
  // The rings end, and the picture goes black: the last chord is struck softly in the middle of
  // bar 11 and held, fading, until it is let go at bar 17; its tails ring out and the end
  // silences every channel.
  const double strike = 11 * 16.0 + 8, release = 17 * 16.0, end = 18 * 16.0;
  c.drums(11, "................ ................ ................ ........C.......");
  int v[3];
  c.voicing(parse_chord("Aadd9"), v);
  c.pad_volume(strike, 11);
  for (int i = 0; i < 3; ++i) c.note(CH_PAD + i, &P_PAD, v[i], strike, release - strike);
  opl_volume(c.sc, c.at(strike), CH_BASS, 6);
  c.note(CH_BASS, &P_BASS, 33, strike, release - strike);
  opl_note_off(c.sc, c.at(release), CH_LEAD,
               opl_note_on(c.sc, c.at(strike), CH_LEAD, &P_LEAD, 76, 11, false));
  opl_volume(c.sc, c.at(strike), CH_ARP, 18);
  c.arpeggio(12, "Aadd9 Aadd9", {0, 1, 2, 3, 2, 1, 2, 3}, 69, 1, &P_ARP, true);
  c.note(CH_ARP, &P_ARP, 81, 14 * 16, release - 14 * 16);
  c.pad_ramp(strike, release, 11, 26);
  c.ramp(CH_BASS, strike, release, 6, 22);
  c.ramp(CH_LEAD, strike, release, 0, 16);
  c.ramp(CH_ARP, strike, release, 18, 28);
  opl_silence(c.sc, c.at(end - 2));
}

}  // namespace

ag_song compose_demo1_song() {
  composer c(ag_demo1_sections);
  section_intro(c, 0);
  section_terminal(c, 1);
  section_logo(c, 2);
  section_city(c, 3);
  section_tower(c, 4);
  section_curve(c, 5);
  section_objects(c, 6, 27, false);
  section_finale(c, 7);
  return opl_render(c.sc, ag_demo1_sections[8]);
}

ag_song compose_demo2_song() {
  composer c(ag_demo2_sections);
  section_rings_opening(c, 0);
  section_burst(c, 1);
  section_terminal(c, 2);
  section_logo(c, 3);
  section_city(c, 4);
  section_tower(c, 5);
  section_curve(c, 6);
  section_objects(c, 7, 20, true);
  return opl_render(c.sc, ag_demo2_sections[8]);
}
