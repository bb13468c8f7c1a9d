// vga.cpp - the emulated VGA, its SVGA extension, the video BIOS and the scan-out.
//
// Memory: four 64 KB planes and, for mode 38h, a 1 MB linear framebuffer. In chain-4 (mode 13h)
// CPU offset x lives in plane x & 3 at plane address x; in odd/even (text) offset x lives in
// plane x & 1 at address x, so a text cell i is plane 0 [2i] (character), plane 1 [2i + 1]
// (attribute). The glyphs are our own record, not plane 2.
// Storage: plane p, address a is vram[(p ^ a) & 3][a], so chain-4 memory is vram[0] in CPU
// order (frame copies and the scan-out run straight through it).
//
// Timing: line n of the current timing starts at epoch + floor(n * dots * 10^12 / clock), exact
// in 128 bits; the frame restarts (new epoch) whenever the clock or a total changes.
#include "vga.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "font.h"

namespace pc {

static_assert(std::endian::native == std::endian::little, "the odd/even copy packs bytes in words");

namespace {

constexpr uint32_t PLANE_SIZE = 0x10000;
constexpr uint32_t SVGA_SIZE = 0x100000;
constexpr int64_t CLOCK_25 = 25'175'000;
constexpr int64_t CLOCK_28 = 28'322'000;
constexpr int64_t CLOCK_65 = 65'000'000;  // the SVGA's own clock for mode 38h

constexpr int TEXT_W = 720, TEXT_H = 400;
constexpr int TEXT_COLS = 80;

// Register sets of the BIOS modes. CRTC 00h-18h, sequencer 00h-04h, graphics 00h-08h,
// attribute 00h-14h.
struct ModeRegs {
  uint8_t misc;
  uint8_t seq[5];
  uint8_t crtc[25];
  uint8_t gc[9];
  uint8_t attr[21];
};

const ModeRegs mode03_regs = {
    0x67,
    {0x03, 0x00, 0x0F, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

const ModeRegs mode13_regs = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// 1024 x 768 at 65 MHz: 168 characters (1344 dots) by 806 lines, 60.00 Hz; retrace at line 771
// for 6 lines, display end 767.
const ModeRegs mode38_regs = {
    0xE3,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0xA3, 0x7F, 0x7F, 0x87, 0x83, 0x94, 0x24, 0xFD, 0x00, 0x60, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x03, 0x89, 0xFF, 0x80, 0x00, 0x00, 0x24, 0xE3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

struct Timing {
  int64_t clock = CLOCK_28;  // dots per second
  int64_t line_dots = 900;   // horizontal total in dots
  int64_t total = 449;       // vertical total in lines
  int64_t vrs = 412;         // retrace start line (inside the frame)
  int64_t vr_lines = 2;      // retrace length in lines
  int64_t hde_dots = 720;    // displayed dots per line
  int64_t vde_lines = 400;   // displayed lines
};

__int128 floor_div(__int128 a, __int128 b) {  // b > 0
  __int128 q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}
__int128 ceil_div(__int128 a, __int128 b) { return -floor_div(-a, b); }
int64_t floor_mod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

uint8_t dac_to_8bit(uint8_t v) { return uint8_t((uint32_t(v & 0x3F) * 255 + 31) / 63); }

// Default DAC of the text mode: the 64 colours of the EGA (rgbRGB bits), 2/3 and 1/3 levels.
void default_dac_text(uint8_t* dac) {
  std::memset(dac, 0, 768);
  for (int i = 0; i < 64; ++i) {
    dac[3 * i + 0] = uint8_t(((i >> 2) & 1) * 0x2A + ((i >> 5) & 1) * 0x15);
    dac[3 * i + 1] = uint8_t(((i >> 1) & 1) * 0x2A + ((i >> 4) & 1) * 0x15);
    dac[3 * i + 2] = uint8_t(((i >> 0) & 1) * 0x2A + ((i >> 3) & 1) * 0x15);
  }
}

// Default DAC of the 256-colour modes: 16 EGA colours, 16 greys, then 3 intensities x 3
// saturations x 24 hues, then 8 black entries.
void default_dac_256(uint8_t* dac) {
  std::memset(dac, 0, 768);
  for (int i = 0; i < 16; ++i) {
    const int hi = (i >> 3) & 1;
    dac[3 * i + 0] = uint8_t(((i >> 2) & 1) * 0x2A + hi * 0x15);
    dac[3 * i + 1] = uint8_t(i == 6 ? 0x15 : ((i >> 1) & 1) * 0x2A + hi * 0x15);  // brown
    dac[3 * i + 2] = uint8_t((i & 1) * 0x2A + hi * 0x15);
  }
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = uint8_t((i * 63 + 7) / 15);
    dac[3 * (16 + i)] = dac[3 * (16 + i) + 1] = dac[3 * (16 + i) + 2] = v;
  }
  const int top[3] = {63, 28, 16};  // high, medium, low intensity
  int n = 32;
  for (int in = 0; in < 3; ++in) {
    const int M = top[in];
    const int bottoms[3] = {0, (4 * M + 3) / 8, M * 5 / 7};  // high, moderate, low saturation
    for (int sa = 0; sa < 3; ++sa) {
      const int m = bottoms[sa];
      int level[5];
      for (int k = 0; k < 5; ++k) level[k] = m + (2 * (M - m) * k + 3) / 8;  // m + (M-m)k/4
      for (int h = 0; h < 24; ++h, ++n) {
        const int seg = h / 4, step = h % 4;
        int r = 0, g = 0, b = 0;
        switch (seg) {
          case 0:
            r = step;
            g = 0;
            b = 4;
            break;  // blue -> magenta
          case 1:
            r = 4;
            g = 0;
            b = 4 - step;
            break;  // magenta -> red
          case 2:
            r = 4;
            g = step;
            b = 0;
            break;  // red -> yellow
          case 3:
            r = 4 - step;
            g = 4;
            b = 0;
            break;  // yellow -> green
          case 4:
            r = 0;
            g = 4;
            b = step;
            break;  // green -> cyan
          default:
            r = 0;
            g = 4 - step;
            b = 4;
            break;  // cyan -> blue
        }
        dac[3 * n + 0] = uint8_t(level[r]);
        dac[3 * n + 1] = uint8_t(level[g]);
        dac[3 * n + 2] = uint8_t(level[b]);
      }
    }
  }
}

// The device record; Vga::State is this record (the name Vga::State is private to Vga).
struct Device {
  uint8_t vram[4][PLANE_SIZE];  // plane p, address a: vram[(p ^ a) & 3][a]
  std::vector<uint8_t> svga;    // mode 38h framebuffer

  uint8_t misc = 0;
  uint8_t feature = 0;
  uint8_t seq_index = 0, seq[8] = {};
  uint8_t gc_index = 0, gc[16] = {};
  uint8_t crtc_index = 0, crtc[64] = {};
  uint8_t attr_index = 0, attr[32] = {};
  bool attr_data_next = false;  // the 3C0h flip-flop: false = next write is an index

  uint8_t dac[768] = {};
  uint8_t dac_write_index = 0, dac_write_comp = 0;
  uint8_t dac_read_index = 0, dac_read_comp = 0;
  uint8_t dac_state = 0;  // 3C7h read: 0 after 3C8h, 3 after 3C7h
  uint8_t pel_mask = 0xFF;

  bool svga_mode = false;  // mode 38h is set
  uint8_t key_stage = 0;   // 1 after 03h to 3BFh
  bool ext_unlocked = false;
  uint8_t bank = 0;  // 3CDh: low nibble write bank, high nibble read bank

  Timing tm;
  ps_t epoch = 0;

  // BIOS data
  uint8_t mode = 0x03;
  int cols = 80, rows = 25;
  int char_height = 16;  // text: 16 or 8; mode 13h 8; mode 38h 16
  int cur_row = 0, cur_col = 0;
  uint8_t cur_start = 0x0D, cur_end = 0x0E;

  uint64_t retraces = 0;  // on_retrace calls since power-on
  // The kept frame (scanout_kept) was made from what the adapter still holds: nothing the
  // scan-out reads has been written since, and the text blink and cursor phase is shown_phase.
  bool shown_current = false;
  uint64_t shown_phase = 0;
  ps_t last_retrace = 0;

  uint8_t glyph8[256][8];
  uint8_t glyph16[256][16];
  // 9-dot rows, bit 8 = leftmost dot; [1] with the line-graphics 9th column (C0h-DFh)
  uint16_t cells16[2][256][16];
  uint16_t cells8[2][256][8];

  uint8_t& plane(uint32_t p, uint32_t a) { return vram[(p ^ a) & 3][a]; }
  uint8_t plane(uint32_t p, uint32_t a) const { return vram[(p ^ a) & 3][a]; }

  // Text memory in odd/even layout.
  uint8_t text_char(int i) const { return plane(0, uint32_t(2 * i) & 0xFFFF); }
  uint8_t text_attr(int i) const { return plane(1, uint32_t(2 * i + 1) & 0xFFFF); }
  void text_set(int i, uint8_t ch, uint8_t at) {
    plane(0, uint32_t(2 * i) & 0xFFFF) = ch;
    plane(1, uint32_t(2 * i + 1) & 0xFFFF) = at;
  }
  bool text_mode() const { return mode == 0x03; }

  // Mode 13h pixels in chain-4 layout.
  uint8_t pix13(uint32_t p) const { return vram[0][p & 0xFFFF]; }
  void set13(uint32_t p, uint8_t c) { vram[0][p & 0xFFFF] = c; }

  uint64_t frame_index() const { return retraces ? retraces - 1 : 0; }
};

// ---------------------------------------------------------------------------------------------
// Timing

Timing compute_timing(const uint8_t* crtc, uint8_t misc, uint8_t seq1, bool svga) {
  Timing t;
  if (svga) {
    t.clock = CLOCK_65;
  } else {
    // 2 and 3 select external clocks that no BIOS mode uses; they read as 25.175 MHz.
    t.clock = ((misc >> 2) & 3) == 1 ? CLOCK_28 : CLOCK_25;
  }
  const int64_t dots = (seq1 & 1) ? 8 : 9;
  // The two standard clocks pair with the two cell widths: 25.175 MHz drives the 8-dot modes
  // and 28.322 MHz the 9-dot text modes, both at a 31.47 kHz line rate. A 9-dot text mode keeps
  // its clock when clock 0 is selected, so the 60 Hz retiming (E3h with a 525-line frame) gives
  // the 50 text rows 59.94 Hz, as it gives the graphics modes.
  if (!svga && dots == 9 && ((misc >> 2) & 3) == 0) t.clock = CLOCK_28;
  t.line_dots = (int64_t(crtc[0x00]) + 5) * dots;
  const uint8_t ov = crtc[0x07];
  t.total = (int64_t(crtc[0x06]) | int64_t(ov & 0x01) << 8 | int64_t((ov >> 5) & 1) << 9) + 2;
  int64_t vrs = int64_t(crtc[0x10]) | int64_t((ov >> 2) & 1) << 8 | int64_t((ov >> 7) & 1) << 9;
  // Retrace ends at the first line after the start whose low four bits equal 11h bits 0-3.
  int64_t len = ((int64_t(crtc[0x11] & 0x0F) - vrs - 1) & 15) + 1;
  // A start beyond the total (met only while the CRTC is being reprogrammed) is taken as the
  // last line, so that every timing has a retrace.
  if (vrs >= t.total) vrs = t.total - 1;
  if (len >= t.total) len = t.total - 1;
  t.vrs = vrs;
  t.vr_lines = len;
  t.hde_dots = (int64_t(crtc[0x01]) + 1) * dots;
  t.vde_lines =
      (int64_t(crtc[0x12]) | int64_t((ov >> 1) & 1) << 8 | int64_t((ov >> 6) & 1) << 9) + 1;
  return t;
}

// Recomputes the timing; a new clock or total restarts the frame at `now`.
void retime(Device& s, ps_t now, bool restart) {
  const Timing t = compute_timing(s.crtc, s.misc, s.seq[1], s.svga_mode);
  if (restart || t.clock != s.tm.clock || t.line_dots != s.tm.line_dots || t.total != s.tm.total)
    s.epoch = now;
  s.tm = t;
}

// Start time of absolute line n of the current timing.
ps_t line_time(const Device& s, int64_t n) {
  const __int128 a = __int128(s.tm.line_dots) * PS_PER_SECOND;
  return s.epoch + ps_t(floor_div(__int128(n) * a, s.tm.clock));
}

// The first line that starts strictly after t.
int64_t first_line_after(const Device& s, ps_t t) {
  const __int128 a = __int128(s.tm.line_dots) * PS_PER_SECOND;
  const __int128 d = __int128(t) - s.epoch;
  return int64_t(ceil_div((d + 1) * s.tm.clock, a));
}

// The first start, strictly after t, of a line whose number in the frame is `phase`. Nothing of
// the current timing happens before its epoch.
ps_t next_line_with_phase(const Device& s, ps_t t, int64_t phase) {
  if (t < s.epoch) t = s.epoch - 1;
  const int64_t n0 = first_line_after(s, t);
  const int64_t n = n0 + floor_mod(phase - n0, s.tm.total);
  return line_time(s, n);
}

// ---------------------------------------------------------------------------------------------
// Mode set and fonts

void load_mode_registers(Device& s, const ModeRegs& r) {
  s.misc = r.misc;
  std::memset(s.seq, 0, sizeof s.seq);
  std::memcpy(s.seq, r.seq, sizeof r.seq);
  std::memset(s.crtc, 0, sizeof s.crtc);
  std::memcpy(s.crtc, r.crtc, sizeof r.crtc);
  std::memset(s.gc, 0, sizeof s.gc);
  std::memcpy(s.gc, r.gc, sizeof r.gc);
  std::memset(s.attr, 0, sizeof s.attr);
  std::memcpy(s.attr, r.attr, sizeof r.attr);
  s.seq_index = s.gc_index = s.crtc_index = 0;
  s.attr_index = 0x20;
  s.attr_data_next = false;
}

void bios_set_cursor(Device& s, int row, int col) {
  s.cur_row = std::clamp(row, 0, s.rows - 1);
  s.cur_col = std::clamp(col, 0, s.cols - 1);
  if (s.text_mode()) {
    const uint16_t pos = uint16_t(s.cur_row * s.cols + s.cur_col);
    s.crtc[0x0E] = uint8_t(pos >> 8);
    s.crtc[0x0F] = uint8_t(pos);
  }
}

void bios_cursor_shape(Device& s, uint8_t start, uint8_t end) {
  s.cur_start = start;
  s.cur_end = end;
  s.crtc[0x0A] = uint8_t((s.crtc[0x0A] & 0xC0) | (start & 0x3F));
  s.crtc[0x0B] = uint8_t((s.crtc[0x0B] & 0xE0) | (end & 0x1F));
}

// The ROM font of 8 or 16 lines loaded into the text mode (INT 10h AX = 1112h / 1114h): 50 or
// 25 rows. As the VGA BIOS does, the character height (CRTC 09h), the cursor (0Ah/0Bh), the
// underline row (14h) and the vertical display end (12h) are set for the new cell; the vertical
// total, retrace and blanking and the clock are left as they are, so a retimed frame keeps its
// refresh. Video memory is kept.
void bios_text_font(Device& s, int height, ps_t now) {
  if (!s.text_mode()) return;
  s.char_height = height;
  s.rows = TEXT_H / height;
  s.crtc[0x09] = uint8_t((s.crtc[0x09] & 0xE0) | (height - 1));
  s.crtc[0x14] = uint8_t((s.crtc[0x14] & 0xE0) | (height - 1));
  s.crtc[0x12] = uint8_t(s.rows * height - 1);  // bits 8 and 9 stay in the overflow register
  if (height == 8)
    bios_cursor_shape(s, 0x06, 0x07);
  else
    bios_cursor_shape(s, 0x0D, 0x0E);
  bios_set_cursor(s, s.cur_row, s.cur_col);
  retime(s, now, false);
}

void bios_set_mode(Device& s, uint8_t al, ps_t now) {
  const bool keep = (al & 0x80) != 0;
  uint8_t m = al & 0x7F;
  if (m != 0x13 && m != 0x38) m = 0x03;
  s.mode = m;
  s.svga_mode = (m == 0x38);
  load_mode_registers(s, m == 0x03 ? mode03_regs : m == 0x13 ? mode13_regs : mode38_regs);

  if (m == 0x03)
    default_dac_text(s.dac);
  else
    default_dac_256(s.dac);
  s.pel_mask = 0xFF;
  s.dac_write_index = s.dac_read_index = 0;
  s.dac_write_comp = s.dac_read_comp = 0;
  s.dac_state = 0;

  s.key_stage = 0;
  s.ext_unlocked = false;
  s.bank = 0;

  if (!keep) {
    std::memset(s.vram, 0, sizeof s.vram);
    std::fill(s.svga.begin(), s.svga.end(), 0);
    if (m == 0x03)
      for (int i = 0; i < 0x4000; ++i) s.text_set(i, 0x20, 0x07);
  }

  switch (m) {
    case 0x03:
      s.cols = 80;
      s.rows = 25;
      s.char_height = 16;
      break;
    case 0x13:
      s.cols = 40;
      s.rows = 25;
      s.char_height = 8;
      break;
    default:
      s.cols = 128;
      s.rows = 48;
      s.char_height = 16;
      break;
  }
  if (m == 0x03)
    bios_cursor_shape(s, 0x0D, 0x0E);
  else {
    s.cur_start = 0x00;
    s.cur_end = 0x00;
  }
  bios_set_cursor(s, 0, 0);
  retime(s, now, true);
}

void build_cells(Device& s) {
  for (int lge = 0; lge < 2; ++lge)
    for (int c = 0; c < 256; ++c) {
      const bool ninth = lge && c >= 0xC0 && c <= 0xDF;
      for (int y = 0; y < 16; ++y) {
        const uint8_t b = s.glyph16[c][y];
        s.cells16[lge][c][y] = uint16_t(b << 1 | (ninth ? (b & 1) : 0));
      }
      for (int y = 0; y < 8; ++y) {
        const uint8_t b = s.glyph8[c][y];
        s.cells8[lge][c][y] = uint16_t(b << 1 | (ninth ? (b & 1) : 0));
      }
    }
}

// ---------------------------------------------------------------------------------------------
// BIOS character output

// Draws a glyph into a graphics mode cell: foreground `colour`, background 0.
void gfx_draw_char(Device& s, int row, int col, uint8_t ch, uint8_t colour) {
  if (s.mode == 0x13) {
    for (int y = 0; y < 8; ++y) {
      const uint8_t bits = s.glyph8[ch][y];
      const uint32_t base = uint32_t((row * 8 + y) * 320 + col * 8);
      for (int x = 0; x < 8; ++x) s.set13(base + x, (bits & (0x80 >> x)) ? colour : 0);
    }
  } else {
    for (int y = 0; y < 16; ++y) {
      const uint8_t bits = s.glyph16[ch][y];
      uint8_t* dst = &s.svga[size_t(row * 16 + y) * 1024 + size_t(col) * 8];
      for (int x = 0; x < 8; ++x) dst[x] = (bits & (0x80 >> x)) ? colour : 0;
    }
  }
}

// The glyph a graphics cell shows (pixels other than 0 are set), 0 when none matches.
uint8_t gfx_read_char(const Device& s, int row, int col) {
  uint8_t cell[16] = {};
  const int h = s.char_height;
  for (int y = 0; y < h; ++y) {
    uint8_t bits = 0;
    for (int x = 0; x < 8; ++x) {
      uint8_t p;
      if (s.mode == 0x13)
        p = s.pix13(uint32_t((row * 8 + y) * 320 + col * 8 + x));
      else
        p = s.svga[size_t(row * 16 + y) * 1024 + size_t(col) * 8 + x];
      if (p) bits = uint8_t(bits | (0x80 >> x));
    }
    cell[y] = bits;
  }
  for (int c = 0; c < 256; ++c) {
    const uint8_t* g = (h == 8) ? s.glyph8[c] : s.glyph16[c];
    if (std::memcmp(g, cell, size_t(h)) == 0) return uint8_t(c);
  }
  return 0;
}

// The console's scrolling moves every cell of the window one by one. In a fuzz build its
// per-comparison coverage hooks made it the costliest part of any input whose reader prints a
// line; it reads no outside input, so it is left out of the coverage that steers the fuzzer.
#if defined(__clang__)
#define VGA_NO_FUZZ_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define VGA_NO_FUZZ_COVERAGE
#endif

// Moves the rows top..bottom, columns left..right of the window by `lines` text rows (up when
// up is true), filling the freed rows with blank cells of `fill` (text: attribute; graphics:
// colour). lines = 0 or more than the window clears it.
VGA_NO_FUZZ_COVERAGE void bios_scroll(Device& s, int lines, bool up, uint8_t fill, int top,
                                      int left, int bottom, int right) {
  top = std::clamp(top, 0, s.rows - 1);
  bottom = std::clamp(bottom, 0, s.rows - 1);
  left = std::clamp(left, 0, s.cols - 1);
  right = std::clamp(right, 0, s.cols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;

  // A text cell i keeps its character and attribute side by side at 2i and 2i + 1 of one map,
  // map (2i) & 3 (the odd/even layout of text_char and text_attr).
  auto cell = [&](int i) VGA_NO_FUZZ_COVERAGE -> uint8_t* {
    const uint32_t a = uint32_t(2 * i) & 0xFFFF;
    return &s.vram[a & 3][a];
  };
  auto copy_row = [&](int dst, int src) VGA_NO_FUZZ_COVERAGE {
    if (s.text_mode()) {
      for (int c = left; c <= right; ++c) {
        const uint8_t* from = cell(src * s.cols + c);
        uint8_t* to = cell(dst * s.cols + c);
        to[0] = from[0];
        to[1] = from[1];
      }
    } else {
      const int h = s.char_height;
      for (int y = 0; y < h; ++y) {
        if (s.mode == 0x13) {
          for (int x = left * 8; x < (right + 1) * 8; ++x)
            s.set13(uint32_t((dst * h + y) * 320 + x), s.pix13(uint32_t((src * h + y) * 320 + x)));
        } else {
          std::memmove(&s.svga[size_t(dst * h + y) * 1024 + size_t(left) * 8],
                       &s.svga[size_t(src * h + y) * 1024 + size_t(left) * 8],
                       size_t(right - left + 1) * 8);
        }
      }
    }
  };
  auto blank_row = [&](int r) VGA_NO_FUZZ_COVERAGE {
    if (s.text_mode()) {
      for (int c = left; c <= right; ++c) {
        uint8_t* to = cell(r * s.cols + c);
        to[0] = 0x20;
        to[1] = fill;
      }
    } else {
      const int h = s.char_height;
      for (int y = 0; y < h; ++y) {
        if (s.mode == 0x13) {
          for (int x = left * 8; x < (right + 1) * 8; ++x)
            s.set13(uint32_t((r * h + y) * 320 + x), fill);
        } else {
          std::memset(&s.svga[size_t(r * h + y) * 1024 + size_t(left) * 8], fill,
                      size_t(right - left + 1) * 8);
        }
      }
    }
  };

  if (up) {
    for (int r = top; r + lines <= bottom; ++r) copy_row(r, r + lines);
    for (int r = bottom - lines + 1; r <= bottom; ++r) blank_row(r);
  } else {
    for (int r = bottom; r - lines >= top; --r) copy_row(r, r - lines);
    for (int r = top; r < top + lines; ++r) blank_row(r);
  }
}

// Writes ch `count` times from the cursor on (the cursor stays). attr < 0: keep the attribute
// (text modes only).
void bios_write_chars(Device& s, uint8_t ch, int attr, uint8_t colour, int count) {
  int pos = s.cur_row * s.cols + s.cur_col;
  const int end = s.rows * s.cols;
  for (int i = 0; i < count && pos < end; ++i, ++pos) {
    if (s.text_mode()) {
      s.text_set(pos, ch, attr < 0 ? s.text_attr(pos) : uint8_t(attr));
    } else {
      gfx_draw_char(s, pos / s.cols, pos % s.cols, ch, colour);
    }
  }
}

void bios_teletype(Device& s, uint8_t ch, uint8_t colour) {
  int row = s.cur_row, col = s.cur_col;
  switch (ch) {
    case 0x07: return;  // bell
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D: col = 0; break;
    case 0x0A: ++row; break;
    default:
      if (s.text_mode())
        s.text_set(row * s.cols + col, ch, s.text_attr(row * s.cols + col));
      else
        gfx_draw_char(s, row, col, ch, colour);
      if (++col >= s.cols) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row >= s.rows) {
    // The new line takes the attribute under the cursor (text) or colour 0 (graphics).
    const uint8_t fill = s.text_mode() ? s.text_attr(s.cur_row * s.cols + s.cur_col) : 0;
    bios_scroll(s, 1, true, fill, 0, 0, s.rows - 1, s.cols - 1);
    row = s.rows - 1;
  }
  bios_set_cursor(s, row, col);
}

void bios_clear(Device& s) {
  if (s.text_mode()) {
    for (int i = 0; i < s.rows * s.cols; ++i) s.text_set(i, 0x20, 0x07);
  } else {
    bios_scroll(s, 0, true, 0, 0, 0, s.rows - 1, s.cols - 1);
  }
  bios_set_cursor(s, 0, 0);
}

// DAC index of a 4-bit colour through the attribute palette (text modes).
uint8_t attr_colour_index(const Device& s, int c) {
  const uint8_t pal = s.attr[c] & 0x3F;
  const uint8_t sel = s.attr[0x14];
  uint8_t idx = (s.attr[0x10] & 0x80) ? uint8_t((pal & 0x0F) | ((sel & 0x03) << 4)) : pal;
  return uint8_t(idx | ((sel & 0x0C) << 4));
}

}  // namespace

struct Vga::State : Device {};

// ---------------------------------------------------------------------------------------------
// Life cycle

Vga::Vga() : s_(new State) {
  s_->svga.assign(SVGA_SIZE, 0);
  const ConsoleFont& f = font_console();
  std::memcpy(s_->glyph8, f.glyph8, sizeof s_->glyph8);
  std::memcpy(s_->glyph16, f.glyph16, sizeof s_->glyph16);
  build_cells(*s_);
  power_on(0);
}

Vga::~Vga() { delete s_; }

void Vga::power_on(ps_t now) {
  State& s = *s_;
  s.shown_current = false;
  s.feature = 0;
  s.retraces = 0;
  s.last_retrace = now;
  bios_set_mode(s, 0x03, now);
}

uint8_t Vga::mode() const { return s_->mode; }

// ---------------------------------------------------------------------------------------------
// Ports

bool Vga::write_port(uint16_t port, uint8_t v, ps_t now) {
  State& s = *s_;
  // What the screen shows changes with the DAC's entries and the display registers, not with
  // an index register, the bank or the extension key (0x3C9 checks its entry below).
  constexpr uint64_t KEEPS =
      1ull << (0x3C4 - 0x3B0) | 1ull << (0x3CE - 0x3B0) | 1ull << (0x3D4 - 0x3B0) |
      1ull << (0x3C7 - 0x3B0) | 1ull << (0x3C8 - 0x3B0) | 1ull << (0x3C9 - 0x3B0) |
      1ull << (0x3CD - 0x3B0) | 1ull << (0x3BF - 0x3B0) | 1ull << (0x3D8 - 0x3B0);
  if (port < 0x3B0 || port > 0x3EF || !((KEEPS >> (port - 0x3B0)) & 1)) s.shown_current = false;
  switch (port) {
    case 0x3BF: s.key_stage = (v == 0x03) ? 1 : 0; return true;
    case 0x3D8:
      if (s.key_stage == 1 && v == 0x0A) s.ext_unlocked = true;
      s.key_stage = 0;
      return true;
    case 0x3CD:
      if (s.ext_unlocked) s.bank = v;
      return true;
    case 0x3C0:
      if (!s.attr_data_next) {
        s.attr_index = v & 0x3F;
      } else if ((s.attr_index & 0x1F) < 0x15) {
        s.attr[s.attr_index & 0x1F] = v;
      }
      s.attr_data_next = !s.attr_data_next;
      return true;
    case 0x3C2:
      s.misc = v;
      retime(s, now, false);
      return true;
    case 0x3C4: s.seq_index = v & 0x07; return true;
    case 0x3C5:
      s.seq[s.seq_index] = v;
      if (s.seq_index == 0x01) retime(s, now, false);
      return true;
    case 0x3C6: s.pel_mask = v; return true;
    case 0x3C7:
      s.dac_read_index = v;
      s.dac_read_comp = 0;
      s.dac_state = 3;
      return true;
    case 0x3C8:
      s.dac_write_index = v;
      s.dac_write_comp = 0;
      s.dac_state = 0;
      return true;
    case 0x3C9:
      if (s.dac[s.dac_write_index * 3 + s.dac_write_comp] != (v & 0x3F)) s.shown_current = false;
      s.dac[s.dac_write_index * 3 + s.dac_write_comp] = v & 0x3F;
      if (++s.dac_write_comp == 3) {
        s.dac_write_comp = 0;
        s.dac_write_index = uint8_t(s.dac_write_index + 1);
      }
      return true;
    case 0x3CE: s.gc_index = v & 0x0F; return true;
    case 0x3CF: s.gc[s.gc_index] = v; return true;
    case 0x3D4: s.crtc_index = v & 0x3F; return true;
    case 0x3D5: {
      const uint8_t i = s.crtc_index;
      if ((s.crtc[0x11] & 0x80) && i <= 0x07) {
        // Protected; the line-compare bit 8 in 07h still goes through.
        if (i == 0x07) s.crtc[0x07] = uint8_t((s.crtc[0x07] & ~0x10) | (v & 0x10));
        return true;
      }
      s.crtc[i] = v;
      retime(s, now, false);
      return true;
    }
    case 0x3DA: s.feature = v; return true;
    default: return false;
  }
}

bool Vga::read_port(uint16_t port, uint8_t* value, ps_t now) {
  State& s = *s_;
  uint8_t v = 0xFF;
  switch (port) {
    case 0x3C0: v = s.attr_index; break;
    case 0x3C1: v = s.attr[s.attr_index & 0x1F]; break;
    case 0x3C2: v = 0x00; break;  // input status 0
    case 0x3C4: v = s.seq_index; break;
    case 0x3C5: v = s.seq[s.seq_index]; break;
    case 0x3C6: v = s.pel_mask; break;
    case 0x3C7: v = s.dac_state; break;
    case 0x3C8: v = s.dac_write_index; break;
    case 0x3C9:
      v = s.dac[s.dac_read_index * 3 + s.dac_read_comp];
      if (++s.dac_read_comp == 3) {
        s.dac_read_comp = 0;
        s.dac_read_index = uint8_t(s.dac_read_index + 1);
      }
      break;
    case 0x3CA: v = s.feature; break;
    case 0x3CC: v = s.misc; break;
    case 0x3CD: v = s.bank; break;
    case 0x3CE: v = s.gc_index; break;
    case 0x3CF: v = s.gc[s.gc_index]; break;
    case 0x3D4: v = s.crtc_index; break;
    case 0x3D5: v = s.crtc[s.crtc_index]; break;
    case 0x3DA: {
      s.attr_data_next = false;
      v = 0;
      const int64_t n = first_line_after(s, now) - 1;  // the line holding `now`
      const int64_t l = floor_mod(n, s.tm.total);
      if (floor_mod(l - s.tm.vrs, s.tm.total) < s.tm.vr_lines) v |= 0x08;
      const ps_t into = now - line_time(s, n);
      const ps_t shown = ps_t(__int128(s.tm.hde_dots) * PS_PER_SECOND / s.tm.clock);
      if (l >= s.tm.vde_lines || into >= shown) v |= 0x01;
      break;
    }
    default: return false;
  }
  *value = v;
  return true;
}

// ---------------------------------------------------------------------------------------------
// CPU access to A0000h-BFFFFh

namespace {

// The linear range the graphics controller decodes (its register 06h, bits 2-3).
void decoded_window(const Device& s, uint32_t* base, uint32_t* end) {
  switch ((s.gc[0x06] >> 2) & 3) {
    case 0:
      *base = 0xA0000;
      *end = 0xC0000;
      break;
    case 1:
      *base = 0xA0000;
      *end = 0xB0000;
      break;
    case 2:
      *base = 0xB0000;
      *end = 0xB8000;
      break;
    default:
      *base = 0xB8000;
      *end = 0xC0000;
      break;
  }
}

}  // namespace

void Vga::cpu_write(uint32_t linear, const uint8_t* src, uint32_t count) {
  State& s = *s_;
  uint32_t base, end;
  decoded_window(s, &base, &end);
  // Only the part inside the window lands; the offsets inside it are contiguous.
  const uint64_t lo = std::max<uint64_t>(linear, base);
  const uint64_t hi = std::min<uint64_t>(uint64_t(linear) + count, end);
  if (lo >= hi) return;
  src += lo - linear;
  const uint32_t first = uint32_t(lo - base), n = uint32_t(hi - lo);
  const uint8_t mask = s.seq[0x02] & 0x0F;
  if (n == 1 && (s.svga_mode || ((s.seq[0x04] & 0x08) && mask == 0x0F))) {  // one pixel
    const uint32_t a = first & 0xFFFF;
    uint8_t& dst = s.svga_mode ? s.svga[uint32_t(s.bank & 0x0F) << 16 | a] : s.vram[0][a];
    if (dst != *src) {
      s.shown_current = false;
      dst = *src;
    }
    return;
  }
  // A copy of what memory already holds leaves the shown frame current.
  auto copy = [&s](uint8_t* dst, const uint8_t* from, uint32_t len) {
    if (len <= 8) {  // a pixel or a few: no library call
      bool same = true;
      for (uint32_t i = 0; i < len; ++i) {
        same = same && dst[i] == from[i];
        dst[i] = from[i];
      }
      s.shown_current = s.shown_current && same;
      return;
    }
    if (s.shown_current && std::memcmp(dst, from, len) != 0) s.shown_current = false;
    std::memcpy(dst, from, len);
  };
  if (s.svga_mode) {
    const uint32_t bank_base = uint32_t(s.bank & 0x0F) << 16;
    for (uint32_t i = 0; i < n;) {  // runs up to each 64 KB wrap
      const uint32_t a = (first + i) & 0xFFFF, run = std::min(n - i, PLANE_SIZE - a);
      copy(&s.svga[bank_base | a], src + i, run);
      i += run;
    }
  } else if (s.seq[0x04] & 0x08) {  // chain-4: vram[0] in CPU order
    if (mask == 0x0F) {
      for (uint32_t i = 0; i < n;) {
        const uint32_t a = (first + i) & 0xFFFF, run = std::min(n - i, PLANE_SIZE - a);
        copy(&s.vram[0][a], src + i, run);
        i += run;
      }
    } else {
      s.shown_current = false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = (first + i) & 0xFFFF;
        if (mask & (1u << (a & 3))) s.vram[0][a] = src[i];
      }
    }
  } else if (!(s.seq[0x04] & 0x04)) {  // odd/even: plane a & 1 is vram[a & 2]
    if ((mask & 3) == 3) {
      uint64_t changed = 0;
      uint32_t i = 0;
      for (; i < n && ((first + i) & 7); ++i) {
        const uint32_t a = (first + i) & 0xFFFF;
        changed |= s.vram[a & 2][a] ^ src[i];
        s.vram[a & 2][a] = src[i];
      }
      // Eight bytes at a time: bytes 0, 1, 4, 5 go to vram[0], bytes 2, 3, 6, 7 to vram[2].
      constexpr uint64_t LOW = 0x0000FFFF0000FFFFull;
      for (; i + 8 <= n; i += 8) {  // a is a multiple of 8: no wrap
        const uint32_t a = (first + i) & 0xFFFF;
        uint64_t v, d0, d2;
        std::memcpy(&v, src + i, 8);
        std::memcpy(&d0, &s.vram[0][a], 8);
        std::memcpy(&d2, &s.vram[2][a], 8);
        changed |= ((d0 ^ v) & LOW) | ((d2 ^ v) & ~LOW);
        d0 = (d0 & ~LOW) | (v & LOW);
        d2 = (d2 & LOW) | (v & ~LOW);
        std::memcpy(&s.vram[0][a], &d0, 8);
        std::memcpy(&s.vram[2][a], &d2, 8);
      }
      for (; i < n; ++i) {
        const uint32_t a = (first + i) & 0xFFFF;
        changed |= s.vram[a & 2][a] ^ src[i];
        s.vram[a & 2][a] = src[i];
      }
      if (changed) s.shown_current = false;
    } else {
      s.shown_current = false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = (first + i) & 0xFFFF;
        if (mask & (1u << (a & 1))) s.plane(a & 1, a) = src[i];
      }
    }
  } else {  // planar
    s.shown_current = false;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = (first + i) & 0xFFFF;
      for (uint32_t p = 0; p < 4; ++p)
        if (mask & (1u << p)) s.plane(p, a) = src[i];
    }
  }
}

void Vga::cpu_read(uint32_t linear, uint8_t* dst, uint32_t count) const {
  const State& s = *s_;
  uint32_t base, end;
  decoded_window(s, &base, &end);
  const bool chain4 = (s.seq[0x04] & 0x08) != 0;
  const bool odd_even = (s.gc[0x05] & 0x10) != 0;
  const uint32_t bank_base = uint32_t(s.bank >> 4) << 16;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t(linear) + i;
    if (at < base || at >= end) {
      dst[i] = 0xFF;
      continue;
    }  // nothing decodes it
    const uint32_t a = uint32_t(at - base) & 0xFFFF;
    if (s.svga_mode)
      dst[i] = s.svga[bank_base | a];
    else if (chain4)
      dst[i] = s.vram[0][a];
    else if (odd_even)
      dst[i] = s.plane(a & 1, a);
    else
      dst[i] = s.plane(s.gc[0x04] & 3, a);
  }
}

// ---------------------------------------------------------------------------------------------
// Video BIOS and conio

void Vga::int10(pc_regs* r, ps_t now) {
  State& s = *s_;
  s.shown_current = false;
  const uint8_t ah = uint8_t(r->ax >> 8), al = uint8_t(r->ax);
  const uint8_t bh = uint8_t(r->bx >> 8), bl = uint8_t(r->bx);
  const uint8_t ch = uint8_t(r->cx >> 8), cl = uint8_t(r->cx);
  const uint8_t dh = uint8_t(r->dx >> 8), dl = uint8_t(r->dx);
  switch (ah) {
    case 0x00: bios_set_mode(s, al, now); break;
    case 0x01:
      if (s.text_mode()) {
        bios_cursor_shape(s, ch & 0x1F, cl & 0x1F);
        if ((ch & 0x60) == 0x20) s.crtc[0x0A] |= 0x20;  // cursor off
        s.cur_start = ch;
      }
      break;
    case 0x02:
      if (bh == 0) bios_set_cursor(s, dh, dl);
      break;
    case 0x03:
      r->cx = uint16_t(s.cur_start << 8 | s.cur_end);
      r->dx = bh == 0 ? uint16_t(s.cur_row << 8 | s.cur_col) : 0;
      break;
    case 0x05:  // only page 0 exists
      break;
    case 0x06:
    case 0x07: bios_scroll(s, al, ah == 0x06, bh, ch, cl, dh, dl); break;
    case 0x08:
      if (s.text_mode()) {
        const int i = s.cur_row * s.cols + s.cur_col;
        r->ax = uint16_t(s.text_attr(i) << 8 | s.text_char(i));
      } else {
        r->ax = gfx_read_char(s, s.cur_row, s.cur_col);
      }
      break;
    case 0x09: bios_write_chars(s, al, bl, bl, r->cx); break;
    case 0x0A: bios_write_chars(s, al, -1, bl, r->cx); break;
    case 0x0E: bios_teletype(s, al, bl); break;
    case 0x0F:
      r->ax = uint16_t(s.cols << 8 | s.mode);
      r->bx = uint16_t(r->bx & 0x00FF);  // BH = active page 0
      break;
    case 0x11:
      if (al == 0x12)
        bios_text_font(s, 8, now);
      else if (al == 0x14)
        bios_text_font(s, 16, now);
      else if (al == 0x30) {
        r->cx = uint16_t(s.char_height);
        r->dx = uint16_t((r->dx & 0xFF00) | uint8_t(s.rows - 1));
      }
      break;
    default: break;
  }
}

void Vga::teletype(uint8_t ch, uint8_t colour) {
  s_->shown_current = false;
  bios_teletype(*s_, ch, colour);
}

void Vga::text_mode(int mode, ps_t now) {
  State& s = *s_;
  s.shown_current = false;
  if (mode == PC_C80) {
    bios_set_mode(s, 0x03, now);
  } else if (mode == PC_C4350) {
    // From the colour text mode the switch only loads the 8 x 8 font (the timing stays as it
    // was programmed); from any other mode it first sets mode 03h.
    if (!s.text_mode()) bios_set_mode(s, 0x03, now);
    bios_text_font(s, 8, now);
  } else {
    std::fprintf(stderr, "textmode: unsupported text mode %d (use C80 = 3 or C4350 = 64)\n", mode);
  }
}

void Vga::text_info(pc_text_info* info) const {
  if (!info) return;
  const State& s = *s_;
  info->winleft = 1;
  info->wintop = 1;
  info->winright = uint8_t(s.cols);
  info->winbottom = uint8_t(s.rows);
  info->attribute = 0x07;
  info->normattr = 0x07;
  info->currmode = s.text_mode() ? uint8_t(s.rows == 50 ? PC_C4350 : PC_C80) : s.mode;
  info->screenheight = uint8_t(s.rows);
  info->screenwidth = uint8_t(s.cols);
  info->curx = uint8_t(s.cur_col + 1);
  info->cury = uint8_t(s.cur_row + 1);
}

void Vga::clear_screen() {
  s_->shown_current = false;
  bios_clear(*s_);
}

// ---------------------------------------------------------------------------------------------
// Retrace timing

ps_t Vga::next_retrace_start(ps_t t) const { return next_line_with_phase(*s_, t, s_->tm.vrs); }

ps_t Vga::next_status_edge(ps_t t) const {
  const State& s = *s_;
  const ps_t start = next_line_with_phase(s, t, s.tm.vrs);
  const ps_t end = next_line_with_phase(s, t, s.tm.vrs + s.tm.vr_lines);
  return std::min(start, end);
}

double Vga::refresh_hz() const {
  const Timing& t = s_->tm;
  return double(t.clock) / (double(t.line_dots) * double(t.total));
}

bool Vga::in_retrace(ps_t t) const {
  const State& s = *s_;
  const int64_t n = first_line_after(s, t) - 1;
  const int64_t l = floor_mod(n, s.tm.total);
  return floor_mod(l - s.tm.vrs, s.tm.total) < s.tm.vr_lines;
}

void Vga::on_retrace(ps_t t) {
  ++s_->retraces;
  s_->last_retrace = t;
}

// ---------------------------------------------------------------------------------------------
// Scan-out

namespace {

// 8-bit colours of the 256 DAC entries through the PEL mask, packed r | g << 8 | b << 16.
// The 256 colours a pixel index shows, as R | G << 8 | B << 16.
void palette_rgb(const uint8_t* dac, uint8_t pel_mask, uint32_t* out) {
  for (int i = 0; i < 256; ++i) {
    const int e = i & pel_mask;
    out[i] = uint32_t(dac_to_8bit(dac[3 * e])) | uint32_t(dac_to_8bit(dac[3 * e + 1])) << 8 |
             uint32_t(dac_to_8bit(dac[3 * e + 2])) << 16;
  }
}

void dac_rgb(const Device& s, uint32_t* out) { palette_rgb(s.dac, s.pel_mask, out); }

// n palette indices (a multiple of 8) as RGB: eight pixels, one index load and three stores.
void indices_to_rgb(const uint8_t* src, size_t n, const uint32_t* rgb, uint8_t* d) {
  for (size_t i = 0; i < n; i += 8, d += 24) {
    uint64_t ix;
    std::memcpy(&ix, src + i, 8);
    const uint64_t c0 = rgb[ix & 0xFF], c1 = rgb[(ix >> 8) & 0xFF], c2 = rgb[(ix >> 16) & 0xFF],
                   c3 = rgb[(ix >> 24) & 0xFF], c4 = rgb[(ix >> 32) & 0xFF],
                   c5 = rgb[(ix >> 40) & 0xFF], c6 = rgb[(ix >> 48) & 0xFF], c7 = rgb[ix >> 56];
    const uint64_t w0 = c0 | c1 << 24 | c2 << 48;
    const uint64_t w1 = c2 >> 16 | c3 << 8 | c4 << 32 | c5 << 56;
    const uint64_t w2 = c5 >> 8 | c6 << 16 | c7 << 40;
    std::memcpy(d, &w0, 8);
    std::memcpy(d + 8, &w1, 8);
    std::memcpy(d + 16, &w2, 8);
  }
}

void scanout_13h(const Device& s, RgbFrame& out) {
  uint32_t rgb[256];
  dac_rgb(s, rgb);
  out.width = 320;
  out.height = 200;
  out.rgb.resize(size_t(320) * 200 * 3);
  indices_to_rgb(s.vram[0], 64000, rgb, out.rgb.data());
}

void scanout_38h(const Device& s, RgbFrame& out) {
  uint32_t rgb[256];
  dac_rgb(s, rgb);
  out.width = 1024;
  out.height = 768;
  const size_t n = size_t(1024) * 768;
  out.rgb.resize(n * 3);
  indices_to_rgb(s.svga.data(), n, rgb, out.rgb.data());
}

// Byte masks of 8 dots as 24 RGB bytes: entry b, word w, byte k is FFh when dot (8w + k) / 3 is
// set in b (bit 7 = first dot).
struct DotMasks {
  uint64_t m[256][3];
  DotMasks() {
    for (int b = 0; b < 256; ++b)
      for (int w = 0; w < 3; ++w) {
        uint64_t v = 0;
        for (int k = 0; k < 8; ++k)
          if (b & (0x80 >> ((8 * w + k) / 3))) v |= uint64_t(0xFF) << (8 * k);
        m[b][w] = v;
      }
  }
};
const DotMasks dot_masks;

// A packed colour repeated over 24 bytes, as three words.
inline void spread(uint32_t c, uint64_t* w) {
  uint8_t b[24];
  for (int i = 0; i < 8; ++i) {
    b[3 * i] = uint8_t(c);
    b[3 * i + 1] = uint8_t(c >> 8);
    b[3 * i + 2] = uint8_t(c >> 16);
  }
  std::memcpy(w, b, 24);
}

void scanout_text(const Device& s, RgbFrame& out) {
  uint32_t rgb[256];
  dac_rgb(s, rgb);
  uint32_t col[16];
  uint64_t colw[16][3];
  for (int c = 0; c < 16; ++c) {
    col[c] = rgb[attr_colour_index(s, c)];
    spread(col[c], colw[c]);
  }

  out.width = TEXT_W;
  out.height = TEXT_H;
  out.rgb.resize(size_t(TEXT_W) * TEXT_H * 3);

  const int h = s.char_height;
  const int rows = TEXT_H / h;
  const int lge = (s.attr[0x10] >> 2) & 1;
  const bool blink = (s.attr[0x10] & 0x08) != 0;
  const uint64_t frame = s.frame_index();
  const bool blink_on = ((frame >> 4) & 1) == 0;  // 16 frames on, 16 off
  const bool cursor_on = ((frame >> 3) & 1) == 0 && !(s.crtc[0x0A] & 0x20);
  const int start = s.crtc[0x0C] << 8 | s.crtc[0x0D];  // first cell shown
  const int cursor_pos = (s.crtc[0x0E] << 8 | s.crtc[0x0F]) - start;
  const int cstart = s.crtc[0x0A] & 0x1F, cend = s.crtc[0x0B] & 0x1F;
  const uint16_t* cells = (h == 16) ? &s.cells16[lge][0][0] : &s.cells8[lge][0][0];

  uint8_t fgi[TEXT_COLS], bgi[TEXT_COLS];
  const uint16_t* glyph[TEXT_COLS];
  static const uint16_t blank[16] = {};
  for (int row = 0; row < rows; ++row) {
    for (int c = 0; c < TEXT_COLS; ++c) {
      const int i = start + row * TEXT_COLS + c;
      const uint8_t at = s.text_attr(i);
      fgi[c] = at & 15;
      bgi[c] = uint8_t(blink ? (at >> 4) & 7 : at >> 4);
      glyph[c] = (blink && (at & 0x80) && !blink_on) ? blank : cells + size_t(s.text_char(i)) * h;
    }
    const int cursor_col = (cursor_on && cursor_pos / TEXT_COLS == row && cursor_pos >= 0)
                               ? cursor_pos % TEXT_COLS
                               : -1;
    for (int line = 0; line < h; ++line) {
      uint8_t* d = out.rgb.data() + size_t(row * h + line) * TEXT_W * 3;
      const bool cursor_line = cursor_col >= 0 && line >= cstart && line <= cend;
      for (int c = 0; c < TEXT_COLS; ++c, d += 27) {
        unsigned bits = glyph[c][line];
        if (cursor_line && c == cursor_col) bits = 0x1FF;
        const uint64_t* f = colw[fgi[c]];
        const uint64_t* b = colw[bgi[c]];
        const uint64_t* m = dot_masks.m[bits >> 1];
        const uint64_t w0 = b[0] ^ ((f[0] ^ b[0]) & m[0]);
        const uint64_t w1 = b[1] ^ ((f[1] ^ b[1]) & m[1]);
        const uint64_t w2 = b[2] ^ ((f[2] ^ b[2]) & m[2]);
        std::memcpy(d, &w0, 8);
        std::memcpy(d + 8, &w1, 8);
        std::memcpy(d + 16, &w2, 8);
        const uint32_t ninth = col[(bits & 1) ? fgi[c] : bgi[c]];
        d[24] = uint8_t(ninth);
        d[25] = uint8_t(ninth >> 8);
        d[26] = uint8_t(ninth >> 16);
      }
    }
  }
}

}  // namespace

void Vga::scanout(RgbFrame& out) const {
  const State& s = *s_;
  out.index = s.frame_index();
  out.time = s.last_retrace;
  if (s.mode == 0x13)
    scanout_13h(s, out);
  else if (s.mode == 0x38)
    scanout_38h(s, out);
  else
    scanout_text(s, out);
}

void Vga::scanout_kept(RgbFrame& frame) {
  State& s = *s_;
  const uint64_t phase = s.text_mode() ? s.frame_index() >> 3 : 0;
  if (s.shown_current && s.shown_phase == phase && !frame.rgb.empty()) {
    frame.index = s.frame_index();
    frame.time = s.last_retrace;
    frame.kept = true;
    return;
  }
  scanout(frame);
  frame.kept = false;
  s.shown_current = true;
  s.shown_phase = phase;
}

bool raw_rgba(const RawFrame& f, std::vector<uint8_t>* rgba, int* width, int* height) {
  if (f.mode == 0x13) {
    *width = 320;
    *height = 200;
  } else if (f.mode == 0x38) {
    *width = 1024;
    *height = 768;
  } else {
    return false;
  }
  const size_t n = size_t(*width) * size_t(*height);
  if (f.vmem.size() < n) return false;
  uint32_t colour[256];
  palette_rgb(f.dac, f.pel_mask, colour);
  for (uint32_t& c : colour) c |= 0xFF000000u;
  rgba->resize(n * 4);
  const uint8_t* src = f.vmem.data();
  uint8_t* d = rgba->data();
  for (size_t i = 0; i < n; ++i, d += 4) std::memcpy(d, &colour[src[i]], 4);
  return true;
}

void Vga::raw(RawFrame& out) const {
  const State& s = *s_;
  out.mode = s.mode;
  out.text_rows = s.text_mode() ? uint8_t(s.rows) : 0;
  std::memcpy(out.dac, s.dac, sizeof out.dac);
  out.pel_mask = s.pel_mask;
  out.index = s.frame_index();
  out.time = s.last_retrace;
  if (s.mode == 0x13) {
    out.vmem.assign(s.vram[0], s.vram[0] + 64000);
  } else if (s.mode == 0x38) {
    out.vmem.assign(s.svga.begin(), s.svga.begin() + 1024 * 768);
  } else {
    const int n = 2 * TEXT_COLS * s.rows;
    const int first = 2 * (s.crtc[0x0C] << 8 | s.crtc[0x0D]);
    out.vmem.resize(size_t(n));
    for (int o = 0; o < n; ++o)
      out.vmem[size_t(o)] = s.plane(uint32_t(o) & 1, uint32_t(first + o) & 0xFFFF);
  }
}

}  // namespace pc
