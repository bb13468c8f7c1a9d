// The SDL window under a private Xvfb: what the X server shows is the emulated screen at 4:3,
// letterboxed; F12's screenshot matches the recorder's frame of the same run; host keys toggle
// full screen and never reach the program; keys, Ctrl+C and closing the window reach it.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "frontends_test.h"
#include "sdl_window.h"

// After gtest: the X11 headers define macros (None, Bool, Status) that gtest's names collide with.
#include <SDL_syswm.h>

#ifdef FE_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

namespace {

using namespace ft;

// Mode 13h with a picture whose every pixel says where it is: colour (x * 7 + y * 13) & 255
// of a palette where each entry differs from its neighbours.
void draw_test_picture() {
  set_mode(0x13);
  uint8_t pal[768];
  for (int i = 0; i < 256; i++) {
    pal[3 * i] = static_cast<uint8_t>((i * 5) & 63);
    pal[3 * i + 1] = static_cast<uint8_t>((i * 11 + 7) & 63);
    pal[3 * i + 2] = static_cast<uint8_t>((i * 3 + 20) & 63);
  }
  load_palette(pal, 256);
  std::vector<uint8_t> px(64000);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++)
      px[static_cast<size_t>(y * 320 + x)] = static_cast<uint8_t>(x * 7 + y * 13);
  pc_vmem_write(0xA000, 0, px.data(), 64000);
}

void push_sdl_key(SDL_Scancode sc, SDL_Keycode sym, uint16_t mod = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  pc::SdlWindowInfo info;
  if (pc::sdl_window_info(&info)) e.key.windowID = info.window_id;
  SDL_PushEvent(&e);
}

// Lets the machine run until cond holds or two seconds of host time pass: the window pumps
// its events by host time, and a full-screen switch can keep the host busy for a while.
bool run_until_true(const std::function<bool()>& cond) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    run_until(pc_now_ps() + PS_PER_MS);
  }
  return true;
}

bool window_fullscreen() {
  pc::SdlWindowInfo info;
  return pc::sdl_window_info(&info) && info.fullscreen;
}

SDL_Window* the_window() {
  pc::SdlWindowInfo info;
  return pc::sdl_window_info(&info) ? SDL_GetWindowFromID(info.window_id) : nullptr;
}

// Every source pixel's centre in `shot` (a w x h picture of the 320 x 200 screen) has the
// source pixel's colour. Returns the number of mismatches.
int mismatches(const tc::image& frame, int w, int h,
               const std::function<const uint8_t*(int x, int y)>& shot) {
  int bad = 0;
  for (int sy = 0; sy < frame.height; sy++)
    for (int sx = 0; sx < frame.width; sx++) {
      int x = static_cast<int>((2 * sx + 1) * static_cast<int64_t>(w) / (2 * frame.width));
      int y = static_cast<int>((2 * sy + 1) * static_cast<int64_t>(h) / (2 * frame.height));
      if (std::memcmp(shot(x, y), frame.at(sx, sy), 3) != 0) bad++;
    }
  return bad;
}

std::string last_frame(const std::string& dir) {
  std::string best;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("frame_", 0) == 0 && n > best) best = n;
  }
  return dir + "/" + best;
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  Xvfb x_{1600, 1200};
  EnvOverride audio_{{{"SDL_AUDIODRIVER", std::string("dummy")}}};
  TempDir dir_{"window"};
  std::filesystem::path old_cwd_;
};

#ifdef FE_HAVE_X11
// The X server's own pixels of a rectangle of the root window.
struct XGrab {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
  }
};

bool grab_x(int x0, int y0, int w, int h, XGrab* out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) {
    XCloseDisplay(d);
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = out->rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
      o[0] = static_cast<uint8_t>((p & img->red_mask) >> 16);
      o[1] = static_cast<uint8_t>((p & img->green_mask) >> 8);
      o[2] = static_cast<uint8_t>(p & img->blue_mask);
    }
  XDestroyImage(img);
  XCloseDisplay(d);
  return true;
}
#endif

// Both ways of drawing: through a renderer (here Mesa's software GL) and into the window's
// framebuffer; automatic picks the framebuffer under Xvfb.
class WindowPaths : public Window, public ::testing::WithParamInterface<pc::SdlWindowPath> {};

TEST_P(WindowPaths, ShowTheScreenAt43AndTheScreenshotMatchesTheRecorder) {
  const pc::SdlWindowPath path = GetParam();
  std::string rec = dir_ / "rec";
  pc::SdlWindowInfo before, after_resize;
  bool grabbed = false;
  int grab_bad = -1, bar_pixels_black = 0;
  auto body = [&]() -> int {
    std::string error;
    if (path != pc::SdlWindowPath::automatic) {
      pc::Options o;
      o.clock = pc::ClockMode::real;
      auto window = pc::sdl_window_make(o, "demo1", &error, path);
      if (!window) return 89;
      pc::add_front_end(std::move(window));
    }
    auto recorder = pc::make_recorder(rec, 0, &error);
    if (!recorder) return 90;
    pc::add_front_end(std::move(recorder));
    draw_test_picture();
    run_until(pc_now_ps() + 200 * PS_PER_MS);
    pc::sdl_window_info(&before);
    auto shot_taken = [](const std::string& previous) {
      return [previous] {
        pc::SdlWindowInfo i;
        return pc::sdl_window_info(&i) && i.last_screenshot != previous;
      };
    };
#ifdef FE_HAVE_X11
    // The window is centred on the X screen (there is no window manager).
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(the_window(), &wx, &wy);
    XGrab g;
    if (grab_x(wx, wy, before.width, before.height, &g)) {
      grabbed = true;
      pc::RgbFrame rgb;
      pc::machine_vga().scanout(rgb);
      tc::image f;
      f.width = rgb.width;
      f.height = rgb.height;
      f.rgb = rgb.rgb;
      grab_bad = mismatches(f, g.width, g.height, [&](int x, int y) { return g.at(x, y); });
    }
#endif
    push_sdl_key(SDL_SCANCODE_F12, SDLK_F12);
    run_until_true(shot_taken(""));
    // A wide window: the picture stays 4:3 with bars left and right.
    SDL_SetWindowSize(the_window(), 1000, 500);
    run_until_true([&] {
      pc::sdl_window_info(&after_resize);
      return after_resize.width == 1000 && after_resize.height == 500;
    });
    const uint64_t presented = after_resize.presented;
    run_until_true([&] {  // the picture drawn at the new size
      pc::SdlWindowInfo i;
      return pc::sdl_window_info(&i) && i.presented > presented;
    });
    run_until(pc_now_ps() + 50 * PS_PER_MS);
#ifdef FE_HAVE_X11
    int wx2 = 0, wy2 = 0;
    SDL_GetWindowPosition(the_window(), &wx2, &wy2);
    XGrab bars;
    if (grab_x(wx2, wy2, 1000, 500, &bars))
      for (int y = 0; y < 500; y += 50)
        for (int x : {0, 100, 166, 834, 900, 999})
          if (std::memcmp(bars.at(x, y), "\0\0\0", 3) == 0) bar_pixels_black++;
#endif
    pc::SdlWindowInfo now;
    pc::sdl_window_info(&now);
    push_sdl_key(SDL_SCANCODE_F12, SDLK_F12);
    run_until_true(shot_taken(now.last_screenshot));
    return 0;
  };
  std::vector<std::string> options = {"--clock=real", "--keys=0:space"};
  if (path != pc::SdlWindowPath::automatic) options.push_back("--headless");
  ASSERT_EQ(run_in_process("demo1", body, options), 0);

  EXPECT_EQ(before.gpu, path == pc::SdlWindowPath::renderer);
  EXPECT_EQ(before.width, 1280);  // four times 320 x 240 fits a 1600 x 1200 screen
  EXPECT_EQ(before.height, 960);
  EXPECT_GT(before.presented, 0u);
#ifdef FE_HAVE_X11
  EXPECT_TRUE(grabbed);
  EXPECT_EQ(grab_bad, 0) << "the X server's pixels differ from the emulated screen";
  EXPECT_EQ(bar_pixels_black, 60) << "the bars of a wide window are black";
#endif
  EXPECT_EQ(after_resize.width, 1000);
  EXPECT_EQ(after_resize.height, 500);

  // Two screenshots: 1280 x 960, then the 666 x 500 picture of the wide window.
  std::vector<std::string> shots;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().extension() == ".png") shots.push_back(e.path().string());
  std::sort(shots.begin(), shots.end());
  ASSERT_EQ(shots.size(), 2u);
  for (const std::string& s : shots)
    EXPECT_EQ(std::filesystem::path(s).filename().string().rfind("demo1-20", 0), 0u) << s;
  tc::image frame, big, small;
  ASSERT_TRUE(read_png(last_frame(rec), &frame));
  ASSERT_EQ(frame.width, 320);
  // Names sort by time, and the second of a second gets a "-2" suffix: order by size instead.
  ASSERT_TRUE(read_png(shots[0], &big));
  ASSERT_TRUE(read_png(shots[1], &small));
  if (big.width < small.width) std::swap(big, small);
  EXPECT_EQ(big.width, 1280);
  EXPECT_EQ(big.height, 960);
  EXPECT_EQ(small.width, 666);
  EXPECT_EQ(small.height, 500);
  EXPECT_EQ(mismatches(frame, big.width, big.height, [&](int x, int y) { return big.at(x, y); }),
            0);
  EXPECT_EQ(
      mismatches(frame, small.width, small.height, [&](int x, int y) { return small.at(x, y); }),
      0);
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowPaths,
                         ::testing::Values(pc::SdlWindowPath::automatic,
                                           pc::SdlWindowPath::renderer,
                                           pc::SdlWindowPath::framebuffer),
                         [](const auto& info) {
                           switch (info.param) {
                             case pc::SdlWindowPath::renderer: return std::string("Renderer");
                             case pc::SdlWindowPath::framebuffer: return std::string("Framebuffer");
                             default: return std::string("Automatic");
                           }
                         });

TEST_F(Window, HostKeysToggleFullScreenAndNeverReachTheProgram) {
  std::vector<int> read;
  bool fs_after_f11 = false, fs_after_alt_enter = true, flag_after_f11 = false;
  auto body = [&]() -> int {
    pc_demo_running();
    push_sdl_key(SDL_SCANCODE_F11, SDLK_F11);
    fs_after_f11 = run_until_true(window_fullscreen);
    flag_after_f11 = (SDL_GetWindowFlags(the_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                     SDL_WINDOW_FULLSCREEN_DESKTOP;
    push_sdl_key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    fs_after_alt_enter = !run_until_true([] { return !window_fullscreen(); });
    push_sdl_key(SDL_SCANCODE_F12, SDLK_F12);
    push_sdl_key(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
    push_sdl_key(SDL_SCANCODE_UP, SDLK_UP);
    push_sdl_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    for (int i = 0; i < 4; i++) read.push_back(getch());
    return 0;
  };
  ASSERT_EQ(run_in_process("demo1", body, {"--clock=real"}), 0);
  EXPECT_TRUE(fs_after_f11);
  EXPECT_TRUE(flag_after_f11);
  EXPECT_FALSE(fs_after_alt_enter);
  // F12 took a screenshot and left no key; the up arrow reads as 0 then its scan code.
  EXPECT_EQ(read, (std::vector<int>{'A', 0, 0x48, 27}));
}

int g_interrupts = 0;
void count_interrupt(int) { g_interrupts++; }

TEST_F(Window, CtrlCReachesTheProgramAsTheInterruptSignal) {
  g_interrupts = 0;
  int key = -1;
  auto body = [&]() -> int {
    pc_signal(PC_SIGINT, count_interrupt);
    push_sdl_key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL);
    run_until_true([] { return g_interrupts > 0; });
    push_sdl_key(SDL_SCANCODE_X, SDLK_x);
    key = getch();
    return 0;
  };
  ASSERT_EQ(run_in_process("demo1", body, {"--clock=real"}), 0);
  EXPECT_EQ(g_interrupts, 1);
  EXPECT_EQ(key, 'x') << "Ctrl+C leaves no key";
}

TEST_F(Window, ClosingBeforeTheStartEndsAtOnce) {
  bool after_getch = false;
  auto body = [&]() -> int {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    getch();  // the start key: never comes
    after_getch = true;
    return 5;
  };
  ::testing::internal::CaptureStderr();
  int status = run_in_process("demo1", body, {"--clock=real"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(after_getch);
  EXPECT_NE(err.find("before the program started"), std::string::npos) << err;
}

TEST_F(Window, ClosingWhileRunningReadsAsEscape) {
  int key = -1;
  auto body = [&]() -> int {
    pc_demo_running();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    pc::SdlWindowInfo info;
    if (pc::sdl_window_info(&info)) e.window.windowID = info.window_id;
    SDL_PushEvent(&e);
    key = getch();
    return 0;
  };
  ASSERT_EQ(run_in_process("demo1", body, {"--clock=real"}), 0);
  EXPECT_EQ(key, 27);
}

#ifdef FE_HAVE_X11
// A key press that comes through the X server, as a person's would.
TEST_F(Window, KeysFromTheXServerReachTheProgram) {
  std::vector<int> read;
  bool sent = false;
  auto body = [&]() -> int {
    run_until(pc_now_ps() + 50 * PS_PER_MS);
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(the_window(), &wm) || wm.subsystem != SDL_SYSWM_X11) return 91;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 92;
    for (KeySym sym : {XK_t, XK_space}) {
      XKeyEvent k{};
      k.display = d;
      k.window = wm.info.x11.window;
      k.root = DefaultRootWindow(d);
      k.same_screen = True;
      k.keycode = XKeysymToKeycode(d, sym);
      k.type = KeyPress;
      XSendEvent(d, k.window, True, KeyPressMask, reinterpret_cast<XEvent*>(&k));
      k.type = KeyRelease;
      XSendEvent(d, k.window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&k));
    }
    XSync(d, False);
    XCloseDisplay(d);
    sent = true;
    read.push_back(getch());
    read.push_back(getch());
    return 0;
  };
  ASSERT_EQ(run_in_process("demo1", body, {"--clock=real"}), 0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(read, (std::vector<int>{'t', ' '}));
}
#endif

}  // namespace
