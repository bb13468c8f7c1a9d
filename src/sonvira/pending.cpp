// pending.cpp - weak stand-ins for the scene and model routines that sonvira.h names, so that
// the chain runs and passes over a scene that does not exist yet. Each scene file's strong
// definition replaces its stand-in at link time. Remove this file when the last scene lands.
#include "sonvira.h"
#include "vgaout.h"

#define PENDING __attribute__((weak))

// Each frame routine hands over at once to the next scene of its chain.
static void pending_hand_over(int16_t next) {
  scene = next;
  scene_changed = 1;
}

PENDING void terminal_scene_frame(void) { pending_hand_over(1); }
PENDING void logo_scene_frame(void) { pending_hand_over(3); }
PENDING void title_scene_frame(void) { pending_hand_over(3); }
PENDING void tunnel_scene_frame(void) { pending_hand_over(0); }
PENDING void city_scene_frame(void) { pending_hand_over(4); }
PENDING void tower_scene_frame(void) { pending_hand_over(5); }
PENDING void curve_scene_frame(void) { pending_hand_over(6); }
PENDING void object_scene_frame(void) { pending_hand_over(is_demo1() ? 7 : 0); }
PENDING void ring_scene_frame(void) {
  if (is_demo1()) {
    running = 0;
  } else {
    pending_hand_over(2);
  }
}

PENDING void build_ramp_palette(uint8_t* palette) {
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = palette + 3 * i;
    if (i < 64) {
      e[0] = static_cast<uint8_t>(i), e[1] = 0, e[2] = 0;
    } else if (i < 128) {
      e[0] = static_cast<uint8_t>(127 - i), e[1] = static_cast<uint8_t>(i - 64), e[2] = 0;
    } else if (i < 192) {
      e[0] = 0, e[1] = 63, e[2] = static_cast<uint8_t>(i - 128);
    } else {
      e[0] = 0, e[1] = static_cast<uint8_t>(255 - i), e[2] = static_cast<uint8_t>(255 - i);
    }
  }
}

static int16_t pending_plot_palette_shift = 0;

PENDING void build_plot_palette(uint8_t* palette) {
  int s = pending_plot_palette_shift;
  for (int k = 0; k < 64; ++k) {
    uint8_t* e = palette + 3 * (1 + k);
    e[0] = static_cast<uint8_t>(k + (s >> 2));
    e[1] = static_cast<uint8_t>(s >> 1);
    e[2] = static_cast<uint8_t>(s);
    e = palette + 3 * (65 + k);
    e[0] = static_cast<uint8_t>(63 - k + s);
    e[1] = static_cast<uint8_t>(k);
    e[2] = 0;
    e = palette + 3 * (129 + k);
    e[0] = static_cast<uint8_t>(2 * s);
    e[1] = 63;
    e[2] = static_cast<uint8_t>(k);
  }
  for (int k = 0; k < 63; ++k) {
    uint8_t* e = palette + 3 * (193 + k);
    e[0] = static_cast<uint8_t>(s >> 1);
    e[1] = static_cast<uint8_t>(63 - k + s);
    e[2] = static_cast<uint8_t>(63 - k + s);
  }
  pending_plot_palette_shift = static_cast<int16_t>(pending_plot_palette_shift + 1);
}

PENDING int16_t ring_scene_ready = 0;

// No renderer yet: the mode and the signal handlers as the real set-up leaves them.
PENDING int16_t setup_3d_scene(void) {
  set_video_mode(0x13);
  install_signal_handlers();
  return -1;
}

PENDING void dissolve_from(const uint8_t*, uint8_t*) {}

PENDING mesh_entry mesh_table[MESH_TABLE_SIZE] = {};
PENDING int16_t mesh_count = 0;
PENDING mesh_entry current_mesh = {nullptr, 0};
PENDING int16_t object_model_stage = 0;

// 1 when the file can be read whole; the mesh stored is empty.
PENDING int16_t load_obj_model(const char* name) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!pc_read_whole_file(name, true, &data, &size)) return 0;
  pc_free_file_data(data);
  if (mesh_count >= MESH_TABLE_SIZE) return 0;
  mesh_table[mesh_count] = {nullptr, 0};
  current_mesh = mesh_table[mesh_count];
  mesh_count = static_cast<int16_t>(mesh_count + 1);
  return 1;
}
