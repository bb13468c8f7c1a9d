// sonvira.h - the demo's main module: what its files share.
//
// Both programs are built from these sources; `demo_edition` (demostate.h) decides every
// difference between demo1 and demo2 at run time.
// Plain procedural modules over plain records and global state, as on the original machine:
// 16-bit "int", 32-bit "long", far pointers into the far heap (pc.h), fixed-width integers
// wherever 8-, 16- or 32-bit wrap-around matters.
#pragma once

#include <cstdint>

#include "demostate.h"  // the edition, back_buffer and text_buffer
#include "pc.h"

// ---------------------------------------------------------------------------------------------
// Edition

// main of both programs (frame.cpp)
int sonvira_main(int argc, char** argv);

// ---------------------------------------------------------------------------------------------
// Frame globals (frame.cpp)

extern int16_t running;           // the main loop runs while non-zero
extern int16_t scene;             // 0-7
extern int16_t scene_changed;     // 1 = run the set-up of `scene` at the next pass
extern int32_t scene_start_tick;  // tick_count when the current scene's set-up ran
extern uint8_t* work_buffer;      // 64000 bytes, the 2D scenes' source picture

// Scene pacing shared by the scenes (frame.cpp). A scene routine runs once per main-loop pass
// and draws on every `passes`-th: it starts with
//   if (!scene_pass(passes)) return;
//   const int32_t t = scene_clock(tick_count, shift);
extern int16_t pass_count;  // main-loop passes since the last drawn frame
extern int32_t scene_time;  // scene time of the current frame
// Counts this pass in pass_count; true on the pass that draws (pass_count then starts again at 0).
bool scene_pass(int16_t passes);
// Sets and returns scene_time: now (tick_count as read) less the scene's start tick, both in
// units of 2^shift ticks.
int32_t scene_clock(int32_t now, int16_t shift);

// ---------------------------------------------------------------------------------------------
// Asset holders filled at start-up (startup.cpp)

extern uint8_t* city_palettes[4];  // 768 bytes each (both programs)
extern uint8_t* tower_palette;     // 768 bytes (both)
// demo1
extern uint8_t* logo_palette;        // 768 bytes
extern uint16_t logo_blocks[4];      // XMS handles: lo1.pcx-lo4.pcx at offset 0
extern uint16_t credits_block;       // credits.pcx (320 x 34)
extern uint16_t logo_palette_block;  // the 768-byte palette of logoref.pcx
extern uint16_t city_blocks[4];      // citybg, cityfa, cityne, cityfg
extern uint16_t tower_blocks[5];     // toti0-toti4
// demo2
extern uint8_t* picture_palettes[4];  // 768 bytes each
extern uint8_t* anim_palette;         // 768 bytes
extern uint8_t* f00_picture;          // 64000 bytes, f00.pcx
extern uint8_t* title_picture;        // 64000 bytes, morvalen.pcx
extern uint8_t* scroll_picture;       // 49664 bytes, upscroll.pcx (160 wide)
extern uint16_t anim_block;           // 100 records of anim_record_size bytes
extern uint16_t city_block;           // citybg 0, cityfa 64000, cityne 128000, cityfg 192000
extern uint16_t tower_block;  // toti0 0, toti1 53440, toti2 106880, toti3 160000, toti4 213440
constexpr uint32_t anim_record_size = 64768;

// Frame internals (frame.cpp, startup.cpp)
void startup_load(void);         // the loading of the current edition; a failure ends the program
void frame_release_all(void);    // frees every XMS block and far buffer still held (each once)
extern uint8_t* loading_buffer;  // startup.cpp: the picture reading buffer while it is held

// ---------------------------------------------------------------------------------------------
// Tick clock and fatal signals (tick_clock.cpp)

extern volatile int32_t tick_count;  // ticks since the clock started; written only by timer_isr
extern int32_t tick_rate;            // Hz: 560 (IMF) or 1000 (DRO)
extern int32_t bios_period_count;
void choose_tick_rate(int16_t music_type);
void start_tick_clock(void);
void stop_tick_clock(void);
void install_signal_handlers(void);
void fatal_signal_handler(int sig);
extern int16_t tick_clock_running;  // 1 from start_tick_clock to stop_tick_clock

// ---------------------------------------------------------------------------------------------
// Music (music.cpp): reader and OPL2 player

struct music_file {
  uint8_t* data;  // the whole file, read at open time (pc_read_whole_file)
  uint32_t size;
  uint32_t pos;  // read position
  int16_t type;  // 0 IMF type 0, 1 IMF type 1, 2 DRO 1.0, 3 DRO 2.0
};
struct music_event {
  uint16_t reg;  // 256 and above: second register bank
  uint8_t value;
  uint16_t delay;  // ticks to wait after this event
};
extern music_file music;  // the open "music.dat"
extern int32_t next_music_tick;
int16_t music_open(music_file* mf, const char* name);
// What music_read_event read into its event.
enum music_read_result : int16_t {
  MUSIC_END = -1,     // the data is over, or ends inside an event: nothing more to play
  MUSIC_CONTROL = 0,  // a DRO bank switch or a code of no effect; reg, value and delay are 0
  MUSIC_WRITE = 1,    // a register write: reg and value (IMF: and the delay after it)
  MUSIC_DELAY = 2,    // a DRO delay of `delay` ticks; reg and value are 0
};
music_read_result music_read_event(music_file* mf, music_event* ev);
void music_close(music_file* mf);
void opl_write(uint8_t reg, uint8_t value);
void opl_reset(void);
void music_tick(void);

// ---------------------------------------------------------------------------------------------
// PCX reader (pcx.cpp)

void load_pcx(const char* name, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t* palette);
// Releases the file image of a picture whose reading an exit cut short (the exit path calls it).
void pcx_release(void);

// ---------------------------------------------------------------------------------------------
// Scene routines, called by the frame once per main-loop pass while their scene is current.

void terminal_scene_frame(void);  // 0 (scene_terminal.cpp)
void logo_scene_frame(void);      // 1, demo1 (scene_logo.cpp)
void title_scene_frame(void);     // 1, demo2 (scene_logo.cpp)
void tunnel_scene_frame(void);    // 2 (scene_tunnel.cpp)
void city_scene_frame(void);      // 3 (scene_city.cpp)
void tower_scene_frame(void);     // 4 (scene_tower.cpp)
void curve_scene_frame(void);     // 5 (scene_curve.cpp)
void object_scene_frame(void);    // 6 (scene_objects.cpp)
void ring_scene_frame(void);      // 7 (scene_rings.cpp)

// Helpers the frame's set-ups call
void build_ramp_palette(uint8_t* palette);  // scene_tunnel.cpp
void build_plot_palette(uint8_t* palette);  // scene_curve.cpp
int16_t setup_3d_scene(void);               // scene_rings.cpp: 0, or -1
extern int16_t ring_scene_ready;            // scene_rings.cpp: 1 once setup_3d_scene succeeded

// Shared between scenes
void dissolve_from(const uint8_t* source, uint8_t* destination);  // scene_logo.cpp

// ---------------------------------------------------------------------------------------------
// Models (obj_model.cpp) and the object scene's state (scene_objects.cpp)

struct mesh_entry {
  float* vertices;  // triangles x 3 corners x 9 floats (mesh_vertex)
  uint16_t triangles;
};
constexpr int MESH_TABLE_SIZE = 8;
extern mesh_entry mesh_table[MESH_TABLE_SIZE];
extern int16_t mesh_count;
extern mesh_entry current_mesh;
int16_t load_obj_model(const char* name);  // 1 converted, 0 failed
// Releases the block a conversion that an exit cut short was holding (the exit path calls it).
void obj_model_release(void);
extern int16_t object_model_stage;
