// web_keys.h - what a key press in the web page means to the emulated PC.
//
// What it is
//   The browser's KeyboardEvent (its `key`, `code` and modifiers) turned into what the desktop
//   window gives for the same key: a BIOS key code (the platform's key names, key_from_name),
//   the interrupt (Ctrl+C, Ctrl+Break), or the page's own full-screen toggle (F11). Keys the
//   programs never read and the desktop names by position only (Home, End, Insert, the keypad's
//   own codes) give nothing, and the page leaves them to the browser.
//
// Who calls it
//   The web front end (web_frontend.cpp) for every keydown; the native unit test.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

enum class WebKeyAction { none, key, interrupt, toggle_fullscreen };

struct WebKey {
  WebKeyAction action = WebKeyAction::none;
  uint8_t ascii = 0, scan = 0;  // for WebKeyAction::key; ascii 0 = extended key
};

WebKey web_map_key(std::string_view key, std::string_view code, bool shift, bool ctrl, bool alt);

}  // namespace pc
