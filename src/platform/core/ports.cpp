// ports.cpp - the port bus and the CPU's window on video memory.
//
// Retrace polling: a 3DAh read whose retrace bit equals that of the previous platform call (also
// a 3DAh read) first jumps the clock to the next edge of that bit, so a wait loop costs a few
// reads and ends exactly at the edge.
#include <algorithm>
#include <cstring>

#include "machine.h"
#include "probe.h"

namespace pc {

namespace {

constexpr uint32_t VMEM_BEGIN = 0xA0000, VMEM_END = 0xC0000;

bool is_vga_port(uint16_t port) { return port >= 0x3B0 && port <= 0x3DF; }

// clock_now() of m.
ps_t now_of(const Machine& m) { return m.tl.in_isr ? m.tl.isr_time : m.tl.now; }

void route_write(Machine& m, uint16_t port, uint8_t v) {
  if (is_vga_port(port)) {
    probe_drawn();
    if (!m.vga.write_port(port, v, now_of(m))) m.unknown_ports++;
    // Only the miscellaneous output, the sequencer and the CRTC can retime the refresh.
    if (port == 0x3C2 || port == 0x3C5 || port == 0x3D5) invalidate_events();
  } else if (port >= 0x40 && port <= 0x43) {
    pit_write(m, port, v);
  } else if (port == 0x20 || port == 0x21) {
    pic_write(m, port, v);
  } else if (port == 0x388 || port == 0x389) {
    opl_write_port(m, port, v);
  } else {
    m.unknown_ports++;
  }
}

ps_t port_cost(const Machine& m) { return m.opt.cpu_port_ns * PS_PER_NS; }

ps_t vmem_cost(const Machine& m, uint32_t count) {
  return static_cast<ps_t>(count) * m.opt.cpu_vmem_ns * PS_PER_NS;
}

// The part of [linear, linear + count) inside A0000h-BFFFFh.
bool vmem_clip(uint16_t segment, uint16_t offset, uint32_t count, uint32_t* begin, uint32_t* end,
               uint32_t* skip) {
  uint64_t lin = static_cast<uint64_t>(segment) * 16 + offset;
  uint64_t b = std::max<uint64_t>(lin, VMEM_BEGIN);
  uint64_t e = std::min<uint64_t>(lin + count, VMEM_END);
  if (b >= e) return false;
  *begin = static_cast<uint32_t>(b);
  *end = static_cast<uint32_t>(e);
  *skip = static_cast<uint32_t>(b - lin);
  return true;
}

// How many calls of `cost` each, starting now, find nothing to do at their start or end: no
// host request waiting, no interrupt routine running, no event falling due before the last of
// them ends (so none of them delivers one). 0 when the next one may have something to do.
uint32_t quiet_calls(const Machine& m, ps_t cost, uint32_t most) {
  const Timeline& tl = m.tl;
  if (g_attention.load(std::memory_order_relaxed) || tl.in_isr || tl.due_dirty || cost <= 0)
    return 0;
  if (tl.now >= tl.next_due) return 0;
  const ps_t room = (tl.next_due - 1 - tl.now) / cost;  // k calls end at now + k cost < next_due
  return static_cast<uint32_t>(std::min<ps_t>(room, most));
}

}  // namespace
}  // namespace pc

using namespace pc;

void outp(uint16_t port, uint8_t value) {
  call_begin();
  Machine& m = machine();
  route_write(m, port, value);
  charge(port_cost(m));
}

void outpw(uint16_t port, uint16_t value) {
  call_begin();
  Machine& m = machine();
  route_write(m, port, static_cast<uint8_t>(value & 0xFF));
  route_write(m, static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  charge(port_cost(m));
}

void pc_outp_run(uint16_t port, const uint8_t* values, uint32_t count) {
  // Ports whose writes cannot move an event: the video adapter's, but for those that retime
  // its refresh.
  const bool keeps_events = is_vga_port(port) && port != 0x3C2 && port != 0x3C5 && port != 0x3D5;
  while (count > 0) {
    Machine& m = machine();
    const uint32_t n = keeps_events ? quiet_calls(m, port_cost(m), count) : 0;
    if (n > 1) {
      call_begin();
      for (uint32_t i = 0; i < n; ++i) route_write(m, port, values[i]);
      charge(static_cast<ps_t>(n) * port_cost(m));
    } else {
      outp(port, values[0]);
    }
    const uint32_t done = n > 1 ? n : 1;
    values += done;
    count -= done;
  }
}

uint8_t inp(uint16_t port) {
  Machine& m = machine();
  bool chained = m.tl.prev_call_3da;
  uint8_t prev = m.tl.prev_3da;
  call_begin();
  uint8_t v = 0xFF;
  if (port == 0x3DA) {
    m.vga.read_port(port, &v, clock_now());
    if (chained && !m.tl.in_isr && ((v ^ prev) & 0x08) == 0) {
      ps_t edge = m.vga.next_status_edge(m.tl.now);
      if (edge > m.tl.now && edge != INT64_MAX) {
        m.tl.now = edge;
        deliver_due();
        m.vga.read_port(port, &v, clock_now());
      }
    }
    charge(port_cost(m));
    m.tl.prev_call_3da = true;
    m.tl.prev_3da = v;
    return v;
  }
  if (is_vga_port(port)) {
    if (!m.vga.read_port(port, &v, clock_now())) {
      v = 0xFF;
      m.unknown_ports++;
    }
  } else if (port >= 0x40 && port <= 0x43) {
    v = pit_read(m, port);
  } else if (port == 0x20 || port == 0x21) {
    v = pic_read(m, port);
  } else if (port == 0x388) {
    v = opl_read_status(m);
  } else if (port == 0x389) {
    v = 0xFF;  // the data port reads nothing useful
  } else {
    m.unknown_ports++;
  }
  charge(port_cost(m));
  return v;
}

uint32_t pc_unknown_port_count(void) { return machine().unknown_ports; }

void pc_vmem_write(uint16_t segment, uint16_t offset, const void* src, uint32_t count) {
  call_begin();
  probe_drawn();
  Machine& m = machine();
  uint32_t b, e, skip;
  if (vmem_clip(segment, offset, count, &b, &e, &skip))
    m.vga.cpu_write(b, static_cast<const uint8_t*>(src) + skip, e - b);
  charge(vmem_cost(m, count));
}

void pc_vmem_poke(uint16_t segment, uint16_t offset, uint8_t value) {
  pc_vmem_write(segment, offset, &value, 1);
}

void pc_vmem_poke_run(uint16_t segment, uint16_t offset, const uint8_t* values, uint32_t count) {
  while (count > 0) {
    // The calls that would each find nothing to do are one write and one charge; the next is
    // made alone, and delivers what falls due as its own call would.
    const uint32_t wrap = 0x10000u - offset;  // one write must not run past offset FFFFh
    const uint32_t n = quiet_calls(machine(), vmem_cost(machine(), 1), std::min(count, wrap));
    if (n > 1) {
      pc_vmem_write(segment, offset, values, n);
    } else {
      pc_vmem_poke(segment, offset, values[0]);
    }
    const uint32_t done = n > 1 ? n : 1;
    values += done;
    count -= done;
    offset = static_cast<uint16_t>(offset + done);
  }
}

void pc_vmem_read(uint16_t segment, uint16_t offset, void* dst, uint32_t count) {
  call_begin();
  uint8_t* d = static_cast<uint8_t*>(dst);
  std::memset(d, 0xFF, count);
  uint32_t b, e, skip;
  Machine& m = machine();
  if (vmem_clip(segment, offset, count, &b, &e, &skip)) m.vga.cpu_read(b, d + skip, e - b);
  charge(vmem_cost(m, count));
}
