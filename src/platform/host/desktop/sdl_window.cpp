// sdl_window.cpp - the SDL2 window front end (see sdl_window.h).
//
// Frames are drawn into the largest centred 4:3 rectangle of the output, nearest-neighbour:
// with a GPU renderer through a streaming texture of the mode's own size; when the only GL is
// a software rasterizer (Mesa's llvmpipe, e.g. under Xvfb or remote X), scaled here straight
// into the window's framebuffer, which costs a fraction of it. A frame equal to the one on
// screen is not presented again. SDL events are pumped from poll(), at most every 5 ms of host
// time (PUMP_INTERVAL_NS).
#include <SDL.h>
#include <langinfo.h>

#include <clocale>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "sdl_window.h"

#include "host_clock.h"
#include "us_keys.h"

namespace pc {
namespace {

// Both limits are in host nanoseconds and are compared with host_ns(), never with emulated time.
constexpr int64_t PUMP_INTERVAL_NS = 5'000'000;
constexpr int64_t UNPACED_PRESENT_NS = 8'000'000;  // virtual clock: at most ~120 per second

class SdlWindow;
// Not an owner: open() sets it once everything has succeeded and close() clears it, so
// sdl_window_info() does not reach a destroyed window.
SdlWindow* g_window = nullptr;  // the open window (one at a time)
// A copy taken by close() while the window still exists, because SDL can no longer be asked for
// its size or title afterwards.
SdlWindowInfo g_last_info;      // of the last window closed
bool g_have_last = false;

// The GL renderer is Mesa's software rasterizer: drawing through it costs more than scaling
// into the window's own framebuffer.
bool renderer_is_software_gl(SDL_Renderer* ren) {
  SDL_RendererInfo ri{};
  if (SDL_GetRendererInfo(ren, &ri) != 0) return false;
  if (ri.flags & SDL_RENDERER_SOFTWARE) return true;
  // The prefix covers SDL's "opengl", "opengles" and "opengles2" drivers, the ones for which
  // glGetString has a meaning.
  if (!ri.name || std::strncmp(ri.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  // The function is looked up through SDL, so the program needs no link to a GL library. It
  // answers for the current context, which the renderer just created has made current.
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!get) return false;
  const char* name = reinterpret_cast<const char*>(get(0x1F01));  // GL_RENDERER
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
    if (std::strstr(name, soft)) return true;
  return false;
}

// frame() stores a changed picture and handle() notes window changes; both only raise flags.
// present() then draws from the stored copy by the path open() chose: ren_ set means texture and
// GPU, ren_ null means the window's surface. Redrawing after a resize therefore needs no new frame
// from the core.
class SdlWindow final : public FrontEnd {
 public:
  SdlWindow(std::string program, bool paced) : program_(std::move(program)), paced_(paced) {}
  ~SdlWindow() override { close(); }

  // Each step records what it acquired in video_, win_ or ren_, so a false return at any point
  // leaves a state that close() can undo. The hints come first because SDL reads them while it
  // starts video or creates the window and its renderer.
  bool open(bool fullscreen, SdlWindowPath path, std::string* error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the core owns SIGINT and SIGTERM
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    // Keeps SDL from backing the window surface with a GL texture of its own, which would bring
    // back the software GL cost that the framebuffer path avoids.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The title is UTF-8 ("demo1 \u2014 scene 2: tunnel"), and SDL's X11 driver converts it
    // through the C library's character type, which in the default "C" locale mangles it. Only
    // the character type is set; nothing else reads it.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *error = std::string("cannot start SDL video: ") + SDL_GetError();
      return false;
    }
    video_ = true;
    fullscreen_ = fullscreen;
    if (!create_window(error)) return false;
    if (path != SdlWindowPath::framebuffer) {
      // With the automatic path a failure here is not an error: ren_ stays null and the
      // framebuffer path takes over. Only an explicit request for the renderer fails.
      ren_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_ACCELERATED);
      if (!ren_ && path == SdlWindowPath::renderer) {
        *error = std::string("cannot make a renderer: ") + SDL_GetError();
        return false;
      }
    }
    if (ren_ && path == SdlWindowPath::automatic && renderer_is_software_gl(ren_)) {
      SDL_DestroyRenderer(ren_);  // a fresh window for the framebuffer path
      ren_ = nullptr;
      SDL_DestroyWindow(win_);
      win_ = nullptr;
      if (!create_window(error)) return false;
    }
    // Asking for the surface now turns an unusable framebuffer into an error from open() rather
    // than a blank window later.
    if (!ren_ && !SDL_GetWindowSurface(win_)) {
      *error = std::string("cannot draw in the window: ") + SDL_GetError();
      return false;
    }
    SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    SDL_StopTextInput();
    g_window = this;
    redraw_ = true;
    // No frame has arrived yet (shown_w_ is 0), so this paints the window black instead of leaving
    // its contents undefined.
    present();
    return true;
  }

  bool wants_rgb() const override { return win_ != nullptr; }
  bool wants_audio() const override { return false; }
  bool interactive() const override { return true; }

  // The picture is compared byte for byte with the stored one, and the size tests come first so
  // that memcmp does not read past shown_. A picture held back by the unpaced limit stays stored
  // with redraw_ set, and a later frame() or poll() presents it.
  void frame(const RgbFrame& f) override {
    if (!win_) return;
    size_t bytes = static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3;
    if (f.width != shown_w_ || f.height != shown_h_ || shown_.size() != bytes ||
        std::memcmp(shown_.data(), f.rgb.data(), bytes) != 0) {
      shown_.assign(f.rgb.begin(), f.rgb.begin() + static_cast<std::ptrdiff_t>(bytes));
      shown_w_ = f.width;
      shown_h_ = f.height;
      // Two flags because there are two caches: argb_ is the converted copy used by both paths,
      // while the texture exists on the GPU path alone.
      texture_stale_ = true;
      argb_stale_ = true;
      redraw_ = true;
    }
    if (redraw_ && (paced_ || host_ns() - last_present_ns_ >= UNPACED_PRESENT_NS)) present();
  }

  void poll(ps_t) override {
    if (!win_) return;
    int64_t now = host_ns();
    // Calls that come too soon return before touching SDL, so the core may call this very often at
    // the price of one clock read.
    if (now - last_pump_ns_ < PUMP_INTERVAL_NS) return;
    last_pump_ns_ = now;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    // Presents what the events just asked for (resize, screenshot, full screen) even when the
    // emulated picture is standing still.
    if (redraw_ && (paced_ || now - last_present_ns_ >= UNPACED_PRESENT_NS)) present();
  }

  bool finish(int) override {
    close();
    return true;
  }

  // The text is kept in title_ even without a window, and info() falls back to it then. An empty
  // text restores the bare program name.
  void status(const std::string& text) override {
    title_ = text.empty() ? program_ : program_ + " \u2014 " + text;
    if (win_) SDL_SetWindowTitle(win_, title_.c_str());
  }

  // Also called by close() just before it destroys the window, so it has to work from win_ and
  // ren_ as they stand. Sizes are in pixels, which differ from window units on a high-DPI display.
  void info(SdlWindowInfo* out) const {
    out->open = win_ != nullptr;
    out->fullscreen = fullscreen_;
    out->width = out->height = 0;
    if (ren_) {
      SDL_GetRendererOutputSize(ren_, &out->width, &out->height);
    } else if (win_) {
      SDL_GetWindowSizeInPixels(win_, &out->width, &out->height);
    }
    out->presented = presented_;
    out->last_screenshot = last_screenshot_;
    out->window_id = win_ ? SDL_GetWindowID(win_) : 0;
    out->gpu = ren_ != nullptr;
    out->title = win_ ? SDL_GetWindowTitle(win_) : title_;
  }

 private:
  bool create_window(std::string* error) {
    // This size stands if SDL reports no bounds. It gives k = min(4, 1280/320 = 4, (960-48)/240 =
    // 3) = 3, a 960 x 720 window.
    SDL_Rect usable{0, 0, 1280, 960};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    int w = 0, h = 0;
    sdl_window_default_size(usable.w, usable.h, &w, &h);
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // The desktop variant covers the screen at its current resolution, so the display mode is not
    // changed; w and h remain the size to return to.
    if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    win_ = SDL_CreateWindow(program_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                            flags);
    if (!win_) {
      *error = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(win_, 160, 120);
    return true;
  }

  // Window events set flags instead of drawing, so a burst of resize events in one poll() ends in
  // a single present().
  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT: request_quit(); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          request_quit();
        } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   e.window.event == SDL_WINDOWEVENT_RESTORED) {
          // The emulated picture may be unchanged, in which case frame() alone would not ask for a
          // redraw. The bars need repainting as well because the letterbox may have moved.
          redraw_ = true;
          bars_stale_ = true;
        }
        break;
      case SDL_KEYDOWN: {
        SdlKeyResult k =
            sdl_window_map_key(e.key.keysym.scancode, e.key.keysym.sym, e.key.keysym.mod);
        // Host repeats go through as ordinary keys, like a held key on a PC. For the interrupt,
        // full screen and screenshot they are dropped, or holding F11 would flip the window back
        // and forth.
        bool repeat = e.key.repeat != 0;
        switch (k.action) {
          case SdlKeyAction::key: push_key(k.ascii, k.scan); break;
          case SdlKeyAction::interrupt:
            if (!repeat) raise_host_interrupt();
            break;
          case SdlKeyAction::toggle_fullscreen:
            if (!repeat) toggle_fullscreen();
            break;
          case SdlKeyAction::screenshot:
            if (!repeat) {
              // Only a request: present() takes the picture when it has just been drawn. redraw_
              // makes that happen even if the next frame is identical.
              screenshot_ = true;
              redraw_ = true;
            }
            break;
          case SdlKeyAction::none: break;
        }
        break;
      }
      default: break;
    }
  }

  void toggle_fullscreen() {
    bool want = !fullscreen_;
    if (SDL_SetWindowFullscreen(win_, want ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      std::fprintf(stderr, "%s: cannot switch full screen: %s\n", program_.c_str(), SDL_GetError());
      return;
    }
    // Changed only after SDL has agreed, so a failed switch leaves the flag and the cursor
    // matching the real window.
    fullscreen_ = want;
    SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    redraw_ = true;
    bars_stale_ = true;
  }

  // ARGB8888 rows of the frame, nearest-neighbour to dw x dh, into rows of `pitch` bytes.
  void scale_argb(uint8_t* dst, int pitch, int dw, int dh) {
    // The conversion runs once per changed picture; presents after a resize reuse argb_. Its size
    // follows shown_w_ x shown_h_, so a mode change resizes it here.
    if (argb_stale_) {
      argb_.resize(static_cast<size_t>(shown_w_) * static_cast<size_t>(shown_h_));
      const uint8_t* p = shown_.data();
      for (uint32_t& px : argb_) {
        // Packs R, G, B bytes under an opaque alpha: 12 34 56 (hex) becomes 0xFF123456.
        px = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
             p[2];
        p += 3;
      }
      argb_stale_ = false;
    }
    // The column map depends on both widths, so it is rebuilt when either changes. With a 320-wide
    // picture drawn 960 wide, x = 5 maps to 5 * 320 / 960 = 1: each source column covers three
    // pixels.
    if (xmap_.size() != static_cast<size_t>(dw) || xmap_w_ != shown_w_) {
      xmap_.resize(static_cast<size_t>(dw));
      for (int x = 0; x < dw; x++)
        xmap_[static_cast<size_t>(x)] = static_cast<int>(static_cast<int64_t>(x) * shown_w_ / dw);
      xmap_w_ = shown_w_;
    }
    // No source row is -1, so the first row is scaled in full and the copy below never reaches
    // above the destination.
    int prev = -1;
    for (int y = 0; y < dh; y++) {
      int sy = static_cast<int>(static_cast<int64_t>(y) * shown_h_ / dh);
      auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * pitch);
      // When enlarging, several output rows share a source row and are copied from the one just
      // written. For 200 rows drawn as 720, y = 0 to 3 give source row 0 and y = 4 gives row 1. In
      // upload() the heights are equal, so this branch is not taken and the locked texture memory,
      // which SDL treats as write-only, is not read.
      if (sy == prev) {
        std::memcpy(row, dst + static_cast<ptrdiff_t>(y - 1) * pitch, static_cast<size_t>(dw) * 4);
        continue;
      }
      prev = sy;
      const uint32_t* s = argb_.data() + static_cast<size_t>(sy) * static_cast<size_t>(shown_w_);
      const int* xm = xmap_.data();
      for (int x = 0; x < dw; x++) row[x] = s[xm[x]];
    }
  }

  // The texture has the picture's own size, so scale_argb() works 1:1 here and the GPU enlarges it
  // in SDL_RenderCopy. A false return leaves texture_stale_ set, so the next present() tries
  // again.
  bool upload() {
    // A streaming texture cannot be resized, so a change of video mode needs a new one.
    if (tex_ && (tex_w_ != shown_w_ || tex_h_ != shown_h_)) {
      SDL_DestroyTexture(tex_);
      tex_ = nullptr;
    }
    if (!tex_) {
      tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               shown_w_, shown_h_);
      if (!tex_) return false;
      SDL_SetTextureScaleMode(tex_, SDL_ScaleModeNearest);
      tex_w_ = shown_w_;
      tex_h_ = shown_h_;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(tex_, nullptr, &pixels, &pitch) != 0) return false;
    scale_argb(static_cast<uint8_t*>(pixels), pitch, shown_w_, shown_h_);
    SDL_UnlockTexture(tex_);
    texture_stale_ = false;
    return true;
  }

  void present() {
    // Cleared before drawing, so an attempt that fails is not repeated at each poll; the next
    // change or window event asks again.
    redraw_ = false;
    last_present_ns_ = host_ns();
    if (ren_)
      present_gpu();
    else
      present_surface();
    presented_++;
  }

  void present_gpu() {
    if (texture_stale_ && shown_w_ > 0 && !upload()) {
      std::fprintf(stderr, "%s: cannot update the window: %s\n", program_.c_str(), SDL_GetError());
      return;
    }
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(ren_, &ow, &oh);
    // Worked out anew each time from the current output size, so a resize needs no state of its
    // own here.
    SdlRect r = sdl_window_fit_4_3(ow, oh);
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(ren_, 0, 0, 0, 255);
    SDL_RenderClear(ren_);
    if (tex_) SDL_RenderCopy(ren_, tex_, nullptr, &dst);
    // The pixels must be read before SDL_RenderPresent, after which the back buffer's contents are
    // undefined. Reading dst alone leaves the bars out of the image.
    if (screenshot_) {
      screenshot_ = false;
      std::vector<uint8_t> rgb(static_cast<size_t>(dst.w) * static_cast<size_t>(dst.h) * 3);
      if (dst.w > 0 && dst.h > 0 &&
          SDL_RenderReadPixels(ren_, &dst, SDL_PIXELFORMAT_RGB24, rgb.data(), dst.w * 3) == 0)
        write_screenshot(dst.w, dst.h, rgb);
      else
        std::fprintf(stderr, "%s: screenshot failed: %s\n", program_.c_str(), SDL_GetError());
    }
    SDL_RenderPresent(ren_);
  }

  // Scaled into the window's framebuffer: only the picture's rectangle is sent each time, the
  // bars when the window changed.
  void present_surface() {
    // Fetched each time because SDL replaces the surface when the window is resized, and the old
    // pointer is then invalid.
    SDL_Surface* surf = SDL_GetWindowSurface(win_);
    if (!surf) return;
    if (surf != surface_) {
      surface_ = surf;
      bars_stale_ = true;
    }
    SdlRect r = sdl_window_fit_4_3(surf->w, surf->h);
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    if (bars_stale_) SDL_FillRect(surf, nullptr, SDL_MapRGB(surf->format, 0, 0, 0));
    if (dst.w > 0 && dst.h > 0 && shown_w_ > 0) {
      // Both formats hold 32-bit pixels with red, green and blue in the places scale_argb() writes
      // them; RGB888 ignores the top byte. Other formats go through staging_ and a conversion.
      bool direct = surf->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                    surf->format->format == SDL_PIXELFORMAT_RGB888;
      if (SDL_MUSTLOCK(surf)) SDL_LockSurface(surf);
      // Address of the picture's top left pixel. Rows step by the surface's pitch, so the bars on
      // either side are left untouched.
      uint8_t* at = static_cast<uint8_t*>(surf->pixels) +
                    static_cast<ptrdiff_t>(dst.y) * surf->pitch +
                    static_cast<ptrdiff_t>(dst.x) * surf->format->BytesPerPixel;
      if (direct) {
        scale_argb(at, surf->pitch, dst.w, dst.h);
      } else {
        staging_.resize(static_cast<size_t>(dst.w) * static_cast<size_t>(dst.h) * 4);
        scale_argb(staging_.data(), dst.w * 4, dst.w, dst.h);
        SDL_ConvertPixels(dst.w, dst.h, SDL_PIXELFORMAT_ARGB8888, staging_.data(), dst.w * 4,
                          surf->format->format, at, surf->pitch);
      }
      if (screenshot_) {
        std::vector<uint8_t> rgb(static_cast<size_t>(dst.w) * static_cast<size_t>(dst.h) * 3);
        // Read back from the surface rather than from argb_, so the image has the scaled size on
        // screen, whatever the surface's format.
        SDL_ConvertPixels(dst.w, dst.h, surf->format->format, at, surf->pitch,
                          SDL_PIXELFORMAT_RGB24, rgb.data(), dst.w * 3);
        write_screenshot(dst.w, dst.h, rgb);
      }
      if (SDL_MUSTLOCK(surf)) SDL_UnlockSurface(surf);
    }
    // Dropped even if there was no picture to save, so the request does not linger and fire at a
    // later frame.
    screenshot_ = false;
    // The bars were filled across the whole surface, so all of it has to be sent; otherwise the
    // picture's rectangle is enough.
    if (bars_stale_)
      SDL_UpdateWindowSurface(win_);
    else
      SDL_UpdateWindowSurfaceRects(win_, &dst, 1);
    bars_stale_ = false;
    texture_stale_ = false;
  }

  void write_screenshot(int w, int h, const std::vector<uint8_t>& rgb) {
    std::string name = sdl_window_screenshot_name(program_.c_str(), std::time(nullptr));
    // Cuts the four characters of ".png", which sdl_window_screenshot_name() puts at the end.
    std::string stem = name.substr(0, name.size() - 4);
    std::error_code ec;
    // The name has a resolution of one second, so a second shot within it becomes "...-2.png", the
    // next "...-3.png", and no existing file is overwritten. If the check itself fails, exists()
    // returns false and the loop ends.
    for (int n = 2; std::filesystem::exists(name, ec); n++)
      name = stem + "-" + std::to_string(n) + ".png";
    RgbFrame shot;
    shot.width = w;
    shot.height = h;
    shot.rgb = rgb;
    if (!write_png(name.c_str(), shot)) {
      std::fprintf(stderr, "%s: cannot write the screenshot \"%s\"\n", program_.c_str(),
                   name.c_str());
      return;
    }
    last_screenshot_ = std::filesystem::absolute(name, ec).string();
    std::fprintf(stderr, "%s: screenshot written to %s\n", program_.c_str(),
                 last_screenshot_.c_str());
  }

  // May run more than once: finish() calls it and the destructor calls it again. The pointers and
  // video_ are reset, so the second run releases nothing and keeps the saved info. The order
  // matters: info first, then texture, renderer, window and last the video subsystem.
  void close() {
    if (g_window == this) g_window = nullptr;
    if (win_) {
      info(&g_last_info);
      g_last_info.open = false;
      g_have_last = true;
    }
    if (tex_) SDL_DestroyTexture(tex_);
    if (ren_) SDL_DestroyRenderer(ren_);
    if (win_) SDL_DestroyWindow(win_);
    tex_ = nullptr;
    ren_ = nullptr;
    win_ = nullptr;
    surface_ = nullptr;
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_ = false;
  }

  std::string program_;
  std::string title_;  // what status() last made of the title
  bool paced_;
  bool video_ = false;
  SDL_Window* win_ = nullptr;
  SDL_Renderer* ren_ = nullptr;  // null: the framebuffer path
  SDL_Texture* tex_ = nullptr;
  // Owned by SDL and not freed here; kept just to notice that SDL has handed out a different
  // surface.
  SDL_Surface* surface_ = nullptr;
  // Size tex_ was created with, compared with shown_w_ and shown_h_ in upload().
  int tex_w_ = 0, tex_h_ = 0;
  std::vector<uint8_t> shown_;  // RGB of the frame on screen
  int shown_w_ = 0, shown_h_ = 0;
  std::vector<uint32_t> argb_;  // shown_ as ARGB8888
  bool argb_stale_ = true;
  std::vector<int> xmap_;  // destination x -> source x
  // Source width xmap_ was built for; the destination width is the map's own size.
  int xmap_w_ = 0;
  std::vector<uint8_t> staging_;
  bool texture_stale_ = false;
  bool redraw_ = false;
  // Used by the framebuffer path; the renderer path clears the whole output at each present.
  bool bars_stale_ = true;
  bool screenshot_ = false;
  bool fullscreen_ = false;
  int64_t last_present_ns_ = 0;
  int64_t last_pump_ns_ = 0;
  // Counts calls of present(), including the black one made by open().
  uint64_t presented_ = 0;
  std::string last_screenshot_;
};

// PC scan codes (set 1) of the keys SDL names by position; their US characters are in
// us_keys.h.
struct KeyDef {
  SDL_Scancode sdl;
  uint8_t scan;
};
// A scan code added here must also be known to us_key_of_scan(), whose result sdl_window_map_key()
// dereferences. Two SDL keys may share a code, as BACKSLASH and NONUSHASH do with 0x2B.
const KeyDef kKeys[] = {
    {SDL_SCANCODE_A, 0x1E},           {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_C, 0x2E},           {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12},           {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},           {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17},           {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},           {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32},           {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_O, 0x18},           {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10},           {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1F},           {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16},           {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_W, 0x11},           {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15},           {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_1, 0x02},           {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},           {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},           {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},           {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},           {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},       {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_SEMICOLON, 0x27},   {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},       {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},   {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_COMMA, 0x33},       {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},       {SDL_SCANCODE_SPACE, 0x39},
};

// Keypad: scan code, character with Num Lock, and the scan code of the extended key without.
struct PadDef {
  SDL_Scancode sdl;
  uint8_t scan;
  char digit;
};
const PadDef kPad[] = {
    {SDL_SCANCODE_KP_7, 0x47, '7'},      {SDL_SCANCODE_KP_8, 0x48, '8'},
    {SDL_SCANCODE_KP_9, 0x49, '9'},      {SDL_SCANCODE_KP_4, 0x4B, '4'},
    {SDL_SCANCODE_KP_5, 0x4C, '5'},      {SDL_SCANCODE_KP_6, 0x4D, '6'},
    {SDL_SCANCODE_KP_1, 0x4F, '1'},      {SDL_SCANCODE_KP_2, 0x50, '2'},
    {SDL_SCANCODE_KP_3, 0x51, '3'},      {SDL_SCANCODE_KP_0, 0x52, '0'},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.'},
};

// Keys that read as 0 and then their scan code.
struct ExtDef {
  SDL_Scancode sdl;
  uint8_t scan;
};
// These share their scan codes with the keypad: Up gives (0, 0x48), while keypad 8 with Num Lock
// gives ('8', 0x48). The character tells them apart.
const ExtDef kExtended[] = {
    {SDL_SCANCODE_UP, 0x48},     {SDL_SCANCODE_DOWN, 0x50},     {SDL_SCANCODE_LEFT, 0x4B},
    {SDL_SCANCODE_RIGHT, 0x4D},  {SDL_SCANCODE_HOME, 0x47},     {SDL_SCANCODE_END, 0x4F},
    {SDL_SCANCODE_PAGEUP, 0x49}, {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},
    {SDL_SCANCODE_DELETE, 0x53},
};

}  // namespace

bool sdl_window_display_available(std::string* why) {
  // A variable set to an empty string counts as unset.
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER")) return true;
  *why = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return false;
}

std::unique_ptr<FrontEnd> sdl_window_make(const Options& o, const char* program, std::string* error,
                                          SdlWindowPath path) {
  auto w = std::make_unique<SdlWindow>(program, o.clock != ClockMode::virtual_);
  // On failure w goes out of scope here, and its destructor closes whatever open() had already
  // acquired.
  if (!w->open(o.fullscreen, path, error)) return nullptr;
  return w;
}

SdlRect sdl_window_fit_4_3(int w, int h) {
  // A minimised or not yet sized output gives an empty rectangle, which also avoids meaningless
  // offsets.
  if (w <= 0 || h <= 0) return {0, 0, 0, 0};
  // 64-bit, so the products cannot overflow. For 1920 x 1080, 5760 > 4320, so the width becomes
  // 1440 and the result is {240, 0, 1440, 1080}; for 1280 x 1024 the height becomes 960 and the
  // result is {0, 32, 1280, 960}.
  int64_t dw = w, dh = h;
  if (dw * 3 > dh * 4)
    dw = dh * 4 / 3;  // wider than 4:3: bars left and right
  else
    dh = dw * 3 / 4;
  return {static_cast<int>((w - dw) / 2), static_cast<int>((h - dh) / 2), static_cast<int>(dw),
          static_cast<int>(dh)};
}

void sdl_window_default_size(int desktop_w, int desktop_h, int* w, int* h) {
  constexpr int FRAME_ROOM = 48;  // title bar and borders
  // The smallest limit wins: a 1920 x 1080 area gives min(4, 6, 1032/240 = 4) = 4, so 1280 x 960;
  // 1366 x 768 gives min(4, 4, 720/240 = 3) = 3, so 960 x 720. The next line lifts a tiny or
  // negative result to 1.
  int k = std::min({4, desktop_w / 320, (desktop_h - FRAME_ROOM) / 240});
  k = std::max(k, 1);
  *w = 320 * k;
  *h = 240 * k;
}

std::string sdl_window_screenshot_name(const char* program, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
  return std::string(program) + "-" + stamp + ".png";
}

// The first match wins, so the order of the tests is part of the mapping: host keys, then the
// interrupt, then keys with fixed codes, and the layout-dependent keys last. A key found nowhere
// returns action none and is ignored.
SdlKeyResult sdl_window_map_key(int scancode, int32_t keycode, uint16_t mod) {
  SdlKeyResult r;
  auto key = [&r](uint8_t ascii, uint8_t scan) {
    r.action = SdlKeyAction::key;
    r.ascii = ascii;
    r.scan = scan;
    return r;
  };
  const bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  const auto sc = static_cast<SDL_Scancode>(scancode);

  if (sc == SDL_SCANCODE_F11 ||
      ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && alt)) {
    r.action = SdlKeyAction::toggle_fullscreen;
    return r;
  }
  if (sc == SDL_SCANCODE_F12) {
    r.action = SdlKeyAction::screenshot;
    return r;
  }
  // C is matched by its character, so it follows the keyboard layout, while Break is matched by
  // position. This must come before the letter table, where Ctrl+C would turn into the ordinary
  // key code 3.
  if ((ctrl && (keycode == SDLK_c || sc == SDL_SCANCODE_PAUSE)) || keycode == SDLK_CANCEL) {
    r.action = SdlKeyAction::interrupt;
    return r;
  }

  switch (sc) {
    case SDL_SCANCODE_ESCAPE: return key(27, 0x01);
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return ctrl ? key(10, 0x1C) : key(13, 0x1C);
    case SDL_SCANCODE_BACKSPACE: return ctrl ? key(127, 0x0E) : key(8, 0x0E);
    case SDL_SCANCODE_TAB: return shift ? key(0, 0x0F) : key(9, 0x0F);
    case SDL_SCANCODE_KP_DIVIDE: return key('/', 0x35);
    case SDL_SCANCODE_KP_MULTIPLY: return key('*', 0x37);
    case SDL_SCANCODE_KP_MINUS: return key('-', 0x4A);
    case SDL_SCANCODE_KP_PLUS: return key('+', 0x4E);
    default: break;
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) {
    int f = sc - SDL_SCANCODE_F1;
    // Alt outranks Ctrl, and Ctrl outranks Shift. F1 to F10 are consecutive from the base: F3
    // alone is 0x3B + 2 = 0x3D, Alt+F3 is 0x68 + 2 = 0x6A.
    int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    return key(0, static_cast<uint8_t>(base + f));
  }
  for (const ExtDef& e : kExtended)
    if (e.sdl == sc) return key(0, e.scan);
  for (const PadDef& p : kPad)
    if (p.sdl == sc) {
      bool num = (mod & KMOD_NUM) != 0;
      // Shift inverts Num Lock: a digit comes out with exactly one of the two active. Otherwise
      // the key acts as its navigation twin with character 0, except 5, which has none and yields
      // nothing.
      if (num != shift) return key(static_cast<uint8_t>(p.digit), p.scan);
      return p.digit == '5' ? r : key(0, p.scan);
    }
  for (const KeyDef& k : kKeys) {
    if (k.sdl != sc) continue;
    // The character follows the layout when its key gives ASCII; the scan code is positional.
    char plain = keycode >= 0x20 && keycode <= 0x7E ? static_cast<char>(keycode)
                                                    : us_key_of_scan(k.scan)->plain;
    // Judged by the character, not the position: on a French layout the key at scan code 0x10
    // gives 'a' and counts as a letter, still with scan code 0x10.
    bool letter = plain >= 'a' && plain <= 'z';
    if (alt) {
      if (letter) return key(0, k.scan);
      // The top row from 1 to = has its own codes with Alt: 0x02 + 0x76 = 0x78 for 1, up to 0x0D +
      // 0x76 = 0x83 for =. Other non-letters with Alt give no key.
      if (k.scan >= 0x02 && k.scan <= 0x0D) return key(0, static_cast<uint8_t>(k.scan + 0x76));
      return r;
    }
    // Control characters count from the letter: Ctrl+A is 1 and Ctrl+Z is 26. Non-letters with
    // Ctrl give no key.
    if (ctrl) return letter ? key(static_cast<uint8_t>(plain - 'a' + 1), k.scan) : r;
    // Caps Lock affects letters alone, and Shift cancels it: with both active a letter is lower
    // case, while a digit still takes its shifted character.
    bool upper = letter ? shift != ((mod & KMOD_CAPS) != 0) : shift;
    char c = upper ? us_shifted(plain) : plain;
    return key(static_cast<uint8_t>(c), k.scan);
  }
  return r;
}

bool sdl_window_info(SdlWindowInfo* out) {
  // An open window is asked directly, so the numbers are current; the saved copy serves only after
  // it has closed.
  if (g_window) {
    g_window->info(out);
    return true;
  }
  if (!g_have_last) return false;
  *out = g_last_info;
  return true;
}

}  // namespace pc
