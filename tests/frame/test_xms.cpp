// The XMS block store: demo1's install, probe block and offset rule, demo2's offsets, failed
// moves, the failure report.
#include <gtest/gtest.h>

#include <cstring>

#include "frame_test.h"
#include "sonvira.h"
#include "xmsstore.h"

namespace {

// Exercises the extended-memory block store: allocate a block, copy far-heap buffers out and back,
// compare, free. edition() picks which demo's rules apply and clears the probe handle and error
// code, so it comes before the install or detect call. Under the first demo XMS_Install keeps a
// probe block until XMS_Destall gives it up; the second demo's tests call just xms_detect. The
// install cases restart the machine with other driver options, and the failure report runs in a
// child process.
class Xms : public FrameTest {
 protected:
  std::vector<uint8_t*> buffers;

  void TearDown() override {
    // The buffers come from farmalloc, so they go back here, before the base class's teardown,
    // even when a failed ASSERT ends a test early.
    for (uint8_t* b : buffers) farfree(b);
    FrameTest::TearDown();
  }
  // A far-heap buffer (moves need a conventional-memory address) filled with a pattern.
  uint8_t* far_buffer(uint32_t size, uint8_t seed) {
    uint8_t* b = static_cast<uint8_t*>(farmalloc(size));
    EXPECT_NE(b, nullptr);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
    buffers.push_back(b);
    return b;
  }
  void edition(int16_t e) {
    demo_edition = e;
    xms_probe_handle = 0;
    BL_Info = 0;
  }
};

TEST_F(Xms, Demo1IgnoresTheOffsetOfStoresAndFetches) {
  edition(EDITION_DEMO1);
  ASSERT_EQ(XMS_Install(), 1);
  EXPECT_NE(xms_probe_handle, 0);
  uint16_t h = 0;
  ASSERT_EQ(xms_alloc(64, &h), 1);
  uint8_t* src = far_buffer(64000, 1);
  // The block is 65536 bytes, so 64000 bytes at offset 64000 would run past its end; success
  // already shows that the offset was dropped.
  EXPECT_EQ(xms_store(h, 64000, src, 64000), 1);  // lands at 0
  uint8_t* dst = far_buffer(40000, 0);
  memset(dst, 0, 40000);
  EXPECT_EQ(xms_load(dst, h, 64000, 40000), 1);  // a city fetch: the block's first 40000 bytes
  EXPECT_EQ(memcmp(dst, src, 40000), 0);
  EXPECT_EQ(xms_free(h), 1);
  EXPECT_EQ(XMS_Destall(), 1);
  EXPECT_EQ(xms_probe_handle, 0);
}

TEST_F(Xms, Demo2AddressesBlocksAtAnyOffset) {
  edition(EDITION_DEMO2);
  ASSERT_EQ(xms_detect(), 1);
  EXPECT_EQ(xms_version(), 0x0300);
  uint16_t h = 0;
  ASSERT_EQ(xms_alloc(500, &h), 1);
  uint8_t locks = 0xFF, free_handles = 0;
  uint16_t size = 0;
  ASSERT_EQ(xms_block_info(h, &locks, &free_handles, &size), 1);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(size, 500);
  EXPECT_GT(free_handles, 0);
  uint8_t* src = far_buffer(768, 7);
  // The offset is 258304, beyond 16 bits, and the move ends at 259072, within the block's 512000
  // bytes.
  EXPECT_EQ(xms_store(h, 64000 + 3 * 64768, src, 768), 1);
  uint8_t* dst = far_buffer(768, 0);
  memset(dst, 0, 768);
  EXPECT_EQ(xms_load(dst, h, 0, 768), 1);
  // Had the offset been dropped, as under the first demo, this would be src[5]: 5 * 31 + 7 = 162.
  EXPECT_EQ(dst[5], 0) << "nothing at offset 0";
  EXPECT_EQ(xms_load(dst, h, 64000 + 3 * 64768, 768), 1);
  EXPECT_EQ(memcmp(dst, src, 768), 0);
  EXPECT_EQ(xms_free(h), 1);
}

TEST_F(Xms, FailedMovesChangeNothing) {
  edition(EDITION_DEMO2);
  ASSERT_EQ(xms_detect(), 1);
  uint16_t h = 0;
  ASSERT_EQ(xms_alloc(1, &h), 1);
  uint8_t* src = far_buffer(2048, 3);
  uint8_t* dst = far_buffer(2048, 9);
  std::vector<uint8_t> dst_before(dst, dst + 2048);
  struct move_case {
    const char* name;
    uint32_t offset, length;
  };
  // The block holds 1024 bytes: 2 + 1024 and 1024 + 2 both reach 1026 and must fail whole, not be
  // cut to fit. Length 5 would fit but is refused for being odd.
  const move_case cases[] = {{"past_the_end", 2, 1024},
                             {"longer_than_block", 0, 2048},
                             {"odd_length", 0, 5},
                             {"offset_at_end", 1024, 2}};
  for (const move_case& c : cases) {
    EXPECT_EQ(xms_store(h, c.offset, src, c.length), 0) << c.name;
    EXPECT_EQ(xms_load(dst, h, c.offset, c.length), 0) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 2048), dst_before) << c.name;
  }
  // Loading the full block shows two things: a move ending exactly at the limit works, and no
  // refused store left part of src behind.
  EXPECT_EQ(xms_load(dst, h, 0, 1024), 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 1024), std::vector<uint8_t>(1024, 0))
      << "the block is still zero";
  // A handle left at 0 by a failed allocation, or a destination that is no buffer.
  uint16_t none = 0xBEEF;
  EXPECT_EQ(xms_alloc(60000, &none), 0);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(xms_store(none, 0, src, 1024), 0);
  EXPECT_EQ(xms_load(nullptr, h, 0, 1024), 0);
  EXPECT_EQ(xms_free(h), 1);
}

struct install_case {
  const char* name;
  std::vector<std::string> options;
  int16_t installs;
  uint16_t free_handles;
  int bl_info;  // -1: not checked
};

class XmsInstall : public Xms, public ::testing::WithParamInterface<install_case> {};

TEST_P(XmsInstall, ChecksDriverVersionAndProbeBlock) {
  const install_case& c = GetParam();
  reset_machine(c.options);
  edition(EDITION_DEMO1);
  EXPECT_EQ(XMS_Install(), c.installs);
  if (c.bl_info >= 0) {
    EXPECT_EQ(BL_Info, c.bl_info);
  }
  if (c.installs) {
    // The probe block holds one handle: 31 stay free by default, and none when the driver has just
    // one.
    EXPECT_EQ(xms_free_handles(), c.free_handles);
    EXPECT_EQ(XMS_Destall(), 1);
  } else {
    EXPECT_EQ(xms_probe_handle, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, XmsInstall,
    ::testing::Values(install_case{"default", {}, 1, 31, -1},
                      install_case{"one_handle", {"--xms-handles=1"}, 1, 0, 0},
                      install_case{"version_2_00", {"--xms-version=0x0200"}, 1, 31, -1},
                      install_case{"version_1_x", {"--xms-version=0x0100"}, 0, 0, -1},
                      install_case{"no_driver", {"--no-xms"}, 0, 0, 0},
                      install_case{"no_memory", {"--xms-kb=0"}, 0, 0, 0xA0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Xms, FailureReportPrintsTheErrorCodeInLowerCaseHex) {
  tc::run_result r = headless_child({"--data=" + data_dir, "--xms-kb=0"}, [] {
    demo_edition = EDITION_DEMO1;
    // xms_fail has to end the program with status 1; a return from it would reach the 0 below.
    if (!XMS_Install()) xms_fail("XMS_Install fails");
    return 0;
  });
  EXPECT_EQ(r.out, "XMS_Install fails. error type: BL_Info=a0");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
