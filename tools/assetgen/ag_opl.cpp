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

// What a write is for, which decides when it may be sent (see ag_opl.h).
enum write_role {
  ROLE_SETUP,       // a channel's key-off, instrument, levels or low frequency byte
  ROLE_KEY_ON,      // a channel's key bit set: the attack
  ROLE_GLIDE,       // the pitch of a sounding note changed, no attack
  ROLE_DRUM_CLEAR,  // drum bits cleared so that they can be struck again
  ROLE_DRUM_HIT,    // drum bits set: the attack
  ROLE_KIT,         // the drum kit loaded
  ROLE_END,         // the silence at the end
};

struct tagged_write {
  ag_write w;
  int ch;  // -1: the rhythm register
  write_role role;
};

struct engine {
  uint8_t regs[256] = {};  // what the chip holds: opl_reset leaves every register 0
  std::vector<tagged_write>* out = nullptr;
  channel_state ch[9];
  uint8_t rhythm = 0;  // BD register, rhythm bit and depth bits included
  uint8_t drums_keyed = 0;
  int cur_ch = -1;
  write_role role = ROLE_SETUP;

  void write(uint8_t reg, uint8_t value) {
    if (regs[reg] == value) return;
    regs[reg] = value;
    out->push_back(tagged_write{ag_write{reg, value}, cur_ch, role});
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
  // The low frequency byte, then the key register with `b0_role` (the attack when keying on).
  void key(int c, int note, bool on, write_role b0_role) {
    int fnum = 0, block = 0;
    if (note >= 0)
      opl_note_freq(note, fnum, block);
    else {
      fnum = regs[0xA0 + c] | ((regs[0xB0 + c] & 3) << 8);
      block = (regs[0xB0 + c] >> 2) & 7;
    }
    write(static_cast<uint8_t>(0xA0 + c), static_cast<uint8_t>(fnum & 0xFF));
    role = b0_role;
    write(static_cast<uint8_t>(0xB0 + c),
          static_cast<uint8_t>((on ? 0x20 : 0) | (block << 2) | (fnum >> 8)));
    ch[c].keyed = on;
  }

  void play(const opl_event& e) {
    cur_ch = e.ch;
    role = ROLE_SETUP;
    switch (e.kind) {
      case EVK_OFF:
        if (ch[e.ch].id == e.id && ch[e.ch].keyed) {
          key(e.ch, -1, false, ROLE_SETUP);
          ch[e.ch].id = 0;
        }
        break;
      case EVK_VOLUME:
        ch[e.ch].attenuation = e.level;
        write_levels(e.ch);
        break;
      case EVK_DRUMSET: {
        cur_ch = -1;
        role = ROLE_KIT;
        const opl_drum_kit& k = *e.kit;
        load_patch(6, &k.bass_drum);
        write_operator(0x11, k.hihat, k.hihat.r40 & 0x3F);
        write_operator(0x14, k.snare, k.snare.r40 & 0x3F);
        write_operator(0x12, k.tom, k.tom.r40 & 0x3F);
        write_operator(0x15, k.cymbal, k.cymbal.r40 & 0x3F);
        const int notes[3] = {k.bd_note, k.ch7_note, k.ch8_note};
        for (int c = 6; c < 9; ++c) key(c, notes[c - 6], false, ROLE_KIT);
        rhythm = 0x20 | 0x40;  // rhythm mode, deep vibrato
        write(0xBD, rhythm);
        break;
      }
      case EVK_PREPARE: {
        channel_state& s = ch[e.ch];
        if (s.keyed) throw std::runtime_error("channel prepared while it sounds");
        s.velocity = e.level;
        if (s.patch != e.patch)
          load_patch(e.ch, e.patch);
        else
          write_levels(e.ch);
        key(e.ch, e.note, false, ROLE_SETUP);
        break;
      }
      case EVK_DRUM:
        if (!(rhythm & 0x20)) throw std::runtime_error("drum hit before the drum kit is set up");
        cur_ch = -1;
        // A drum sounds on the rising edge of its bit: clear the ones still keyed first.
        role = ROLE_DRUM_CLEAR;
        if (drums_keyed & e.mask)
          write(0xBD, static_cast<uint8_t>(rhythm | (drums_keyed & ~e.mask)));
        drums_keyed = static_cast<uint8_t>(drums_keyed | e.mask);
        role = ROLE_DRUM_HIT;
        write(0xBD, static_cast<uint8_t>(rhythm | drums_keyed));
        break;
      case EVK_ON: {
        channel_state& s = ch[e.ch];
        if (e.legato && s.keyed) {
          s.id = e.id;
          role = ROLE_GLIDE;
          key(e.ch, e.note, true, ROLE_GLIDE);
          break;
        }
        if (s.keyed) key(e.ch, -1, false, ROLE_SETUP);
        s.velocity = e.level;
        if (s.patch != e.patch)
          load_patch(e.ch, e.patch);
        else
          write_levels(e.ch);
        s.id = e.id;
        key(e.ch, e.note, true, ROLE_KEY_ON);
        break;
      }
      case EVK_SILENCE:
        role = ROLE_END;
        for (int c = 0; c < 9; ++c) {
          cur_ch = c;
          if (ch[c].keyed || (regs[0xB0 + c] & 0x20)) key(c, -1, false, ROLE_END);
          ch[c].keyed = false;
          ch[c].id = 0;
          for (uint8_t slot : {op_offset[c], static_cast<uint8_t>(op_offset[c] + 3)}) {
            write(static_cast<uint8_t>(0x80 + slot),
                  static_cast<uint8_t>(regs[0x80 + slot] | 0x0F));
            write(static_cast<uint8_t>(0x40 + slot),
                  static_cast<uint8_t>(regs[0x40 + slot] | 0x3F));
          }
        }
        cur_ch = -1;
        drums_keyed = 0;
        rhythm = 0;
        write(0xBD, 0);
        break;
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

void opl_prepare(opl_score& s, uint32_t tick, int ch, const opl_patch* p, int note, int level) {
  if (ch < 0 || ch > 5)
    throw std::runtime_error("melodic channel " + std::to_string(ch) + " is not 0-5");
  opl_event e = make_event(s, tick, EVK_PREPARE);
  e.ch = ch;
  e.note = note;
  e.level = level;
  e.patch = p;
  s.events.push_back(e);
}

void opl_silence(opl_score& s, uint32_t tick) {
  opl_event e = make_event(s, tick, EVK_SILENCE);
  e.ch = -1;
  s.events.push_back(e);
}

namespace {

// The writes of one moment in the order and at the ticks they are sent: `pre` just before
// the moment, then `beat` (the key-ons) and `now` at the moment.
struct moment {
  uint32_t tick;
  std::vector<ag_write> pre, beat, now;
};

moment sort_moment(uint32_t tick, const std::vector<tagged_write>& writes, const bool sounding[9]) {
  moment m;
  m.tick = tick;
  bool keys_on[9] = {};
  for (const tagged_write& w : writes)
    if (w.role == ROLE_KEY_ON) {
      if (keys_on[w.ch])
        throw std::runtime_error("two attacks on channel " + std::to_string(w.ch) + " at tick " +
                                 std::to_string(tick));
      keys_on[w.ch] = true;
    }
  // Set-up of channels that are silent (and the rhythm register) first, then each sounding
  // channel's key-off and set-up in one run, so that its note is cut as late as it can be.
  std::vector<ag_write> cut[9];
  for (const tagged_write& w : writes) {
    switch (w.role) {
      case ROLE_KEY_ON:
      case ROLE_DRUM_HIT: break;
      case ROLE_GLIDE:
      case ROLE_END: m.now.push_back(w.w); break;
      case ROLE_DRUM_CLEAR:
      case ROLE_KIT: m.pre.push_back(w.w); break;
      case ROLE_SETUP:
        if (w.ch >= 0 && sounding[w.ch] && keys_on[w.ch])
          cut[w.ch].push_back(w.w);
        else if (w.ch >= 0 && sounding[w.ch])
          m.now.push_back(w.w);
        else
          m.pre.push_back(w.w);
        break;
    }
  }
  static const int key_order[6] = {0, 2, 3, 4, 1, 5};  // bass, pads, lead, arpeggio
  for (int c : key_order) m.pre.insert(m.pre.end(), cut[c].begin(), cut[c].end());
  for (const tagged_write& w : writes)
    if (w.role == ROLE_DRUM_HIT) m.beat.push_back(w.w);
  for (int c : key_order)
    for (const tagged_write& w : writes)
      if (w.role == ROLE_KEY_ON && w.ch == c) m.beat.push_back(w.w);
  return m;
}

}  // namespace

ag_song opl_render(opl_score& s, uint32_t end_tick) {
  std::stable_sort(s.events.begin(), s.events.end(), [](const opl_event& a, const opl_event& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.seq < b.seq;
  });
  // Drum hits of one moment strike together.
  std::vector<opl_event> events;
  for (const opl_event& e : s.events) {
    if (e.kind == EVK_DRUM && !events.empty() && events.back().kind == EVK_DRUM &&
        events.back().tick == e.tick)
      events.back().mask = static_cast<uint8_t>(events.back().mask | e.mask);
    else
      events.push_back(e);
  }
  ag_song song;
  song.end_tick = end_tick;
  engine eng;
  std::vector<tagged_write> writes;
  eng.out = &writes;
  // The step a moment's set-up may join or follow: it must be sent before the next is due.
  auto free_after = [&]() -> uint32_t {
    if (song.steps.empty()) return 0;
    const ag_step& last = song.steps.back();
    return last.tick + static_cast<uint32_t>(last.writes.size()) + 1;
  };
  size_t i = 0;
  while (i < events.size()) {
    const uint32_t tick = events[i].tick;
    if (tick >= end_tick)
      throw std::runtime_error("music event at tick " + std::to_string(tick) + " is past the end");
    writes.clear();
    bool sounding[9];
    for (int c = 0; c < 9; ++c) sounding[c] = eng.ch[c].keyed;
    for (; i < events.size() && events[i].tick == tick; ++i) eng.play(events[i]);
    if (writes.empty()) continue;
    moment m = sort_moment(tick, writes, sounding);
    std::vector<ag_write> at_tick = m.beat;
    at_tick.insert(at_tick.end(), m.now.begin(), m.now.end());
    const uint32_t k = static_cast<uint32_t>(m.pre.size());
    if (at_tick.empty()) {
      at_tick = m.pre;  // nothing is struck: the set-up is the moment
    } else if (k > 0 && tick >= k + 1 && tick - k - 1 >= free_after()) {
      song.steps.push_back(ag_step{tick - k - 1, m.pre});  // just before the moment
    } else if (k > 0 && !song.steps.empty() &&
               song.steps.back().writes.size() + k < tick - song.steps.back().tick) {
      ag_step& last = song.steps.back();  // after the previous moment, no room between
      last.writes.insert(last.writes.end(), m.pre.begin(), m.pre.end());
    } else {
      at_tick.insert(at_tick.begin(), m.pre.begin(), m.pre.end());  // late key-ons
    }
    song.steps.push_back(ag_step{tick, at_tick});
  }
  song_check(song);
  return song;
}
