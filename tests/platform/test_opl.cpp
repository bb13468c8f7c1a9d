// The OPL2 on 388h/389h: writes heard at their exact sample, the status port, --opl-log.
#include "platform_test.h"

namespace {

using namespace platform_test;

void opl(uint8_t reg, uint8_t value) {
  outp(0x388, reg);
  outp(0x389, value);
}

// A loud sine on channel 0 with an instant attack, ready for a key-on.
void prepare_note() {
  opl(0x20, 0x01);
  opl(0x40, 0x3F);  // modulator silent
  opl(0x60, 0xF0);
  opl(0x80, 0x77);
  opl(0x23, 0x01);
  opl(0x43, 0x00);
  opl(0x63, 0xF0);
  opl(0x83, 0x77);
  opl(0xA0, 0x98);
  opl(0xC0, 0x01);
}

int g_ticks = 0;
int g_key_on_tick = 0;
ps_t g_key_on_time = 0;
void note_isr() {
  g_ticks++;
  if (g_ticks == g_key_on_tick) {
    g_key_on_time = pc_now_ps();
    opl(0xB0, 0x31);
  }
  outp(0x20, 0x20);
}

// First sample index (since power-on) where the stream is audible (Nuked settles to a DC
// offset of a few units after its reset, so silence is taken as |v| <= 64).
int64_t first_sound(const Sink& s) {
  for (size_t i = 0; i < s.samples.size(); i++)
    if (s.samples[i] > 64 || s.samples[i] < -64)
      return static_cast<int64_t>(s.first_sample + i / 2);
  return -1;
}

struct CoreCase {
  const char* option;
  int64_t latency_min, latency_max;  // the emulator's own delay, in samples
};

// The key-on at a known tick sounds first at that tick's sample plus the emulator's fixed
// latency (measured to the first sample above 64: Nuked 1 or 2 samples, by the phase of its
// resampling from 49716 Hz; woody 1; mame 0).
TEST(Opl, KeyOnIsHeardAtItsTicksSample) {
  const CoreCase cores[] = {{"--opl=nuked", 1, 2}, {"--opl=woody", 1, 1}, {"--opl=mame", 0, 0}};
  for (const CoreCase& c : cores)
    for (int tick : {20, 27, 133}) {
      SCOPED_TRACE(std::string(c.option) + " tick " + std::to_string(tick));
      ASSERT_TRUE(fresh({c.option}));
      Sink* sink = add_sink();
      prepare_note();
      g_ticks = 0;
      g_key_on_tick = tick;
      pc_setvect(8, note_isr);
      program_pit(0x04A9);
      run_until(200 * PS_PER_MS);
      pc::teardown(0);
      ASSERT_TRUE(sink->audio_contiguous);
      ASSERT_EQ(sink->first_sample, 0u);
      EXPECT_GE(sink->samples.size() / 2, 9600u);
      int64_t at = g_key_on_time * pc::AUDIO_RATE / PS_PER_SECOND;
      EXPECT_GE(first_sound(*sink), at + c.latency_min);
      EXPECT_LE(first_sound(*sink), at + c.latency_max);
    }
}

TEST(Opl, SoundIsHandedOverInChunksOfAFewMilliseconds) {
  ASSERT_TRUE(fresh());
  Sink* sink = add_sink();
  run_until(10 * PS_PER_MS);
  size_t early = sink->samples.size() / 2;
  EXPECT_GE(early, 192u);
  EXPECT_LE(early, 480u);
  pc::teardown(0);
  EXPECT_EQ(sink->samples.size() / 2, static_cast<size_t>(pc_now_ps() * 48000 / PS_PER_SECOND));
}

TEST(Opl, StatusPortIdleAndTimer) {
  ASSERT_TRUE(fresh());
  opl(0x04, 0x60);
  opl(0x04, 0x80);
  EXPECT_EQ(inp(0x388), 0x06);
  opl(0x02, 0xFF);  // timer 1: one step of 80 us
  opl(0x04, 0x21);
  EXPECT_EQ(inp(0x388) & 0xE0, 0x00);
  run_until(pc_now_ps() + 100 * PS_PER_US);
  EXPECT_EQ(inp(0x388) & 0xE0, 0xC0);
  opl(0x04, 0x60);
  opl(0x04, 0x80);
  EXPECT_EQ(inp(0x388), 0x06);
}

int g_log_ticks = 0;
void log_isr() {
  g_log_ticks++;
  if (g_log_ticks == 3) opl(0xB0, 0x2A);
  outp(0x20, 0x20);
}

TEST(Opl, LogHasOneLinePerWriteWithTheTick) {
  auto dir = temp_dir("log");
  std::string log = "--opl-log=" + (dir / "opl.log").string();
  ASSERT_TRUE(fresh({log}));
  opl(0x01, 0x20);
  outp(0x388, 0x05);  // address only: not a chip write
  g_log_ticks = 0;
  pc_setvect(8, log_isr);
  program_pit(0x0852);
  run_until(10 * PS_PER_MS);
  pc_setvect(8, pc_getvect(0x1C));  // stop writing from the routine
  opl(0x1BD & 0xFF, 0x3F);
  pc::teardown(0);
  EXPECT_EQ(read_text(dir / "opl.log"),
            "00000000 001 20\n"
            "00000003 0b0 2a\n"
            "00000005 0bd 3f\n");
}

}  // namespace

namespace {

// The tick column counts the ticks of the program's clock: 0 before it starts, the last tick
// after the BIOS rate is back (the shut-down reset), and a restarted clock goes on from there.
TEST(Opl, LogTicksNeverRunBack) {
  auto dir = temp_dir("log-monotonic");
  std::string log = "--opl-log=" + (dir / "opl.log").string();
  ASSERT_TRUE(fresh({log}));
  run_until(300 * PS_PER_MS);  // BIOS ticks before the clock starts are not counted
  opl(0x01, 0x00);
  program_pit(0x0852);
  run_until(310 * PS_PER_MS);  // 5 ticks at 560 Hz
  opl(0x02, 0x00);
  program_pit(0xFFFF);  // the BIOS rate again, as a shut-down leaves it
  run_until(600 * PS_PER_MS);
  opl(0x03, 0x00);
  program_pit(0x0852);
  run_until(604 * PS_PER_MS);  // 2 more
  opl(0x04, 0x00);
  pc::teardown(0);
  EXPECT_EQ(read_text(dir / "opl.log"),
            "00000000 001 00\n"
            "00000005 002 00\n"
            "00000005 003 00\n"
            "00000007 004 00\n");
}

}  // namespace
