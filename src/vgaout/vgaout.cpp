// vgaout.cpp - BIOS modes, the DAC palette and its effects, retrace waits, frame copies, the
// banked pixel writer, the 60 Hz retiming and the wave tables.
#include "vgaout.h"

#include <cmath>
#include <cstring>

#include "pc.h"
#include "demostate.h"
#include "x87.h"

int8_t sin_table[256];
int8_t cos_table[256];
int8_t slow_sin_table[256];
// Zero until another bank is selected, so writes to rows 0 to 63 send no bank select before then.
uint8_t bank_cache = 0;

int16_t fade_in_armed = 1;
uint8_t fade_target[768];

void set_video_mode(uint16_t mode) {
  pc_regs regs = {};
  regs.ax = mode;
  pc_int86(0x10, &regs);
}

// Takes components of 0 to 255 and drops two bits for the 6-bit DAC: 255 becomes 63.
void set_palette_entry(int16_t index, int16_t red, int16_t green, int16_t blue) {
  outp(0x3C8, static_cast<uint8_t>(index));
  outp(0x3C9, static_cast<uint8_t>(red >> 2));
  outp(0x3C9, static_cast<uint8_t>(green >> 2));
  outp(0x3C9, static_cast<uint8_t>(blue >> 2));
}

// Sends the bytes unscaled, so they must already be 0 to 63; the DAC steps its index after each
// triple.
void upload_palette(const uint8_t* palette) {
  outp(0x3C8, 0);
  pc_outp_run(0x3C9, palette, 768);
}

void rotate_palette(uint8_t* palette) {
  uint8_t first[3];
  memcpy(first, palette + 3, 3);
  // Entry 0 stays put; entries 2 to 255 move down one and the old entry 1 becomes 255. The ranges
  // overlap, hence memmove.
  memmove(palette + 3, palette + 6, 254 * 3);
  memcpy(palette + 255 * 3, first, 3);
  upload_palette(palette);
}

void fade_out_step(uint8_t* palette) {
  // Bytes 3 to 764 leave entries 0 and 255 unfaded. A component at 0 goes to -1 and is held at 0.
  for (int i = 3; i < 765; ++i) {
    int8_t v = static_cast<int8_t>(palette[i] - 1);
    palette[i] = v <= 0 ? 0 : static_cast<uint8_t>(v);
  }
  upload_palette(palette);
}

void fade_in_step(uint8_t* palette) {
  if (fade_in_armed) {
    memcpy(fade_target, palette, 768);
    memset(palette, 0, 768);
    upload_palette(palette);
    fade_in_armed = 0;
    return;
  }
  for (int i = 0; i < 768; ++i) {
    // Each call adds at most one, so a component with target 63 needs 63 calls after the arming
    // one.
    if (static_cast<int8_t>(palette[i]) < static_cast<int8_t>(fade_target[i])) {
      palette[i] = static_cast<uint8_t>(palette[i] + 1);
    }
  }
  upload_palette(palette);
}

void wait_vertical_retrace(void) {
  // Let a retrace already under way finish, so the return falls at the start of a new one.
  while (inp(0x3DA) & 8) {}
  while (!(inp(0x3DA) & 8)) {}
}

void present_back_buffer(void) {
  wait_vertical_retrace();
  pc_vmem_write(0xA000, 0, back_buffer, 64000);
}

void present_text_buffer(void) { pc_vmem_write(0xB800, 0, text_buffer, 8000); }

void copy_frame_to_vga(const uint8_t* source) { pc_vmem_write(0xA000, 0, source, 64000); }

void put_pixel_banked(uint16_t x, uint16_t y, uint8_t colour) {
  put_pixels_banked(x, y, &colour, 1);
}

void put_pixels_banked(uint16_t x, uint16_t y, const uint8_t* colours, uint16_t count) {
  // One row: the bank is the same for every pixel.
  uint8_t bank = static_cast<uint8_t>(y >> 6);
  if (count > 0 && bank != bank_cache) {
    bank_cache = bank;
    outp(0x3CD, bank);
  }
  // Rows are 1024 bytes, 64 to a bank: y = 100 gives bank 1, offset x + 36864.
  pc_vmem_poke_run(0xA000, static_cast<uint16_t>(x + (y & 63) * 1024), colours, count);
}

void set_60hz_timing(void) {
  outp(0x3D4, 0x11);
  // Clearing bit 7 of register 11h unlocks CRTC registers 0 to 7; without it the writes to 6 and 7
  // below would be ignored.
  outp(0x3D5, static_cast<uint8_t>(inp(0x3D5) & 0x7F));
  outp(0x3C2, 0xE3);
  static const uint16_t crtc[] = {0x0B06, 0x3E07, 0xC310, 0x8C11, 0x8F12, 0x9015, 0x0B16};
  for (uint16_t v : crtc) outpw(0x3D4, v);
}

// Extended precision throughout; the constant is 6.28318, not 2 pi.
void build_wave_tables(void) {
  for (int i = 0; i < 256; ++i) {
    x87::real li = i;
    float x = static_cast<float>(li * 0.001);
    // The divisor near 4096 makes the table cover about a sixteenth of a cycle, rising from 0 to
    // 48.
    slow_sin_table[i] = static_cast<int8_t>(static_cast<uint8_t>(
        static_cast<int32_t>(x87::sin(li * 6.28318 / (x + x87::real(4096.0))) * 127)));
    // Truncation with the short constant makes entry 64 come to 126, not 127.
    sin_table[i] = static_cast<int8_t>(
        static_cast<uint8_t>(static_cast<int32_t>(x87::sin(li * 6.28318 / 256) * 127)));
    cos_table[i] = static_cast<int8_t>(
        static_cast<uint8_t>(static_cast<int32_t>(x87::cos(li * 6.28318 / 256) * 127)));
  }
}
