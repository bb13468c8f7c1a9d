// sdl_window.h - the SDL2 window front end: the emulated screen, the keyboard, quit.
//
// What it is
//   A resizable window that shows every retrace's frame at a 4:3 display aspect, letterboxed,
//   scaled nearest-neighbour. Host keys never reach the program: Alt+Enter and F11 toggle full
//   screen, F12 writes a screenshot ("<program>-YYYY-MM-DD-HHMMSS.png" in the working directory,
//   the 4:3 picture as shown). Other keys become BIOS key codes (pc::push_key); Ctrl+C and
//   Ctrl+Break raise the interrupt signal (pc::raise_host_interrupt); closing the window is
//   pc::request_quit. The title is the program's name and what the run is doing ("demo1 —
//   press any key to start", "demo1 — scene 2: tunnel").
//
// Who calls it
//   frontends.cpp makes it when a run has a display and asks for no capture; the machine core
//   calls it on the program's thread (frame at every retrace, poll at platform calls). With the
//   real clock every changed frame is presented at once; with the virtual clock presentation is
//   limited to the host's display rate.
//
// What it needs
//   SDL2 with a video driver (X11 or Wayland: DISPLAY or WAYLAND_DISPLAY), libpng.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "machine.h"

namespace pc {

// A display to open a window on: DISPLAY, WAYLAND_DISPLAY or an explicit SDL_VIDEODRIVER.
// false: *why says what is missing.
bool sdl_window_display_available(std::string* why);

// How frames reach the window: a GPU renderer, or scaling into the window's framebuffer
// here. automatic: the renderer unless the only GL is a software rasterizer.
enum class SdlWindowPath { automatic, renderer, framebuffer };

// Opens the window (full screen with --fullscreen). nullptr: *error says why (SDL's reason).
std::unique_ptr<FrontEnd> sdl_window_make(const Options& o, const char* program, std::string* error,
                                          SdlWindowPath path = SdlWindowPath::automatic);

// --- pieces, also used by the tests --------------------------------------------------------

struct SdlRect {
  int x, y, w, h;
};

// The largest 4:3 rectangle centred in an output of w x h pixels (the letterbox).
SdlRect sdl_window_fit_4_3(int w, int h);

// Default window size: k * (320 x 240) with the largest k up to 4 that fits the usable desktop
// area (some room kept for the window frame); 320 x 240 at the least.
void sdl_window_default_size(int desktop_w, int desktop_h, int* w, int* h);

// "<program>-YYYY-MM-DD-HHMMSS.png" for the local time t.
std::string sdl_window_screenshot_name(const char* program, std::time_t t);

// What a key press means. Scancode, keycode and modifiers are SDL's (SDL_Scancode, SDL_Keycode,
// SDL_Keymod), kept as plain integers here.
enum class SdlKeyAction { none, key, interrupt, toggle_fullscreen, screenshot };
struct SdlKeyResult {
  SdlKeyAction action = SdlKeyAction::none;
  uint8_t ascii = 0, scan = 0;  // for SdlKeyAction::key; ascii 0 = extended key
};
SdlKeyResult sdl_window_map_key(int scancode, int32_t keycode, uint16_t mod);

// The open window, or the last one closed, for tests; false when none was ever opened.
struct SdlWindowInfo {
  bool open = false;  // false: the last window, now closed
  bool fullscreen = false;
  int width = 0, height = 0;    // renderer output size
  uint64_t presented = 0;       // frames presented
  std::string last_screenshot;  // path of the last screenshot written, or empty
  uint32_t window_id = 0;       // SDL window id (for synthetic events)
  bool gpu = false;             // drawn by a GPU renderer (else into the framebuffer)
  std::string title;            // the window's title (the program's name and its status)
};
bool sdl_window_info(SdlWindowInfo* out);

}  // namespace pc
