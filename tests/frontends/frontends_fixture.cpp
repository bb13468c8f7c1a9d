// frontends_fixture.cpp - see frontends_test.h.
#include <algorithm>
#include <cstring>

#include "frontends_test.h"

namespace ft {

// Helpers that let the front-end tests run a program inside this process and judge what it
// recorded. One part wraps the shared in-process runner, reads WAV files and hashes bytes; the
// other runs on the emulated PC. There note_program hooks the timer, and its interrupt handler
// plays the notes and changes the colour while the main loop only polls the tick count in g_note.
int run_in_process(const char* name, const std::function<int()>& main_fn,
                   const std::vector<std::string>& args, bool ends_by_itself) {
  std::vector<std::string> argv = {name};
  argv.insert(argv.end(), args.begin(), args.end());
  tc::child_program program;
  program.name = name;
  program.ends_by_itself = ends_by_itself;
  return tc::run_in_process(
      argv, [&main_fn](int, char**) { return main_fn(); }, program);
}

bool read_wav(const std::string& path, Wav* out) {
  std::vector<uint8_t> b = read_bytes(path);
  // 44 bytes are the RIFF header (12), a 16-byte fmt chunk with its head (24) and the head of a
  // data chunk (8).
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return false;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  size_t at = 12;
  bool fmt = false;
  while (at + 8 <= b.size()) {
    uint32_t size = u32(at + 4);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && at + 8 + size <= b.size()) {
      out->channels = static_cast<int>(u16(at + 10));
      out->rate = static_cast<int>(u32(at + 12));
      out->bits = static_cast<int>(u16(at + 22));
      fmt = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && fmt) {
      // Clamped to the bytes that follow, so a size field larger than the file yields just the
      // samples present.
      size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      out->samples.resize(n);
      std::memcpy(out->samples.data(), b.data() + at + 8, n * 2);
      return out->bits == 16;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 14.
    at += 8 + size + (size & 1);
  }
  return false;
}

uint64_t fnv1a(const uint8_t* data, size_t n) {
  uint64_t h = 14695981039346656037ull;  // the 64-bit FNV offset basis
  for (size_t i = 0; i < n; i++) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

void set_mode(uint8_t mode) {
  pc_regs r{};
  r.ax = mode;
  pc_int86(0x10, &r);
}

void load_palette(const uint8_t* rgb6, int count) {
  outp(0x3C8, 0);
  for (int i = 0; i < count * 3; i++) outp(0x3C9, rgb6[i]);
}

void run_until(ps_t t) {
  while (pc_now_ps() < t) kbhit();
}

namespace {

struct NoteState {
  int notes = 0;
  // Written by the interrupt handler and polled by the main loop, hence volatile.
  volatile int ticks = 0;
  std::vector<ps_t>* key_on = nullptr;
  pc_isr old = nullptr;
} g_note;

void opl(uint8_t reg, uint8_t value) {
  outp(0x388, reg);
  outp(0x389, value);
}

void note_isr() {
  int t = g_note.ticks + 1;
  g_note.ticks = t;
  int k = t - NOTE_FIRST_TICK;
  // Note 0 starts at tick 100, note 1 at 250. At the closing tick k is 150 * notes, and the last
  // test keeps an extra note from starting.
  if (k >= 0 && k % NOTE_EVERY == 0 && k / NOTE_EVERY < g_note.notes) {
    g_note.key_on->push_back(pc_now_ps());
    opl(0xB0, 0x32);  // key on, block 4, F-number 244h: 440 Hz
    // c and 63 - c stay within the DAC's 0 to 63 for up to seven notes.
    uint8_t c = static_cast<uint8_t>(8 + 8 * (k / NOTE_EVERY));
    outp(0x3C8, 0);
    outp(0x3C9, c);
    outp(0x3C9, static_cast<uint8_t>(63 - c));
    outp(0x3C9, 20);
  } else if (k >= NOTE_LENGTH && (k - NOTE_LENGTH) % NOTE_EVERY == 0) {
    // The key-on value 0x32 without its 0x20 bit, so block and F-number stay the same while the
    // note releases.
    opl(0xB0, 0x12);  // key off
  }
  outp(0x20, 0x20);
}

}  // namespace

int note_program(int notes, std::vector<ps_t>* key_on) {
  g_note = NoteState{};
  g_note.notes = notes;
  g_note.key_on = key_on;
  set_mode(0x13);
  const uint8_t black[3] = {0, 0, 0};
  load_palette(black, 1);
  // Channel 0: a plain sine carrier, instant attack, held until key off, fast release.
  const uint8_t regs[][2] = {{0x20, 0x01}, {0x23, 0x21}, {0x40, 0x3F}, {0x43, 0x00}, {0x60, 0xF0},
                             {0x63, 0xF0}, {0x80, 0x0F}, {0x83, 0x0F}, {0xC0, 0x00}, {0xA0, 0x44}};
  for (const auto& r : regs) opl(r[0], r[1]);
  g_note.old = pc_getvect(8);
  pc_setvect(8, note_isr);
  outp(0x43, 0x36);  // 1193182 / 1193: about 1000 Hz
  outp(0x40, 1193 & 0xFF);
  outp(0x40, 1193 >> 8);
  const int end = NOTE_FIRST_TICK + NOTE_EVERY * notes;
  while (g_note.ticks < end) kbhit();
  // Divisor 0 counts as 65536, which brings back the BIOS rate of about 18.2 Hz before the old
  // handler returns.
  outp(0x43, 0x36);
  outp(0x40, 0);
  outp(0x40, 0);
  pc_setvect(8, g_note.old);
  return 0;
}

}  // namespace ft
