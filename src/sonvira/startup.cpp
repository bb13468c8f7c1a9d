// startup.cpp - the loading of both editions: XMS blocks, models, pictures, screen buffers, the
// music and the wave tables, reported step by step on the console. A failure ends the program
// through pc_exit before the timer interrupt is hooked; the exit-path cleanup releases what
// was taken.
#include <cstdio>
#include <cstring>

#include "sonvira.h"
#include "vgaout.h"
#include "xmsstore.h"

// Fills the buffers, palettes and XMS handles that the scenes later read. startup_load picks one
// edition's routine, which takes the XMS blocks first because the pictures are copied into them.
// Most pictures pass through loading_buffer: load_pcx decodes into it, xms_store copies the bytes
// out, and the next picture reuses it. Palettes stay in the far heap, though the logo and
// animation palettes are also stored in XMS. Both editions end by sharing load_screens_and_music,
// after the reading buffer has been given back.
uint8_t* city_palettes[4] = {};
uint8_t* tower_palette = nullptr;
uint8_t* logo_palette = nullptr;
uint16_t logo_blocks[4] = {};
uint16_t credits_block = 0;
uint16_t logo_palette_block = 0;
uint16_t city_blocks[4] = {};
uint16_t tower_blocks[5] = {};
uint8_t* picture_palettes[4] = {};
uint8_t* anim_palette = nullptr;
uint8_t* f00_picture = nullptr;
uint8_t* title_picture = nullptr;
uint8_t* scroll_picture = nullptr;
uint16_t anim_block = 0;
uint16_t city_block = 0;
uint16_t tower_block = 0;
uint8_t* loading_buffer = nullptr;

// The memory comes back uninitialised and the pointer is null when the heap has no room, so
// callers that depend on the contents clear the buffer themselves.
static uint8_t* alloc_buffer(uint32_t size) { return static_cast<uint8_t*>(farmalloc(size)); }

// Takes the address of the holder so that it can null it. A pointer left behind would still look
// like a held buffer to the exit cleanup and be freed a second time.
static void release(uint8_t** buffer) {
  farfree(*buffer);
  *buffer = nullptr;
}

struct picture_entry {
  const char* name;
  uint16_t width, height;
  // May be larger than width x height: citybg is 272 x 160 = 43520 bytes but 64000 are copied. The
  // reading buffer must therefore be at least `stored` bytes long, whatever the picture's size.
  uint32_t stored;  // bytes stored, taken from the start of the reading buffer
};

static const picture_entry city_pictures[4] = {
    {"citybg.pcx", 272, 160, 64000},
    {"cityfa.pcx", 213, 142, 64000},
    {"cityne.pcx", 272, 150, 64000},
    {"cityfg.pcx", 272, 104, 64000},
};
// Here `stored` is exactly width x height: 320 x 167 = 53440, and 53120 for toti2, which is one
// row shorter.
static const picture_entry tower_pictures[5] = {
    {"toti0.pcx", 320, 167, 53440}, {"toti1.pcx", 320, 167, 53440}, {"toti2.pcx", 320, 166, 53120},
    {"toti3.pcx", 320, 167, 53440}, {"toti4.pcx", 320, 167, 53440},
};
// Running sums of the `stored` sizes above, so the pictures lie end to end: 106880 + 53120 =
// 160000 for toti3. Changing a size in tower_pictures means recomputing the offsets after it.
static const uint32_t tower_offsets[5] = {0, 53440, 106880, 160000, 213440};

static void load_models(void) {
  static const char* const names[3] = {"tornimp.obj", "dode.obj", "arkku.obj"};
  object_model_stage = 0;
  for (const char* name : names) {
    if (!load_obj_model(name)) {
      pc_printf("failed to load & conv 3d model\n");
      pc_exit(-1);
    }
  }
  // Copies the entry, so current_mesh shares its vertex array with mesh_table[0] and does not own
  // a second one.
  current_mesh = mesh_table[0];
}

// Steps shared by both editions: the screen buffers, the music, the tick rate, the tables.
static void load_screens_and_music(void) {
  pc_printf("pcxs loaded\n");
  pc_srand(pc_time());

  pc_printf("allocating screens\n");
  text_buffer = alloc_buffer(8000);
  if (!text_buffer) {
    pc_printf("failed to alloc text buffer\n");
    pc_exit(0);
  }
  memset(text_buffer, 0, 8000);
  pc_printf("text done\n");
  back_buffer = alloc_buffer(64000);
  if (!back_buffer) {
    pc_printf("failed to alloc vga buffer\n");
    pc_exit(0);
  }
  memset(back_buffer, 0, 64000);
  pc_printf("vga done\n");

  pc_printf("open musa\n");
  // The file has to be open before the rate is chosen, since choose_tick_rate reads its type: 0
  // and 1 give 560 Hz, 2 and 3 give 1000 Hz, unless tick_rate already holds a value from 1 to
  // 32767.
  if (!music_open(&music, "music.dat")) pc_exit(1);
  choose_tick_rate(music.type);
  build_wave_tables();
  static const char* const type_lines[4] = {"IMF type 0 file\n", "IMF type 1 file\n",
                                            "DRO 1.0 file\n", "DRO 2.0 file\n"};
  // The mask keeps the index inside the four lines.
  pc_printf("%s", type_lines[music.type & 3]);
}

// work_buffer is cleared once: a scene may show it before anything is fetched into it.
// Every scene draws from it. demo1 takes it last, after the screens, so a missing one ends the
// loading (status 1, a failure); in demo2 it comes before the pictures, and a heap too small for
// it fails again at the screen buffers, with their own lines.
static void alloc_work_buffer(void) {
  work_buffer = alloc_buffer(64000);
  if (!work_buffer) {
    if (is_demo2()) return;
    pc_printf("failed to alloc work buffer\n");
    pc_exit(1);
  }
  memset(work_buffer, 0, 64000);
}

static uint16_t xms_total_free(void) {
  uint16_t total = 0;
  xms_query_free(nullptr, &total);
  return total;
}

// Gives each picture an XMS block of its own, stored from offset 0, where demo2 packs its pictures
// into three large blocks.
static void startup_demo1(void) {
  pc_printf("init\n");
  setup_3d_scene();

  pc_printf("xms\n");
  if (!XMS_Install()) xms_fail("XMS_Install fails");
  if (xms_free_handles() == 0) xms_fail("no handles available");
  pc_printf("xms alloc ");
  pc_printf("\nfree memory is: %uK\n", xms_total_free());
  // 64 KB is 65536 bytes, enough for a 64000-byte picture; the single KB below holds a 768-byte
  // palette.
  for (uint16_t& h : logo_blocks) xms_alloc(64, &h);
  xms_alloc(64, &credits_block);
  xms_alloc(1, &logo_palette_block);
  for (uint16_t& h : city_blocks) xms_alloc(64, &h);
  for (uint16_t& h : tower_blocks) xms_alloc(600, &h);
  pc_printf("\nfree memory is: %uK\n", xms_total_free());
  pc_printf("done\n");

  load_models();

  pc_printf("allocating mem & ");
  // The loop variable is a reference to the pointer, so the allocation lands in the array and not
  // in a copy.
  for (uint8_t*& p : city_palettes) p = alloc_buffer(768);
  tower_palette = alloc_buffer(768);
  logo_palette = alloc_buffer(768);
  loading_buffer = alloc_buffer(64000);

  pc_printf("loading pcx...\n");
  static const char* const logo_names[4] = {"lo1.pcx", "lo2.pcx", "lo3.pcx", "lo4.pcx"};
  for (int i = 0; i < 4; ++i) {
    load_pcx(logo_names[i], loading_buffer, 320, 200, logo_palette);
    xms_store(logo_blocks[i], 0, loading_buffer, 64000);
  }
  // Loaded after the four logo parts, which use the same palette buffer, so that logo_palette
  // holds this file's colours when it is stored. The pixels are not kept.
  load_pcx("logoref.pcx", loading_buffer, 320, 200, logo_palette);
  xms_store(logo_palette_block, 0, logo_palette, 768);
  release(&loading_buffer);

  // 320 x 34 = 10880 bytes. The large buffer is released first, so the two are not held together.
  loading_buffer = alloc_buffer(10880);
  // city_palettes[0] only serves as scratch space here; loading citybg.pcx below fills it again.
  load_pcx("credits.pcx", loading_buffer, 320, 34, city_palettes[0]);
  xms_store(credits_block, 0, loading_buffer, 10880);
  release(&loading_buffer);

  // Back to the full size, because the city entries copy 64000 bytes each.
  loading_buffer = alloc_buffer(64000);
  pc_printf("loading city...\n");
  for (int i = 0; i < 4; ++i) {
    const picture_entry& p = city_pictures[i];
    load_pcx(p.name, loading_buffer, p.width, p.height, city_palettes[i]);
    xms_store(city_blocks[i], 0, loading_buffer, p.stored);
  }
  pc_printf("loading tower...\n");
  for (int i = 0; i < 5; ++i) {
    const picture_entry& p = tower_pictures[i];
    // The five pictures share one palette buffer, so the palette of the last one loaded is what
    // remains.
    load_pcx(p.name, loading_buffer, p.width, p.height, tower_palette);
    xms_store(tower_blocks[i], 0, loading_buffer, p.stored);
  }
  release(&loading_buffer);

  load_screens_and_music();

  alloc_work_buffer();
  pc_printf("core: %lu\n", static_cast<unsigned long>(farcoreleft()));
}

static void print_xms_free(void) {
  uint16_t largest = 0, total = 0;
  xms_query_free(&largest, &total);
  pc_printf("Free memory: max=%u KB, total=%u KB.\n", largest, total);
  pc_printf("\n");
}

// Checks for the driver before any other XMS call, then takes three blocks and stops with status 1
// if one is refused. Pictures are addressed inside a block by byte offset, so the offsets used
// here must agree with those the scenes fetch from.
static void startup_demo2(void) {
  if (!xms_detect()) {
    pc_printf("Unable to find XMS driver.\n");
    pc_exit(1);
  }
  pc_printf("XMS Version: %x\n", xms_version());
  print_xms_free();

  pc_printf("allocating xms...\n");
  struct block_entry {
    uint16_t* handle;
    uint16_t size_kb;
    const char* label;
  };
  // The sizes are in KB and leave room to spare: 100 animation records of 64768 bytes make 6476800
  // of 6553600 bytes, and four city pictures of 64000 make 256000 of 512000.
  const block_entry blocks[3] = {
      {&anim_block, 6400, "Anim Block info: "},
      {&city_block, 500, "City Block info: "},
      {&tower_block, 500, "Tower Block info: "},
  };
  for (const block_entry& b : blocks) {
    if (!xms_alloc(b.size_kb, b.handle)) {
      pc_printf("xms alloc failed!\n");
      pc_exit(1);
    }
    uint8_t locks = 0, free_handles = 0;
    uint16_t size = 0;
    xms_block_info(*b.handle, &locks, &free_handles, &size);
    pc_printf("%s", b.label);
    pc_printf("lock counter=%u, ", locks);
    pc_printf("available handle=%u, ", free_handles);
    pc_printf("size=%u KB.\n", size);
    print_xms_free();
  }

  load_models();

  pc_printf("allocating mem & ");
  for (int k = 0; k < 4; ++k) {
    picture_palettes[k] = alloc_buffer(768);
    city_palettes[k] = alloc_buffer(768);
  }
  tower_palette = alloc_buffer(768);
  f00_picture = alloc_buffer(64000);
  title_picture = alloc_buffer(64000);
  scroll_picture = alloc_buffer(49664);
  anim_palette = alloc_buffer(768);
  alloc_work_buffer();
  loading_buffer = alloc_buffer(64000);

  pc_printf("loading pcx...\n");
  // These three stay in the far heap, so they are decoded straight into their final buffers
  // without passing through loading_buffer.
  load_pcx("f00.pcx", f00_picture, 320, 200, picture_palettes[0]);
  load_pcx("morvalen.pcx", title_picture, 320, 200, picture_palettes[1]);
  load_pcx("upscroll.pcx", scroll_picture, 160, 720, picture_palettes[2]);

  pc_printf("loading anim...\n");
  for (uint32_t i = 0; i < 100; ++i) {
    char name[16];
    // Two digits with a leading zero: i = 7 gives a\a07.pcx, nine characters plus the terminator.
    snprintf(name, sizeof name, "a\\a%02u.pcx", static_cast<unsigned>(i));
    load_pcx(name, loading_buffer, 320, 200, anim_palette);
    // A record is 64000 pixel bytes followed by that frame's own 768-byte palette. Frame 2 starts
    // at 129536 and its palette at 193536.
    xms_store(anim_block, i * anim_record_size, loading_buffer, 64000);
    xms_store(anim_block, i * anim_record_size + 64000, anim_palette, 768);
  }

  pc_printf("loading city...\n");
  for (int i = 0; i < 4; ++i) {
    const picture_entry& p = city_pictures[i];
    load_pcx(p.name, loading_buffer, p.width, p.height, city_palettes[i]);
    // The cast makes the product 32 bits wide; the last offset, 3 x 64000 = 192000, does not fit
    // 16 bits.
    xms_store(city_block, static_cast<uint32_t>(i) * 64000, loading_buffer, p.stored);
  }
  pc_printf("loading city...\n");
  for (int i = 0; i < 5; ++i) {
    const picture_entry& p = tower_pictures[i];
    load_pcx(p.name, loading_buffer, p.width, p.height, tower_palette);
    xms_store(tower_block, tower_offsets[i], loading_buffer, p.stored);
  }
  // Returns 64000 bytes to the far heap before the screen buffers ask for 72000.
  release(&loading_buffer);

  load_screens_and_music();
}

// Whatever is not demo1 takes the demo2 path, so the edition must be settled before this call.
void startup_load(void) {
  if (is_demo1()) {
    startup_demo1();
  } else {
    startup_demo2();
  }
}
