// runtime.cpp - the C run-time's DOS services: signals (DOS numbering), abort, time of day,
// rand, the x87 control word, tracing; the host's signals and the emergency exit; the
// thread-safe requests of front ends.
//
// A host SIGINT only sets a flag: the next platform call raises PC_SIGINT, so the program's
// handler runs in normal context. A host SIGTERM or SIGHUP (which DOS never had) likewise waits
// for the next platform call, which then ends the program as the default action of SIGINT does
// (its exit handlers run), saying "terminated" or "hang-up", with the shell's status 128 + the
// signal. A second one while the first is pending ends the process at once. Host faults call
// the program's handler in emergency mode: pc_exit then restores what it safely can and _exits
// instead of unwinding.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "machine.h"

namespace pc {

std::atomic<int> g_attention{0};

namespace {

volatile sig_atomic_t g_emergency = 0;
std::mutex g_inbox_mutex;
std::vector<uint16_t> g_inbox_keys;
std::atomic<bool> g_quit_requested{false};

const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS, SIGABRT};
struct sigaction g_saved_interrupt[3], g_saved_fault[5];
volatile sig_atomic_t g_end_signal = 0;  // the SIGTERM or SIGHUP taken, 0 before
bool g_installed = false;
#ifndef __EMSCRIPTEN__
alignas(16) char g_alt_stack[64 * 1024];
#endif

void write_stderr(const char* s) {
  ssize_t r = write(2, s, std::strlen(s));
  (void)r;
}

// Async-signal-safe: only the terminal and the front ends' emergency paths.
[[noreturn]] void die_now(int status) {
  terminal_restore();
  if (Machine* m = machine_if_any())
    for (auto& fe : m->fes) fe->emergency_finish();
  _exit(status);
}

const char* end_signal_word(int host) { return host == SIGHUP ? "hang-up" : "terminated"; }

void on_host_interrupt(int) {
  if (g_attention.fetch_or(ATTN_INTERRUPT) & ATTN_INTERRUPT) {
    write_stderr("\ninterrupted twice: ending at once\n");
    die_now(130);
  }
}

void on_host_end(int host) {
  if (g_end_signal) {  // the program is already on its way out, or stuck
    write_stderr("\n");
    write_stderr(end_signal_word(host));
    write_stderr(" again: ending at once\n");
    die_now(128 + host);
  }
  g_end_signal = host;
  g_attention.fetch_or(ATTN_END);
}

// SIGTERM / SIGHUP, taken at a platform call: ends the program, exit handlers first.
[[noreturn]] void end_on_host_signal(Machine& m, int host) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", m.program.c_str(), end_signal_word(host));
  end_program(128 + host, true);
}

int dos_signal_of(int host) {
  switch (host) {
    case SIGFPE: return PC_SIGFPE;
    case SIGILL: return PC_SIGILL;
    case SIGABRT: return PC_SIGABRT;
    default: return PC_SIGSEGV;
  }
}

void on_host_fault(int host) {
  if (g_emergency) {  // a fault on the way out
    terminal_restore();
    _exit(1);
  }
  g_emergency = 1;
  int dos = dos_signal_of(host);
  Machine* m = machine_if_any();
  if (m) {
    pc_sighandler h = m->rt.signals[static_cast<size_t>(dos)];
    if (h != PC_SIG_DFL && h != PC_SIG_IGN) {
      m->rt.signals[static_cast<size_t>(dos)] = PC_SIG_DFL;
      h(dos);  // pc_exit inside it ends the process from here
    }
  }
  write_stderr(m ? m->program.c_str() : "pc");
  write_stderr(": fatal host signal ");
  write_stderr(host == SIGSEGV  ? "SIGSEGV (segmentation fault)\n"
               : host == SIGBUS ? "SIGBUS (bus error)\n"
               : host == SIGFPE ? "SIGFPE (arithmetic fault)\n"
               : host == SIGILL ? "SIGILL (illegal instruction)\n"
                                : "SIGABRT (abort)\n");
  emergency_exit(1);
}

// The default actions still run the program's exit handlers, so that a program interrupted
// before it installs its own handlers gives back its XMS blocks and far-heap buffers (extended
// memory is not released by the system).
[[noreturn]] void default_action(int sig) {
  if (sig == PC_SIGINT) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: interrupted\n", machine().program.c_str());
    end_program(130, true);
  }
  pc_eprintf("Abnormal program termination\n");
  end_program(3, true);
}

bool valid_signal(int sig) { return sig > 0 && sig < 32; }

}  // namespace

void install_host_signal_handlers() {
  if (g_installed) return;
#ifndef __EMSCRIPTEN__  // a browser delivers no host faults as signals
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  sigaltstack(&ss, nullptr);
#endif
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Cleared before the handlers can set them: a signal taken at once is not forgotten.
  g_end_signal = 0;
  g_attention.fetch_and(~ATTN_END);
  for (int i = 0; i < 3; i++) {
    sa.sa_handler = kInterruptSignals[i] == SIGINT ? on_host_interrupt : on_host_end;
    sigaction(kInterruptSignals[i], &sa, &g_saved_interrupt[i]);
  }
  sa.sa_handler = on_host_fault;
  sa.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (int i = 0; i < 5; i++) sigaction(kFaultSignals[i], &sa, &g_saved_fault[i]);
  g_installed = true;
}

void remove_host_signal_handlers() {
  if (!g_installed) return;
  for (int i = 0; i < 3; i++) sigaction(kInterruptSignals[i], &g_saved_interrupt[i], nullptr);
  for (int i = 0; i < 5; i++) sigaction(kFaultSignals[i], &g_saved_fault[i], nullptr);
  g_installed = false;
}

bool take_host_interrupt() {
  return (g_attention.load(std::memory_order_relaxed) & ATTN_INTERRUPT) &&
         (g_attention.fetch_and(~ATTN_INTERRUPT) & ATTN_INTERRUPT);
}

bool in_emergency() { return g_emergency != 0; }

void emergency_exit(int status) {
  terminal_restore();
  if (Machine* m = machine_if_any()) {
    for (auto& fe : m->fes) fe->emergency_finish();
    if (m->opl.log) std::fflush(m->opl.log);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void attend(Machine& m) {
  if (g_attention.load() & ATTN_INBOX) take_inbox(m);
  if (m.tl.in_isr || in_emergency()) return;
  if ((g_attention.load() & ATTN_END) && (g_attention.fetch_and(~ATTN_END) & ATTN_END))
    end_on_host_signal(m, g_end_signal);
  if (take_host_interrupt()) pc_raise(PC_SIGINT);
}

void take_inbox(Machine&) {
  g_attention.fetch_and(~ATTN_INBOX);
  std::vector<uint16_t> keys;
  {
    std::lock_guard<std::mutex> lock(g_inbox_mutex);
    keys.swap(g_inbox_keys);
  }
  bool quit = g_quit_requested.exchange(false);
  for (uint16_t k : keys) kbd_push(static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8));
  if (quit) kbd_quit();
}

void clear_inbox() {
  g_attention.fetch_and(~ATTN_INBOX);
  std::lock_guard<std::mutex> lock(g_inbox_mutex);
  g_inbox_keys.clear();
  g_quit_requested.store(false);
}

void request_quit() {
  g_quit_requested.store(true);
  g_attention.fetch_or(ATTN_INBOX);
}

void push_key(uint8_t ascii, uint8_t scan) {
  {
    std::lock_guard<std::mutex> lock(g_inbox_mutex);
    g_inbox_keys.push_back(static_cast<uint16_t>(scan << 8 | ascii));
  }
  g_attention.fetch_or(ATTN_INBOX);
}

void raise_host_interrupt() { on_host_interrupt(SIGINT); }

}  // namespace pc

using namespace pc;

pc_sighandler pc_signal(int sig, pc_sighandler handler) {
  if (!valid_signal(sig)) return PC_SIG_ERR;
  Machine& m = machine();
  pc_sighandler prev = m.rt.signals[static_cast<size_t>(sig)];
  m.rt.signals[static_cast<size_t>(sig)] = handler;
  return prev;
}

int pc_raise(int sig) {
  if (!valid_signal(sig)) return 1;
  Machine& m = machine();
  pc_sighandler h = m.rt.signals[static_cast<size_t>(sig)];
  if (h == PC_SIG_IGN) return 0;
  if (h == PC_SIG_DFL) default_action(sig);
  m.rt.signals[static_cast<size_t>(sig)] = PC_SIG_DFL;  // reset first, as DOS run-times do
  h(sig);
  return 0;
}

void pc_abort(void) {
  pc_raise(PC_SIGABRT);
  pc_eprintf("Abnormal program termination\n");
  end_program(3, false);
}

uint16_t pc_control87(uint16_t value, uint16_t mask) {
  Machine& m = machine();
  m.rt.control87 = static_cast<uint16_t>((m.rt.control87 & ~mask) | (value & mask));
  return m.rt.control87;
}

uint32_t pc_time(void) {
  Machine& m = machine();
  return m.rt.time_base + static_cast<uint32_t>(clock_now() / PS_PER_SECOND);
}

void pc_srand(uint32_t seed) {
  Machine& m = machine();
  m.rt.rand_state = m.opt.seed_given ? m.opt.seed : seed;
}

namespace {
// One step of the generator: the next state, and the value it gives (0 to PC_RAND_MAX).
constexpr uint32_t RAND_A = 1103515245u, RAND_C = 12345u;
int rand_step(uint32_t* state) {
  *state = *state * RAND_A + RAND_C;
  return static_cast<int>((*state >> 16) & 0x7FFF);
}
}  // namespace

int pc_rand(void) { return rand_step(&machine().rt.rand_state); }

namespace {
// The draws of so many rand_step calls from *state, handed to put(i, draw) in order. Four at a
// time from four states a step apart, each going on four steps at once (four steps of s * A + C
// are s * A^4 + C4, modulo 2^32): the same draws, without one long chain of multiplications.
template <class Put>
void rand_run(uint32_t* state, uint32_t count, Put put) {
  uint32_t s = *state;
  uint32_t i = 0;
  if (count >= 8) {
    constexpr uint32_t A = RAND_A, C = RAND_C;
    constexpr uint32_t A2 = A * A, C2 = A * C + C;
    constexpr uint32_t A4 = A2 * A2, C4 = A2 * C2 + C2;
    uint32_t s0 = s * A + C, s1 = s0 * A + C, s2 = s1 * A + C, s3 = s2 * A + C;
    for (; i + 4 <= count; i += 4) {
      put(i, static_cast<int>((s0 >> 16) & 0x7FFF));
      put(i + 1, static_cast<int>((s1 >> 16) & 0x7FFF));
      put(i + 2, static_cast<int>((s2 >> 16) & 0x7FFF));
      put(i + 3, static_cast<int>((s3 >> 16) & 0x7FFF));
      s = s3;
      s0 = s0 * A4 + C4;
      s1 = s1 * A4 + C4;
      s2 = s2 * A4 + C4;
      s3 = s3 * A4 + C4;
    }
  }
  for (; i < count; ++i) put(i, rand_step(&s));
  *state = s;
}
}  // namespace

void pc_rand_bytes(uint8_t* dst, uint32_t count, uint8_t base, uint8_t mask) {
  rand_run(&machine().rt.rand_state, count,
           [=](uint32_t i, int r) { dst[i] = static_cast<uint8_t>(base | (r & mask)); });
}

void pc_rand_values(int* dst, uint32_t count) {
  rand_run(&machine().rt.rand_state, count, [=](uint32_t i, int r) { dst[i] = r; });
}

bool pc_tracing(void) { return machine().opt.trace; }

namespace pc {
void set_status(Machine& m, const std::string& text) {
  if (m.status == text) return;
  m.status = text;
  if (m.seek.active) return;  // told when the seek is over
  for (auto& fe : m.fes) fe->status(text);
}
}  // namespace pc

void pc_show_scene(int scene, const char* name) {
  std::string text = "scene " + std::to_string(scene);
  if (name && *name) text += std::string(": ") + name;
  set_status(machine(), text);
}

void pc_trace_scene(int scene, int32_t tick) {
  machine().scene = scene;  // the capture's progress line shows it
  if (!machine().opt.trace) return;
  std::fflush(stdout);
  std::fprintf(stderr, "trace: scene %d at tick %ld\n", scene, static_cast<long>(tick));
}
