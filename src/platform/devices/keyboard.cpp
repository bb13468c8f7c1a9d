// keyboard.cpp - the BIOS keyboard buffer (0040:001E, 15 keys), conio's kbhit/getch, INT 16h,
// and the key sources: the --keys script, the terminal, front ends (push_key).
//
// A getch that waits while no source can ever give a key ends the program (status 1) instead
// of hanging. Once the program has said it runs (pc_demo_running), a quit (--duration, a
// closed window) keeps an Escape in the buffer.
#include <cstring>

#include "machine.h"
#include "probe.h"
#include "us_keys.h"

namespace pc {

namespace {

// Holds the key ring in emulated RAM and passes keys through it: the script, decoded terminal
// bytes and INT 16h function 05h enter by kbd_push, and wait_key takes them out with kbd_pop for
// getch and INT 16h. Since head, tail and slots are guest memory, a program that touches them
// directly shares this state. kbd_power_on has to set the pointers before the ring is used. An
// extended key leaves getch in two calls, with pending_scan holding the state between them.
constexpr uint32_t KB_HEAD = 0x41A, KB_TAIL = 0x41C;
constexpr uint16_t KB_START = 0x1E, KB_END = 0x3E;  // offsets in segment 0040h
constexpr uint16_t KEY_ESC = 0x011B;

uint16_t rd16(uint32_t linear) {
  const auto& ram = machine().mem.ram;
  return static_cast<uint16_t>(ram[linear] | ram[linear + 1] << 8);
}
void wr16(uint32_t linear, uint16_t v) {
  auto& ram = machine().mem.ram;
  ram[linear] = static_cast<uint8_t>(v);
  ram[linear + 1] = static_cast<uint8_t>(v >> 8);
}
// Steps by one two-byte key and wraps: 3Ch + 2 = 3Eh gives 1Eh.
uint16_t advance(uint16_t p) { return p + 2 >= KB_END ? KB_START : static_cast<uint16_t>(p + 2); }

bool buffer_has(uint16_t key) {
  for (uint16_t p = rd16(KB_HEAD); p != rd16(KB_TAIL); p = advance(p))
    if (rd16(0x400 + p) == key) return true;
  return false;
}

// Adds an Escape once a quit is active, unless one already waits, so that Escapes do not pile up.
// If the ring is full the push fails, and the next kbd_pop, having freed a slot, tries again.
void keep_quit_escape() {
  if (machine().kb.quit_active && !buffer_has(KEY_ESC)) kbd_push(27, 0x01);
}

// A duration still running counts as a source, since its end can bring the quit's Escape.
bool key_can_come(const Machine& m) {
  return m.kb.next_script < m.opt.keys.size() || m.kb.terminal_source || m.kb.interactive_fe ||
         m.kb.quit_active || (m.opt.duration_given && !m.tl.duration_done);
}

// Waits for a key on the main line, time moving from event to event.
uint16_t wait_key() {
  for (;;) {
    uint16_t key = 0;
    if (kbd_pop(&key)) return key;
    Machine& m = machine();
    if (!key_can_come(m)) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "%s: waiting for a key, but no key will come (no window, no terminal, no "
                   "scripted key left); give --keys=MS:KEY,... to script the keys\n",
                   m.program.c_str());
      end_program(1, true);
    }
    call_begin();  // requests from other threads, a pending Ctrl+C
    // call_begin may have brought a key. Peeking leaves its removal to kbd_pop at the top of the
    // loop, before any sleep.
    if (kbd_peek(&key)) continue;
    if (!m.kb.demo_running) set_status(m, "press any key to start");
    wait_for_next_event();
  }
}

void push_decoded(Machine& m, const std::string& name) {
  uint8_t ascii = 0, scan = 0;
  if (key_from_name(name, &ascii, &scan)) kbd_push(ascii, scan);
  (void)m;
}

// Decodes terminal bytes; returns the bytes used, 0 when a sequence is still incomplete.
size_t decode_terminal(Machine& m, const std::string& b) {
  unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x1B) {
    // An ESC that ends the buffered bytes is taken as the Escape key at once, without waiting for
    // a sequence.
    if (b.size() == 1) {
      kbd_push(27, 0x01);
      return 1;
    }
    // Only the ESC is used up, so the byte after it is decoded on its own in the next round.
    if (b[1] != '[' && b[1] != 'O') {
      kbd_push(27, 0x01);
      return 1;
    }
    // The search for the final byte (40h-7Eh) starts past the introducer, because '[' and 'O' lie
    // in that range too. For ESC [ 1 5 ~ it stops at index 4, seq is "[15~" and 5 bytes are used.
    size_t end = 2;
    if (b[1] == '[' && b.size() > 2 && b[2] == '[') end = 3;  // Linux console F1-F5
    while (end < b.size() && !(b[end] >= 0x40 && b[end] <= 0x7E)) end++;
    // An unfinished sequence waits in term_buf for more bytes; beyond 12 bytes the whole buffer is
    // dropped, so it cannot block later keys.
    if (end >= b.size()) return b.size() > 12 ? b.size() : 0;
    std::string seq = b.substr(1, end);
    static const struct {
      const char* seq;
      const char* key;
    } kSeq[] = {
        {"[A", "up"},   {"[B", "down"},  {"[C", "right"}, {"[D", "left"},  {"OA", "up"},
        {"OB", "down"}, {"OC", "right"}, {"OD", "left"},  {"OP", "f1"},    {"OQ", "f2"},
        {"OR", "f3"},   {"OS", "f4"},    {"[[A", "f1"},   {"[[B", "f2"},   {"[[C", "f3"},
        {"[[D", "f4"},  {"[[E", "f5"},   {"[11~", "f1"},  {"[12~", "f2"},  {"[13~", "f3"},
        {"[14~", "f4"}, {"[15~", "f5"},  {"[17~", "f6"},  {"[18~", "f7"},  {"[19~", "f8"},
        {"[20~", "f9"}, {"[21~", "f10"}, {"[23~", "f11"}, {"[24~", "f12"},
    };
    for (const auto& s : kSeq)
      if (seq == s.seq) push_decoded(m, s.key);
    // A complete sequence missing from the table is used up without giving a key, so its bytes are
    // not typed as characters.
    return end + 1;
  }
  if (c == 0x7F || c == 0x08)
    push_decoded(m, "backspace");
  else if (c == '\r' || c == '\n')
    push_decoded(m, "enter");
  else if (c == '\t')
    push_decoded(m, "tab");
  else if (c >= 0x20 && c < 0x7F)
    push_decoded(m, std::string(1, static_cast<char>(c)));
  else
    kbd_push(c, 0);
  return 1;
}

}  // namespace

// Equal head and tail mean empty. The ring's bounds are also stored at 0040:0080 and 0040:0082,
// but advance wraps by the constants, so changing those words does not move the ring.
void kbd_power_on(Machine& m) {
  m.kb.next_script = 0;
  wr16(KB_HEAD, KB_START);
  wr16(KB_TAIL, KB_START);
  wr16(0x480, KB_START);
  wr16(0x482, KB_END);
}

// One of the 16 slots stays free, because a full ring with head equal to tail would look empty.
// The scan code is the high byte: Escape is stored as 011Bh.
bool kbd_push(uint8_t ascii, uint8_t scan) {
  uint16_t tail = rd16(KB_TAIL);
  uint16_t next = advance(tail);
  if (next == rd16(KB_HEAD)) return false;  // full: the BIOS drops the key
  wr16(0x400 + tail, static_cast<uint16_t>(scan << 8 | ascii));
  wr16(KB_TAIL, next);
  return true;
}

bool kbd_peek(uint16_t* key) {
  uint16_t head = rd16(KB_HEAD);
  if (head == rd16(KB_TAIL)) return false;
  *key = rd16(0x400 + head);
  return true;
}

bool kbd_pop(uint16_t* key) {
  if (!kbd_peek(key)) return false;
  // The head moves before the Escape check, so an Escape just taken is no longer found and gets
  // replaced.
  wr16(KB_HEAD, advance(rd16(KB_HEAD)));
  keep_quit_escape();
  return true;
}

ps_t kbd_next_script_time(const Machine& m) {
  return m.kb.next_script < m.opt.keys.size() ? m.opt.keys[m.kb.next_script].time : INT64_MAX;
}

// Needs an unplayed script key. The index moves on even when the ring is full and the key is lost.
void kbd_script_event(Machine& m) {
  const ScriptKey& k = m.opt.keys[m.kb.next_script++];
  kbd_push(k.ascii, k.scan);
}

void kbd_quit() {
  Machine& m = machine();
  if (m.kb.demo_running) {
    m.kb.quit_active = true;
    keep_quit_escape();
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s: run ended at %.3f s of emulated time, before the program started\n",
               m.program.c_str(), static_cast<double>(m.tl.now) / PS_PER_SECOND);
  end_program(0, true);
}

void kbd_poll_terminal(Machine& m) {
  if (!m.kb.terminal_source) return;
  uint8_t buf[64];
  int n = terminal_read(buf, sizeof buf);
  if (n > 0) m.kb.term_buf.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  while (!m.kb.term_buf.empty()) {
    size_t used = decode_terminal(m, m.kb.term_buf);
    if (used == 0) break;
    m.kb.term_buf.erase(0, used);
  }
}

void int16(pc_regs* r) {
  Machine& m = machine();
  uint8_t fn = static_cast<uint8_t>(r->ax >> 8);
  uint16_t key = 0;
  switch (fn) {
    case 0x00:
    case 0x10: r->ax = wait_key(); break;
    case 0x01:
    case 0x11:
      // The zero flag (40h) is the answer: clear with the key in AX and still buffered, or set
      // with AX unchanged.
      if (kbd_peek(&key)) {
        r->ax = key;
        r->flags &= static_cast<uint16_t>(~0x40);
      } else {
        r->flags |= 0x40;
      }
      charge(m.opt.cpu_kbhit_ns * PS_PER_NS);
      break;
    case 0x02: r->ax &= 0xFF00; break;
    case 0x12: r->ax = 0; break;
    case 0x05:
      r->ax = static_cast<uint16_t>(
          (r->ax & 0xFF00) |
          (kbd_push(static_cast<uint8_t>(r->cx), static_cast<uint8_t>(r->cx >> 8)) ? 0 : 1));
      break;
    default: break;
  }
}

}  // namespace pc

using namespace pc;

int kbhit(void) {
  probe_kbhit();
  call_begin();
  Machine& m = machine();
  const auto& ram = m.mem.ram;
  const int waiting = m.kb.pending_scan || ram[KB_HEAD] != ram[KB_TAIL] ||
                      ram[KB_HEAD + 1] != ram[KB_TAIL + 1];  // the buffer is not empty
  // charge() without the call while nothing falls due, which is what charge finds then.
  const ps_t cost = m.opt.cpu_kbhit_ns * PS_PER_NS;
  Timeline& tl = m.tl;
  // The strict comparison leaves an event due exactly at the new time to charge.
  if (!tl.in_isr && !tl.due_dirty && tl.now + cost < tl.next_due)
    tl.now += cost;
  else
    charge(cost);
  return waiting;
}

int getch(void) {
  call_begin();
  Machine& m = machine();
  if (m.kb.pending_scan) {
    m.kb.pending_scan = false;
    return m.kb.scan;
  }
  uint16_t key = wait_key();
  uint8_t ascii = static_cast<uint8_t>(key);
  // Up is 4800h: this call returns 0 and the next one 48h. E0h with scan code 0 is an ordinary
  // character and is returned as it is.
  if (ascii == 0 || (ascii == 0xE0 && (key >> 8) != 0)) {
    m.kb.pending_scan = true;
    m.kb.scan = static_cast<uint8_t>(key >> 8);
    ascii = 0;
  }
  return ascii;
}

void pc_demo_running(void) {
  Machine& m = machine();
  m.kb.demo_running = true;
  set_status(m, "");
}
