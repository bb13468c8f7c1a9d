// opl_thread.h - the FM chip's sound, rendered on the program's thread or on a thread of its own.
//
// What it is
//   ChipRender turns a libadplug emulator and a stream of register writes, each stamped with
//   the sample at which it takes effect, into stereo 16-bit sound, cut into stretches for the
//   front ends. The sound before a write stamped s is generated up to sample s, so every write
//   is heard at its own sample; a stamp before what is already generated applies at once.
//   Each render_to(target) generates up to target in pieces of at most CHUNK frames, and each
//   hand_over(all) closes the stretch generated since the last one when it holds at least
//   HAND_OVER_FRAMES (or at all when `all`). The sound depends only on that sequence of calls,
//   never on the thread that makes them.
//
//   A ChipQueue makes the same calls elsewhere, as ChipCommands: the emulated timeline queues
//   them (bounded: the timeline waits when the chip falls behind by `capacity` commands) and
//   takes the finished stretches back, in order, whenever it likes. The chip never waits for
//   the timeline, so the two cannot wait for each other; the stretches not yet taken are
//   bounded by the commands queued.
//   ChipThread is the queue to a thread of its own (offline runs and seeks); a host may offer
//   another (set_chip_queue_maker): the web edition's is to a Worker of its own.
//
// Who calls it
//   opl.cpp, on the program's thread: every chip write, at every pace point, at the end of the
//   run. The tests drive both with stub chips.
#pragma once

#include <adplug/opl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pc {

// A finished stretch of sound: interleaved stereo frames from `first` (since power-on) on.
struct SoundStretch {
  uint64_t first = 0;
  std::vector<int16_t> samples;
};

// The emulators, by the value of OplCore (machine.h): Nuked (CNemuopl) and woody (CWemuopl)
// render stereo; mame (CEmuopl) is used mono (its stereo form is for two chips). Initialised.
constexpr int CHIP_NUKED = 0, CHIP_WOODY = 1, CHIP_MAME = 2;
constexpr uint32_t CHIP_RATE = 48000;  // sample frames per second
std::unique_ptr<Copl> make_opl_chip(int core, bool* mono);

class ChipRender {
 public:
  static constexpr uint32_t CHUNK = 512;                     // frames per emulator call at most
  static constexpr uint32_t HAND_OVER_FRAMES = 48000 / 250;  // every 4 ms of sound

  // chip: the emulator (not owned); mono: it renders one channel, duplicated into both.
  ChipRender(Copl* chip, bool mono) : chip_(chip), mono_(mono) {}

  void render_to(uint64_t target);
  void write(uint64_t sample, uint16_t reg, uint8_t value) {
    render_to(sample);
    chip_->write(reg, value);
  }
  // The stretch since the last hand-over, if it is long enough (or `all`). false: none.
  bool hand_over(bool all, SoundStretch* out);
  uint64_t rendered() const { return rendered_; }
  // The sound goes on from `sample` (when nothing was made for the time before it).
  void skip_to(uint64_t sample) {
    if (sample > rendered_) rendered_ = sample;
  }

 private:
  Copl* chip_;
  bool mono_;
  uint64_t rendered_ = 0;  // frames generated since power-on
  std::vector<int16_t> pending_;
  uint64_t pending_first_ = 0;
};

// One call of the timeline's on a ChipRender, as queued (16 bytes: the web edition copies them
// to its chip's Worker as they lie in memory).
struct ChipCommand {
  enum class Kind : uint8_t { write, render, hand_over, hand_over_all };
  uint64_t sample;  // write: its stamp; render: the target
  uint16_t reg;
  uint8_t value;
  Kind kind;
};
static_assert(sizeof(ChipCommand) == 16);

// Makes the call; a stretch handed over is appended to made.
void run_chip_command(ChipRender& render, const ChipCommand& c, std::vector<SoundStretch>* made);

class ChipQueue {
 public:
  virtual ~ChipQueue() = default;
  // As ChipRender's, queued. Waits while `capacity` commands are not yet done by the chip.
  virtual void write(uint64_t sample, uint16_t reg, uint8_t value) = 0;
  virtual void render_to(uint64_t target) = 0;
  virtual void hand_over(bool all) = 0;
  // Appends the stretches finished so far, in order. wait: first lets the chip finish every
  // command queued before the call.
  virtual void take(std::vector<SoundStretch>* out, bool wait) = 0;
  // CPU time the chip has used so far (complete after take(..., true)); 0 where unknown.
  virtual int64_t cpu_ns() const = 0;
};

// A queue to a chip elsewhere that the host may offer: the web edition, which has no threads,
// has its chip on a Worker of its own. Asked at power-on when the run has sound, for a chip of
// kind `core`; the queue then stays to the end (its chip's state cannot come back). Null from
// the maker, or no maker: a thread when one helps, else the program's thread.
using ChipQueueMaker = std::unique_ptr<ChipQueue> (*)(int core, size_t capacity);
void set_chip_queue_maker(ChipQueueMaker maker);
ChipQueueMaker chip_queue_maker();

class ChipThread final : public ChipQueue {
 public:
  // Starts the thread; the render (and its chip) belong to it until the ChipThread is gone.
  ChipThread(ChipRender* render, size_t capacity);
  ~ChipThread() override;  // finishes what is queued, then joins
  ChipThread(const ChipThread&) = delete;
  ChipThread& operator=(const ChipThread&) = delete;

  void write(uint64_t sample, uint16_t reg, uint8_t value) override;
  void render_to(uint64_t target) override;
  void hand_over(bool all) override;
  void take(std::vector<SoundStretch>* out, bool wait) override;
  int64_t cpu_ns() const override { return cpu_ns_.load(std::memory_order_relaxed); }

 private:
  using Kind = ChipCommand::Kind;
  using Command = ChipCommand;
  static constexpr size_t BATCH = 256;  // commands gathered before the thread sees them

  void push(const Command& c);
  void publish(bool force);
  void run();

  ChipRender* render_;
  size_t capacity_;
  std::vector<Command> batch_;  // the timeline's, not yet published
  std::mutex mu_;
  std::condition_variable work_, room_, done_;
  std::vector<Command> queue_;  // published, not yet taken by the thread
  bool thread_waiting_ = false;
  bool stop_ = false;
  uint64_t published_ = 0, finished_ = 0;  // commands, counted
  std::vector<SoundStretch> ready_;
  std::atomic<bool> have_ready_{false};
  std::atomic<int64_t> cpu_ns_{0};
  std::thread thread_;
};

}  // namespace pc
