// scenes_a_fixture.h - a fresh emulated machine with the buffers, palettes, pictures and XMS
// blocks that scenes 0, 1 and 2 read, for one edition.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scene_logo.h"
#include "scene_terminal.h"
#include "scene_test_support.h"
#include "scene_tunnel.h"

// One machine for the whole run (the XMS store keeps its move record in the first machine's
// data segment); each test returns what it took.
class scenes_a : public ::testing::Test, protected scene_support::resource_pool {
 protected:
  scenes_a() : resource_pool(SCENE_SUPPORT_GTEST_REPORTER) {}

  void start(int16_t edition, uint16_t mode = 0x13) {
    release();
    static bool machine_made = false;
    if (!machine_made) {
      ASSERT_TRUE(pc_reset_machine());
      machine_made = true;
    }
    demo_edition = edition;
    ASSERT_EQ(scene_support::start_program_xms(edition), 1);
    installed = edition == EDITION_DEMO1;
    build_wave_tables();
    scene_support::make_scene_buffers(
        scene_support::BACK_BUFFER | scene_support::WORK_BUFFER | scene_support::TEXT_BUFFER |
            scene_support::CITY_PALETTES | scene_support::PICTURE_PALETTES |
            scene_support::ANIM_PALETTE,
        [this](uint32_t size) { return buffer(size); });
    scene_support::reset_scene_clock();
    tex_row_base = 0;
    set_video_mode(mode);
  }

  void TearDown() override { release(); }

  void release() {
    resource_pool::release();
    if (installed) XMS_Destall();
    installed = false;
  }

  // One call of a frame routine that draws: the 60th pass, at tick_count = tick.
  static void drawn_frame(void (*routine)(void), int32_t tick) {
    scene_support::drawn_frame(routine, 60, tick);
  }

  static pc::RawFrame adapter() { return scene_support::adapter_raw(); }

  static std::vector<uint8_t> bytes(const uint8_t* p, uint32_t n) { return {p, p + n}; }

 private:
  bool installed = false;
};
