// mingl_test_util.h - small fixtures shared by the renderer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mingl.h"
#include "pc.h"

constexpr int16_t TW = 320;
constexpr int16_t TH = 200;

// A fresh machine and a renderer at 320 x 200 with a cleared colour buffer and no texture.
class MinglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pc_reset_machine());
    ASSERT_EQ(mgl_init(TW, TH), 0);
    mgl_texture(0, 0, nullptr);
    mgl_texcoord2f(0.0f, 0.0f);
    mgl_clear_color(0);
  }
  void TearDown() override { mgl_shutdown(); }

  static uint8_t pixel(int x, int y) { return mgl_get_pixels()[y * TW + x]; }
  static const float* top(int16_t mode) {
    return mgl_ctx.state.matrices[mode][mgl_ctx.state.stack_depth[mode]];
  }
};

// A screen-space vertex with the attributes the fillers read.
inline mgl_vertex screen_vertex(float x, float y, float z = 0.5f, float s = 0.0f, float t = 0.0f,
                                float intensity = 0.0f, int16_t color = 5) {
  mgl_vertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.w = 1.0f;
  v.s = s;
  v.t = t;
  v.intensity = intensity;
  v.color = color;
  return v;
}

// Every from-vertex handed to an edge routine, in order: the polygon's vertices.
struct edge_recorder {
  static std::vector<mgl_vertex>& seen() {
    static std::vector<mgl_vertex> v;
    return v;
  }
  static void edge(const mgl_vertex* from, const mgl_vertex*) { seen().push_back(*from); }
  static void loud_edge(const mgl_vertex*, const mgl_vertex*) { pc_eprintf("edge\n"); }
  static void span(int16_t, uint8_t*) {}

  explicit edge_recorder(mgl_edge_fn fn = edge) {
    std::memcpy(saved, mgl_filler_table, sizeof saved);
    for (auto& p : mgl_filler_table) p = {fn, span};
    seen().clear();
  }
  ~edge_recorder() { std::memcpy(mgl_filler_table, saved, sizeof saved); }
  mgl_filler_pair saved[MGL_FILLER_PAIRS];
};

// Uses up the far heap until at most `left` bytes are free.
inline void use_far_heap_down_to(uint32_t left) {
  uint32_t want = 16384;
  while (farcoreleft() > left && want > 0) {
    const uint32_t room = farcoreleft() - left;
    if (want > room) want = room;
    if (!farmalloc(want)) want /= 2;
  }
}
