// timer.cpp - PIT channel 0, the 8259's IRQ 0, the interrupt vector table and the BIOS timer
// handler; software interrupts and far calls.
//
// The n-th period after a load ends at load_time + n * divisor * 10^12 / 1193182 ps, computed
// exactly each time (no accumulated rounding).
#include "machine.h"

namespace pc {
namespace {

// Turns counter loads on port 40h into interrupt times and runs the handlers for them. A load
// fixes the origin from which period_end works out each expiry; pit_fire steps to the next one and
// raises IRQ 0, which runs vector 8 or is latched while masked or in service. The handler has to
// send an end-of-interrupt to port 20h before another tick gets through. Changes that can move the
// next event call invalidate_events. Software interrupts and far calls are answered directly or
// through the vector table.
constexpr int64_t PIT_HZ = 1193182;
constexpr uint32_t BDA_TICKS = 0x46C;
constexpr uint32_t BDA_MIDNIGHT = 0x470;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

ps_t period_end(const Pit& p, uint64_t n) {
  // The product needs 128 bits: with divisor 65536 one period is 6.5536 * 10^16 before the
  // division, so 64 bits would overflow at n = 141, under eight seconds after the load.
  __int128 t = static_cast<__int128>(n) * p.divisor * PS_PER_SECOND / PIT_HZ;
  return p.load_time + static_cast<ps_t>(t);
}

bool periodic(uint8_t mode) { return (mode & 3) == 2 || (mode & 3) == 3; }

uint32_t decode_count(const Pit& p, uint16_t raw) {
  if (p.bcd) {
    uint32_t v = 0;
    // Each nibble is a decimal digit, so 1234h gives 1234; a nibble above 9 is taken modulo 10. A
    // result of zero means the full range, 10000 here and 65536 in binary.
    for (int shift = 12; shift >= 0; shift -= 4) v = v * 10 + ((raw >> shift) & 0xF) % 10;
    return v == 0 ? 10000 : v;
  }
  return raw == 0 ? 65536 : raw;
}

void load_count(Machine& m, uint16_t raw) {
  Pit& p = m.pit;
  p.divisor = decode_count(p, raw);
  p.load_time = m.tl.now;
  p.fired = 0;
  p.running = true;
  p.next_irq = period_end(p, 1);
  p.program_rate = p.divisor != 65535 && p.divisor != 65536;
  invalidate_events();
}

uint16_t current_count(const Machine& m) {
  const Pit& p = m.pit;
  if (!p.running) return static_cast<uint16_t>(p.divisor);
  __int128 clocks = static_cast<__int128>(clock_now() - p.load_time) * PIT_HZ / PS_PER_SECOND;
  // Runs from divisor down to 1 within a period. A full 65536 does not fit 16 bits and reads as 0,
  // the same value that was loaded.
  uint32_t left = p.divisor - static_cast<uint32_t>(clocks % p.divisor);
  return static_cast<uint16_t>(left);
}

void bios_timer_isr() {
  uint32_t t = conv_read32(BDA_TICKS) + 1;
  if (t >= TICKS_PER_DAY) {
    t = 0;
    machine().mem.ram[BDA_MIDNIGHT] = 1;
  }
  conv_write32(BDA_TICKS, t);
  // The 1Ch hook runs before the end-of-interrupt below, so in_service is still set and a tick
  // raised meanwhile is latched instead of nesting, unless the hook sends its own.
  pc_chain_intr(machine().ivt[0x1C]);
  outp(0x20, 0x20);
}

void bios_iret() {}

}  // namespace

void pit_power_on(Machine& m) {
  m.pit = Pit{};
  m.pit.next_irq = period_end(m.pit, 1);
}

void pit_write(Machine& m, uint16_t port, uint8_t v) {
  Pit& p = m.pit;
  if (port == 0x43) {
    uint8_t channel = v >> 6;
    uint8_t access = (v >> 4) & 3;
    if (channel != 0) return;  // channels 1 and 2 drive nothing here
    if (access == 0) {         // latch the count for reading
      // A latch not yet read holds: a second latch command before the read is ignored.
      if (p.count_latched) return;
      p.latch = current_count(m);
      p.count_latched = true;
      p.read_hi_next = false;
      return;
    }
    // A control word resets the counter's logic: a latch not yet read is dropped.
    p.count_latched = false;
    p.read_hi_next = false;
    p.access = access;
    p.mode = (v >> 1) & 7;
    p.bcd = v & 1;
    p.hi_next = false;
    p.running = false;  // a new control word stops the counter until loaded
    invalidate_events();
    return;
  }
  if (port != 0x40) return;
  switch (p.access) {
    case 1: load_count(m, v); break;
    case 2: load_count(m, static_cast<uint16_t>(v << 8)); break;
    default:
      // The first byte is only stored; a count already running goes on until the second byte loads
      // both at once.
      if (!p.hi_next) {
        p.lo = v;
        p.hi_next = true;
      } else {
        p.hi_next = false;
        load_count(m, static_cast<uint16_t>(p.lo | v << 8));
      }
  }
}

uint8_t pit_read(Machine& m, uint16_t port) {
  Pit& p = m.pit;
  if (port != 0x40) return 0xFF;
  uint16_t c = p.count_latched ? p.latch : current_count(m);
  uint8_t out;
  if (p.access == 1)
    out = static_cast<uint8_t>(c);
  else if (p.access == 2)
    out = static_cast<uint8_t>(c >> 8);
  else {
    out = p.read_hi_next ? static_cast<uint8_t>(c >> 8) : static_cast<uint8_t>(c);
    p.read_hi_next = !p.read_hi_next;
  }
  // With low/high access the latch must survive the first read: read_hi_next is then true, and
  // turns false again after the second, which releases it. Single-byte access releases it at once.
  if (p.count_latched && (p.access != 3 || !p.read_hi_next)) p.count_latched = false;
  return out;
}

void pit_fire(Machine& m) {
  Pit& p = m.pit;
  ps_t at = p.next_irq;
  p.fired++;
  if (periodic(p.mode))
    p.next_irq = period_end(p, p.fired + 1);
  else
    p.running = false;  // modes 0 and 4: once at the terminal count
  invalidate_events();
  if ((p.mode & 3) == 1) return;  // modes 1 and 5 need a gate trigger: no output
  irq0_request(m, at);
}

void pic_write(Machine& m, uint16_t port, uint8_t v) {
  Pic& c = m.pic;
  if (port == 0x21) {
    c.imr = v;
    invalidate_events();
    return;
  }
  if (v & 0x10) {  // ICW1: reinitialise
    c.imr = 0;
    c.in_service = false;
    c.irr = false;
    c.read_isr = false;
    invalidate_events();
    return;
  }
  if ((v & 0x18) == 0x08) {  // OCW3
    // Bit 1 says whether bit 0 counts: 0Bh selects the in-service bit for reads of port 20h, 0Ah
    // the request bit, and 08h leaves the choice alone.
    if (v & 2) c.read_isr = v & 1;
    return;
  }
  uint8_t eoi = v & 0xE0;  // OCW2
  // Accepts the non-specific form (20h) and the specific one for level 0 (60h); 61h names another
  // level and leaves IRQ 0 in service.
  if (eoi == 0x20 || (eoi == 0x60 && (v & 7) == 0)) {
    c.in_service = false;
    invalidate_events();
  }
}

uint8_t pic_read(Machine& m, uint16_t port) {
  const Pic& c = m.pic;
  if (port == 0x21) return c.imr;
  return c.read_isr ? (c.in_service ? 1 : 0) : (c.irr ? 1 : 0);
}

void irq0_request(Machine& m, ps_t at) {
  Pic& c = m.pic;
  if (c.in_service || (c.imr & 1)) {
    // One request is held at most, with the time of the first: three periods passing while masked
    // give a single late tick.
    if (!c.irr) {
      c.irr = true;
      c.irr_time = at;
    }
    return;
  }
  c.in_service = true;
  if (m.pit.program_rate) m.pit.ticks++;
  run_isr(m.ivt[8], at);
}

bool irq0_latched_deliverable(const Machine& m) {
  return m.pic.irr && !m.pic.in_service && !(m.pic.imr & 1);
}

void irq0_deliver_latched(Machine& m) {
  // Cleared first, or the request would stay pending after its delivery. irr_time is left intact
  // for the call below.
  m.pic.irr = false;
  invalidate_events();
  irq0_request(m, m.pic.irr_time);
}

void ivt_power_on(Machine& m) {
  m.ivt.fill(bios_iret);
  m.ivt[8] = bios_timer_isr;
}

}  // namespace pc

using namespace pc;

pc_isr pc_getvect(uint8_t intno) { return machine().ivt[intno]; }

void pc_setvect(uint8_t intno, pc_isr handler) {
  // A null handler becomes the empty one, so the table keeps a callable entry in every slot.
  machine().ivt[intno] = handler ? handler : bios_iret;
}

void pc_chain_intr(pc_isr handler) {
  if (!handler) return;
  run_isr(handler, clock_now());
}

void pc_int86(uint8_t intno, pc_regs* regs) {
  call_begin();
  Machine& m = machine();
  // Interrupts 10h, 16h and 2Fh are served here without consulting the vector table, so a handler
  // set for them is not reached by this call.
  switch (intno) {
    case 0x10:
      m.vga.int10(regs, clock_now());
      invalidate_events();
      break;
    case 0x16: int16(regs); break;
    case 0x2F:
      if (regs->ax == 0x4300) {
        if (m.xms.present) regs->ax = static_cast<uint16_t>((regs->ax & 0xFF00) | 0x80);
      } else if (regs->ax == 0x4310 && m.xms.present) {
        regs->es = static_cast<uint16_t>(XMS_ENTRY >> 16);
        regs->bx = static_cast<uint16_t>(XMS_ENTRY & 0xFFFF);
      }
      break;
    default: run_isr(m.ivt[intno], clock_now()); break;
  }
}

void pc_call_far(uint32_t entry, pc_regs* regs) {
  call_begin();
  if (machine().xms.present && entry == XMS_ENTRY) return xms_call(regs);
  fatal("far call to %04X:%04X: no code there", entry >> 16, entry & 0xFFFF);
}
