// frame.cpp - main of both programs: the start-up loading, the start key, the main loop with its
// scene set-ups, scene dispatch and keys, the shut-down, and the exit-path cleanup that releases
// whatever the machine still holds for the program however it ends.
#include <cstring>

#include "mglpal.h"
#include "mingl.h"
#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

// Runs a demo as numbered scenes. sonvira_main picks the first scene, loads, waits for a key and
// enters main_loop, where a pass sets up a changed scene, reads at most one key and draws one
// frame, until running is 0. A 1 in scene_changed asks the next pass for the set-up of scene, and
// each edition has its own set-ups. Freed pointers and handles are cleared, which lets
// frame_release_all serve both shut_down and the exit handler, at whatever stage the program ends.
int16_t demo_edition = 0;

int16_t running = 1;
int16_t scene = 2;
int16_t scene_changed = 1;
int32_t scene_start_tick = 0;
uint8_t* back_buffer = nullptr;
uint8_t* text_buffer = nullptr;
uint8_t* work_buffer = nullptr;

int16_t pass_count = 0;
int32_t scene_time = 0;

// True on every passes-th call: with passes 3 the results are false, false, true, and the count
// starts again. All callers share one count and main_loop does not reset it, so a count left by
// one scene carries into the next unless something clears it.
bool scene_pass(int16_t passes) {
  pass_count = static_cast<int16_t>(pass_count + 1);
  if (pass_count < passes) return false;
  pass_count = 0;
  return true;
}

// Both ticks are shifted before the subtraction, so steps fall on multiples of 2^shift of the tick
// clock, not of the scene's start. With start 900, now 1000 and shift 3 this gives 125 - 112 = 13,
// where shifting the difference would give 12.
int32_t scene_clock(int32_t now, int16_t shift) {
  scene_time = (now >> shift) - (scene_start_tick >> shift);
  return scene_time;
}

// demo2: the text information saved by scene 0's set-up, restored at shut-down.
static pc_text_info saved_text_info = {};
// Stays false when the program ends without reaching scene 0's set-up; textmode_restore then
// leaves the mode alone instead of setting the zero in saved_text_info.
static bool saved_text_info_filled = false;

// ---------------------------------------------------------------------------------------------
// Releasing. Every pointer and handle is cleared when released, so nothing goes twice.

static void release_buffer(uint8_t** buffer) {
  if (*buffer) farfree(*buffer);
  *buffer = nullptr;
}

static void release_block(uint16_t* handle) {
  if (*handle) xms_free(*handle);
  *handle = 0;
}

// In allocation order; an edition's handles that the other edition uses stay 0.
static void release_blocks(void) {
  // By reference, so that release_block zeroes the array element itself and not a copy.
  for (uint16_t& h : logo_blocks) release_block(&h);
  release_block(&credits_block);
  release_block(&logo_palette_block);
  for (uint16_t& h : city_blocks) release_block(&h);
  for (uint16_t& h : tower_blocks) release_block(&h);
  release_block(&anim_block);
  release_block(&city_block);
  release_block(&tower_block);
}

static void release_buffers(void) {
  release_buffer(&work_buffer);
  release_buffer(&text_buffer);
  release_buffer(&back_buffer);
  for (uint8_t*& p : city_palettes) release_buffer(&p);
  release_buffer(&tower_palette);
  release_buffer(&logo_palette);
  for (uint8_t*& p : picture_palettes) release_buffer(&p);
  release_buffer(&anim_palette);
  release_buffer(&f00_picture);
  release_buffer(&title_picture);
  release_buffer(&scroll_picture);
  release_buffer(&loading_buffer);
}

static void release_meshes(void) {
  for (mesh_entry& m : mesh_table) {
    if (m.vertices) farfree(m.vertices);
    m.vertices = nullptr;
    m.triangles = 0;
  }
  // A copy of a table entry: its block went with the table, so the pointer is only cleared, never
  // freed.
  current_mesh.vertices = nullptr;
  current_mesh.triangles = 0;
}

void frame_release_all(void) {
  // The clock stops before music_close because the timer interrupt reads the music data which that
  // call frees.
  if (tick_clock_running) {
    stop_tick_clock();
    opl_reset();
  }
  music_close(&music);
  release_blocks();
  // Has to follow release_blocks, which still needs the XMS services to free its handles.
  if (xms_probe_handle) XMS_Destall();
  release_buffers();
  pcx_release();
  obj_model_release();
  release_meshes();
  mgl_shutdown();  // frees only what is still held
}

// ---------------------------------------------------------------------------------------------
// Scene set-ups

static void textmode_enter(void) {
  // Read before pc_textmode, or the 43/50-line mode would be saved as the one to return to.
  pc_gettextinfo(&saved_text_info);
  saved_text_info_filled = true;
  pc_textmode(PC_C4350);
  pc_clrscr();
}

static void textmode_restore(void) {
  if (saved_text_info_filled) pc_textmode(saved_text_info.currmode);
}

// Only scenes 0 and 1 call set_video_mode here; the others rely on the mode already in force.
// Scenes 4 and 6 have no set-up at all and take over buffers and palette as they stand.
static void setup_scene_demo1(void) {
  switch (scene) {
    case 0:
      set_video_mode(0x03);
      pc_textmode(PC_C4350);
      break;
    case 1:
      set_video_mode(0x13);
      xms_load(logo_palette, logo_palette_block, 0, 768);
      upload_palette(logo_palette);
      // One 320 x 200 picture goes into both buffers, so they start out equal.
      xms_load(work_buffer, logo_blocks[2], 0, 64000);
      xms_load(back_buffer, logo_blocks[2], 0, 64000);
      break;
    case 2:
      build_ramp_palette(city_palettes[1]);
      fade_in_step(city_palettes[1]);
      break;
    case 3:
      memset(work_buffer, 0, 64000);
      upload_palette(city_palettes[0]);
      break;
    case 5:
      memset(back_buffer, 0, 64000);
      memset(work_buffer, 0, 64000);
      build_plot_palette(city_palettes[1]);
      break;
    case 7: {
      const uint8_t* rgb = mgl_palette_rgb();
      uint16_t n = mgl_palette_size();
      for (uint16_t i = 0; i < n; ++i) {
        // The palette is packed in threes: entry 2 comes from bytes 6, 7 and 8.
        set_palette_entry(static_cast<int16_t>(i), rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
      }
      break;
    }
    default: break;
  }
}

// set_60hz_timing follows each set_video_mode, since a mode set reloads the display timing and
// would undo it.
static void setup_scene_demo2(void) {
  switch (scene) {
    case 0:
      set_video_mode(0x03);
      set_60hz_timing();
      // Comes after the switch to mode 3, so the saved mode is a text mode and not the graphics
      // mode of an earlier scene.
      textmode_enter();
      break;
    case 1:
    case 4:
    case 6:
      set_video_mode(0x13);
      set_60hz_timing();
      break;
    case 2:
    case 3:
      set_video_mode(0x13);
      set_60hz_timing();
      memset(back_buffer, 0, 64000);
      break;
    case 5:
      bank_cache = 0;
      set_video_mode(0x38);
      set_60hz_timing();
      outp(0x3BF, 0x03);
      outp(0x3D8, 0x0A);
      build_plot_palette(city_palettes[1]);
      break;
    case 7:
      // The 2D buffers are kept: the scenes after this one draw into them.
      if (setup_3d_scene() != 0) running = 0;
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// Scene dispatch and keys

static void run_scene_frame(void) {
  switch (scene) {
    case 0: terminal_scene_frame(); break;
    case 1:
      if (is_demo1()) {
        logo_scene_frame();
      } else {
        title_scene_frame();
      }
      break;
    case 2: tunnel_scene_frame(); break;
    case 3: city_scene_frame(); break;
    case 4: tower_scene_frame(); break;
    case 5: curve_scene_frame(); break;
    case 6: object_scene_frame(); break;
    case 7:
      // Never against a renderer that did not start: demo1 then ends as after scene 7.
      if (ring_scene_ready == 1) {
        ring_scene_frame();
      } else if (is_demo1()) {
        running = 0;
      }
      break;
    default: break;
  }
}

// What each scene shows, for the window's title.
static const char* scene_name(int16_t s) {
  static const char* const names[8] = {"terminal", "logo",       "tunnel",          "city",
                                       "tower",    "rose curve", "spinning models", "rings"};
  if (s == 1 && !is_demo1()) return "title";
  return s >= 0 && s < 8 ? names[s] : "";
}

static void toggle(int16_t bit) {
  // Asks the renderer for the current state instead of keeping a flag that could drift from it.
  if (mgl_is_enabled(bit)) {
    mgl_disable(bit);
  } else {
    mgl_enable(bit);
  }
}

// false: Escape, leave the loop at once.
static bool handle_key(int key) {
  switch (key) {
    case 27: running = 0; return false;
    case ' ':
      if (is_demo1()) pc_printf("mem left %lu\n", static_cast<unsigned long>(farcoreleft()));
      break;
    case 's': toggle(MGL_SMOOTH); break;
    case 't': toggle(MGL_TEXTURE); break;
    default: break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

static void start_demo(void) {
  pc_printf("press any key to start demo\n");
  getch();
  pc_demo_running();
  // Done before the clock starts: an OPL write is a register select and then a value, and a music
  // write from the interrupt between the two would send the value to the wrong register.
  opl_reset();
  // Taken after the key press, so the wait counts neither as scene time nor as music time, and the
  // first event is due at the first tick.
  scene_start_tick = tick_count;
  next_music_tick = tick_count;
  start_tick_clock();
}

static void main_loop(void) {
  while (running) {
    if (scene_changed == 1) {
      if (is_demo1()) {
        setup_scene_demo1();
      } else {
        setup_scene_demo2();
      }
      scene_changed = 0;
      // Taken after the set-up, so slow copying or mode switching does not eat into the scene's
      // time.
      scene_start_tick = tick_count;
      pc_trace_scene(scene, scene_start_tick);
      pc_show_scene(scene, scene_name(scene));
    }
    if (kbhit()) {
      if (!handle_key(getch())) break;
    }
    if (is_demo1()) pc_control87(0x3F, 0x3F);
    // Still reached when the set-up has just cleared running; for scene 7 the ring_scene_ready
    // test keeps that last frame from drawing.
    run_scene_frame();
  }
}

static void shut_down(void) {
  stop_tick_clock();
  opl_reset();
  music_close(&music);
  if (is_demo1()) {
    release_blocks();
    if (!XMS_Destall()) xms_fail("XMS_Destall fails");
    release_buffers();  // demo1's buffers; demo2's are null
    mgl_shutdown();
    set_video_mode(0x03);
  } else {
    mgl_shutdown();
    set_video_mode(0x03);
    // After set_video_mode, which would otherwise replace the restored mode.
    textmode_restore();
    release_blocks();
    release_buffer(&work_buffer);
    release_buffer(&text_buffer);
    release_buffer(&back_buffer);
  }
  // Then the pictures, palettes and meshes, which nothing above releases.
  frame_release_all();
}

int sonvira_main(int argc, char** argv) {
  // Registered before anything is loaded, so an exit in the middle of loading, such as load_pcx's
  // on a damaged picture, also releases what is held.
  pc_atexit(frame_release_all);
  running = 1;
  scene_changed = 1;
  scene = is_demo1() ? 2 : 7;
  // Only the first character counts: "5" and "53" both start at scene 5, and an empty argument
  // keeps the default.
  if (is_demo1() && argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '7') {
    scene = static_cast<int16_t>(argv[1][0] - '0');
  }
  startup_load();
  start_demo();
  main_loop();
  shut_down();
  return 0;
}
