// The chip's sound on a thread of its own: the same writes at the same samples, in the same
// order, and the same stretches of sound as on the program's thread, whether the chip falls
// behind the timeline or the timeline behind the chip; in a machine, the thread serves only
// front ends that take their sound late, and leaves the sound as it was; a chip elsewhere that
// the host offers (the web edition's Worker) serves the whole run with the same sound.
#include <chrono>
#include <iterator>
#include <random>
#include <thread>

#include "opl_thread.h"
#include "platform_test.h"

namespace {

using namespace platform_test;
using pc::ChipRender;
using pc::ChipThread;
using pc::SoundStretch;

// A stand-in for an emulator. Each write is logged with the number of frames generated before
// it; each generated sample depends on every write so far and on its own position, so a lost,
// repeated, reordered or displaced write changes the sound. slow: sleeps in every update.
class StubChip final : public Copl {
 public:
  explicit StubChip(std::chrono::microseconds slow = {}) : slow_(slow) {}
  struct Write {
    uint64_t at;
    int reg, val;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writes;

  void write(int reg, int val) override {
    writes.push_back({made_, reg, val});
    state_ = state_ * 1000003u + static_cast<uint32_t>(reg * 256 + val) + 1;
  }
  void init() override {}
  void update(short* buf, int samples) override {
    if (slow_.count() > 0) std::this_thread::sleep_for(slow_);
    for (int i = 0; i < samples; i++, made_++) {
      const uint32_t v = (state_ ^ static_cast<uint32_t>(made_ * 2654435761u)) >> 7;
      buf[2 * i] = static_cast<short>(v & 0x7FFF);
      buf[2 * i + 1] = static_cast<short>((v >> 15) & 0x7FFF);
    }
  }

 private:
  std::chrono::microseconds slow_;
  uint64_t made_ = 0;
  uint32_t state_ = 1;
};

// What a timeline asks of the chip: writes stamped with their samples (some on the same
// sample, some behind what is already rendered), renders to the pace points, hand-overs.
struct Step {
  enum { write, render, hand_over, hand_over_all } kind;
  uint64_t sample;
  uint16_t reg;
  uint8_t value;
};

std::vector<Step> script(unsigned seed, int steps) {
  std::mt19937 rng(seed);
  std::vector<Step> s;
  uint64_t t = 0;
  for (int i = 0; i < steps; i++) {
    const unsigned r = rng() % 100;
    if (r < 55) {
      const uint64_t back = rng() % 8 == 0 ? rng() % 40 : 0;  // a late tick
      s.push_back({Step::write, t > back ? t - back : 0, static_cast<uint16_t>(rng() % 256),
                   static_cast<uint8_t>(rng())});
      t += rng() % 3 == 0 ? 0 : rng() % 120;
    } else if (r < 80) {
      t += rng() % 1200;  // past one CHUNK now and then
      s.push_back({Step::render, t, 0, 0});
    } else if (r < 98) {
      s.push_back({Step::hand_over, 0, 0, 0});
    } else {
      s.push_back({Step::render, t, 0, 0});
      s.push_back({Step::hand_over_all, 0, 0, 0});
    }
  }
  s.push_back({Step::render, t + 7, 0, 0});
  s.push_back({Step::hand_over_all, 0, 0, 0});
  return s;
}

struct Result {
  std::vector<StubChip::Write> writes;
  std::vector<SoundStretch> stretches;
};

// On the calling thread, as a real-time run makes the sound.
Result direct(const std::vector<Step>& steps) {
  StubChip chip;
  ChipRender render(&chip, false);
  Result r;
  for (const Step& s : steps) {
    SoundStretch out;
    switch (s.kind) {
      case Step::write: render.write(s.sample, s.reg, s.value); break;
      case Step::render: render.render_to(s.sample); break;
      case Step::hand_over:
      case Step::hand_over_all:
        if (render.hand_over(s.kind == Step::hand_over_all, &out))
          r.stretches.push_back(std::move(out));
        break;
    }
  }
  r.writes = chip.writes;
  return r;
}

struct ThreadCase {
  const char* name;
  int chip_sleep_us;   // per emulator call: the chip falls behind the timeline
  size_t capacity;     // commands the timeline may be ahead
  int taker_sleep_us;  // per step: the timeline falls behind the chip
  int take_every;      // steps between two takes (0: only at the end)
};

TEST(ChipThread, NoWriteIsLostOrReorderedWhoeverFallsBehind) {
  const ThreadCase cases[] = {
      {"slow chip, small queue", 150, 3, 0, 5},
      {"slow chip, one command queued", 60, 1, 0, 1},
      {"slow chip, taken only at the end", 100, 700, 0, 0},
      {"slow timeline", 0, 64, 40, 3},
      {"slow timeline, rare takes", 0, 4096, 20, 97},
      {"both slow", 80, 16, 30, 7},
  };
  for (unsigned seed : {1u, 2u}) {
    const std::vector<Step> steps = script(seed, 1500);
    const Result want = direct(steps);
    ASSERT_GT(want.writes.size(), 700u);
    ASSERT_GT(want.stretches.size(), 100u);
    for (const ThreadCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", script " + std::to_string(seed));
      StubChip chip{std::chrono::microseconds(c.chip_sleep_us)};
      ChipRender render(&chip, false);
      std::vector<SoundStretch> got;
      {
        ChipThread thread(&render, c.capacity);
        for (size_t i = 0; i < steps.size(); i++) {
          const Step& s = steps[i];
          switch (s.kind) {
            case Step::write: thread.write(s.sample, s.reg, s.value); break;
            case Step::render: thread.render_to(s.sample); break;
            case Step::hand_over: thread.hand_over(false); break;
            case Step::hand_over_all: thread.hand_over(true); break;
          }
          if (c.taker_sleep_us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(c.taker_sleep_us));
          if (c.take_every > 0 && i % static_cast<size_t>(c.take_every) == 0)
            thread.take(&got, false);
        }
        thread.take(&got, true);
        EXPECT_GT(thread.cpu_ns(), 0);
      }
      EXPECT_EQ(chip.writes, want.writes);
      ASSERT_EQ(got.size(), want.stretches.size());
      for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].first, want.stretches[i].first) << "stretch " << i;
        ASSERT_EQ(got[i].samples, want.stretches[i].samples) << "stretch " << i;
      }
    }
  }
}

TEST(ChipThread, StretchesFollowEachOtherWithoutGapsFromTheFirstSample) {
  const Result r = direct(script(3, 800));
  uint64_t next = 0;
  for (const SoundStretch& s : r.stretches) {
    EXPECT_EQ(s.first, next);
    EXPECT_EQ(s.samples.size() % 2, 0u);
    next = s.first + s.samples.size() / 2;
  }
  EXPECT_GT(next, 0u);
}

TEST(ChipThread, GoingAwayFinishesWhatWasQueued) {
  StubChip chip{std::chrono::microseconds(200)};
  ChipRender render(&chip, false);
  {
    ChipThread thread(&render, 4096);
    for (int i = 0; i < 300; i++) {
      thread.write(static_cast<uint64_t>(i) * 10, static_cast<uint16_t>(i % 256), 1);
      thread.render_to(static_cast<uint64_t>(i) * 10 + 5);
    }
  }
  EXPECT_EQ(chip.writes.size(), 300u);
  EXPECT_EQ(render.rendered(), 2995u);
}

// --- in the machine ----------------------------------------------------------------------

// A sink that takes its sound whenever it comes, as the recorders do.
struct LateSink final : pc::FrontEnd {
  Sink inner;
  int sleep_us = 0;  // per call: a slow consumer
  bool takes_sound_late() const override { return true; }
  void audio(const int16_t* s, uint32_t frames, uint64_t first) override {
    if (sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us));
    inner.audio(s, frames, first);
  }
};

int g_isr_ticks = 0;
void music_isr() {
  g_isr_ticks++;
  // A changing note on channel 0: every tick a frequency, every 7th a key-on or key-off.
  outp(0x388, 0xA0);
  outp(0x389, static_cast<uint8_t>(g_isr_ticks * 37));
  if (g_isr_ticks % 7 == 0) {
    outp(0x388, 0xB0);
    outp(0x389, static_cast<uint8_t>(g_isr_ticks % 14 ? 0x31 : 0x11));
  }
  outp(0x20, 0x20);
}

void start_music() {
  const uint8_t regs[][2] = {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0x23, 0x01},
                             {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xC0, 0x01}};
  for (const auto& r : regs) {
    outp(0x388, r[0]);
    outp(0x389, r[1]);
  }
  g_isr_ticks = 0;
  pc_setvect(8, music_isr);
  program_pit(0x04A9);
}

// The sound of 1.5 s of the music above, for each sink kind given.
struct Heard {
  bool threaded = false;
  std::vector<std::vector<int16_t>> sounds;
  std::vector<bool> contiguous;
};

Heard hear(const char* core, const std::vector<int>& late_sleeps, bool prompt_sink) {
  Heard h;
  EXPECT_TRUE(fresh({core}));
  std::vector<LateSink*> late;
  for (int sleep : late_sleeps) {
    auto s = std::make_unique<LateSink>();
    s->sleep_us = sleep;
    late.push_back(s.get());
    pc::add_front_end(std::move(s));
  }
  Sink* prompt = prompt_sink ? add_sink() : nullptr;
  h.threaded = pc::machine().opl.thread != nullptr;
  start_music();
  run_until(1500 * PS_PER_MS);
  pc::teardown(0);
  for (LateSink* s : late) {
    h.sounds.push_back(s->inner.samples);
    h.contiguous.push_back(s->inner.audio_contiguous && s->inner.first_sample == 0);
  }
  if (prompt) {
    h.sounds.push_back(prompt->samples);
    h.contiguous.push_back(prompt->audio_contiguous && prompt->first_sample == 0);
  }
  return h;
}

TEST(ChipThread, OfflineRunsSoundAsOnTheProgramsThread) {
  for (const char* core : {"--opl=nuked", "--opl=woody", "--opl=mame"}) {
    SCOPED_TRACE(core);
    const Heard reference = hear(core, {}, true);  // a prompt sink: no chip thread
    ASSERT_FALSE(reference.threaded);
    ASSERT_EQ(reference.sounds.size(), 1u);
    ASSERT_TRUE(reference.contiguous[0]);
    ASSERT_EQ(reference.sounds[0].size() / 2, 72000u);
    const Heard late = hear(core, {0, 300}, false);  // the second one a slow consumer
    EXPECT_TRUE(late.threaded);
    for (size_t i = 0; i < late.sounds.size(); i++) {
      EXPECT_TRUE(late.contiguous[i]) << "sink " << i;
      EXPECT_TRUE(late.sounds[i] == reference.sounds[0]) << "sink " << i;
    }
  }
}

TEST(ChipThread, OnlyOfflineRunsWhereEverySinkTakesTheSoundLateGetTheThread) {
  EXPECT_FALSE(hear("--opl=nuked", {0}, true).threaded);
  ASSERT_TRUE(fresh({"--clock=real"}));
  pc::add_front_end(std::make_unique<LateSink>());
  EXPECT_EQ(pc::machine().opl.thread, nullptr);
  pc::teardown(0);
}

// No sink wants sound for a while, so none is made; the first one to come hears the chip from
// its arrival on, not the silent stretch before it.
TEST(ChipThread, TheFirstSinkAddedMidRunGetsTheSoundFromThenOn) {
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "a late sink" : "a prompt sink");
    ASSERT_TRUE(fresh());
    start_music();
    run_until(300 * PS_PER_MS);
    Sink* heard = nullptr;
    if (late) {
      auto s = std::make_unique<LateSink>();
      heard = &s->inner;
      pc::add_front_end(std::move(s));
    } else {
      heard = add_sink();
    }
    run_until(600 * PS_PER_MS);
    const uint64_t end = static_cast<uint64_t>(pc_now_ps() * 48000 / PS_PER_SECOND);
    pc::teardown(0);
    EXPECT_TRUE(heard->audio_contiguous);
    EXPECT_GE(heard->first_sample, 299u * 48);
    EXPECT_LE(heard->first_sample, 301u * 48);
    EXPECT_EQ(heard->samples.size() / 2, end - heard->first_sample);
  }
}

TEST(ChipThread, APromptSinkAddedMidRunGetsTheSoundFromThenOn) {
  ASSERT_TRUE(fresh());
  auto late_owned = std::make_unique<LateSink>();
  LateSink* late = late_owned.get();
  pc::add_front_end(std::move(late_owned));
  ASSERT_NE(pc::machine().opl.thread, nullptr);
  start_music();
  run_until(300 * PS_PER_MS);
  Sink* prompt = add_sink();
  EXPECT_EQ(pc::machine().opl.thread, nullptr);
  run_until(600 * PS_PER_MS);
  pc::teardown(0);
  EXPECT_TRUE(late->inner.audio_contiguous);
  EXPECT_EQ(late->inner.first_sample, 0u);
  EXPECT_EQ(late->inner.samples.size() / 2,
            static_cast<size_t>(pc_now_ps() * 48000 / PS_PER_SECOND));
  ASSERT_TRUE(prompt->audio_contiguous);
  ASSERT_GE(prompt->first_sample, 299u * 48);  // from the pace point before
  // From its first sample on, the prompt sink hears what the late one heard.
  const size_t skip = static_cast<size_t>(prompt->first_sample) * 2;
  ASSERT_EQ(late->inner.samples.size(), skip + prompt->samples.size());
  EXPECT_TRUE(std::equal(prompt->samples.begin(), prompt->samples.end(),
                         late->inner.samples.begin() + static_cast<long>(skip)));
}

// --- a chip elsewhere, offered by the host (as the web edition's Worker is) ------------------

// Its own chip of the kind asked for, behind a thread here: nothing of the machine's own.
struct Elsewhere final : pc::ChipQueue {
  std::unique_ptr<Copl> chip;
  std::unique_ptr<ChipRender> render;
  std::unique_ptr<ChipThread> thread;
  Elsewhere(int core, size_t capacity) {
    bool mono = false;
    chip = pc::make_opl_chip(core, &mono);
    render = std::make_unique<ChipRender>(chip.get(), mono);
    thread = std::make_unique<ChipThread>(render.get(), capacity);
  }
  void write(uint64_t sample, uint16_t reg, uint8_t value) override {
    thread->write(sample, reg, value);
  }
  void render_to(uint64_t target) override { thread->render_to(target); }
  void hand_over(bool all) override { thread->hand_over(all); }
  void take(std::vector<SoundStretch>* out, bool wait) override { thread->take(out, wait); }
  int64_t cpu_ns() const override { return thread->cpu_ns(); }
};

int g_made = 0, g_core = -1;
bool g_kept = true;  // the machine's queue was the one made, at every look
pc::ChipQueue* g_queue = nullptr;

std::unique_ptr<pc::ChipQueue> make_elsewhere(int core, size_t capacity) {
  g_made++;
  g_core = core;
  auto q = std::make_unique<Elsewhere>(core, capacity);
  g_queue = q.get();
  return q;
}

int music_main(int, char**) {
  start_music();
  for (ps_t t = 100 * PS_PER_MS; t <= 1500 * PS_PER_MS; t += 100 * PS_PER_MS) {
    run_until(t);
    if (g_queue) g_kept = g_kept && pc::machine().opl.thread.get() == g_queue;
  }
  return 0;
}

std::string heard_wav(const std::vector<std::string>& options, const std::string& name) {
  const std::filesystem::path dir = temp_dir("elsewhere") / name;
  std::filesystem::remove_all(dir);
  std::vector<std::string> args = options;
  args.push_back("--record=" + dir.string());
  EXPECT_EQ(run_program("demo1", music_main, args), 0);
  std::ifstream f(dir / "audio.wav", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// From power-on to the end, through a seek and on either clock, the sound is the machine's own
// chip's, byte for byte; the host's queue is asked for once and never replaced.
TEST(ChipThread, AChipElsewhereTheHostOffersMakesTheSameSoundFromPowerOnToTheEnd) {
  struct Case {
    const char* core;
    int kind;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"--opl=nuked", pc::CHIP_NUKED, {"--clock=virtual"}},
      {"--opl=mame", pc::CHIP_MAME, {"--clock=virtual"}},
      {"--opl=woody", pc::CHIP_WOODY, {"--clock=virtual", "--start-at=0.6"}},
      {"--opl=nuked", pc::CHIP_NUKED, {"--clock=real", "--start-at=1.2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = c.options;
    options.push_back(c.core);
    SCOPED_TRACE(testing::PrintToString(options));
    const std::string here = heard_wav(options, "here");
    ASSERT_GE(here.size(), 44u + 4 * 48000 * 3 / 10);  // 0.3 s at least
    g_made = 0;
    g_core = -1;
    g_kept = true;
    pc::set_chip_queue_maker(make_elsewhere);
    const std::string there = heard_wav(options, "there");
    pc::set_chip_queue_maker(nullptr);
    g_queue = nullptr;
    EXPECT_EQ(g_made, 1);
    EXPECT_EQ(g_core, c.kind);
    EXPECT_TRUE(g_kept);
    EXPECT_TRUE(there == here);
  }
}

}  // namespace
