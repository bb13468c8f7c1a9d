// opl.cpp - the OPL2 at 388h (address) / 389h (data), on libadplug's emulators, rendered on the
// emulated timeline at AUDIO_RATE.
//
// Before a write stamped t is applied, the sound is generated up to sample floor(t * rate /
// 10^12), so every write is heard at its own sample. A write stamped before what is already
// rendered (a latched IRQ 0 served late) is applied at once.
// Emulators: Nuked (CNemuopl) and woody (CWemuopl) render stereo; mame (CEmuopl) is used mono
// (its stereo form is for two chips) and duplicated into both channels.
// Status port: 06h when idle; timers 1 (80 us) and 2 (320 us) set their flags by time.
#include <adplug/emuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include "machine.h"
#include "probe.h"

namespace pc {
namespace {

constexpr uint32_t HAND_OVER_FRAMES = AUDIO_RATE / 250;  // every 4 ms of sound
constexpr uint32_t CHUNK = 512;

uint64_t sample_at(ps_t t) {
  if (t <= 0) return 0;
  return static_cast<uint64_t>(static_cast<__int128>(t) * AUDIO_RATE / PS_PER_SECOND);
}

void update_timers(Opl& o, ps_t t) {
  if (o.t1_on && !o.t1_mask && t >= o.t1_start + (256 - o.timer1) * 80 * PS_PER_US) o.flags |= 0x40;
  if (o.t2_on && !o.t2_mask && t >= o.t2_start + (256 - o.timer2) * 320 * PS_PER_US)
    o.flags |= 0x20;
}

}  // namespace

void opl_power_on(Machine& m) {
  Opl& o = m.opl;
  switch (m.opt.opl) {
    case OplCore::nuked: o.chip = std::make_unique<CNemuopl>(AUDIO_RATE); break;
    case OplCore::woody: o.chip = std::make_unique<CWemuopl>(AUDIO_RATE, true, true); break;
    case OplCore::mame:
      o.chip = std::make_unique<CEmuopl>(AUDIO_RATE, true, false);
      o.mono = true;
      break;
  }
  o.chip->init();
  o.render = false;
  for (auto& fe : m.fes) o.render = o.render || fe->wants_audio();
}

void opl_render_to(Machine& m, ps_t t) {
  Opl& o = m.opl;
  uint64_t target = sample_at(t);
  if (target <= o.rendered) return;
  if (!o.render) {
    o.rendered = target;
    return;
  }
  if (o.pending.empty()) o.pending_first = o.rendered;
  const int64_t probe_start = g_probe_sound ? thread_cpu_ns() : 0;
  int16_t mono[CHUNK];
  while (o.rendered < target) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(target - o.rendered, CHUNK));
    size_t at = o.pending.size();
    o.pending.resize(at + 2 * n);
    if (o.mono) {
      o.chip->update(mono, static_cast<int>(n));
      for (uint32_t i = 0; i < n; i++) o.pending[at + 2 * i] = o.pending[at + 2 * i + 1] = mono[i];
    } else {
      o.chip->update(o.pending.data() + at, static_cast<int>(n));
    }
    o.rendered += n;
  }
  if (g_probe_sound) g_probe_sound_ns += thread_cpu_ns() - probe_start;
}

void opl_hand_over(Machine& m, bool all) {
  Opl& o = m.opl;
  uint32_t frames = static_cast<uint32_t>(o.pending.size() / 2);
  if (frames == 0 || (!all && frames < HAND_OVER_FRAMES)) return;
  for (auto& fe : m.fes)
    if (fe->wants_audio()) fe->audio(o.pending.data(), frames, o.pending_first);
  o.pending.clear();
}

void opl_write_port(Machine& m, uint16_t port, uint8_t v) {
  Opl& o = m.opl;
  if (port == 0x388) {
    o.address = v;
    return;
  }
  ps_t t = clock_now();
  opl_render_to(m, t);
  o.chip->write(o.address, v);
  if (o.address == 0x02) {
    o.timer1 = v;
  } else if (o.address == 0x03) {
    o.timer2 = v;
  } else if (o.address == 0x04) {
    update_timers(o, t);
    if (v & 0x80) {
      o.flags = 0;
    } else {
      o.t1_mask = v & 0x40;
      o.t2_mask = v & 0x20;
      bool start1 = v & 1, start2 = v & 2;
      if (start1 && !o.t1_on) o.t1_start = t;
      if (start2 && !o.t2_on) o.t2_start = t;
      o.t1_on = start1;
      o.t2_on = start2;
    }
  }
  if (o.log)
    std::fprintf(o.log, "%08lx %03x %02x\n", static_cast<unsigned long>(m.pit.ticks),
                 static_cast<unsigned>(o.address), static_cast<unsigned>(v));
}

uint8_t opl_read_status(Machine& m) {
  Opl& o = m.opl;
  update_timers(o, clock_now());
  return static_cast<uint8_t>(0x06 | o.flags | (o.flags ? 0x80 : 0));
}

void opl_close(Machine& m) {
  if (m.opl.log) {
    std::fclose(m.opl.log);
    m.opl.log = nullptr;
  }
}

}  // namespace pc
