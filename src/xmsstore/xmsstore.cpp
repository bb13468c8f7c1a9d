// xmsstore.cpp - the XMS block store: driver detection through INT 2Fh, driver calls through
// its far entry point, moves between far-heap buffers and blocks with a 16-byte move record.
#include "xmsstore.h"

#include <cstring>

#include "pc.h"
#include "demostate.h"

// Manages blocks of extended memory through an XMS driver and copies data between them and
// ordinary memory. Detection records the driver's entry point and a scratch move record, so it has
// to succeed before the calls that go through that entry point. Each request loads a register set
// with the function number in AX and passes through one shared call helper. Installing also claims
// a small probe block, whose handle later serves to ask how many handles remain.
uint8_t BL_Info = 0;
uint16_t xms_probe_handle = 0;

static uint32_t xms_entry = 0;
static uint8_t* xms_move_record =
    nullptr;  // 16 bytes in the program's data segment, taken at detection

// In demo1 BL is kept after each call, successful or not, so xms_fail reports the latest call's
// value; otherwise BL_Info stays 0.
static void xms_call(pc_regs* regs) {
  pc_call_far(xms_entry, regs);
  if (is_demo1()) BL_Info = static_cast<uint8_t>(regs->bx & 0xFF);
}

int16_t xms_detect(void) {
  pc_regs regs = {};
  regs.ax = 0x4300;
  pc_int86(0x2F, &regs);
  if ((regs.ax & 0xFF) != 0x80) return 0;
  regs = {};
  regs.ax = 0x4310;
  pc_int86(0x2F, &regs);
  // Segment in the high word, offset in the low: ES=0x1234, BX=0x0010 gives 0x12340010.
  xms_entry = (static_cast<uint32_t>(regs.es) << 16) | regs.bx;
  xms_move_record = static_cast<uint8_t*>(pc_data_segment(16));
  return 1;
}

uint16_t xms_version(void) {
  pc_regs regs = {};
  regs.ax = 0x0000;
  xms_call(&regs);
  return regs.ax;
}

void xms_query_free(uint16_t* largest_kb, uint16_t* total_kb) {
  pc_regs regs = {};
  regs.ax = 0x0800;
  xms_call(&regs);
  if (largest_kb) *largest_kb = regs.ax;
  if (total_kb) *total_kb = regs.dx;
}

// A refused request stores handle 0, which XMS_Install tests instead of the return value.
int16_t xms_alloc(uint16_t size_kb, uint16_t* handle) {
  pc_regs regs = {};
  regs.ax = 0x0900;
  regs.dx = size_kb;
  xms_call(&regs);
  int16_t ok = regs.ax != 0;
  *handle = ok ? regs.dx : 0;
  return ok;
}

int16_t xms_free(uint16_t handle) {
  pc_regs regs = {};
  regs.ax = 0x0A00;
  regs.dx = handle;
  xms_call(&regs);
  return regs.ax != 0;
}

int16_t xms_block_info(uint16_t handle, uint8_t* lock_count, uint8_t* free_handles,
                       uint16_t* size_kb) {
  pc_regs regs = {};
  regs.ax = 0x0E00;
  regs.dx = handle;
  xms_call(&regs);
  // On failure the outputs are left untouched.
  if (regs.ax == 0) return 0;
  if (lock_count) *lock_count = static_cast<uint8_t>(regs.bx >> 8);
  if (free_handles) *free_handles = static_cast<uint8_t>(regs.bx & 0xFF);
  if (size_kb) *size_kb = regs.dx;
  return 1;
}

// The driver reports free handles only as part of a query on a valid handle, hence the probe
// block. A result of 0 can also mean the query failed.
uint16_t xms_free_handles(void) {
  pc_regs regs = {};
  regs.ax = 0x0E00;
  regs.dx = xms_probe_handle;
  xms_call(&regs);
  return regs.ax != 0 ? static_cast<uint16_t>(regs.bx & 0xFF) : 0;
}

static void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first: 0x12345678 is stored as 78 56 34 12.
static void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Handle 0 marks conventional memory, and its offset field then holds a segment:offset address.
static int16_t xms_move(uint32_t length, uint16_t src_handle, uint32_t src_offset,
                        uint16_t dst_handle, uint32_t dst_offset) {
  if (!xms_move_record) return 0;  // no driver detected
  put32(xms_move_record + 0, length);
  put16(xms_move_record + 4, src_handle);
  put32(xms_move_record + 6, src_offset);
  put16(xms_move_record + 10, dst_handle);
  put32(xms_move_record + 12, dst_offset);
  uint32_t record = pc_far_address(xms_move_record);
  pc_regs regs = {};
  regs.ax = 0x0B00;
  regs.ds = static_cast<uint16_t>(record >> 16);
  regs.si = static_cast<uint16_t>(record & 0xFFFF);
  xms_call(&regs);
  return regs.ax != 0;
}

// demo1's store ignores the offset: every picture lies at the start of its own block.
int16_t xms_store(uint16_t handle, uint32_t offset, const void* source, uint32_t length) {
  return xms_move(length, 0, pc_far_address(source), handle, is_demo1() ? 0 : offset);
}

int16_t xms_load(void* destination, uint16_t handle, uint32_t offset, uint32_t length) {
  return xms_move(length, handle, is_demo1() ? 0 : offset, 0, pc_far_address(destination));
}

int16_t XMS_Install(void) {
  if (!xms_detect()) return 0;
  if (xms_version() < 0x0200) return 0;
  uint16_t handle = 0;
  xms_alloc(1, &handle);
  if (handle == 0) return 0;
  xms_probe_handle = handle;
  return 1;
}

int16_t XMS_Destall(void) {
  int16_t ok = xms_free(xms_probe_handle);
  // Cleared only on success, so a failed release can be retried.
  if (ok) xms_probe_handle = 0;
  return ok;
}

void xms_fail(const char* message) {
  pc_printf("%s", message);
  pc_printf(". error type: BL_Info=%x", BL_Info);
  pc_exit(1);
}
