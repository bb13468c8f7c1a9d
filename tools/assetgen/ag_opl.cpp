// ag_opl.cpp - the composer's OPL2 engine (see ag_opl.h).
#include "ag_opl.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

const uint8_t op_offset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

struct channel_state {
  const opl_patch* patch = nullptr;
  int attenuation = 0;  // channel volume
  int velocity = 0;     // of the current note
  uint32_t id = 0;      // current note, 0 when none
  bool keyed = false;
};

struct engine {
  uint8_t regs[256] = {};  // what the chip holds: opl_reset leaves every register 0
  std::vector<ag_write>* out = nullptr;
  channel_state ch[9];
  uint8_t rhythm = 0;  // BD register, rhythm bit and depth bits included
  uint8_t drums_keyed = 0;

  void write(uint8_t reg, uint8_t value) {
    if (regs[reg] == value) return;
    regs[reg] = value;
    out->push_back(ag_write{reg, value});
  }
  void write_operator(uint8_t slot_offset, const opl_operator& op, int tl) {
    write(static_cast<uint8_t>(0x20 + slot_offset), op.r20);
    write(static_cast<uint8_t>(0x40 + slot_offset), static_cast<uint8_t>((op.r40 & 0xC0) | tl));
    write(static_cast<uint8_t>(0x60 + slot_offset), op.r60);
    write(static_cast<uint8_t>(0x80 + slot_offset), op.r80);
  }
  static int level(const opl_operator& op, int extra) {
    return std::min(63, (op.r40 & 0x3F) + extra);
  }
  void write_levels(int c) {
    const channel_state& s = ch[c];
    if (!s.patch) return;
    const int extra = s.attenuation + s.velocity;
    const uint8_t m = op_offset[c], k = static_cast<uint8_t>(op_offset[c] + 3);
    write(static_cast<uint8_t>(0x40 + k),
          static_cast<uint8_t>((s.patch->car.r40 & 0xC0) | level(s.patch->car, extra)));
    // In additive connection the modulator is heard too.
    const int mod_extra = (s.patch->c0 & 1) ? extra : 0;
    write(static_cast<uint8_t>(0x40 + m),
          static_cast<uint8_t>((s.patch->mod.r40 & 0xC0) | level(s.patch->mod, mod_extra)));
  }
  void load_patch(int c, const opl_patch* p) {
    channel_state& s = ch[c];
    s.patch = p;
    const int extra = s.attenuation + s.velocity;
    write_operator(op_offset[c], p->mod, level(p->mod, (p->c0 & 1) ? extra : 0));
    write_operator(static_cast<uint8_t>(op_offset[c] + 3), p->car, level(p->car, extra));
    write(static_cast<uint8_t>(0xC0 + c), p->c0);
  }
  void key(int c, int note, bool on) {
    int fnum = 0, block = 0;
    if (note >= 0)
      opl_note_freq(note, fnum, block);
    else {
      fnum = regs[0xA0 + c] | ((regs[0xB0 + c] & 3) << 8);
      block = (regs[0xB0 + c] >> 2) & 7;
    }
    write(static_cast<uint8_t>(0xA0 + c), static_cast<uint8_t>(fnum & 0xFF));
    write(static_cast<uint8_t>(0xB0 + c),
          static_cast<uint8_t>((on ? 0x20 : 0) | (block << 2) | (fnum >> 8)));
    ch[c].keyed = on;
  }

  void play(const opl_event& e) {
    switch (e.kind) {
      case EVK_OFF:
        if (ch[e.ch].id == e.id && ch[e.ch].keyed) {
          key(e.ch, -1, false);
          ch[e.ch].id = 0;
        }
        break;
      case EVK_VOLUME:
        ch[e.ch].attenuation = e.level;
        write_levels(e.ch);
        break;
      case EVK_DRUMSET: {
        const opl_drum_kit& k = *e.kit;
        load_patch(6, &k.bass_drum);
        write_operator(0x11, k.hihat, k.hihat.r40 & 0x3F);
        write_operator(0x14, k.snare, k.snare.r40 & 0x3F);
        write_operator(0x12, k.tom, k.tom.r40 & 0x3F);
        write_operator(0x15, k.cymbal, k.cymbal.r40 & 0x3F);
        const int notes[3] = {k.bd_note, k.ch7_note, k.ch8_note};
        for (int c = 6; c < 9; ++c) key(c, notes[c - 6], false);
        rhythm = 0x20 | 0x40;  // rhythm mode, deep vibrato
        write(0xBD, rhythm);
        break;
      }
      case EVK_DRUM:
        if (!(rhythm & 0x20)) throw std::runtime_error("drum hit before the drum kit is set up");
        // A drum sounds on the rising edge of its bit: clear the ones still keyed first.
        if (drums_keyed & e.mask)
          write(0xBD, static_cast<uint8_t>(rhythm | (drums_keyed & ~e.mask)));
        drums_keyed = static_cast<uint8_t>(drums_keyed | e.mask);
        write(0xBD, static_cast<uint8_t>(rhythm | drums_keyed));
        break;
      case EVK_ON: {
        channel_state& s = ch[e.ch];
        if (e.legato && s.keyed) {
          s.id = e.id;
          key(e.ch, e.note, true);
          break;
        }
        if (s.keyed) key(e.ch, -1, false);
        s.velocity = e.level;
        if (s.patch != e.patch)
          load_patch(e.ch, e.patch);
        else
          write_levels(e.ch);
        s.id = e.id;
        key(e.ch, e.note, true);
        break;
      }
      default: break;
    }
  }
};

opl_event make_event(opl_score& s, uint32_t tick, int kind) {
  opl_event e{};
  e.tick = tick;
  e.kind = kind;
  e.seq = static_cast<uint32_t>(s.events.size());
  return e;
}

}  // namespace

void opl_note_freq(int note, int& fnum, int& block) {
  const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  for (block = 0; block < 8; ++block) {
    fnum = static_cast<int>(std::lround(f * std::pow(2.0, 20 - block) / 49716.0));
    if (fnum < 1024) return;
  }
  throw std::runtime_error("note " + std::to_string(note) + " is above the chip's range");
}

uint32_t opl_note_on(opl_score& s, uint32_t tick, int ch, const opl_patch* p, int note, int level,
                     bool legato) {
  if (ch < 0 || ch > 5)
    throw std::runtime_error("melodic channel " + std::to_string(ch) + " is not 0-5");
  opl_event e = make_event(s, tick, EVK_ON);
  e.ch = ch;
  e.note = note;
  e.level = level;
  e.legato = legato;
  e.patch = p;
  e.id = s.next_id++;
  s.events.push_back(e);
  return e.id;
}

void opl_note_off(opl_score& s, uint32_t tick, int ch, uint32_t id) {
  opl_event e = make_event(s, tick, EVK_OFF);
  e.ch = ch;
  e.id = id;
  s.events.push_back(e);
}

void opl_volume(opl_score& s, uint32_t tick, int ch, int attenuation) {
  opl_event e = make_event(s, tick, EVK_VOLUME);
  e.ch = ch;
  e.level = std::clamp(attenuation, 0, 63);
  s.events.push_back(e);
}

void opl_drum_setup(opl_score& s, uint32_t tick, const opl_drum_kit* kit) {
  opl_event e = make_event(s, tick, EVK_DRUMSET);
  e.kit = kit;
  s.events.push_back(e);
}

void opl_drum_hit(opl_score& s, uint32_t tick, uint8_t mask) {
  opl_event e = make_event(s, tick, EVK_DRUM);
  e.mask = mask;
  s.events.push_back(e);
}

ag_song opl_render(opl_score& s, uint32_t end_tick) {
  std::stable_sort(s.events.begin(), s.events.end(), [](const opl_event& a, const opl_event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.seq < b.seq;
  });
  ag_song song;
  song.end_tick = end_tick;
  engine eng;
  std::vector<ag_write> writes;
  eng.out = &writes;
  size_t i = 0;
  while (i < s.events.size()) {
    const uint32_t tick = s.events[i].tick;
    if (tick >= end_tick)
      throw std::runtime_error("music event at tick " + std::to_string(tick) + " is past the end");
    writes.clear();
    for (; i < s.events.size() && s.events[i].tick == tick; ++i) eng.play(s.events[i]);
    if (!writes.empty()) song.steps.push_back(ag_step{tick, writes});
  }
  song_check(song);
  return song;
}
