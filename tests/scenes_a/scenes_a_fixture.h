// scenes_a_fixture.h - a fresh emulated machine with the buffers, palettes, pictures and XMS
// blocks that scenes 0, 1 and 2 read, for one edition.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pc.h"
#include "pc_frame.h"
#include "scene_logo.h"
#include "scene_terminal.h"
#include "scene_tunnel.h"
#include "sonvira.h"
#include "vga.h"
#include "vgaout.h"
#include "xmsstore.h"

// One machine for the whole run (the XMS store keeps its move record in the first machine's
// data segment); each test returns what it took.
class scenes_a : public ::testing::Test {
 protected:
  void start(int16_t edition, uint16_t mode = 0x13)
  {
    release();
    static bool machine_made = false;
    if (!machine_made) {
      ASSERT_TRUE(pc_reset_machine());
      machine_made = true;
    }
    demo_edition = edition;
    if (edition == EDITION_DEMO1) {
      ASSERT_EQ(XMS_Install(), 1);
      installed = true;
    } else {
      ASSERT_EQ(xms_detect(), 1);
    }
    build_wave_tables();
    back_buffer = buffer(64000);
    work_buffer = buffer(64000);
    text_buffer = buffer(8000);
    for (uint8_t*& p : city_palettes) p = buffer(768);
    for (uint8_t*& p : picture_palettes) p = buffer(768);
    anim_palette = buffer(768);
    running = 1;
    scene = 0;
    scene_changed = 0;
    scene_start_tick = 0;
    tick_count = 0;
    pass_count = 0;
    scene_time = 0;
    tex_row_base = 0;
    set_video_mode(mode);
  }

  void TearDown() override { release(); }

  void release()
  {
    for (void* p : buffers) farfree(p);
    buffers.clear();
    for (uint16_t h : blocks) xms_free(h);
    blocks.clear();
    if (installed) XMS_Destall();
    installed = false;
  }

  uint8_t* buffer(uint32_t size, uint8_t fill = 0)
  {
    uint8_t* p = static_cast<uint8_t*>(farmalloc(size));
    EXPECT_NE(p, nullptr) << "far heap exhausted at " << size << " bytes";
    if (p) std::memset(p, fill, size);
    if (p) buffers.push_back(p);
    return p;
  }

  // An XMS block of size_kb holding data at offset.
  uint16_t block(uint16_t size_kb, const std::vector<uint8_t>& data = {}, uint32_t offset = 0)
  {
    uint16_t handle = 0;
    EXPECT_EQ(xms_alloc(size_kb, &handle), 1) << "XMS block of " << size_kb << " KB";
    if (handle) blocks.push_back(handle);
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

  // One call of a frame routine that draws: the 60th pass, at tick_count = tick.
  static void drawn_frame(void (*routine)(void), int32_t tick)
  {
    tick_count = tick;
    pass_count = 59;
    routine();
  }

  // What the adapter holds (mode 13h: 64000 bytes as written through chain-4; text: cells).
  static pc::RawFrame adapter()
  {
    pc::RawFrame raw;
    pc::machine_vga().raw(raw);
    return raw;
  }

  static std::vector<uint8_t> bytes(const uint8_t* p, uint32_t n) { return {p, p + n}; }

 private:
  std::vector<void*> buffers;
  std::vector<uint16_t> blocks;
  bool installed = false;
};
