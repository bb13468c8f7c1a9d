// scene_terminal.cpp - scene 0: the text-mode terminal. One frame in 60 passes; the buffer is
// cleared on every pass, so between frames the screen shows what the last frame presented.
#include "scene_terminal.h"

#include <cstring>

#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

// Builds an 80 x 50 text screen in layers: a picture reduced to characters, then a noise field,
// then moving logos with a scrolling message. Each cell of text_buffer is a character byte
// followed by an attribute byte. Later layers often OR, AND or add into what is already there, so
// both the drawing order and a cleared buffer at the start of a frame affect the result. Scene
// time decides which layers appear and when the scene hands over to the next.
const char terminal_logo[TERMINAL_LOGO_LINES * (TERMINAL_LOGO_WIDTH + 1) + 1] =
    "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\n"
    "Z                                            X\n"
    "Z Z   Z  ZZ  ZZZ  Z   Z  ZZ  Z    ZZZZ Z   Z X\n"
    "Z YZ ZY Z  Z Y  Z Y   Y Z  Z Y    Y    YZ  Y X\n"
    "Z Y Z Y Y  Y Y  Y Y   Y Y  Y Y    Y    YX  Y X\n"
    "Z Y X Y Y  Y Y  X Y   Y Y  Y Y    Y    Y Z Y X\n"
    "Z Y   Y Y  Y YZZ  X   X YZZY Y    YZZ  Y X Y X\n"
    "Z Y   Y Y  Y Y X   Z Z  Y  Y Y    Y    Y  ZY X\n"
    "Z Y   Y Y  Y Y  Z  Y Y  Y  Y Y    Y    Y  XY X\n"
    "Z Y   Y X  X Y  Y  X X  Y  Y Y    Y    Y   Y X\n"
    "Z X   X  ZZ  X  X   Z   X  X XZZZ XZZZ X   X X\n"
    "Z                                            X\n"
    "ZXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n";

// draw_terminal stops at the first zero byte and gives '*' and '^' no special treatment.
const char terminal_message[TERMINAL_MESSAGE_SIZE] =
    "** ACCESS CONTROL TERMINAL V. 1.922A* connection established, screenmode* chaining "
    "successful. + console out* chat: hello? is this one *mic tap** chat: i see we'd recorded "
    "this one* chat: in case the holo was fucked.* sing: ^SINGING^ OVERDRIVEEEEEEEEE!... now "
    "loading all memory backups..";

namespace {

constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 50;
// Drawn from logo column 8, the window covers columns 8 to 43 and so stays inside the border at
// column 45.
constexpr int MESSAGE_WINDOW = 36;

// Does no range check: callers test terminal_on_screen first or keep to fixed ranges. Column 3,
// row 3 is at byte 2 * (240 + 3) = 486.
inline uint8_t* terminal_cell(int32_t column, int32_t row) {
  return text_buffer + 2 * (TEXT_COLUMNS * row + column);
}

inline bool terminal_on_screen(int32_t column, int32_t row) {
  return column >= 0 && column < TEXT_COLUMNS && row >= 0 && row < TEXT_ROWS;
}

// Mathematical remainder for the table indices taken "mod 255" of a 32-bit product.
inline int32_t terminal_mod255(int32_t value) {
  // The % operator keeps the sign of the dividend, so -10 gives -10 and is moved to 245; a table
  // index must not be negative.
  const int32_t r = value % 255;
  return r < 0 ? r + 255 : r;
}

// Multiplies as unsigned so that a large t wraps instead of overflowing a signed type.
inline int32_t terminal_times(int32_t value, int32_t factor) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(factor));
}

}  // namespace

void draw_picture_as_text(void) {
  const int32_t t = scene_time;
  if (is_demo2()) {
    // The animation advances every two time units and loops after 100 frames: t = 350 gives frame
    // 75.
    const int32_t f = (t >> 1) % 100;
    xms_load(work_buffer, anim_block, static_cast<uint32_t>(f) * anim_record_size, 64000);
  }
  // A cell depends only on the top four bits of its pixel: one (character, attribute) per value.
  uint8_t cells[16][2];
  // The top four bits count as a signed number, so pixels 0xF0-0xFF use h = -1, stored at index
  // 15. With h = 3 and t = 200 the character is 600 >> 8 = 2 and the attribute 0xA0 - 8 = 0x98.
  for (int32_t h = -8; h < 8; ++h) {
    const uint8_t ch = static_cast<uint8_t>(terminal_times(h, t) >> 8);
    cells[h & 15][0] = ch;
    cells[h & 15][1] = static_cast<uint8_t>(0xA0 - 4 * ch);
  }
  for (int32_t r = 0; r < TEXT_ROWS; ++r) {
    // Takes every fourth pixel of every fourth 320-byte row, which brings 320 x 200 down to 80 x
    // 50.
    const uint8_t* row = work_buffer + 1280 * r;
    uint8_t* cell = terminal_cell(0, r);
    for (int32_t c = 0; c < TEXT_COLUMNS; ++c) std::memcpy(cell + 2 * c, cells[row[4 * c] >> 4], 2);
  }
}

void draw_terminal(int16_t x, int16_t y, int16_t mode, int32_t t) {
  // Logo: one random draw for each of its characters, drawn at once.
  static const uint32_t logo_chars = [] {
    uint32_t n = 0;
    for (const char* p = terminal_logo; *p; ++p) n += *p != '\n';
    return n;
  }();
  int draws[sizeof terminal_logo];
  pc_rand_values(draws, logo_chars);
  const int* draw = draws;
  int32_t line = 0, column = 0;
  for (const char* p = terminal_logo; *p; ++p) {
    if (*p == '\n') {
      ++line;
      column = 0;
      continue;
    }
    uint8_t ch, a;
    if (*p == ' ') {
      ch = static_cast<uint8_t>(0xB0 + *draw++ % 3);
      a = static_cast<uint8_t>((t >> 6) + 4);
    } else {
      ch = static_cast<uint8_t>(static_cast<uint8_t>(*p) + 0x57 + *draw++ % 2);
      a = 0x70;
    }
    const int32_t cx = x + column, cy = y + line;
    if (terminal_on_screen(cx, cy)) {
      uint8_t* cell = terminal_cell(cx, cy);
      cell[0] = ch;
      if (mode == 1)
        cell[1] = a;
      else if (is_demo1())
        cell[1] = static_cast<uint8_t>(cell[1] & a);
      else
        cell[1] = static_cast<uint8_t>(cell[1] + a);
    }
    ++column;
  }

  // Message window. Positions past the 400-byte array read as 0, like its zero tail.
  char message[TERMINAL_MESSAGE_SIZE];
  std::memcpy(message, terminal_message, sizeof message);
  const int32_t start = (t - 301) >> 1;
  const int8_t s = is_demo1() ? sin_table[static_cast<uint8_t>(terminal_times(t, 2))]
                              : sin_table[static_cast<uint8_t>(terminal_times(t, 4))];
  const int8_t k = sin_table[static_cast<uint8_t>(terminal_times(t, 16))];
  const bool flicker = s < 64;
  for (int32_t i = 0; i < MESSAGE_WINDOW; ++i) {
    const int64_t index = static_cast<int64_t>(start) + i;
    if (index < 0 || index >= TERMINAL_MESSAGE_SIZE) break;
    const uint8_t ch = static_cast<uint8_t>(message[index]);
    if (ch == 0) break;
    const uint8_t code = flicker ? static_cast<uint8_t>(ch + pc_rand() % 2) : ch;
    const int32_t cx = x + 8 + i, cy = y + 4;
    if (!terminal_on_screen(cx, cy)) continue;
    uint8_t* cell = terminal_cell(cx, cy);
    cell[0] = code;
    uint8_t value;
    if (!flicker)
      value = 0x0F;
    else if (is_demo2())
      value = static_cast<uint8_t>(ch + k);
    else if (mode == 1)
      value = static_cast<uint8_t>(((ch + k) >> 3) & 0x0F);
    else
      value = static_cast<uint8_t>(((ch + k) >> 2) & 0xF0);
    cell[1] = mode == 1 ? value : static_cast<uint8_t>(cell[1] + value);
  }
}

namespace {

// The overlay's noise over rows 3 to 46: a function of t and of what the cells held before.
void draw_terminal_noise(int32_t t) {
  if ((t > 150 && t < 170) || t > 190) {
    // Only the low byte of each value reaches a cell, so the noise is computed mod 256: the
    // wave table repeated past its end (its index runs on by one per column), the column term
    // once per frame.
    const uint8_t mix = static_cast<uint8_t>((t + 160) >> 7);
    uint8_t wave[256 + 74];
    for (int32_t i = 0; i < 256 + 74; ++i) wave[i] = static_cast<uint8_t>(slow_sin_table[i & 255]);
    uint8_t column[74];
    for (int32_t c = 0; c < 74; ++c)
      column[c] = static_cast<uint8_t>(sin_table[static_cast<uint8_t>(2 * c & (t >> 4))]);
    for (int32_t r = 0; r < 44; ++r) {
      const int16_t w =
          static_cast<int16_t>(slow_sin_table[static_cast<uint8_t>((r + t) >> 2)] + r + t);
      const uint8_t w8 = static_cast<uint8_t>(w);
      const uint8_t* sample = wave + static_cast<uint8_t>(t + w + 156);
      uint8_t* cell = terminal_cell(3, r + 3);
      for (int32_t c = 0; c < 74; ++c) {
        const uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(sample[c] * w8) - column[c]);
        cell[2 * c] = static_cast<uint8_t>(cell[2 * c] | static_cast<uint8_t>(v + 16));
        cell[2 * c + 1] =
            static_cast<uint8_t>(cell[2 * c + 1] + static_cast<uint8_t>(v & mix) + 120);
      }
    }
  }
}

// The overlay's terminal windows, which draw random characters.
void draw_terminal_windows(int32_t t) {
  const int8_t sx = sin_table[terminal_mod255(terminal_times(t, 4))];
  const int8_t cy = cos_table[terminal_mod255(terminal_times(t, 2))];
  if (t > 300 && t < 600) {
    for (int16_t i = 0; i < 3; ++i)
      draw_terminal(static_cast<int16_t>((sx >> (i + 4)) + 15),
                    static_cast<int16_t>((cy >> 6) + 15 * i + 3), static_cast<int16_t>(i % 2), t);
  } else if (t > 600) {
    draw_terminal(static_cast<int16_t>((sx >> 5) + 15), static_cast<int16_t>((cy >> 6) + 18), 1, t);
  }
}

// The noise as the last frame with the same t and the same cells before it gave it: the scene's
// clock steps about 17 times a second and the scene draws about 1,800 frames, so nearly every
// frame finds the one before it.
void draw_terminal_noise_remembered(int32_t t) {
  static uint8_t before[8000], after[8000];
  static int32_t remembered_t = 0;
  static bool remembered = false;
  if (remembered && t == remembered_t && std::memcmp(before, text_buffer, 8000) == 0) {
    std::memcpy(text_buffer, after, 8000);
    return;
  }
  std::memcpy(before, text_buffer, 8000);
  draw_terminal_noise(t);
  std::memcpy(after, text_buffer, 8000);
  remembered_t = t;
  remembered = true;
}

}  // namespace

void draw_terminal_overlay(int32_t t) {
  draw_terminal_noise(t);
  draw_terminal_windows(t);
}

void terminal_scene_frame(void) {
  // 59 passes in 60 only clear the buffer. Only this scene writes it, so within one showing of
  // the scene a buffer cleared and not drawn into since is still clear.
  static const uint8_t* clear_buffer = nullptr;
  static int32_t clear_start = 0;
  const int32_t now = tick_count;
  if (clear_buffer != text_buffer || clear_start != scene_start_tick) {
    std::memset(text_buffer, 0, 8000);
    clear_buffer = text_buffer;
    clear_start = scene_start_tick;
  }
  if (!scene_pass(60)) return;
  clear_buffer = nullptr;
  const int32_t t = scene_clock(now, 5);
  if (t < (is_demo1() ? 400 : 800)) draw_picture_as_text();
  if (t > 100) {
    draw_terminal_noise_remembered(t);
    draw_terminal_windows(t);
  }
  if (t > (is_demo1() ? 900 : 1000)) {
    ++scene;
    scene_changed = 1;
  }
  present_text_buffer();
}
