// Browser key events against the BIOS codes the desktop window gives for the same keys.
#include <gtest/gtest.h>

#include "web_keys.h"

namespace {

using pc::WebKeyAction;

// One browser key event with its modifiers, and the result expected from web_map_key. Both strings
// matter: "5" and "%" share code Digit5 and scan 06h, while the character comes from key.
struct Case {
  const char* key;
  const char* code;
  bool shift, ctrl, alt;
  WebKeyAction action;
  // An ascii of 0 beside a nonzero scan marks a key without a character, such as an arrow or
  // function key. Rows whose action is not key expect 0 in both.
  int ascii, scan;
};

TEST(WebKeys, KeyEventsGiveTheDesktopsBiosCodes) {
  // Modifiers can change either half of the result. F2 moves from scan 3Ch's place in the plain
  // row to 55h with Shift, 5Fh with Ctrl and 69h with Alt, while Ctrl+Enter keeps 1Ch and turns 13
  // into 10. Ctrl+A gives character 1, but Ctrl+C becomes an interrupt with no codes. The é row
  // shows that a known code such as Digit2 is not enough when key has no mapping.
  const Case cases[] = {
      {"Escape", "Escape", false, false, false, WebKeyAction::key, 27, 0x01},
      {" ", "Space", false, false, false, WebKeyAction::key, ' ', 0x39},
      {"s", "KeyS", false, false, false, WebKeyAction::key, 's', 0x1F},
      {"S", "KeyS", true, false, false, WebKeyAction::key, 'S', 0x1F},
      {"t", "KeyT", false, false, false, WebKeyAction::key, 't', 0x14},
      {"5", "Digit5", false, false, false, WebKeyAction::key, '5', 0x06},
      {"%", "Digit5", true, false, false, WebKeyAction::key, '%', 0x06},
      {"Enter", "Enter", false, false, false, WebKeyAction::key, 13, 0x1C},
      {"Enter", "Enter", false, true, false, WebKeyAction::key, 10, 0x1C},
      {"Backspace", "Backspace", false, false, false, WebKeyAction::key, 8, 0x0E},
      {"Backspace", "Backspace", false, true, false, WebKeyAction::key, 127, 0x0E},
      {"Tab", "Tab", false, false, false, WebKeyAction::key, 9, 0x0F},
      {"Tab", "Tab", true, false, false, WebKeyAction::key, 0, 0x0F},
      {"ArrowUp", "ArrowUp", false, false, false, WebKeyAction::key, 0, 0x48},
      {"ArrowLeft", "ArrowLeft", false, false, false, WebKeyAction::key, 0, 0x4B},
      {"F1", "F1", false, false, false, WebKeyAction::key, 0, 0x3B},
      {"F10", "F10", false, false, false, WebKeyAction::key, 0, 0x44},
      {"F2", "F2", true, false, false, WebKeyAction::key, 0, 0x55},
      {"F2", "F2", false, true, false, WebKeyAction::key, 0, 0x5F},
      {"F2", "F2", false, false, true, WebKeyAction::key, 0, 0x69},
      {"a", "KeyA", false, true, false, WebKeyAction::key, 1, 0x1E},
      {"x", "KeyX", false, false, true, WebKeyAction::key, 0, 0x2D},
      {"1", "Digit1", false, false, true, WebKeyAction::key, 0, 0x78},
      {"c", "KeyC", false, true, false, WebKeyAction::interrupt, 0, 0},
      {"Pause", "Pause", false, true, false, WebKeyAction::interrupt, 0, 0},
      {"F11", "F11", false, false, false, WebKeyAction::toggle_fullscreen, 0, 0},
      {"F12", "F12", false, false, false, WebKeyAction::none, 0, 0},
      {"Shift", "ShiftLeft", true, false, false, WebKeyAction::none, 0, 0},
      {"Home", "Home", false, false, false, WebKeyAction::none, 0, 0},
      {"é", "Digit2", false, false, false, WebKeyAction::none, 0, 0},
      {"-", "Minus", false, true, false, WebKeyAction::none, 0, 0},
  };
  for (const Case& c : cases) {
    // The trace names key and code but not the modifiers, so the three F2 rows print the same
    // label.
    SCOPED_TRACE(std::string(c.key) + " / " + c.code);
    const pc::WebKey k = pc::web_map_key(c.key, c.code, c.shift, c.ctrl, c.alt);
    // These checks don't stop the loop, so one run reports the mismatches of all rows.
    EXPECT_EQ(k.action, c.action);
    EXPECT_EQ(k.ascii, c.ascii);
    EXPECT_EQ(k.scan, c.scan);
  }
}

}  // namespace
