// terminal.cpp - the host terminal as a key source: raw mode (no line editing, no echo, reads
// that return at once), restored on every way out, including stops (Ctrl+Z) and signals.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "machine.h"

namespace pc {
namespace {

struct termios g_saved;
struct termios g_raw_mode;
volatile sig_atomic_t g_raw = 0;
struct sigaction g_saved_tstp, g_saved_cont;

void on_stop(int) {
  if (g_raw == 1) {
    tcsetattr(0, TCSANOW, &g_saved);
    g_raw = 2;  // raw again on SIGCONT
  }
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
}

void on_continue(int) {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  if (g_raw == 2) {
    tcsetattr(0, TCSANOW, &g_raw_mode);
    g_raw = 1;
  }
}

}  // namespace

bool terminal_enter_raw() {
  if (g_raw || !isatty(0) || tcgetattr(0, &g_saved) != 0) return false;
  g_raw_mode = g_saved;
  g_raw_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  g_raw_mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  g_raw_mode.c_cc[VMIN] = 0;
  g_raw_mode.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &g_raw_mode) != 0) return false;
  g_raw = 1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop;
  sigaction(SIGTSTP, &sa, &g_saved_tstp);
  sa.sa_handler = on_continue;
  sigaction(SIGCONT, &sa, &g_saved_cont);
  return true;
}

void terminal_restore() {
  if (g_raw != 0) {
    if (g_raw == 1) tcsetattr(0, TCSANOW, &g_saved);
    g_raw = 0;
    sigaction(SIGTSTP, &g_saved_tstp, nullptr);
    sigaction(SIGCONT, &g_saved_cont, nullptr);
  }
}

int terminal_read(uint8_t* buf, int size) {
  if (g_raw != 1) return 0;
  ssize_t n = read(0, buf, static_cast<size_t>(size));
  return n > 0 ? static_cast<int>(n) : 0;
}

}  // namespace pc
