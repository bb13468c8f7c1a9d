// chip_worker.h - the chip's sound on a Worker of its own, for the web edition (no threads).
//
// What it is
//   A ChipQueue (opl_thread.h) whose chip is a second WebAssembly module (chip/) in a
//   Worker of its own, started by the program's Worker (page/worker.js, Module.chip): the
//   commands go there as they lie in memory, in batches, and the stretches made come back as
//   messages, taken whenever the program's Worker gives the browser its turn (a sleep). The
//   chip there is of the same kind and starts at power-on, so the sound is the same byte for
//   byte; the two run at once, so a seek costs the longer of the two, not their sum.
// Who calls it
//   The web front end offers it to the core (set_chip_queue_maker); opl.cpp's power-on starts
//   one when the run has sound, and it stays to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opl_thread.h"

namespace pc {

class ChipWorker final : public ChipQueue {
 public:
  // The Worker with its chip of kind `core` (CHIP_NUKED ...) ready; null where none can start
  // (the browser refused it, or its module did not load within START_MS). A ChipQueueMaker.
  static std::unique_ptr<ChipQueue> start(int core, size_t capacity);
  ~ChipWorker() override;
  ChipWorker(const ChipWorker&) = delete;
  ChipWorker& operator=(const ChipWorker&) = delete;

  void write(uint64_t sample, uint16_t reg, uint8_t value) override;
  void render_to(uint64_t target) override;
  void hand_over(bool all) override;
  void take(std::vector<SoundStretch>* out, bool wait) override;
  int64_t cpu_ns() const override { return 0; }

 private:
  static constexpr double START_MS = 10000;  // the longest the chip's module may take to load
  // Commands wait in the batch until this much host time has passed since the last batch
  // went, or until BATCH of them: often enough that the sound made is never far behind the
  // sound asked for (a real-time run keeps 200 ms queued), seldom enough that the messages cost
  // little (a seek asks for minutes of sound in seconds).
  static constexpr double PUBLISH_MS = 32;
  static constexpr size_t BATCH = 8192;

  explicit ChipWorker(size_t capacity);
  void push(const ChipCommand& c);
  void publish();
  void wait_for(uint64_t finished);  // gives the browser its turn until so many are done

  size_t capacity_;
  std::vector<ChipCommand> batch_;
  uint64_t published_ = 0;  // commands sent
  double published_ms_ = 0;
};

}  // namespace pc
