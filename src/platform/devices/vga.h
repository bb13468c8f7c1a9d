// vga.h - the emulated VGA (with its SVGA extension) and the video BIOS.
//
// What it is
//   A plain device record in the manner of an emulated chip: ports in, ports out, CPU writes to
//   video memory, the video BIOS (INT 10h) and the BIOS teletype used by the console, the
//   refresh timing derived from the CRTC and the clock select, and the scan-out of what the
//   screen shows into RGB frames.
//
// Who calls it
//   The machine core (machine.cpp): it routes ports 3B0h-3DFh here, CPU accesses of A0000h-
//   BFFFFh, INT 10h; it asks for the next retrace to schedule the scan-out and calls on_retrace
//   at every retrace start; it never advances time from here. Times passed in are the emulated
//   time of the access.
//
// Modes
//   03h: 80 x 25 colour text (9 x 16 cells, 720 x 400); after the 8 x 8 font is loaded
//        (INT 10h AX=1112h, conio's C4350) 80 x 50 (9 x 8 cells, 720 x 400).
//   13h: 320 x 200 x 256, chain-4: a CPU write at offset x reaches plane x & 3 only when
//        bit (x & 3) of the sequencer map mask (index 02h) is set.
//   38h: 1024 x 768 x 256, 1024-byte rows, 64 KB window at A000h; the bank register at 3CDh
//        works only after 03h is written to 3BFh and then 0Ah to 3D8h (the extension key).
//   Timing: refresh = dot clock / (horizontal total in dots x vertical total in lines), with
//   the dot clock from the miscellaneous output clock select (25.175 or 28.322 MHz) and the
//   totals from CRTC 00h, 06h, 07h; mode 38h uses its own 65 MHz clock. The BIOS modes give
//   about 70.09 Hz; the 60 Hz retiming (vertical total 525 lines) about 59.94 Hz.
#pragma once

#include <cstdint>

#include "pc.h"
#include "pc_frame.h"

namespace pc {

class Vga {
 public:
  Vga();

  // Power-on state: BIOS mode 03h, 80 x 25, screen cleared, cursor at the top left.
  void power_on(ps_t now);

  // Ports 3B0h-3DFh (and the extension ports 3BFh, 3CDh, 3D8h). false: not a VGA port.
  bool write_port(uint16_t port, uint8_t value, ps_t now);
  bool read_port(uint16_t port, uint8_t* value, ps_t now);

  // CPU access to the linear range A0000h-BFFFFh.
  void cpu_write(uint32_t linear, const uint8_t* src, uint32_t count);
  void cpu_read(uint32_t linear, uint8_t* dst, uint32_t count) const;

  // Video BIOS, INT 10h: AH=00h set mode (03h, 13h, 38h; bit 7 of AL keeps memory),
  // 02h/03h cursor, 06h/07h scroll, 09h/0Ah write character, 0Eh teletype, 0Fh get mode,
  // AX=1112h load the 8 x 8 font (50 text rows). Unknown functions are ignored.
  void int10(pc_regs* regs, ps_t now);
  // BIOS teletype of one character in the current mode (text or graphics), with scrolling:
  // what DOS uses to draw the console. colour is used in graphics modes.
  void teletype(uint8_t ch, uint8_t colour = 7);

  // conio text services (textmode, gettextinfo, clrscr) on the current text mode.
  void text_mode(int mode, ps_t now);
  void text_info(pc_text_info* info) const;
  void clear_screen();

  uint8_t mode() const;

  // Retrace timing. next_retrace_start: the first retrace start strictly after t.
  // next_status_edge: the first change of bit 3 of 3DAh strictly after t.
  ps_t next_retrace_start(ps_t t) const;
  ps_t next_status_edge(ps_t t) const;
  double refresh_hz() const;
  bool in_retrace(ps_t t) const;

  // Called by the core at every retrace start, in order (counts frames for the blink and cursor
  // phases). Then scanout/raw give what the screen shows at that moment.
  void on_retrace(ps_t t);
  // What the screen shows, drawn into out.
  void scanout(RgbFrame& out) const;
  // The same into the one frame kept for the front ends (the core's Machine::rgb), redrawn only
  // when something it shows has changed since the last call (a third of the retraces in a
  // run): the Vga remembers that it is current. Only that frame may be passed, and nothing else
  // may write it.
  void scanout_kept(RgbFrame& frame);
  void raw(RawFrame& out) const;

 private:
  struct State;
  State* s_;  // owned; the record is large (planes, DAC, registers)
 public:
  ~Vga();
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;
};

// The machine's VGA (defined by the machine core).
Vga& machine_vga();

}  // namespace pc
