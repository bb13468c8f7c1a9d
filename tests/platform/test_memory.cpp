// Conventional memory: the far heap's budget, its failure paths and real-mode addresses.
#include "platform_test.h"

namespace {

using namespace platform_test;

// Checks the emulated conventional memory through its allocators and its address conversions.
// Every test resets the machine first, so the free figure starts at the full budget and no blocks
// are left over. A far address holds the segment in its upper 16 bits and the offset in its lower
// 16. Running out of far heap gives null, but a bad farfree or an overfull data segment ends the
// process with status 3.
TEST(FarHeap, BudgetComesFromConvKb) {
  ASSERT_TRUE(fresh());
  EXPECT_EQ(farcoreleft(), 620u * 1024);
  ASSERT_TRUE(fresh({"--conv-kb=100"}));
  EXPECT_EQ(farcoreleft(), 100u * 1024);
  EXPECT_EQ(farmalloc(100 * 1024 + 1), nullptr);
  // The exact budget fits in one block, so a block's bookkeeping takes nothing from the figure.
  void* all = farmalloc(100 * 1024);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(farcoreleft(), 0u);
  EXPECT_EQ(farmalloc(1), nullptr);
  farfree(all);
  EXPECT_EQ(farcoreleft(), 100u * 1024);
}

TEST(FarHeap, FreeFigureDropsByTheParagraphsAllocated) {
  ASSERT_TRUE(fresh());
  const uint32_t sizes[] = {1, 16, 17, 64000, 8000};
  uint32_t left = farcoreleft();
  for (uint32_t s : sizes) {
    ASSERT_NE(farmalloc(s), nullptr);
    uint32_t now = farcoreleft();
    // Sizes round up to 16 bytes: 1 costs 16, 17 costs 32, and 64000 is already a multiple.
    EXPECT_EQ(left - now, (s + 15) / 16 * 16) << s;
    left = now;
  }
  EXPECT_EQ(pc_far_heap_blocks(), 5u);
}

TEST(FarHeap, ZeroSizeAndNullFree) {
  ASSERT_TRUE(fresh());
  EXPECT_EQ(farmalloc(0), nullptr);
  farfree(nullptr);
  EXPECT_EQ(pc_far_heap_blocks(), 0u);
}

TEST(FarHeap, FirstFitReusesAFreedHole) {
  ASSERT_TRUE(fresh());
  void* a = farmalloc(1000);
  void* b = farmalloc(1000);
  void* c = farmalloc(1000);
  ASSERT_TRUE(a && b && c);
  farfree(b);
  // The hole is 1008 bytes and this block takes 512 of them, leaving 496, too few for the next
  // 1000.
  EXPECT_EQ(farmalloc(500), b);
  EXPECT_GT(farmalloc(1000), c);  // does not fit the rest of the hole
}

TEST(FarHeap, FreeingWhatIsNotABlockIsFatal) {
  ASSERT_TRUE(fresh());
  char* p = static_cast<char*>(farmalloc(100));
  // The address is paragraph-aligned and inside a live block, yet only the block's start is
  // accepted.
  EXPECT_EXIT(farfree(p + 16), ::testing::ExitedWithCode(3), "not a live far-heap block");
  int host = 0;
  EXPECT_EXIT(farfree(&host), ::testing::ExitedWithCode(3), "not a live far-heap block");
}

TEST(FarHeap, BlocksAreParagraphAlignedAndNormalised) {
  ASSERT_TRUE(fresh());
  for (int i = 0; i < 4; i++) {
    void* p = farmalloc(static_cast<uint32_t>(1 + 37 * i));
    uint32_t a = pc_far_address(p);
    EXPECT_EQ(a & 0xFFFF, 0u);  // offset 0: paragraph-aligned and normalised
    EXPECT_EQ(pc_conv_ptr(a), p);
  }
}

TEST(ConvMemory, AddressConversions) {
  ASSERT_TRUE(fresh());
  uint8_t* base = pc_conv_ptr(0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(pc_far_address(base + 0x12345), 0x12340005u);
  EXPECT_EQ(pc_conv_ptr(0x12340005), base + 0x12345);
  EXPECT_EQ(pc_conv_ptr(0x10000005), base + 0x10005);  // another spelling of nearby memory
  // 9FFF0 plus F is 9FFFF, the last byte below video memory at A0000.
  EXPECT_EQ(pc_conv_ptr(0x9FFF000F), base + 0x9FFFF);
  EXPECT_EQ(pc_conv_ptr(0xA0000000), nullptr);  // video memory is not RAM here
  int host = 0;
  EXPECT_EQ(pc_far_address(&host), 0u);
  EXPECT_EQ(pc_far_address(nullptr), 0u);
}

TEST(ConvMemory, DataSegmentIsABumpAreaOfSixteenKb) {
  ASSERT_TRUE(fresh());
  uint32_t heap = farcoreleft();
  void* a = pc_data_segment(16);
  void* b = pc_data_segment(5);
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 16);
  EXPECT_NE(pc_far_address(a), 0u);
  // The data segment has its own space and does not draw on the far heap.
  EXPECT_EQ(farcoreleft(), heap);
  // The 21 bytes already handed out leave less than the full 16 KB.
  EXPECT_EXIT(pc_data_segment(16 * 1024), ::testing::ExitedWithCode(3), "data segment");
}

TEST(ConvMemory, VideoMemoryOutsideTheWindowReadsFF) {
  ASSERT_TRUE(fresh());
  uint8_t b[4] = {1, 2, 3, 4};
  pc_vmem_read(0x9FFF, 0x000E, b, 4);  // 9FFFE-A0001: two bytes below video memory
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFF);
}

}  // namespace
