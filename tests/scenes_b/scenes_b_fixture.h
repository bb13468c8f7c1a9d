// scenes_b_fixture.h - the emulated machine with the buffers, palettes and XMS blocks that
// scenes 3, 4 and 5 read, for one edition. The machine is made once per test program (the XMS
// store keeps its move record across tests); each test releases what it took.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc.h"
#include "sonvira.h"
#include "vga.h"
#include "vgaout.h"
#include "xmsstore.h"

class scene_machine : public ::testing::Test {
 protected:
  void start(int16_t edition, uint16_t mode = 0x13)
  {
    demo_edition = edition;
    ASSERT_EQ(xms_detect(), 1);
    if (edition == EDITION_DEMO1) {
      ASSERT_EQ(XMS_Install(), 1);
      installed_ = true;
    }
    build_wave_tables();
    back_buffer = buffer(64000);
    work_buffer = buffer(64000);
    title_picture = buffer(64000);
    for (uint8_t*& p : city_palettes) p = buffer(768);
    tower_palette = buffer(768);
    running = 1;
    scene = 0;
    scene_changed = 0;
    scene_start_tick = 0;
    tick_count = 0;
    pass_count = 0;
    scene_time = 0;
    set_video_mode(mode);
  }

  void TearDown() override
  {
    for (uint16_t handle : blocks()) xms_free(handle);
    blocks().clear();
    for (void* p : buffers()) farfree(p);
    buffers().clear();
    if (installed_) XMS_Destall();
  }

  static uint8_t* buffer(uint32_t size, uint8_t fill = 0)
  {
    uint8_t* p = static_cast<uint8_t*>(farmalloc(size));
    EXPECT_NE(p, nullptr) << "far heap exhausted at " << size << " bytes";
    if (p) std::memset(p, fill, size);
    buffers().push_back(p);
    return p;
  }

  // An XMS block of size_kb holding data at offset.
  static uint16_t block(uint16_t size_kb, const std::vector<uint8_t>& data, uint32_t offset = 0)
  {
    uint16_t handle = 0;
    EXPECT_EQ(xms_alloc(size_kb, &handle), 1) << "XMS block of " << size_kb << " KB";
    blocks().push_back(handle);
    if (!data.empty()) put(handle, offset, data);
    return handle;
  }

  // Stores data into a block through a conventional buffer, as the program does.
  static void put(uint16_t handle, uint32_t offset, const std::vector<uint8_t>& data)
  {
    uint8_t* staging = static_cast<uint8_t*>(farmalloc((uint32_t)data.size()));
    ASSERT_NE(staging, nullptr);
    std::memcpy(staging, data.data(), data.size());
    EXPECT_EQ(xms_store(handle, offset, staging, (uint32_t)data.size()), 1);
    farfree(staging);
  }

  // One drawn frame of a scene routine at scene time t: tick_count = t << shift.
  static void drawn_frame(void (*routine)(void), int16_t passes, int shift, int32_t t)
  {
    scene_start_tick = 0;
    tick_count = t << shift;
    pass_count = (int16_t)(passes - 1);
    routine();
  }

  // What video memory holds (mode 13h: 64000 bytes; mode 38h: 1024 x 768).
  static std::vector<uint8_t> shown_memory()
  {
    pc::RawFrame raw;
    pc::machine_vga().raw(raw);
    return raw.vmem;
  }

  // The DAC as the adapter holds it.
  static std::vector<uint8_t> dac()
  {
    pc::RawFrame raw;
    pc::machine_vga().raw(raw);
    return std::vector<uint8_t>(raw.dac, raw.dac + 768);
  }

 private:
  static std::vector<void*>& buffers()
  {
    static std::vector<void*> list;
    return list;
  }
  static std::vector<uint16_t>& blocks()
  {
    static std::vector<uint16_t> list;
    return list;
  }
  bool installed_ = false;
};
