// ag_opl.h - the composer's OPL2 engine: musical events in, register writes out.
//
// Events are collected with their tick, then sorted and played through a register cache that
// starts as the player leaves the chip (every register 0) and writes only what changes.
// Channels 0-5 are melodic; 6-8 play the rhythm-mode drums.
//
// The player sends one write per tick, so the writes of one moment are heard one after
// another. The renderer therefore sends a moment's key-ons first (the drums, then the bass,
// the pads, the lead and the arpeggio) and what else must change at that moment after them;
// everything a key-on needs beforehand (the key-off of the note it replaces, the instrument,
// the levels, the low frequency byte, clearing the drum bits it strikes again) goes out in the
// ticks just before the moment. A note replaced by the next one on its channel so ends a few
// milliseconds early, in its release, which the ear takes for the attack of the next.
#pragma once

#include <cstdint>
#include <vector>

#include "assetgen.h"

struct opl_operator {
  uint8_t r20;  // AM, vibrato, sustain, KSR, multiple
  uint8_t r40;  // key scale level, total level
  uint8_t r60;  // attack, decay
  uint8_t r80;  // sustain level, release
};
// Waveform select stays 0 (sine): DRO 1.0 cannot carry the enable bit in register 01h.
struct opl_patch {
  opl_operator mod;
  opl_operator car;
  uint8_t c0;  // feedback, connection (bit 0: additive)
};

enum opl_drum : uint8_t {
  DRUM_HH = 0x01,
  DRUM_CY = 0x02,
  DRUM_TT = 0x04,
  DRUM_SD = 0x08,
  DRUM_BD = 0x10
};

struct opl_drum_kit {
  opl_patch bass_drum;              // channel 6, both operators
  opl_operator hihat;               // channel 7 modulator
  opl_operator snare;               // channel 7 carrier
  opl_operator tom;                 // channel 8 modulator
  opl_operator cymbal;              // channel 8 carrier
  int bd_note, ch7_note, ch8_note;  // pitches of channels 6, 7, 8
};

enum opl_event_kind {
  EVK_OFF = 0,      // key off (only if the note is still the channel's)
  EVK_VOLUME = 1,   // channel attenuation in 0.75 dB steps
  EVK_DRUMSET = 2,  // load the drum kit and enter rhythm mode
  EVK_PREPARE = 3,  // load a silent channel's instrument, levels and pitch, without a key-on
  EVK_DRUM = 4,     // hit the drums in mask
  EVK_ON = 5,       // key on (or glide, when legato)
  EVK_SILENCE = 6,  // the end: every channel keyed off at full attenuation, rhythm mode off
};

struct opl_event {
  uint32_t tick;
  int kind;
  int ch;
  int note;
  int level;     // EVK_ON: velocity attenuation; EVK_VOLUME: channel attenuation
  bool legato;   // EVK_ON: change the pitch of the sounding note, no new attack
  uint8_t mask;  // EVK_DRUM
  uint32_t id;   // note identity for EVK_ON / EVK_OFF
  uint32_t seq;  // insertion order
  const opl_patch* patch;
  const opl_drum_kit* kit;
};

struct opl_score {
  std::vector<opl_event> events;
  uint32_t next_id = 1;
};

// Adds events; returns the note id of the key on.
uint32_t opl_note_on(opl_score& s, uint32_t tick, int ch, const opl_patch* p, int note, int level,
                     bool legato);
void opl_note_off(opl_score& s, uint32_t tick, int ch, uint32_t id);
void opl_volume(opl_score& s, uint32_t tick, int ch, int attenuation);
void opl_drum_setup(opl_score& s, uint32_t tick, const opl_drum_kit* kit);
void opl_drum_hit(opl_score& s, uint32_t tick, uint8_t mask);
// Sets up a channel that is not sounding, so that its next key-on needs no other write.
void opl_prepare(opl_score& s, uint32_t tick, int ch, const opl_patch* p, int note, int level);
void opl_silence(opl_score& s, uint32_t tick);

// Plays the events into steps; end_tick closes the song. Throws if the pace rule fails.
ag_song opl_render(opl_score& s, uint32_t end_tick);

// F-number and block of a MIDI note (A4 = 69 = 440 Hz) on the 49716 Hz chip.
void opl_note_freq(int note, int& fnum, int& block);
