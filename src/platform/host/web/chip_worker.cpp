// chip_worker.cpp - the chip's sound on a Worker of its own (see chip_worker.h).
#include "chip_worker.h"

#include <emscripten.h>

#include <cstdio>
#include <cstdlib>

namespace pc {
namespace {

// Module.chip (page/worker.js): the chip's Worker as the program's Worker sees it.
EM_JS(int, web_chip_start, (int core), { return Module.chip.start(core) ? 1 : 0; });
// "starting", "ready" or "failed", as 0, 1, 2.
EM_JS(int, web_chip_state, (), {
  const s = Module.chip.state;
  return s == "ready" ? 1 : s == "failed" ? 2 : 0;
});
EM_JS(void, web_chip_close, (), { Module.chip.close(); });
EM_JS(void, web_chip_post, (const void* commands, int bytes),
      { Module.chip.post(HEAPU8.slice(commands, commands + bytes)); });
// Commands the chip has done; -1 once it has failed.
EM_JS(double, web_chip_finished, (),
      { return Module.chip.state == "failed" ? -1 : Module.chip.finished; });
EM_JS(char*, web_chip_error, (), {
  const text = Module.chip.error || "unknown error";
  const n = lengthBytesUTF8(text) + 1;
  const p = _malloc(n);
  stringToUTF8(text, p, n);
  return p;
});
// The stretches made and not yet taken.
EM_JS(int, web_chip_made, (), { return Module.chip.made.length; });
EM_JS(double, web_chip_made_first, (int i), { return Module.chip.made[i].first; });
EM_JS(int, web_chip_made_frames, (int i), { return Module.chip.made[i].samples.length / 2; });
EM_JS(void, web_chip_made_copy, (int i, int16_t* to),
      { HEAP16.set(Module.chip.made[i].samples, to >> 1); });
EM_JS(void, web_chip_made_drop, (int n), { Module.chip.made.splice(0, n); });
// Waits ms for the chip's Worker (the program's Worker takes its messages meanwhile).
EM_ASYNC_JS(void, web_chip_sleep, (int ms), { await Module.host.sleep(ms); });

[[noreturn]] void chip_failed() {
  char* what = web_chip_error();
  std::fprintf(stderr, "the sound chip's Worker stopped: %s\n", what ? what : "");
  std::free(what);
  std::abort();
}

}  // namespace

std::unique_ptr<ChipQueue> ChipWorker::start(int core, size_t capacity) {
  if (!web_chip_start(core)) return nullptr;
  const double from = emscripten_get_now();
  int state;
  while ((state = web_chip_state()) == 0 && emscripten_get_now() - from < START_MS)
    emscripten_sleep(2);
  if (state != 1) {
    web_chip_close();
    return nullptr;
  }
  return std::unique_ptr<ChipQueue>(new ChipWorker(capacity));
}

ChipWorker::ChipWorker(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
  batch_.reserve(BATCH);
  published_ms_ = emscripten_get_now();
}

ChipWorker::~ChipWorker() { web_chip_close(); }

void ChipWorker::push(const ChipCommand& c) {
  batch_.push_back(c);
  if (batch_.size() >= BATCH) publish();
}

void ChipWorker::write(uint64_t sample, uint16_t reg, uint8_t value) {
  push({sample, reg, value, ChipCommand::Kind::write});
}

void ChipWorker::render_to(uint64_t target) { push({target, 0, 0, ChipCommand::Kind::render}); }

void ChipWorker::hand_over(bool all) {
  push({0, 0, 0, all ? ChipCommand::Kind::hand_over_all : ChipCommand::Kind::hand_over});
}

void ChipWorker::publish() {
  published_ms_ = emscripten_get_now();
  if (batch_.empty()) return;
  // The chip may be behind by `capacity` commands at most: the timeline waits for it here.
  if (published_ + batch_.size() > capacity_) wait_for(published_ + batch_.size() - capacity_);
  web_chip_post(batch_.data(), static_cast<int>(batch_.size() * sizeof(ChipCommand)));
  published_ += batch_.size();
  batch_.clear();
}

void ChipWorker::wait_for(uint64_t finished) {
  for (;;) {
    const double done = web_chip_finished();
    if (done < 0) chip_failed();
    if (done >= static_cast<double>(finished)) return;
    web_chip_sleep(1);
  }
}

void ChipWorker::take(std::vector<SoundStretch>* out, bool wait) {
  if (wait) {
    publish();
    wait_for(published_);
  } else if (emscripten_get_now() - published_ms_ >= PUBLISH_MS) {
    publish();
  }
  const int n = web_chip_made();
  for (int i = 0; i < n; ++i) {
    SoundStretch s;
    s.first = static_cast<uint64_t>(web_chip_made_first(i));
    s.samples.resize(size_t(web_chip_made_frames(i)) * 2);
    web_chip_made_copy(i, s.samples.data());
    out->push_back(std::move(s));
  }
  if (n > 0) web_chip_made_drop(n);
}

}  // namespace pc
