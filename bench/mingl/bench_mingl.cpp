// bench_mingl - a frame of the ring tunnel's seven rings, and the fill rate of each filler pair
// against Mesa's software rasteriser (OSMesa) drawing the same triangles at 320 x 200.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mglgen.h"
#include "mglpal.h"
#include "mgltex.h"
#include "mingl.h"

#ifdef MINGL_BENCH_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

namespace {

constexpr int W = 320, H = 200;

// The fill-rate scene: a 16 x 10 grid of 20-pixel cells, two triangles each, counter-clockwise on
// the screen, with a depth, a texture coordinate and an intensity that vary over the screen.
struct bench_vertex {
  float x, y, z, s, t, intensity;
};

std::vector<bench_vertex> grid_triangles() {
  std::vector<bench_vertex> v;
  auto corner = [](float x, float y) {
    return bench_vertex{x, y, 0.25f + 0.5f * x / W, x / 80.0f, y / 80.0f, 0.2f + 0.6f * y / H};
  };
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 16; ++i) {
      const float x0 = 20.0f * i, y0 = 20.0f * j, x1 = x0 + 20, y1 = y0 + 20;
      for (const auto& p : {corner(x0, y0), corner(x0, y1), corner(x1, y1), corner(x0, y0),
                            corner(x1, y1), corner(x1, y0)}) {
        v.push_back(p);
      }
    }
  }
  return v;
}

const std::vector<bench_vertex> triangles = grid_triangles();

uint8_t* bench_texels() {
  static uint8_t texels[64 * 64];
  for (int i = 0; i < 64 * 64; ++i)
    texels[i] = static_cast<uint8_t>(((i >> 3) ^ (i >> 9)) & 1 ? 64 : 128);
  return texels;
}

void start_renderer() {
  pc_reset_machine();
  if (mgl_init(W, H) != 0) std::abort();
  mgl_clear_color(0);
  mgl_clear_depth();
}

// The grid through the vertex pipeline with pixel coordinates.
void draw_grid() {
  mgl_begin(MGL_TRIANGLES);
  for (const bench_vertex& p : triangles) {
    mgl_texcoord2f(p.s, p.t);
    mgl_intensity(p.intensity);
    mgl_vertex3f(p.x, p.y, p.z);
  }
  mgl_end();
}

// Pixels one grid frame covers: every column but the last, every row but the last.
constexpr int64_t grid_pixels = (W - 1) * (H - 1);

void BM_mingl_fill(benchmark::State& state) {
  const int pair = static_cast<int>(state.range(0));
  start_renderer();
  mgl_ortho(0, W, H, 0, 1, -1);  // z passes through as depth
  mgl_texture(64, 64, bench_texels());
  mgl_color(64);
  mgl_shade_scale(63);
  mgl_enable(MGL_CULL);
  if (pair & 4) mgl_enable(MGL_TEXTURE);
  if (pair & 2) mgl_enable(MGL_SMOOTH);
  if (pair & 1) mgl_enable(MGL_DEPTH_TEST);
  for (auto _ : state) {
    if (pair & 1) mgl_clear_depth();
    draw_grid();
    benchmark::DoNotOptimize(mgl_get_pixels()[W * 100 + 160]);
  }
  state.SetItemsProcessed(state.iterations() * grid_pixels);
  state.SetLabel("pixels/s = items/s");
  mgl_shutdown();
}
BENCHMARK(BM_mingl_fill)->DenseRange(0, 7)->ArgName("pair")->UseRealTime();

// One frame of draw_ring_frame's renderer work: depth clear, a new checkerboard, seven tori.
void BM_mingl_ring_frame(benchmark::State& state) {
  start_renderer();
  mgl_palette_reset();
  mgl_palette_add(255, 255, 255);
  mgl_palette_add(255, 0, 0);
  mgl_palette_add(0, 204, 0);
  mgl_palette_add(0, 0, 204);
  mgl_palette_build();
  const int16_t white = mgl_palette_index(255, 255, 255), red = mgl_palette_index(255, 0, 0),
                green = mgl_palette_index(0, 204, 0);
  mgl_enable(MGL_TEXTURE);
  mgl_enable(MGL_CULL | MGL_DEPTH_TEST | MGL_SMOOTH);
  mgl_shade_scale(static_cast<int16_t>(mgl_palette_shades() - 1));
  mgl_enable(MGL_LIGHTING);
  mgl_light_intensity(0, 1.0f);
  mgl_light_position(0, -0.5f, 0.5f, 1.0f, 0.0f);
  mgl_matrix_mode(MGL_PROJECTION);
  mgl_load_identity();
  mgl_perspective(45, 1.6f, 0.01f, 100);

  int64_t frame = 0;
  for (auto _ : state) {
    const float t = static_cast<float>(frame % 30) + 0.01f;
    const float scroll = t * 0.9f;
    const int32_t e = static_cast<int32_t>(11 * (frame % 1300));
    mgl_clear_depth();
    mgl_image* tex = mgl_checker_image(static_cast<int16_t>(4 + 0.002 * e),
                                       static_cast<int16_t>(4 + 0.0005 * e), 2, 2, red, white);
    mgl_enable(MGL_TEXTURE);
    mgl_texture(tex->width, tex->height, tex->pixels);
    mgl_matrix_mode(MGL_MODELVIEW);
    float h = 0;
    for (int k = 0; k < 7; ++k) {
      mgl_load_identity();
      mgl_color(green);
      const float kf = static_cast<float>(k);
      const float y = -30 - 4 * kf + scroll;
      if (y >= -10) h = y + 10;
      mgl_translate(0, 0, y);
      mgl_rotate(0.01f * e, 1, 0, 0);
      mgl_rotate(static_cast<float>(90 + 90 * std::sin(0.01 * t + 0.1 * kf)), 0, 1, 0);
      mgl_gen_torus(1, 0.35f - 0.025f * h, static_cast<int16_t>(0.05 * kf) + 3, 3);
    }
    mgl_free_image(tex);
    benchmark::DoNotOptimize(mgl_get_pixels()[W * 100 + 160]);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames/s = items/s");
  mgl_shutdown();
}
BENCHMARK(BM_mingl_ring_frame)->UseRealTime();

#ifdef MINGL_BENCH_OSMESA
// The same grid, pair by pair, through OSMesa into a 320 x 200 RGBA buffer.
void BM_osmesa_fill(benchmark::State& state) {
  const int pair = static_cast<int>(state.range(0));
  std::vector<uint32_t> buffer(W * H);
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
  if (!ctx || !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, W, H)) {
    state.SkipWithError("OSMesa context");
    return;
  }
  glViewport(0, 0, W, H);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, W, H, 0, 1, -1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CW);  // counter-clockwise on a y-down screen
  glShadeModel(pair & 2 ? GL_SMOOTH : GL_FLAT);
  if (pair & 1) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  }
  GLuint tex = 0;
  if (pair & 4) {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    const uint8_t* texels = bench_texels();
    for (int i = 0; i < 64 * 64; ++i) std::memset(&rgba[4 * i], texels[i], 4);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
  }
  for (auto _ : state) {
    glClear(pair & 1 ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (const bench_vertex& p : triangles) {
      glColor3f(p.intensity, p.intensity, p.intensity);
      glTexCoord2f(p.s, p.t);
      glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
    glFinish();
    benchmark::DoNotOptimize(buffer[W * 100 + 160]);
  }
  state.SetItemsProcessed(state.iterations() * grid_pixels);
  state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  if (tex) glDeleteTextures(1, &tex);
  OSMesaDestroyContext(ctx);
}
// Real time: llvmpipe draws on threads of its own (LP_NUM_THREADS=0 keeps it on one).
BENCHMARK(BM_osmesa_fill)->DenseRange(0, 7)->ArgName("pair")->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
