// console.cpp - standard output and error: to the host's streams, and drawn on the emulated
// screen through the BIOS teletype as DOS does (LF becomes CR LF; colour 7 in graphics modes).
#include <cstdarg>
#include <string>

#include "machine.h"

namespace pc {
namespace {

int console_write(FILE* host, bool flush_always, const char* fmt, va_list ap) {
  call_begin();
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, ap);
  text.resize(static_cast<size_t>(n));
  if (!text.empty())
    for (auto& fe : machine().fes) fe->console_output(text.back() == '\n');
  std::fwrite(text.data(), 1, text.size(), host);
  if (flush_always || text.find('\n') != std::string::npos) std::fflush(host);
  Vga& vga = machine().vga;
  for (char c : text) {
    if (c == '\n') vga.teletype('\r', 7);
    vga.teletype(static_cast<uint8_t>(c), 7);
  }
  return n;
}

}  // namespace
}  // namespace pc

using namespace pc;

int pc_vprintf(const char* fmt, va_list ap) { return console_write(stdout, false, fmt, ap); }

int pc_veprintf(const char* fmt, va_list ap) {
  std::fflush(stdout);  // keep the two streams in order on a shared terminal
  return console_write(stderr, true, fmt, ap);
}

int pc_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = pc_vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int pc_eprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = pc_veprintf(fmt, ap);
  va_end(ap);
  return n;
}
