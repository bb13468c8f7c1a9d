// xms.cpp - the XMS driver (2.0/3.0 semantics) behind INT 2Fh 4300h/4310h and its far entry.
//
// Extended memory is --xms-kb kilobytes with first-fit placement, so the largest free block can
// be smaller than the total. Handles are 1 to --xms-handles. A move checks everything before it
// copies: a failing move changes nothing.
#include <algorithm>
#include <cstring>

#include "machine.h"

namespace pc {
namespace {

// Answers XMS calls by the function number in AH, working on a table of handles kept in the
// machine record. Placement is bookkeeping in KB: free space is worked out afresh from the used
// handles whenever it is needed, while the bytes of a block live in that handle's own vector.
// xms_power_on has to set the total and size the table before a call can allocate anything.
// Results go back through the caller's registers, and a refusal leaves AX=0 with a code in BL.
enum : uint8_t {
  XMS_NOT_IMPLEMENTED = 0x80,
  XMS_OUT_OF_MEMORY = 0xA0,
  XMS_OUT_OF_HANDLES = 0xA1,
  XMS_BAD_HANDLE = 0xA2,
  XMS_BAD_SRC_HANDLE = 0xA3,
  XMS_BAD_SRC_OFFSET = 0xA4,
  XMS_BAD_DST_HANDLE = 0xA5,
  XMS_BAD_DST_OFFSET = 0xA6,
  XMS_BAD_LENGTH = 0xA7,
  XMS_NOT_LOCKED = 0xAA,
  XMS_LOCKED = 0xAB,
  XMS_LOCK_OVERFLOW = 0xAC,
};
constexpr uint32_t XMS_BASE_LINEAR = 0x110000;  // extended memory above the HMA

void set_low(uint16_t* reg, uint8_t v) { *reg = static_cast<uint16_t>((*reg & 0xFF00) | v); }
void set_high(uint16_t* reg, uint8_t v) {
  *reg = static_cast<uint16_t>((*reg & 0x00FF) | static_cast<uint16_t>(v) << 8);
}
// Only BL takes the code; BH and DX keep what the caller had in them.
void fail(pc_regs* r, uint8_t code) {
  r->ax = 0;
  set_low(&r->bx, code);
}

// Handle numbers are one-based, so handle n is slot n - 1 and 0 is never a block. A number beyond
// the table or a slot not in use gives null.
XmsHandle* handle_of(uint16_t h) {
  Xms& x = machine().xms;
  if (h == 0 || h > x.handles.size() || !x.handles[h - 1].used) return nullptr;
  return &x.handles[h - 1];
}

// Free extended memory as (start, length) runs in KB.
std::vector<std::pair<uint32_t, uint32_t>> free_runs() {
  Xms& x = machine().xms;
  std::vector<std::pair<uint32_t, uint32_t>> used;
  for (const XmsHandle& h : x.handles)
    if (h.used && h.kb > 0) used.push_back({h.base_kb, h.kb});
  std::sort(used.begin(), used.end());
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  // The sweep keeps the end of the last block in at, and each gap before the next block is a run.
  // With 1024 KB in total and blocks (0, 100) and (300, 200), the runs are (100, 200) and (500,
  // 524).
  uint32_t at = 0;
  for (auto& u : used) {
    if (u.first > at) runs.push_back({at, u.first - at});
    at = u.first + u.second;
  }
  if (x.total_kb > at) runs.push_back({at, x.total_kb - at});
  return runs;
}

// An allocation the driver refuses: the load fault records it, with the largest free block.
void note_xms_fault(uint32_t kb, uint8_t code) {
  LoadFault& f = machine().load_fault;
  // Cleared first, so no field of an earlier fault survives beside the new ones.
  f = LoadFault{};
  f.kind = LoadFault::Kind::xms;
  f.asked = kb;
  f.xms_code = code;
  uint32_t room = 0;
  for (auto& run : free_runs()) room = std::max(room, run.second);
  f.room = room;
}

uint32_t free_handle_count() {
  uint32_t n = 0;
  for (const XmsHandle& h : machine().xms.handles) n += h.used ? 0 : 1;
  return n;
}

// One side of a move: a live block and an offset, or conventional memory (handle 0).
uint8_t* move_side(uint16_t handle, uint32_t offset, uint32_t length, uint8_t bad_handle,
                   uint8_t bad_offset, uint8_t* error) {
  if (handle == 0) {
    // For handle 0 the offset is a real-mode segment:offset pair: 12340010h gives 12340h + 10h =
    // 12350h.
    uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
    if (!conv_range_owned(linear, length)) {
      *error = bad_offset;
      return nullptr;
    }
    return &machine().mem.ram[linear];
  }
  XmsHandle* h = handle_of(handle);
  if (!h) {
    *error = bad_handle;
    return nullptr;
  }
  // The sum is taken in 64 bits: in 32 bits, offset FFFFFFFEh plus length 4 would wrap to 2 and
  // pass the check.
  if (static_cast<uint64_t>(offset) + length > h->data.size()) {
    *error = bad_offset;
    return nullptr;
  }
  return h->data.data() + offset;
}

void move(pc_regs* r) {
  uint8_t* rec = pc_conv_ptr(static_cast<uint32_t>(r->ds) << 16 | r->si);
  uint32_t rec_linear = static_cast<uint32_t>(r->ds) * 16 + r->si;
  if (!rec || rec_linear + 16 > machine().mem.ram.size())
    fatal("XMS move: the record at %04X:%04X is outside conventional memory", r->ds, r->si);
  // The record is packed and little-endian, with 32-bit offsets at bytes 6 and 12, so values are
  // put together byte by byte.
  auto u32 = [&](int at) {
    return static_cast<uint32_t>(rec[at]) | static_cast<uint32_t>(rec[at + 1]) << 8 |
           static_cast<uint32_t>(rec[at + 2]) << 16 | static_cast<uint32_t>(rec[at + 3]) << 24;
  };
  auto u16 = [&](int at) { return static_cast<uint16_t>(rec[at] | rec[at + 1] << 8); };
  uint32_t length = u32(0);
  uint16_t src_handle = u16(4), dst_handle = u16(10);
  uint32_t src_offset = u32(6), dst_offset = u32(12);
  if (length & 1) return fail(r, XMS_BAD_LENGTH);
  uint8_t error = 0;
  uint8_t* src =
      move_side(src_handle, src_offset, length, XMS_BAD_SRC_HANDLE, XMS_BAD_SRC_OFFSET, &error);
  // The source is checked first, so its code is the one reported when both sides are bad.
  if (!src) return fail(r, error);
  uint8_t* dst =
      move_side(dst_handle, dst_offset, length, XMS_BAD_DST_HANDLE, XMS_BAD_DST_OFFSET, &error);
  if (!dst) return fail(r, error);
  // Both sides may lie in the same block or in conventional memory and overlap, which memcpy does
  // not allow.
  std::memmove(dst, src, length);
  r->ax = 1;
  set_low(&r->bx, 0);
  // Only a completed move costs emulated time, in proportion to its length.
  charge(static_cast<ps_t>(length) * machine().opt.cpu_xms_ns * PS_PER_NS);
}

}  // namespace

void xms_power_on(Machine& m) {
  m.xms.present = !m.opt.no_xms;
  m.xms.version = m.opt.xms_version;
  m.xms.total_kb = m.opt.xms_kb;
  // Replaces the whole table, so blocks and locks from an earlier run are dropped.
  m.xms.handles.assign(m.opt.xms_handles, XmsHandle{});
}

std::vector<std::string> xms_leftovers() {
  std::vector<std::string> out;
  const Xms& x = machine().xms;
  for (size_t i = 0; i < x.handles.size(); i++)
    if (x.handles[i].used)
      out.push_back(std::to_string(i + 1) + " (" + std::to_string(x.handles[i].kb) + " KB)");
  return out;
}

void xms_call(pc_regs* r) {
  Xms& x = machine().xms;
  uint8_t fn = static_cast<uint8_t>(r->ax >> 8);
  switch (fn) {
    case 0x00:  // version
      r->ax = x.version;
      r->bx = 0x0100;
      r->dx = 1;
      return;
    case 0x08: {  // query free extended memory
      uint32_t largest = 0, total = 0;
      for (auto& run : free_runs()) {
        largest = std::max(largest, run.second);
        total += run.second;
      }
      // Sizes above 65535 KB do not fit the registers and are reported as FFFFh instead of
      // wrapping.
      r->ax = static_cast<uint16_t>(std::min<uint32_t>(largest, 0xFFFF));
      r->dx = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
      set_low(&r->bx, total == 0 ? XMS_OUT_OF_MEMORY : 0);
      return;
    }
    case 0x09: {  // allocate DX KB
      // The table size stands for "no free slot". The lowest free slot wins, so a freed handle
      // number is soon given out again.
      size_t slot = x.handles.size();
      for (size_t i = 0; i < x.handles.size(); i++)
        if (!x.handles[i].used) {
          slot = i;
          break;
        }
      if (slot == x.handles.size()) {
        note_xms_fault(r->dx, XMS_OUT_OF_HANDLES);
        return fail(r, XMS_OUT_OF_HANDLES);
      }
      uint32_t kb = r->dx;
      uint32_t base = 0;
      // A request for 0 KB needs no run and succeeds even with memory full, but it still uses up a
      // handle.
      bool found = kb == 0;
      // The runs come in address order and the first that fits is kept: with (100, 200) and (500,
      // 524), 150 KB goes to 100 and 300 KB to 500.
      for (auto& run : free_runs())
        if (!found && run.second >= kb) {
          base = run.first;
          found = true;
        }
      if (!found) {
        note_xms_fault(kb, XMS_OUT_OF_MEMORY);
        return fail(r, XMS_OUT_OF_MEMORY);
      }
      XmsHandle& h = x.handles[slot];
      h.used = true;
      h.kb = kb;
      h.base_kb = base;
      h.locks = 0;
      h.data.assign(static_cast<size_t>(kb) * 1024, 0);
      r->ax = 1;
      r->dx = static_cast<uint16_t>(slot + 1);
      return;
    }
    case 0x0A: {  // free DX
      XmsHandle* h = handle_of(r->dx);
      if (!h) return fail(r, XMS_BAD_HANDLE);
      // A locked block stays allocated, since the caller may still hold the address that the lock
      // returned.
      if (h->locks) return fail(r, XMS_LOCKED);
      *h = XmsHandle{};
      r->ax = 1;
      return;
    }
    case 0x0B:  // move, DS:SI -> record
      return move(r);
    case 0x0C: {  // lock DX: DX:BX = linear address
      XmsHandle* h = handle_of(r->dx);
      if (!h) return fail(r, XMS_BAD_HANDLE);
      // The count stops at FFh, the most that BH can carry in function 0Eh.
      if (h->locks == 0xFF) return fail(r, XMS_LOCK_OVERFLOW);
      h->locks++;
      // A block at 100 KB gives 110000h + 19000h = 129000h, returned as DX=0012h and BX=9000h.
      uint32_t linear = XMS_BASE_LINEAR + h->base_kb * 1024;
      r->ax = 1;
      r->dx = static_cast<uint16_t>(linear >> 16);
      r->bx = static_cast<uint16_t>(linear & 0xFFFF);
      return;
    }
    case 0x0D: {  // unlock DX
      XmsHandle* h = handle_of(r->dx);
      if (!h) return fail(r, XMS_BAD_HANDLE);
      // Refusing here keeps the count from going below zero.
      if (h->locks == 0) return fail(r, XMS_NOT_LOCKED);
      h->locks--;
      r->ax = 1;
      return;
    }
    case 0x0E: {  // handle information
      XmsHandle* h = handle_of(r->dx);
      if (!h) return fail(r, XMS_BAD_HANDLE);
      r->ax = 1;
      set_high(&r->bx, h->locks);
      set_low(&r->bx, static_cast<uint8_t>(free_handle_count()));
      // DX held the handle until now, so it is overwritten last; the size fits because it came
      // from DX at allocation.
      r->dx = static_cast<uint16_t>(h->kb);
      return;
    }
    default: return fail(r, XMS_NOT_IMPLEMENTED);
  }
}

}  // namespace pc
