// memory.cpp - 640 KB of conventional memory: BIOS data area, the program data segment, the far
// heap (a first-fit, paragraph-aligned budget) and real-mode address conversions.
//
// Layout: 0000-03FF vectors (held as host pointers elsewhere), 0400-04FF BIOS data area,
// 0500-44FF program data segment (16 KB bump area), 4500-... far heap (--conv-kb).
#include <algorithm>
#include <cstring>

#include "machine.h"

// In sanitizer builds the far heap's free space (and the slack that rounds a block up to its
// paragraphs) is poisoned, so a read or write past a far buffer is reported where it happens.
#if defined(__SANITIZE_ADDRESS__)
#define PC_FAR_HEAP_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PC_FAR_HEAP_POISON 1
#endif
#endif
#ifdef PC_FAR_HEAP_POISON
#include <sanitizer/asan_interface.h>
#define PC_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PC_POISON(p, n) ((void)(p), (void)(n))
#define PC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace pc {
namespace {

constexpr uint32_t CONV_SIZE = 640 * 1024;
constexpr uint32_t DATA_BASE = 0x0500;
constexpr uint32_t DATA_SIZE = 16 * 1024;
constexpr uint32_t HEAP_BASE = DATA_BASE + DATA_SIZE;

bool host_linear(const void* p, uint32_t* linear) {
  const ConvMem& c = machine().mem;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  if (!p || b < c.ram.data() || b >= c.ram.data() + c.ram.size()) return false;
  *linear = static_cast<uint32_t>(b - c.ram.data());
  return true;
}

std::string seg_off_text(uint32_t linear) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", linear >> 4, linear & 15);
  return buf;
}

}  // namespace

void mem_power_on(Machine& m) {
  ConvMem& c = m.mem;
  if (!c.ram.empty()) PC_UNPOISON(c.ram.data(), c.ram.size());
  c.ram.assign(CONV_SIZE, 0);
  c.data_base = DATA_BASE;
  c.data_used = 0;
  c.heap_base = HEAP_BASE;
  c.heap_size = m.opt.conv_kb * 1024;
  c.blocks.clear();
  // BIOS data area: 640 KB of base memory, 80 columns, colour adapter at 3D4h.
  c.ram[0x413] = 640 & 0xFF;
  c.ram[0x414] = 640 >> 8;
  c.ram[0x44A] = 80;
  c.ram[0x463] = 0xD4;
  c.ram[0x464] = 0x03;
  PC_POISON(c.ram.data() + HEAP_BASE, CONV_SIZE - HEAP_BASE);
}

uint32_t conv_read32(uint32_t linear) {
  const uint8_t* p = &machine().mem.ram[linear];
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void conv_write32(uint32_t linear, uint32_t v) {
  uint8_t* p = &machine().mem.ram[linear];
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool conv_range_owned(uint32_t linear, uint64_t len) {
  const ConvMem& c = machine().mem;
  uint64_t end = static_cast<uint64_t>(linear) + len;
  if (linear >= c.data_base && end <= static_cast<uint64_t>(c.data_base) + c.data_used)
    return c.data_used > 0;
  for (const FarBlock& b : c.blocks)
    if (linear >= b.linear && end <= static_cast<uint64_t>(b.linear) + b.size) return true;
  return false;
}

std::vector<std::string> far_heap_leftovers() {
  std::vector<std::string> out;
  for (const FarBlock& b : machine().mem.blocks)
    out.push_back(seg_off_text(b.linear) + " (" + std::to_string(b.size) + " bytes)");
  return out;
}

}  // namespace pc

using namespace pc;

namespace {

// A far allocation that does not fit: the load fault records it with the largest free gap.
void note_heap_fault(const ConvMem& c, uint32_t size) {
  uint64_t at = c.heap_base, room = 0;
  for (const FarBlock& b : c.blocks) {
    room = std::max<uint64_t>(room, b.linear - at);
    at = static_cast<uint64_t>(b.linear) + b.rounded;
  }
  room = std::max<uint64_t>(room, static_cast<uint64_t>(c.heap_base) + c.heap_size - at);
  LoadFault& f = machine().load_fault;
  f = LoadFault{};
  f.kind = LoadFault::Kind::heap;
  f.asked = size;
  f.room = static_cast<uint32_t>(room);
}

}  // namespace

void* farmalloc(uint32_t size) {
  call_begin();
  ConvMem& c = machine().mem;
  if (size == 0) return nullptr;
  uint64_t rounded = (static_cast<uint64_t>(size) + 15) & ~static_cast<uint64_t>(15);
  uint64_t heap_end = static_cast<uint64_t>(c.heap_base) + c.heap_size;
  uint64_t at = c.heap_base;
  size_t i = 0;
  for (; i < c.blocks.size(); i++) {
    if (c.blocks[i].linear - at >= rounded) break;  // the gap before block i fits
    at = static_cast<uint64_t>(c.blocks[i].linear) + c.blocks[i].rounded;
  }
  if (i == c.blocks.size() && heap_end - at < rounded) {
    note_heap_fault(c, size);
    return nullptr;
  }
  FarBlock b{static_cast<uint32_t>(at), size, static_cast<uint32_t>(rounded)};
  c.blocks.insert(c.blocks.begin() + static_cast<std::ptrdiff_t>(i), b);
  PC_UNPOISON(&c.ram[b.linear], size);
  return &c.ram[b.linear];
}

void farfree(void* block) {
  call_begin();
  if (!block) return;
  ConvMem& c = machine().mem;
  uint32_t linear = 0;
  if (host_linear(block, &linear))
    for (size_t i = 0; i < c.blocks.size(); i++)
      if (c.blocks[i].linear == linear) {
        PC_POISON(&c.ram[linear], c.blocks[i].rounded);
        c.blocks.erase(c.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  fatal("farfree: %p is not a live far-heap block", block);
}

uint32_t farcoreleft(void) {
  const ConvMem& c = machine().mem;
  uint32_t used = 0;
  for (const FarBlock& b : c.blocks) used += b.rounded;
  return c.heap_size - used;
}

uint32_t pc_far_heap_blocks(void) { return static_cast<uint32_t>(machine().mem.blocks.size()); }

uint32_t pc_far_address(const void* p) {
  uint32_t linear = 0;
  if (!host_linear(p, &linear)) return 0;
  return (linear >> 4) << 16 | (linear & 15);
}

uint8_t* pc_conv_ptr(uint32_t seg_off) {
  uint32_t linear = (seg_off >> 16) * 16 + (seg_off & 0xFFFF);
  ConvMem& c = machine().mem;
  if (linear >= c.ram.size()) return nullptr;
  return &c.ram[linear];
}

void* pc_data_segment(uint32_t size) {
  ConvMem& c = machine().mem;
  uint64_t rounded = (static_cast<uint64_t>(size) + 15) & ~static_cast<uint64_t>(15);
  if (rounded == 0) rounded = 16;
  if (c.data_used + rounded > DATA_SIZE)
    fatal("pc_data_segment: %u bytes asked, %u of the 16 KB data segment left", size,
          DATA_SIZE - c.data_used);
  void* p = &c.ram[c.data_base + c.data_used];
  c.data_used += static_cast<uint32_t>(rounded);
  return p;
}
