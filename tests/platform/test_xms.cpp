// The XMS driver through INT 2Fh and its far entry point: each function and its error codes.
#include <cstring>

#include "platform_test.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using namespace platform_test;

// Uses the standard XMS detection: INT 2Fh with AX=4300h must answer 80h in AL before AX=4310h is
// asked for the entry point in ES:BX. The result packs the segment in the high word and the offset
// in the low word, the form pc_call_far takes; 0 means no driver answered.
uint32_t xms_entry() {
  pc_regs r{};
  r.ax = 0x4300;
  pc_int86(0x2F, &r);
  if ((r.ax & 0xFF) != 0x80) return 0;
  r = pc_regs{};
  r.ax = 0x4310;
  pc_int86(0x2F, &r);
  return static_cast<uint32_t>(r.es) << 16 | r.bx;
}

// The function number goes in AH, so 0x09 becomes AX=0900h. The entry point is looked up on each
// call, so no address is carried over from the machine before a fresh().
pc_regs call(uint8_t fn, uint16_t dx = 0) {
  pc_regs r{};
  r.ax = static_cast<uint16_t>(fn << 8);
  r.dx = dx;
  pc_call_far(xms_entry(), &r);
  return r;
}

uint8_t bl(const pc_regs& r) { return static_cast<uint8_t>(r.bx); }

// Returns 0 on failure, which cannot be confused with a block: in a move, handle 0 stands for
// conventional memory.
uint16_t alloc(uint16_t kb) {
  pc_regs r = call(0x09, kb);
  return r.ax == 1 ? r.dx : 0;
}

// With a nonzero handle the offset counts bytes from the block's start; with handle 0 it is a far
// address, segment in the high word.
struct Move {
  uint32_t length;
  uint16_t src_handle;
  uint32_t src_offset;
  uint16_t dst_handle;
  uint32_t dst_offset;
};

// Builds the driver's move record by hand, little-endian and without gaps: 4 + 2 + 4 + 2 + 4 = 16
// bytes. Copying Move itself would not do, since the compiler pads after each 16-bit handle. The
// driver finds the record through DS:SI.
pc_regs move(const Move& m) {
  uint8_t* rec = static_cast<uint8_t*>(pc_data_segment(16));
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, m.length);
  rec[4] = static_cast<uint8_t>(m.src_handle);
  rec[5] = static_cast<uint8_t>(m.src_handle >> 8);
  put32(6, m.src_offset);
  rec[10] = static_cast<uint8_t>(m.dst_handle);
  rec[11] = static_cast<uint8_t>(m.dst_handle >> 8);
  put32(12, m.dst_offset);
  uint32_t addr = pc_far_address(rec);
  pc_regs r{};
  r.ax = 0x0B00;
  r.ds = static_cast<uint16_t>(addr >> 16);
  r.si = static_cast<uint16_t>(addr);
  pc_call_far(xms_entry(), &r);
  return r;
}

TEST(Xms, DetectionAndVersion) {
  ASSERT_TRUE(fresh());
  ASSERT_NE(xms_entry(), 0u);
  pc_regs r = call(0x00);
  EXPECT_EQ(r.ax, 0x0300);
  EXPECT_EQ(r.dx, 1);
  ASSERT_TRUE(fresh({"--xms-version=0x0200"}));
  EXPECT_EQ(call(0x00).ax, 0x0200);
  ASSERT_TRUE(fresh({"--no-xms"}));
  EXPECT_EQ(xms_entry(), 0u);
}

TEST(Xms, QueryFreeFollowsAllocations) {
  ASSERT_TRUE(fresh({"--xms-kb=1000"}));
  pc_regs r = call(0x08);
  EXPECT_EQ(r.ax, 1000);
  EXPECT_EQ(r.dx, 1000);
  EXPECT_EQ(bl(r), 0);
  uint16_t a = alloc(100), b = alloc(200), c = alloc(300);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(call(0x0A, b).ax, 1);  // a hole of 200 KB between a and c
  r = call(0x08);
  // Total free is 1000 - 600 + 200 = 600 KB, but in two pieces, so AX (largest block) and DX
  // (total) differ.
  EXPECT_EQ(r.dx, 600);
  EXPECT_EQ(r.ax, 400);  // the run after c
  // Only the run after c can hold 400 KB, so the hole of 200 KB is what remains.
  ASSERT_NE(alloc(400), 0);
  r = call(0x08);
  EXPECT_EQ(r.ax, 200);
  EXPECT_EQ(r.dx, 200);
  ASSERT_NE(alloc(200), 0);
  r = call(0x08);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(bl(r), 0xA0);
}

TEST(Xms, AllocationErrors) {
  ASSERT_TRUE(fresh({"--xms-kb=64", "--xms-handles=2"}));
  pc_regs r = call(0x09, 65);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xA0);
  ASSERT_NE(alloc(32), 0);
  ASSERT_NE(alloc(32), 0);
  // Memory and handles are both used up here; the expected A1h shows that the lack of handles is
  // reported ahead of the lack of memory (A0h).
  r = call(0x09, 1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xA1);
}

TEST(Xms, BlocksAreZeroedWhenAllocated) {
  ASSERT_TRUE(fresh({"--xms-kb=64"}));
  uint8_t* buf = static_cast<uint8_t*>(farmalloc(1024));
  std::memset(buf, 0x5A, 1024);
  uint16_t h = alloc(1);
  ASSERT_EQ(move({1024, 0, pc_far_address(buf), h, 0}).ax, 1);
  ASSERT_EQ(call(0x0A, h).ax, 1);
  h = alloc(1);
  // The buffer gets a nonzero pattern first, so that the zeros found below must come from the
  // block and not from a move that copied nothing.
  std::memset(buf, 0x11, 1024);
  ASSERT_EQ(move({1024, h, 0, 0, pc_far_address(buf)}).ax, 1);
  for (int i = 0; i < 1024; i++) ASSERT_EQ(buf[i], 0) << i;
}

TEST(Xms, FreeAndHandleInfo) {
  ASSERT_TRUE(fresh({"--xms-handles=8"}));
  uint16_t h = alloc(64);
  pc_regs r = call(0x0E, h);
  EXPECT_EQ(r.ax, 1);
  EXPECT_EQ(r.bx >> 8, 0);  // lock count
  EXPECT_EQ(bl(r), 7);      // free handles
  EXPECT_EQ(r.dx, 64);
  r = call(0x0E, 99);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xA2);
  EXPECT_EQ(call(0x0C, h).ax, 1);  // locked blocks cannot be freed
  r = call(0x0A, h);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xAB);
  EXPECT_EQ(call(0x0D, h).ax, 1);
  EXPECT_EQ(call(0x0A, h).ax, 1);
  r = call(0x0A, h);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xA2);
}

TEST(Xms, UnknownFunction) {
  ASSERT_TRUE(fresh());
  pc_regs r = call(0x42);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0x80);
}

TEST(Xms, MovesRoundTripAtOffsets) {
  ASSERT_TRUE(fresh());
  uint16_t h = alloc(2);
  uint8_t* src = static_cast<uint8_t*>(farmalloc(100));
  uint8_t* dst = static_cast<uint8_t*>(farmalloc(100));
  for (int i = 0; i < 100; i++) src[i] = static_cast<uint8_t>(i * 3);
  ps_t t = pc_now_ps();
  // 1948 + 100 = 2048, exactly the size of the 2 KB block, so the last byte is still inside.
  ASSERT_EQ(move({100, 0, pc_far_address(src), h, 1948}).ax, 1);  // up to the block's end
  EXPECT_EQ(pc_now_ps() - t, 100 * 25 * PS_PER_NS + 0);           // --cpu-xms-ns per byte
  ASSERT_EQ(move({100, h, 1948, 0, pc_far_address(dst)}).ax, 1);
  EXPECT_EQ(std::memcmp(src, dst, 100), 0);
}

struct BadMove {
  const char* what;
  Move m;
  uint8_t code;
};

#if defined(__SANITIZE_ADDRESS__)
// Lifts the poisoning for the object's lifetime and restores it in the destructor, also when a
// failed ASSERT leaves the test early.
struct unpoisoned_for_the_test {
  unpoisoned_for_the_test(void* p, size_t n) : p_(p), n_(n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
  ~unpoisoned_for_the_test() { ASAN_POISON_MEMORY_REGION(p_, n_); }
  void* p_;
  size_t n_;
};
#else
// Same constructor without effect, so the test body compiles unchanged in builds without the
// sanitizer.
struct unpoisoned_for_the_test {
  unpoisoned_for_the_test(void*, size_t) {}
};
#endif

TEST(Xms, BadMovesFailAndChangeNothing) {
  ASSERT_TRUE(fresh());
  uint16_t h = alloc(1);
  uint8_t* buf = static_cast<uint8_t*>(farmalloc(64));
  std::memset(buf, 0xEE, 64);
  uint32_t conv = pc_far_address(buf);
  uint8_t* outside = static_cast<uint8_t*>(pc_conv_ptr(0x90000000));  // no block there
  // The far heap's free space is poisoned in the sanitizer build: the test's own look at these
  // bytes is let through (a move into them is caught by the check of their content below).
  const unpoisoned_for_the_test let_in(outside, 64);
  std::memset(outside, 0xCC, 64);
  ASSERT_EQ(move({64, 0, conv, h, 0}).ax, 1);  // the block now holds EE
  // Block, buffer and outside area now hold EE, 00 and CC, so a stray copy between them shows up
  // as a changed byte.
  std::memset(buf, 0x00, 64);
  // Each case breaks one rule. The block has 1024 bytes: 1000 + 64 = 1064 and 962 + 64 = 1026 both
  // run past it. The length 66 is even, so it passes the parity rule and fails only for exceeding
  // the 64-byte far block.
  const BadMove cases[] = {
      {"odd length", {63, h, 0, 0, conv}, 0xA7},
      {"bad source handle", {64, 77, 0, 0, conv}, 0xA3},
      {"source past the block's end", {64, h, 1000, 0, conv}, 0xA4},
      {"bad destination handle", {64, 0, conv, 77, 0}, 0xA5},
      {"destination past the block's end", {64, 0, conv, h, 962}, 0xA6},
      {"conventional destination past its far block", {66, h, 0, 0, conv}, 0xA6},
      {"conventional destination outside any far block", {64, h, 0, 0, 0x90000000}, 0xA6},
      {"conventional source outside any far block", {64, 0, 0x90000000, h, 0}, 0xA4},
      {"handle 0 at address 0", {64, h, 0, 0, 0}, 0xA6},
  };
  for (const BadMove& c : cases) {
    SCOPED_TRACE(c.what);
    pc_regs r = move(c.m);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(bl(r), c.code);
    for (int i = 0; i < 64; i++) ASSERT_EQ(buf[i], 0);
    for (int i = 0; i < 64; i++) ASSERT_EQ(outside[i], 0xCC);
  }
  ASSERT_EQ(move({64, h, 0, 0, conv}).ax, 1);  // the block is unchanged
  for (int i = 0; i < 64; i++) ASSERT_EQ(buf[i], 0xEE);
}

TEST(Xms, FreedFarBlockIsNoLongerAMoveTarget) {
  ASSERT_TRUE(fresh());
  uint16_t h = alloc(1);
  uint8_t* buf = static_cast<uint8_t*>(farmalloc(64));
  // The far address is taken while the block is still allocated; after farfree the same address
  // must be refused like one that never belonged to a block.
  uint32_t conv = pc_far_address(buf);
  farfree(buf);
  pc_regs r = move({64, h, 0, 0, conv});
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(bl(r), 0xA6);
}

TEST(Xms, LeftoversAreReportedAtTeardown) {
  ASSERT_TRUE(fresh());
  alloc(64);
  uint16_t h2 = alloc(1);
  alloc(3);
  // Freeing the middle handle leaves 1 and 3, so the report must name the handles still in use and
  // not just count them.
  call(0x0A, h2);
  farmalloc(100);
  ::testing::internal::CaptureStderr();
  // Teardown is called by hand so that its report falls inside the capture.
  pc::teardown(0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("xms: 2 handle(s) still allocated at exit: 1 (64 KB), 3 (3 KB)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("far heap: 1 block(s) still allocated at exit: 0450:0000 (100 bytes)"),
            std::string::npos)
      << err;
  EXPECT_EQ(pc::machine().leftover_lines.size(), 2u);
}

TEST(Xms, FarCallElsewhereIsFatal) {
  ASSERT_TRUE(fresh());
  // EXPECT_EXIT runs the call in a child process, so the exit with status 3 does not end the test
  // run. The pattern is matched against the child's error stream, where 0x12345678 appears as
  // segment 1234, offset 5678.
  pc_regs r{};
  EXPECT_EXIT(pc_call_far(0x12345678, &r), ::testing::ExitedWithCode(3), "1234:5678");
}

}  // namespace
