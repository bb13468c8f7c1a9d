// tick_clock.cpp - the demo's time base: PIT channel 0 at the tick rate, INT 8 served by
// timer_isr (tick count, the system timer kept at its own rate, one music step per tick), and
// the fatal-signal handler that puts the machine back before the program ends.
#include "sonvira.h"
#include "vgaout.h"

volatile int32_t tick_count = 0;
int32_t tick_rate = 0;
int32_t bios_period_count = 0;
int16_t tick_clock_running = 0;

static pc_isr old_timer_vector = nullptr;

constexpr uint32_t PIT_INPUT_HZ = 1193182;

void choose_tick_rate(int16_t music_type) {
  if (tick_rate < 1 || tick_rate > 32767) tick_rate = music_type < 2 ? 560 : 1000;
}

// Not re-entrant: the platform delivers the next IRQ 0 only after this returns.
static void timer_isr(void) {
  // Whole system-timer periods elapsed; the product passes 2^31 from tick 1800 on.
  int64_t product = static_cast<int64_t>(tick_count) * PIT_INPUT_HZ;
  int32_t q = static_cast<int32_t>(product / (static_cast<int64_t>(tick_rate) * 65536));
  tick_count = tick_count + 1;
  if (q == bios_period_count) {
    outp(0x20, 0x20);
  } else {
    bios_period_count = q;
    pc_chain_intr(old_timer_vector);  // acknowledges the 8259 itself
  }
  music_tick();
}

void start_tick_clock(void) {
  uint32_t divisor = PIT_INPUT_HZ / static_cast<uint32_t>(tick_rate);
  old_timer_vector = pc_getvect(8);
  outp(0x43, 0x36);
  outp(0x40, static_cast<uint8_t>(divisor & 0xFF));
  outp(0x40, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  tick_clock_running = 1;
  pc_setvect(8, timer_isr);
}

void stop_tick_clock(void) {
  outp(0x43, 0x36);
  outp(0x40, 0xFF);
  outp(0x40, 0xFF);
  pc_setvect(8, old_timer_vector);
  tick_clock_running = 0;
}

void install_signal_handlers(void) {
  pc_signal(PC_SIGINT, fatal_signal_handler);
  pc_signal(PC_SIGSEGV, fatal_signal_handler);
  pc_signal(PC_SIGFPE, fatal_signal_handler);
  pc_signal(PC_SIGILL, fatal_signal_handler);
  pc_signal(PC_SIGABRT, fatal_signal_handler);
}

void fatal_signal_handler(int sig) {
  set_video_mode(0x03);
  switch (sig) {
    case PC_SIGINT: pc_eprintf("interrupted\n"); break;
    case PC_SIGILL: pc_eprintf("illegal operation\n"); break;
    case PC_SIGFPE: pc_eprintf("floating point exception\n"); break;
    case PC_SIGSEGV: pc_eprintf("segmentation fault\n"); break;
    case PC_SIGABRT: pc_eprintf("abort\n"); break;
    default: pc_eprintf("signal %d\n", sig); break;
  }
  // Never leave timer_isr hooked or the chip sounding behind the program.
  if (tick_clock_running) {
    stop_tick_clock();
    opl_reset();
  }
  pc_exit(1);
}
