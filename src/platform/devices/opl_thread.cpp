// opl_thread.cpp - the chip's sound on a thread of its own (see opl_thread.h).
#include "opl_thread.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

#include "probe.h"

namespace pc {

ChipThread::ChipThread(ChipRender* render, size_t capacity)
    : render_(render), capacity_(std::max<size_t>(capacity, 1)) {
  // At least 1 is kept as capacity; publish() still lets a batch larger than that into an empty
  // queue.
  batch_.reserve(BATCH);
  // The host's signals (Ctrl+C, a dying ffmpeg) go to the program's thread, never to this one;
  // faults stay deliverable.
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, s);
  // A new thread inherits its creator's signal mask, so the signals are blocked just around the
  // creation and the caller's own mask is put back on both paths.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ChipThread::~ChipThread() {
  // Commands still short of a full batch would otherwise never reach the thread.
  publish(true);
  {
    // Set under the lock, so the thread cannot miss it between testing stop_ and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void ChipThread::push(const Command& c) {
  batch_.push_back(c);
  if (batch_.size() >= BATCH) publish(false);
}

void ChipThread::write(uint64_t sample, uint16_t reg, uint8_t value) {
  push({sample, reg, value, Kind::write});
}

void ChipThread::render_to(uint64_t target) { push({target, 0, 0, Kind::render}); }

void ChipThread::hand_over(bool all) {
  push({0, 0, 0, all ? Kind::hand_over_all : Kind::hand_over});
}

void ChipThread::publish(bool force) {
  if (batch_.empty() || (!force && batch_.size() < BATCH)) return;
  std::unique_lock<std::mutex> lock(mu_);
  // An empty queue takes a batch of any size: with a capacity of 100, a batch of 256 would
  // otherwise wait forever.
  room_.wait(lock, [&] { return queue_.empty() || queue_.size() + batch_.size() <= capacity_; });
  queue_.insert(queue_.end(), batch_.begin(), batch_.end());
  published_ += batch_.size();
  batch_.clear();
  // A busy thread needs no wake-up, as it tests queue_ again under mu_ before it sleeps.
  if (thread_waiting_) work_.notify_one();
}

void ChipThread::take(std::vector<SoundStretch>* out, bool wait) {
  if (wait) {
    // finished_ can only catch up with commands that were published, so the partial batch goes
    // first.
    publish(true);
  } else if (!have_ready_.load(std::memory_order_acquire)) {
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (wait) done_.wait(lock, [&] { return finished_ == published_; });
  for (SoundStretch& s : ready_) out->push_back(std::move(s));
  ready_.clear();
  have_ready_.store(false, std::memory_order_relaxed);
}

void ChipThread::run() {
  std::vector<Command> work;
  std::vector<SoundStretch> made;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (queue_.empty() && !stop_) {
        thread_waiting_ = true;
        work_.wait(lock);
        thread_waiting_ = false;
      }
      if (queue_.empty()) return;  // stopped, and nothing is left
      // The swap empties queue_ at once and hands it the cleared buffer of the last round for
      // reuse.
      work.swap(queue_);
    }
    room_.notify_one();
    // Runs without the lock, so the timeline can queue and take meanwhile.
    for (const Command& c : work) run_chip_command(*render_, c, &made);
    const uint64_t n = work.size();
    work.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (SoundStretch& s : made) ready_.push_back(std::move(s));
      // Counted under the same lock that adds the stretches, so a waiting take() finds them all in
      // ready_.
      finished_ += n;
      if (!made.empty()) have_ready_.store(true, std::memory_order_release);
      cpu_ns_.store(thread_cpu_ns(), std::memory_order_relaxed);
    }
    made.clear();
    done_.notify_one();
  }
}

}  // namespace pc
