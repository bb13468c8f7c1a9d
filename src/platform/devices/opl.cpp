// opl.cpp - the OPL2 at 388h (address) / 389h (data), on libadplug's emulators, rendered on the
// emulated timeline at AUDIO_RATE.
//
// Before a write stamped t is applied, the sound is generated up to sample floor(t * rate /
// 10^12), so every write is heard at its own sample. A write stamped before what is already
// rendered (a latched IRQ 0 served late) is applied at once.
// The sound is made by a ChipRender (opl_thread.h): on the program's thread, or, in offline
// runs (virtual clock, every sound front end takes the sound late), on a ChipThread that gets
// the same calls through a queue, so the output is the same byte for byte; or, where the host
// offers one (the web edition's Worker, host/web/chip_worker.h), on a chip elsewhere.
// Emulators: Nuked (CNemuopl) and woody (CWemuopl) render stereo; mame (CEmuopl) is used mono
// (its stereo form is for two chips) and duplicated into both channels.
// A seek (--start-at) renders every sample before its moment too (the emulators' state depends
// on every sample generated: envelopes, phases, the LFOs) and drops it.
// Status port: 06h when idle; timers 1 (80 us) and 2 (320 us) set their flags by time.
#include <system_error>

#include "machine.h"
#include "opl_thread.h"
#include "probe.h"

namespace pc {
namespace {

// Commands the timeline may be ahead of the chip thread: two per millisecond of sound and one
// per write, so about half a minute of music. The demo's scenes differ in cost, and so much
// lets a cheap stretch of the timeline make up for a dear one before the chip waits for it.
constexpr size_t CHIP_QUEUE = 1 << 16;

uint64_t sample_at(ps_t t) {
  if (t <= 0) return 0;
  return static_cast<uint64_t>(static_cast<__int128>(t) * AUDIO_RATE / PS_PER_SECOND);
}

void update_timers(Opl& o, ps_t t) {
  if (o.t1_on && !o.t1_mask && t >= o.t1_start + (256 - o.timer1) * 80 * PS_PER_US) o.flags |= 0x40;
  if (o.t2_on && !o.t2_mask && t >= o.t2_start + (256 - o.timer2) * 320 * PS_PER_US)
    o.flags |= 0x20;
}

// The sound may come from a thread of its own: the clock is virtual (nobody listens as it
// plays) and every front end that takes the sound takes it whenever it comes.
// A seek has the chip on its thread whatever the clock: nobody hears it until the moment.
bool wants_chip_thread(const Machine& m, const FrontEnd* joining) {
#ifdef __EMSCRIPTEN__
  (void)m;
  (void)joining;
  return false;  // built without threads
#endif
  if (!m.opl.render) return false;
  if (m.seek.active) return true;
  if (m.clock == ClockMode::real) return false;
  for (const auto& fe : m.fes)
    if (fe->wants_audio() && !fe->takes_sound_late()) return false;
  return !joining || !joining->wants_audio() || joining->takes_sound_late();
}

void deliver(Machine& m, const SoundStretch& s) {
  if (m.seek.active) return;  // made for the chip's state only
  const uint32_t frames = static_cast<uint32_t>(s.samples.size() / 2);
  for (auto& fe : m.fes)
    if (fe->wants_audio()) fe->audio(s.samples.data(), frames, s.first);
}

// The finished stretches of the chip thread to the front ends, in order (wait: all of them).
void take_from_thread(Machine& m, bool wait) {
  Opl& o = m.opl;
  o.taken.clear();
  o.thread->take(&o.taken, wait);
  if (g_probe_sound) g_probe_sound_ns = o.thread->cpu_ns();
  for (const SoundStretch& s : o.taken) deliver(m, s);
  o.taken.clear();
}

}  // namespace

void opl_power_on(Machine& m) {
  Opl& o = m.opl;
  o.chip = make_opl_chip(static_cast<int>(m.opt.opl), &o.mono);
  o.sound = std::make_unique<ChipRender>(o.chip.get(), o.mono);
  o.render = false;
  for (auto& fe : m.fes) o.render = o.render || fe->wants_audio();
  // A chip elsewhere that the host offers (the web edition's Worker) makes the sound from
  // power-on to the end; where it has none, or it cannot start, the usual choice.
  o.elsewhere = false;
  if (o.render && chip_queue_maker()) {
    o.thread = chip_queue_maker()(static_cast<int>(m.opt.opl), CHIP_QUEUE);
    o.elsewhere = o.thread != nullptr;
  }
  opl_choose_thread(m, nullptr);
}

static_assert(ChipRender::HAND_OVER_FRAMES == AUDIO_RATE / 250, "a hand-over every 4 ms");
static_assert(CHIP_RATE == AUDIO_RATE);
static_assert(static_cast<int>(OplCore::nuked) == CHIP_NUKED &&
              static_cast<int>(OplCore::woody) == CHIP_WOODY &&
              static_cast<int>(OplCore::mame) == CHIP_MAME);

void opl_start_rendering(Machine& m) {
  Opl& o = m.opl;
  o.render = true;
  if (o.sound) o.sound->skip_to(o.rendered);
}

void opl_choose_thread(Machine& m, const FrontEnd* joining) {
  Opl& o = m.opl;
  if (o.elsewhere) return;  // kept to the end
  const bool want = wants_chip_thread(m, joining);
  if (want == (o.thread != nullptr)) return;
  if (want) {
    // The thread only makes the run faster: without one (no memory for its stack, say) the
    // program's thread renders, with the same samples.
    try {
      o.thread = std::make_unique<ChipThread>(o.sound.get(), CHIP_QUEUE);
    } catch (const std::system_error&) {}
    return;
  }
  // What the thread made goes to the front ends it was made for; what it has not yet handed
  // over stays pending, as on the program's thread.
  take_from_thread(m, true);
  o.thread.reset();
}

void opl_render_to(Machine& m, ps_t t) {
  Opl& o = m.opl;
  const uint64_t target = sample_at(t);
  if (target <= o.rendered) return;
  o.rendered = target;
  if (!o.render) return;
  if (o.thread) {
    o.thread->render_to(target);
    return;
  }
  const int64_t probe_start = g_probe_sound ? thread_cpu_ns() : 0;
  o.sound->render_to(target);
  if (g_probe_sound) g_probe_sound_ns += thread_cpu_ns() - probe_start;
}

void opl_hand_over(Machine& m, bool all) {
  Opl& o = m.opl;
  if (o.thread) {
    o.thread->hand_over(all);
    take_from_thread(m, all);
    return;
  }
  SoundStretch s;
  if (o.sound->hand_over(all, &s)) deliver(m, s);
}

void opl_write_port(Machine& m, uint16_t port, uint8_t v) {
  Opl& o = m.opl;
  if (port == 0x388) {
    o.address = v;
    return;
  }
  ps_t t = clock_now();
  opl_render_to(m, t);
  if (!o.render)
    o.chip->write(o.address, v);
  else if (o.thread)
    o.thread->write(o.rendered, o.address, v);
  else
    o.sound->write(o.rendered, o.address, v);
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
  if (o.log && !m.seek.active)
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
