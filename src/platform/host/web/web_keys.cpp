// web_keys.cpp - browser key events to BIOS key codes, as the desktop window maps them.
#include "web_keys.h"

#include <string>

#include "us_keys.h"

namespace pc {
namespace {

WebKey key_of(uint8_t ascii, uint8_t scan) {
  WebKey k;
  k.action = WebKeyAction::key;
  k.ascii = ascii;
  k.scan = scan;
  return k;
}

// A name key_from_name does not know comes back as a default WebKey, whose action is none, so
// callers can return the result unchecked.
WebKey named(const char* name) {
  uint8_t ascii = 0, scan = 0;
  if (!key_from_name(name, &ascii, &scan)) return {};
  return key_of(ascii, scan);
}

}  // namespace

WebKey web_map_key(std::string_view key, std::string_view code, bool shift, bool ctrl, bool alt) {
  WebKey none;
  if (code == "F11") {
    none.action = WebKeyAction::toggle_fullscreen;
    return none;
  }
  // Tested before the Ctrl+letter branch at the end, which would otherwise turn Ctrl+C into an
  // ordinary key with ASCII 3.
  if ((ctrl && (key == "c" || key == "C" || code == "Pause")) || key == "Cancel") {
    none.action = WebKeyAction::interrupt;
    return none;
  }
  if (key == "Escape") return named("esc");
  if (key == "Enter") return ctrl ? key_of(10, 0x1C) : named("enter");
  if (key == "Backspace") return ctrl ? key_of(127, 0x0E) : named("backspace");
  if (key == "Tab") return shift ? key_of(0, 0x0F) : named("tab");
  if (key == "ArrowUp") return named("up");
  if (key == "ArrowDown") return named("down");
  if (key == "ArrowLeft") return named("left");
  if (key == "ArrowRight") return named("right");
  // The length test keeps a typed capital "F", one character long, out of this branch.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    WebKey f = named(std::string(key).c_str());  // "F1" .. "F10" (F11 is the page's, F12 none)
    if (f.action != WebKeyAction::key || f.scan < 0x3B || f.scan > 0x44) return none;
    const int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    // Alt wins over Ctrl, and Ctrl over Shift. Shift+F3: scan 0x3D is 2 past F1, so 0x54 + 2 =
    // 0x56.
    f.scan = static_cast<uint8_t>(base + f.scan - 0x3B);
    return f;
  }
  if (key.size() != 1 || key[0] < 0x20 || key[0] > 0x7E) return none;
  WebKey k = named(std::string(key).c_str());
  const char c = key[0];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (alt) {
    if (letter) return key_of(0, k.scan);
    // Scans 0x02 to 0x0D become 0x78 to 0x83; scan 0x02 gives 0x02 + 0x76 = 0x78.
    if (k.scan >= 0x02 && k.scan <= 0x0D) return key_of(0, static_cast<uint8_t>(k.scan + 0x76));
    return none;
  }
  if (ctrl) {
    if (!letter) return none;
    // Setting bit 0x20 folds the case, so "a" and "A" both give 1, and "z" gives 26.
    return key_of(static_cast<uint8_t>((c | 0x20) - 'a' + 1), k.scan);
  }
  return k;
}

}  // namespace pc
