// scenes_b_fixture.h - the emulated machine with the buffers, palettes and XMS blocks that
// scenes 3, 4 and 5 read, for one edition. The machine is made once per test program (the XMS
// store keeps its move record across tests); each test releases what it took.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scene_test_support.h"

class scene_machine : public ::testing::Test, protected scene_support::resource_pool {
 protected:
  scene_machine() : resource_pool(SCENE_SUPPORT_GTEST_REPORTER) {}

  void start(int16_t edition, uint16_t mode = 0x13) {
    demo_edition = edition;
    ASSERT_EQ(xms_detect(), 1);
    if (edition == EDITION_DEMO1) {
      ASSERT_EQ(XMS_Install(), 1);
      installed_ = true;
    }
    build_wave_tables();
    scene_support::make_scene_buffers(
        scene_support::BACK_BUFFER | scene_support::WORK_BUFFER | scene_support::TITLE_PICTURE |
            scene_support::CITY_PALETTES | scene_support::TOWER_PALETTE,
        [this](uint32_t size) { return buffer(size); });
    scene_support::reset_scene_clock();
    set_video_mode(mode);
  }

  void TearDown() override {
    release();
    if (installed_) XMS_Destall();
  }

  // One drawn frame of a scene routine at scene time t: tick_count = t << shift.
  static void drawn_frame(void (*routine)(void), int16_t passes, int shift, int32_t t) {
    scene_start_tick = 0;
    scene_support::drawn_frame(routine, passes, t << shift);
  }

  // What video memory holds (mode 13h: 64000 bytes; mode 38h: 1024 x 768).
  static std::vector<uint8_t> shown_memory() { return scene_support::adapter_raw().vmem; }

  // The DAC as the adapter holds it.
  static std::vector<uint8_t> dac() { return scene_support::adapter_dac(); }

 private:
  bool installed_ = false;
};
