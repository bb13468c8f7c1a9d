// Scene 6: pacing, hand-over, model choice, phases, the partial clear, both palettes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "obj_model.h"
#include "scene_objects.h"
#include "scenes3d_fixture.h"

using namespace scenes3d;

namespace {

// Three small distinct meshes in mesh_table: entry e holds e + 2 triangles around the origin.
void make_meshes(void) {
  // The count restarts at zero and rises after an entry is filled, so it covers finished entries
  // even when farmalloc returns null and ASSERT_NE leaves the function early.
  mesh_count = 0;
  for (int e = 0; e < 3; ++e) {
    const int triangles = e + 2;
    auto* v = static_cast<mesh_vertex*>(farmalloc(3 * triangles * sizeof(mesh_vertex)));
    ASSERT_NE(v, nullptr);
    for (int n = 0; n < triangles; ++n) {
      // The shift depends on n + e, so the meshes differ in position as well as in triangle count:
      // entry 0 uses shifts 0 and 0.15, entry 2 uses 0.3 to 0.75.
      const float s = 0.15f * static_cast<float>(n + e);
      v[3 * n] = {-0.8f + s, -0.6f, 0, 0, 0, -1, 0.5f, 0.5f, 0};
      v[3 * n + 1] = {0.7f, -0.5f + s, 0.2f, 0, 0, -1, 0.5f, 0.5f, 0};
      v[3 * n + 2] = {0, 0.7f, -0.3f + s, 0, 0, -1, 0.5f, 0.5f, 0};
    }
    // The count stored is in triangles, not vertices: entry 2 owns 12 vertices and is stored with
    // 4.
    mesh_table[e] = {reinterpret_cast<float*>(v), static_cast<uint16_t>(triangles)};
    mesh_count = static_cast<int16_t>(e + 1);
  }
  current_mesh = mesh_table[0];
}

// Tells the model by its vertex pointer, because current_mesh is a copy of a table entry and each
// entry has its own allocation. The result is -1 when none of the three matches.
int entry_of_current(void) {
  for (int e = 0; e < 3; ++e) {
    if (current_mesh.vertices == mesh_table[e].vertices) return e;
  }
  return -1;
}

class ObjectScene : public ::testing::Test {
 protected:
  // Sets stage 0, model entry 0, a reset scene clock and scene 6, so that a hand-over shows as a
  // change of scene. A test that needs another stage or model must set it after this call, which
  // overwrites both.
  void start(int16_t edition) {
    fresh_machine(edition);
    set_video_mode(0x13);
    make_meshes();
    object_model_stage = 0;
    scene_support::reset_scene_clock();
    scene = 6;
  }
  // One drawn frame at scene time t (the tenth pass).
  static void frame_at(int32_t t) {
    // The same seed before each frame gives two frames at the same t the same random numbers; the
    // byte-for-byte comparisons of whole frames rely on that.
    pc_srand(7);
    scene_support::drawn_frame(object_scene_frame, 10, t << 3);
  }
  // back_buffer after a frame at t from a zeroed buffer, with the mesh store as it is.
  static std::vector<uint8_t> drawn_at(int32_t t) {
    // Demo1 clears just part of the buffer, so without this the pixels of an earlier frame could
    // remain and spoil a comparison.
    std::memset(back_buffer, 0, 64000);
    frame_at(t);
    return std::vector<uint8_t>(back_buffer, back_buffer + 64000);
  }
  // The same frame with every model emptied: what the strip alone draws.
  static std::vector<uint8_t> strip_only_at(int32_t t) {
    // The triangle counts alone are zeroed; the vertex pointers stay, so entry_of_current still
    // works and the saved copies restore the store completely.
    mesh_entry saved[3] = {mesh_table[0], mesh_table[1], mesh_table[2]};
    const mesh_entry saved_current = current_mesh;
    const int16_t saved_stage = object_model_stage;
    for (mesh_entry& m : mesh_table) m.triangles = 0;
    // current_mesh is a separate copy, so emptying the table does not empty it. Both are needed:
    // the frame may keep the current model or take a new one from the table.
    current_mesh.triangles = 0;
    std::vector<uint8_t> frame = drawn_at(t);
    for (int e = 0; e < 3; ++e) mesh_table[e] = saved[e];
    current_mesh = saved_current;
    // The frame may have moved the stage on. Putting it back lets the next full frame make the
    // same model choice from the same starting point.
    object_model_stage = saved_stage;
    return frame;
  }
};

}  // namespace

// Nine calls just count passes and leave the clock and buffer alone. The tenth wraps pass_count to
// 0, turns 4000 ticks into scene time 500 at eight ticks a unit, draws, and copies back_buffer to
// the screen.
TEST_F(ObjectScene, DrawsOnEveryTenthPassOnly) {
  start(EDITION_DEMO1);
  tick_count = 500 << 3;
  for (int pass = 1; pass < 10; ++pass) {
    object_scene_frame();
    EXPECT_EQ(pass_count, pass);
  }
  EXPECT_EQ(lit_pixels(), 0);
  EXPECT_EQ(scene_time, 0);
  object_scene_frame();
  EXPECT_EQ(pass_count, 0);
  EXPECT_EQ(scene_time, 500);
  EXPECT_GT(lit_pixels(), 0);
  EXPECT_EQ(screen(), std::vector<uint8_t>(back_buffer, back_buffer + 64000));
}

struct handover_case {
  int16_t edition;
  int32_t previous_time;
  int16_t next_scene;  // -1: no hand-over
};

class ObjectSceneHandover : public ObjectScene,
                            public ::testing::WithParamInterface<handover_case> {};

TEST_P(ObjectSceneHandover, ByThePreviousFramesTime) {
  const handover_case c = GetParam();
  start(c.edition);
  // The check reads the time left by the last drawn frame, so it is planted here directly. With
  // pass_count at 0 the call is pass 1, which neither draws nor updates scene_time.
  scene_time = c.previous_time;
  object_scene_frame();  // not a drawing pass: the check still runs
  EXPECT_EQ(scene, c.next_scene < 0 ? 6 : c.next_scene);
  EXPECT_EQ(scene_changed, c.next_scene < 0 ? 0 : 1);
  EXPECT_EQ(pass_count, 1);
}

// Each pair straddles an edition's limit, and the comparison is strict: 4200 stays in demo1 while
// 4201 goes to scene 7; 4000 stays in demo2 while 4001 goes to scene 0.
INSTANTIATE_TEST_SUITE_P(Editions, ObjectSceneHandover,
                         ::testing::Values(handover_case{EDITION_DEMO1, 4200, -1},
                                           handover_case{EDITION_DEMO1, 4201, 7},
                                           handover_case{EDITION_DEMO2, 4000, -1},
                                           handover_case{EDITION_DEMO2, 4001, 0}));

// One frame's model choice: the stage and table entry before it, and those expected after it.
// Equal entries before and after mean the frame left the model alone.
struct model_case {
  int16_t edition;
  int32_t t;
  int16_t stage_before;
  int entry_before;
  int entry_after;
  int16_t stage_after;
};

class ObjectSceneModels : public ObjectScene, public ::testing::WithParamInterface<model_case> {};

TEST_P(ObjectSceneModels, ChoiceByTimeAndStage) {
  const model_case c = GetParam();
  start(c.edition);
  object_model_stage = c.stage_before;
  // Starting from a chosen entry makes a kept model distinguishable from a newly loaded one; most
  // cases would prove little if they began on the entry they expect.
  current_mesh = mesh_table[c.entry_before];
  frame_at(c.t);
  EXPECT_EQ(entry_of_current(), c.entry_after) << "t " << c.t;
  EXPECT_EQ(object_model_stage, c.stage_after) << "t " << c.t;
}

// The window between 900 and 1000 depends on the stage: at 950 stage 0 changes nothing, while
// stage 1 loads entry 0 and moves to stage 2. At 995 stage 0 loads it as well, but moves to stage
// 1. The later pairs straddle the switches: 2200/2201 and 3300/3301 in demo1, 1500/1501 in demo2.
INSTANTIATE_TEST_SUITE_P(
    Times, ObjectSceneModels,
    ::testing::Values(
        model_case{EDITION_DEMO1, 950, 0, 2, 2, 0}, model_case{EDITION_DEMO1, 950, 1, 2, 0, 2},
        model_case{EDITION_DEMO1, 995, 0, 2, 0, 1}, model_case{EDITION_DEMO1, 995, 1, 2, 0, 2},
        model_case{EDITION_DEMO1, 1000, 1, 2, 2, 1}, model_case{EDITION_DEMO1, 2200, 2, 0, 0, 2},
        model_case{EDITION_DEMO1, 2201, 2, 0, 2, 1}, model_case{EDITION_DEMO1, 3300, 1, 2, 2, 1},
        model_case{EDITION_DEMO1, 3301, 1, 2, 1, 1}, model_case{EDITION_DEMO2, 1500, 1, 0, 0, 1},
        model_case{EDITION_DEMO2, 1501, 2, 0, 2, 1}, model_case{EDITION_DEMO2, 3301, 1, 2, 2, 1}));

TEST_F(ObjectScene, StageCarriesOverIntoDemo2sNextRun) {
  // The first run ends on entry 2 with stage 1. Nothing resets either before the second run, so
  // stage 1 makes that run load entry 0 as early as t = 901.
  start(EDITION_DEMO2);
  for (int32_t t : {10, 995, 1200, 1600, 3900}) frame_at(t);
  EXPECT_EQ(entry_of_current(), 2);
  EXPECT_EQ(object_model_stage, 1);
  // The scene starts again (after scene 5): model entry 2 until a frame with 900 < t < 1000.
  scene_start_tick = 80000;
  for (int32_t t : {0, 10, 500, 900}) {
    tick_count = scene_start_tick + (t << 3);
    // Pass 9 makes the next call the tenth, so one call draws. The ticks are counted from
    // scene_start_tick: t = 500 is tick 84000.
    pass_count = 9;
    object_scene_frame();
    EXPECT_EQ(entry_of_current(), 2) << "t " << t;
  }
  tick_count = scene_start_tick + (901 << 3);
  pass_count = 9;
  object_scene_frame();
  EXPECT_EQ(entry_of_current(), 0);
  EXPECT_EQ(object_model_stage, 2);
}

struct strip_case {
  int16_t edition;
  int32_t t;
  bool strip_alone;
};

class ObjectScenePhases : public ObjectScene, public ::testing::WithParamInterface<strip_case> {};

// Draws the same moment twice, without and with triangles, from the same seed, stage and zeroed
// buffer. Equal frames mean that the models added no visible pixel.
TEST_P(ObjectScenePhases, WhenTheModelsShow) {
  const strip_case c = GetParam();
  start(c.edition);
  const std::vector<uint8_t> strip = strip_only_at(c.t);
  const std::vector<uint8_t> full = drawn_at(c.t);
  EXPECT_EQ(full == strip, c.strip_alone) << "t " << c.t;
}

// The models are gone at the last moment of a phase and back one unit later: 1000/1001 and
// 2200/2201 in demo1, 1500/1501 in demo2. From 4000 the strip is alone in both editions.
INSTANTIATE_TEST_SUITE_P(
    Times, ObjectScenePhases,
    ::testing::Values(strip_case{EDITION_DEMO1, 0, false}, strip_case{EDITION_DEMO1, 500, false},
                      strip_case{EDITION_DEMO1, 1000, true}, strip_case{EDITION_DEMO1, 1001, false},
                      strip_case{EDITION_DEMO1, 1500, false}, strip_case{EDITION_DEMO1, 2200, true},
                      strip_case{EDITION_DEMO1, 2201, false},
                      strip_case{EDITION_DEMO1, 3400, false}, strip_case{EDITION_DEMO1, 4000, true},
                      strip_case{EDITION_DEMO1, 4100, true}, strip_case{EDITION_DEMO2, 500, false},
                      strip_case{EDITION_DEMO2, 1000, true}, strip_case{EDITION_DEMO2, 1200, false},
                      strip_case{EDITION_DEMO2, 1500, true}, strip_case{EDITION_DEMO2, 1501, false},
                      strip_case{EDITION_DEMO2, 2200, false},
                      strip_case{EDITION_DEMO2, 4000, true}));

struct mode_case {
  int16_t edition;
  int32_t t;
  int16_t additive_after;
  int palette;  // city palette loaded into the DAC
};

class ObjectScenePixelMode : public ObjectScene, public ::testing::WithParamInterface<mode_case> {};

TEST_P(ObjectScenePixelMode, AdditiveOrDitheredAndItsPalette) {
  const mode_case c = GetParam();
  start(c.edition);
  frame_at(c.t);
  EXPECT_EQ(flat_additive, c.additive_after) << "t " << c.t;
  const uint8_t* palette = city_palettes[c.palette];
  // Samples seven entries: 1, 38, 75 and so on to 223. The DAC keeps six bits of a component,
  // hence the mask on the palette byte: 66 would read back as 2.
  for (int n = 1; n < 256; n += 37) {
    const dac_entry e = read_dac(static_cast<uint8_t>(n));
    EXPECT_EQ(e.r, palette[3 * n] & 63) << "t " << c.t << " entry " << n;
    EXPECT_EQ(e.g, palette[3 * n + 1] & 63) << "t " << c.t << " entry " << n;
    EXPECT_EQ(e.b, palette[3 * n + 2] & 63) << "t " << c.t << " entry " << n;
  }
}

// Additive drawing gives way to dithering in the middle phase and then returns with palette 2.
// Demo2 reaches that last phase sooner, as its case at 1600 shows against demo1's at 2300.
INSTANTIATE_TEST_SUITE_P(Phases, ObjectScenePixelMode,
                         ::testing::Values(mode_case{EDITION_DEMO1, 500, 1, 1},
                                           mode_case{EDITION_DEMO1, 1500, 0, 1},
                                           mode_case{EDITION_DEMO1, 2300, 1, 2},
                                           mode_case{EDITION_DEMO2, 1200, 0, 1},
                                           mode_case{EDITION_DEMO2, 1600, 1, 2}));

TEST_F(ObjectScene, PartialClearInDemo1) {
  start(EDITION_DEMO1);
  int with[128];
  for (int& i : with) i = -1;
  // Inverts the table: with[m] becomes the last index whose magnitude is m, or stays -1. Stopping
  // at 104 keeps 4096 + i at or below 4200, the last time at which demo1 does not hand over.
  for (int i = 0; i < 105; ++i) with[std::abs(sin_table[i])] = i;
  // c = (|s| 512) mod 64000; the wave tables peak at 126.
  struct {
    // Worked values: 125 * 512 is exactly 64000 and wraps to 0, so nothing is cleared; 126 * 512 =
    // 64512 leaves 512; 3 * 512 = 1536. For 124 the 63488 bytes cover the whole checked range.
    int magnitude;
    int cleared;
  } cases[] = {{125, 0}, {126, 512}, {124, 63488}, {3, 1536}};
  for (const auto& c : cases) ASSERT_GE(with[c.magnitude], 0) << c.magnitude;
  for (const auto& c : cases) {
    // The 0xAA filler marks bytes the frame did not touch, so the edge between 0 and 0xAA gives
    // the exact length of the clear.
    std::memset(back_buffer, 0xAA, 2000);
    frame_at(4096 + with[c.magnitude]);  // the strip alone, off the screen by now
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(back_buffer[i], i < c.cleared ? 0 : 0xAA) << "|s| " << c.magnitude << " at " << i;
    }
  }
}

TEST_F(ObjectScene, Demo2ClearsEverything) {
  start(EDITION_DEMO2);
  std::memset(back_buffer, 0xAA, 64000);
  frame_at(4100);
  for (int i = 0; i < 64000; ++i) ASSERT_NE(back_buffer[i], 0xAA) << i;
}

struct fade_case {
  int16_t edition;
  int32_t t;
  bool fades;
};

class ObjectSceneFade : public ObjectScene, public ::testing::WithParamInterface<fade_case> {};

TEST_P(ObjectSceneFade, ObjectPaletteFadesLate) {
  const fade_case c = GetParam();
  start(c.edition);
  // Entry 1 gets small components so that one step shows: 10 and 5 drop by one, and 0 must stay 0
  // instead of wrapping to 255.
  uint8_t* palette = city_palettes[2];
  palette[3] = 10;
  palette[4] = 0;
  palette[5] = 5;
  frame_at(c.t);
  EXPECT_EQ(palette[3], c.fades ? 9 : 10) << "t " << c.t;
  EXPECT_EQ(palette[4], 0) << "t " << c.t;
  EXPECT_EQ(palette[5], c.fades ? 4 : 5) << "t " << c.t;
}

INSTANTIATE_TEST_SUITE_P(Editions, ObjectSceneFade,
                         ::testing::Values(fade_case{EDITION_DEMO1, 2600, false},
                                           fade_case{EDITION_DEMO1, 3501, true},
                                           fade_case{EDITION_DEMO2, 2600, true},
                                           fade_case{EDITION_DEMO2, 3999, true}));

TEST_F(ObjectScene, PlotPaletteRebuiltAtTheStart) {
  start(EDITION_DEMO1);
  frame_at(1500);  // phase 2 loads city_palettes[1] as it is
  // The copy is taken after a phase 2 frame, so the frame at 1600 can show that loading leaves the
  // bytes alone. The rebuild then differs because each build advances object_palette_shift.
  const std::vector<uint8_t> before(city_palettes[1], city_palettes[1] + 768);
  frame_at(1600);
  EXPECT_EQ(std::vector<uint8_t>(city_palettes[1], city_palettes[1] + 768), before);
  frame_at(3);  // t < 5 and phase 1: built twice
  EXPECT_NE(std::vector<uint8_t>(city_palettes[1], city_palettes[1] + 768), before);
}

struct palette_case {
  int16_t shift;
  int entry;
  uint8_t r, g, b;
};

class ObjectPalette : public ::testing::TestWithParam<palette_case> {};

TEST_P(ObjectPalette, Entries) {
  const palette_case c = GetParam();
  uint8_t palette[768];
  // The filler shows which bytes the build writes: entry 0 must still hold 0x77 afterwards.
  std::memset(palette, 0x77, sizeof palette);
  object_palette_shift = c.shift;
  build_object_palette(palette);
  EXPECT_EQ(object_palette_shift, c.shift + 1);
  EXPECT_EQ(palette[0], 0x77);
  EXPECT_EQ(palette[1], 0x77);
  EXPECT_EQ(palette[2], 0x77);
  EXPECT_EQ(palette[3 * c.entry], c.r) << "entry " << c.entry;
  EXPECT_EQ(palette[3 * c.entry + 1], c.g) << "entry " << c.entry;
  EXPECT_EQ(palette[3 * c.entry + 2], c.b) << "entry " << c.entry;
}

// Expected values are the stored bytes, before the DAC drops the high bits, so they may exceed 63.
// Blue of entry 129 is 63 plus the shift: 63, 66 and 163 for shifts 0, 3 and 100.
INSTANTIATE_TEST_SUITE_P(
    Shifts, ObjectPalette,
    ::testing::Values(palette_case{0, 1, 0, 0, 0}, palette_case{0, 64, 63, 0, 0},
                      palette_case{0, 65, 31, 0, 0}, palette_case{0, 128, 0, 0, 63},
                      palette_case{0, 129, 255, 0, 63}, palette_case{0, 192, 255, 63, 63},
                      palette_case{0, 193, 255, 63, 63}, palette_case{0, 255, 255, 1, 1},
                      palette_case{3, 1, 1, 0, 3}, palette_case{3, 65, 33, 0, 3},
                      palette_case{3, 129, 11, 0, 66}, palette_case{3, 193, 0, 66, 66},
                      palette_case{3, 255, 0, 4, 4}, palette_case{100, 64, 113, 25, 100},
                      palette_case{100, 129, 143, 0, 163}));

struct wave_case {
  int16_t index;
  bool from_cos;
  int table_index;
};

class ObjectWaveEntry : public ::testing::TestWithParam<wave_case> {};

// An index up to 255 reads sin_table; from 256 on it continues in cos_table at index - 256, so 404
// reads cos_table[148]. The tables must be built first, as this fixture starts no machine.
TEST_P(ObjectWaveEntry, SinTableRunsIntoCosTable) {
  build_wave_tables();
  const wave_case c = GetParam();
  const int expected = c.from_cos ? cos_table[c.table_index] : sin_table[c.table_index];
  EXPECT_EQ(object_wave_entry(c.index), expected);
}

// Phase 2 at t = 2199 with i = 14 reads entry 140 + 149 = 289: cos_table[33].
INSTANTIATE_TEST_SUITE_P(Indices, ObjectWaveEntry,
                         ::testing::Values(wave_case{0, false, 0}, wave_case{255, false, 255},
                                           wave_case{256, true, 0}, wave_case{289, true, 33},
                                           wave_case{404, true, 148}));
