// chip_render.cpp - the chip's sound from its stamped writes (see opl_thread.h).
#include <adplug/emuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>

#include "opl_thread.h"

namespace pc {

// Runs the sound chip forward to given sample positions and collects its output as interleaved
// stereo until a stretch is handed over. Commands arrive through run_chip_command: writes and
// renders advance the ChipRender, hand-overs move the collected samples into a SoundStretch
// stamped with its first sample. Targets must grow to have effect; one already reached does
// nothing.
void ChipRender::render_to(uint64_t target) {
  if (target <= rendered_) return;
  // The stretch starts where rendering stands: from 1000 to 1500 it is stamped 1000, and after a
  // hand-over the next one is stamped 1500.
  if (pending_.empty()) pending_first_ = rendered_;
  int16_t mono[CHUNK];
  while (rendered_ < target) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(target - rendered_, CHUNK));
    const size_t at = pending_.size();
    pending_.resize(at + 2 * n);
    if (mono_) {
      chip_->update(mono, static_cast<int>(n));
      for (uint32_t i = 0; i < n; i++) pending_[at + 2 * i] = pending_[at + 2 * i + 1] = mono[i];
    } else {
      // The address is taken after the resize, which may move the buffer.
      chip_->update(pending_.data() + at, static_cast<int>(n));
    }
    rendered_ += n;
  }
}

// Short stretches are held back until HAND_OVER_FRAMES have gathered, unless all is set; an empty
// one is refused either way. The swap passes the buffer on without copying samples.
bool ChipRender::hand_over(bool all, SoundStretch* out) {
  const size_t frames = pending_.size() / 2;
  if (frames == 0 || (!all && frames < HAND_OVER_FRAMES)) return false;
  out->first = pending_first_;
  out->samples.swap(pending_);
  pending_.clear();
  return true;
}

namespace {
ChipQueueMaker g_chip_queue_maker = nullptr;
}  // namespace

void set_chip_queue_maker(ChipQueueMaker maker) { g_chip_queue_maker = maker; }
ChipQueueMaker chip_queue_maker() { return g_chip_queue_maker; }

std::unique_ptr<Copl> make_opl_chip(int core, bool* mono) {
  std::unique_ptr<Copl> chip;
  *mono = false;
  switch (core) {
    case CHIP_WOODY: chip = std::make_unique<CWemuopl>(CHIP_RATE, true, true); break;
    case CHIP_MAME:
      // Created without stereo, so it yields one sample per frame and render_to copies each to
      // both sides.
      chip = std::make_unique<CEmuopl>(CHIP_RATE, true, false);
      *mono = true;
      break;
    default: chip = std::make_unique<CNemuopl>(CHIP_RATE); break;
  }
  chip->init();
  return chip;
}

void run_chip_command(ChipRender& render, const ChipCommand& c, std::vector<SoundStretch>* made) {
  switch (c.kind) {
    case ChipCommand::Kind::write: render.write(c.sample, c.reg, c.value); break;
    case ChipCommand::Kind::render: render.render_to(c.sample); break;
    case ChipCommand::Kind::hand_over:
    case ChipCommand::Kind::hand_over_all: {
      SoundStretch s;
      if (render.hand_over(c.kind == ChipCommand::Kind::hand_over_all, &s))
        made->push_back(std::move(s));
      break;
    }
  }
}

}  // namespace pc
