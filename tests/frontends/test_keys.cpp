// The window's pure pieces: SDL keys to BIOS key codes and host actions, the 4:3 letterbox,
// the default window size, the screenshot's name.
#include <SDL.h>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "sdl_window.h"

namespace {

using pc::SdlKeyAction;

// Checks the window code's calculations without opening a window, by passing plain values in and
// comparing what comes back. One table of key presses drives the mapping test, and the two size
// tests carry their own tables of window or display sizes with the expected result. The tests
// share no changing state, so covering a new case takes no more than a new row.
struct KeyCase {
  const char* what;
  SDL_Scancode sc;
  // The character under the user's layout; it can disagree with sc, the key's position, as in the
  // row that pairs SDL_SCANCODE_Q with SDLK_a.
  SDL_Keycode sym;
  uint16_t mod;
  SdlKeyAction action;
  // Compared only when action is key; the zeros in the other rows are fillers.
  uint8_t ascii, scan;
};

// Shift and caps lock cancel out for letters. Ctrl keeps the low five bits of the letter: 's' is
// 0x73, and 0x73 & 0x1F is 0x13. Extended keys have ascii 0 and are told apart by scan alone,
// which is why F1 needs 0x3B plain and 0x54 shifted. Keypad 8 has scan code 0x48 with num lock on
// or off, and just its ascii changes.
const KeyCase kKeyCases[] = {
    {"letter", SDL_SCANCODE_S, SDLK_s, 0, SdlKeyAction::key, 's', 0x1F},
    {"shifted letter", SDL_SCANCODE_T, SDLK_t, KMOD_LSHIFT, SdlKeyAction::key, 'T', 0x14},
    {"caps lock letter", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, SdlKeyAction::key, 'A', 0x1E},
    {"caps lock and shift", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_RSHIFT, SdlKeyAction::key, 'a',
     0x1E},
    {"caps lock leaves digits", SDL_SCANCODE_1, SDLK_1, KMOD_CAPS, SdlKeyAction::key, '1', 0x02},
    {"shifted digit", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, SdlKeyAction::key, '!', 0x02},
    {"shifted symbol", SDL_SCANCODE_SLASH, SDLK_SLASH, KMOD_LSHIFT, SdlKeyAction::key, '?', 0x35},
    {"layout gives the character, position the scan code", SDL_SCANCODE_Q, SDLK_a, 0,
     SdlKeyAction::key, 'a', 0x10},
    {"non-ASCII layout key falls back to its US character", SDL_SCANCODE_SEMICOLON, 0xE9, 0,
     SdlKeyAction::key, ';', 0x27},
    {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, SdlKeyAction::key, ' ', 0x39},
    {"escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, SdlKeyAction::key, 27, 0x01},
    {"enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, SdlKeyAction::key, 13, 0x1C},
    {"keypad enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, SdlKeyAction::key, 13, 0x1C},
    {"backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, SdlKeyAction::key, 8, 0x0E},
    {"tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, SdlKeyAction::key, 9, 0x0F},
    {"shift tab is extended", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, SdlKeyAction::key, 0, 0x0F},
    {"ctrl letter", SDL_SCANCODE_S, SDLK_s, KMOD_LCTRL, SdlKeyAction::key, 0x13, 0x1F},
    {"alt letter is extended", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, SdlKeyAction::key, 0, 0x2D},
    {"alt digit", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, SdlKeyAction::key, 0, 0x78},
    {"f1", SDL_SCANCODE_F1, SDLK_F1, 0, SdlKeyAction::key, 0, 0x3B},
    {"shift f1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, SdlKeyAction::key, 0, 0x54},
    {"f10", SDL_SCANCODE_F10, SDLK_F10, 0, SdlKeyAction::key, 0, 0x44},
    {"up", SDL_SCANCODE_UP, SDLK_UP, 0, SdlKeyAction::key, 0, 0x48},
    {"right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, SdlKeyAction::key, 0, 0x4D},
    {"delete", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, SdlKeyAction::key, 0, 0x53},
    {"keypad digit with num lock", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, SdlKeyAction::key, '8',
     0x48},
    {"keypad digit without num lock", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, SdlKeyAction::key, 0, 0x48},
    {"keypad plus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, SdlKeyAction::key, '+', 0x4E},
    {"ctrl c interrupts", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, SdlKeyAction::interrupt, 0, 0},
    {"ctrl break interrupts", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_RCTRL, SdlKeyAction::interrupt,
     0, 0},
    {"pause alone is nothing", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, SdlKeyAction::none, 0, 0},
    {"f11 toggles full screen", SDL_SCANCODE_F11, SDLK_F11, 0, SdlKeyAction::toggle_fullscreen, 0,
     0},
    {"alt enter toggles full screen", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT,
     SdlKeyAction::toggle_fullscreen, 0, 0},
    {"f12 takes a screenshot", SDL_SCANCODE_F12, SDLK_F12, KMOD_LSHIFT, SdlKeyAction::screenshot, 0,
     0},
    {"a modifier alone is nothing", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT,
     SdlKeyAction::none, 0, 0},
};

TEST(WindowKeys, SdlKeysBecomeBiosCodesOrHostActions) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.what);
    pc::SdlKeyResult r = pc::sdl_window_map_key(c.sc, c.sym, c.mod);
    // The enum class values are compared as ints so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(r.action), static_cast<int>(c.action));
    if (c.action == SdlKeyAction::key) {
      EXPECT_EQ(r.ascii, c.ascii);
      EXPECT_EQ(r.scan, c.scan);
    }
  }
}

TEST(WindowGeometry, PictureIsTheLargestCentred43Rectangle) {
  struct Case {
    int w, h;
    pc::SdlRect want;
  };
  // For 1920 x 1080 the height limits: 1080 * 4 / 3 = 1440, and half of the 480 left over is x =
  // 240. For 1001 x 500 the width 666.7 becomes 666 and the margin 167.5 becomes 167. A window
  // without width gives an empty rectangle.
  const Case cases[] = {
      {1280, 960, {0, 0, 1280, 960}},      // exact
      {1920, 1080, {240, 0, 1440, 1080}},  // wide: bars left and right
      {1000, 1000, {0, 125, 1000, 750}},   // tall: bars above and below
      {1001, 500, {167, 0, 666, 500}},     // odd sizes round down, stay centred
      {0, 600, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    pc::SdlRect r = pc::sdl_window_fit_4_3(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

TEST(WindowGeometry, DefaultSizeIsAnIntegerMultipleOf320x240ThatFits) {
  struct Case {
    int dw, dh, w, h;
  };
  // 800 x 600 gets factor 2, since 3 would need 960 columns. On 3840 x 2160 the cap decides, as
  // 2560 x 1920 would fit too. The 300 x 200 row gets factor 1 although that is larger than the
  // display.
  const Case cases[] = {
      {1920, 1080, 1280, 960},  // capped at four times
      {3840, 2160, 1280, 960}, {1600, 1200, 1280, 960},
      {1366, 768, 960, 720},  // room kept for the window frame
      {1024, 768, 960, 720},   {800, 600, 640, 480},
      {300, 200, 320, 240},  // never smaller than once
  };
  for (const Case& c : cases) {
    // Starting from zero makes a function that leaves its outputs unwritten fail.
    int w = 0, h = 0;
    pc::sdl_window_default_size(c.dw, c.dh, &w, &h);
    EXPECT_EQ(w, c.w) << c.dw << "x" << c.dh;
    EXPECT_EQ(h, c.h) << c.dw << "x" << c.dh;
  }
}

TEST(WindowGeometry, ScreenshotIsNamedAfterTheProgramAndLocalTime) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is the "12" in the expected name.
  tm.tm_mon = 11;
  tm.tm_mday = 20;
  tm.tm_hour = 19;
  tm.tm_min = 30;
  tm.tm_sec = 12;
  // A negative value lets mktime work out whether summer time applies; a fixed 0 could shift the
  // hour in some time zones.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time and the name is in local time too, so the expected text
  // holds in whatever zone the machine is set to.
  std::time_t t = std::mktime(&tm);
  EXPECT_EQ(pc::sdl_window_screenshot_name("demo1", t), "demo1-2026-12-20-193012.png");
}

}  // namespace
