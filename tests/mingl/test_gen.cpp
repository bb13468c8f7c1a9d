// Solids: vertex order, positions, normals, texture coordinates and the subdivision checks.
#include <cmath>
#include <cstring>
#include <vector>

#include "mglgen.h"
#include "mingl_test_util.h"

namespace {

// Identity matrices and the viewport (0, 0, 2, 2) put object (x, y, z) at screen (x + 1, 1 - y, z).
class MinglGen : public MinglTest {
 protected:
  void SetUp() override {
    MinglTest::SetUp();
    mgl_viewport(0, 0, 2, 2);
  }
  static void expect_vertex(const mgl_vertex& v, float x, float y, float z, float nx, float ny,
                            float nz, float s, float t) {
    EXPECT_NEAR(v.x - 1.0f, x, 1e-6);
    EXPECT_NEAR(1.0f - v.y, y, 1e-6);
    EXPECT_NEAR(v.z, z, 1e-6);
    EXPECT_NEAR(v.nx, nx, 1e-6);
    EXPECT_NEAR(v.ny, ny, 1e-6);
    EXPECT_NEAR(v.nz, nz, 1e-6);
    EXPECT_FLOAT_EQ(v.s, s);
    EXPECT_FLOAT_EQ(v.t, t);
  }
};
using MinglGenDeathTest = MinglGen;

TEST_F(MinglGen, TorusOfThreeByThreeIsNineQuads) {
  edge_recorder rec;
  mgl_gen_torus(1, 0.5f, 3, 3);
  const auto& v = rec.seen();
  ASSERT_EQ(v.size(), 36u);
  expect_vertex(v[0], 1, 0.5f, 0, 0, 1, 0, 0, 0);
  // (u + du, v): a third of the way round the ring.
  const float c = std::cos(2 * M_PI / 3), s = std::sin(2 * M_PI / 3);
  expect_vertex(v[1], c, 0.5f, s, 0, 1, 0, 1.0f / 3, 0);
  // (u + du, v + dv): a third of the way round the tube, outwards and down.
  const float cb = std::cos(2 * M_PI / 3), sb = std::sin(2 * M_PI / 3);
  expect_vertex(v[2], c + 0.5f * c * sb, 0.5f * cb, s + 0.5f * s * sb, c * sb, cb, s * sb, 1.0f / 3,
                1.0f / 3);
  expect_vertex(v[3], 1 + 0.5f * sb, 0.5f * cb, 0, sb, cb, 0, 0, 1.0f / 3);
  // The second quad starts where the first one's tube step ended.
  EXPECT_FLOAT_EQ(v[4].t, 1.0f / 3);
  EXPECT_FLOAT_EQ(v[4].s, 0.0f);
  // The last quad closes the ring and the tube by repeated addition.
  EXPECT_NEAR(v[34].s, 1.0f, 1e-6);
  EXPECT_NEAR(v[34].t, 1.0f, 1e-6);
  EXPECT_NEAR(v[34].x - 1.0f, 1.0f, 1e-5);
  EXPECT_NEAR(1.0f - v[34].y, 0.5f, 1e-5);
}

TEST_F(MinglGen, TorusPartWithAnEmptyTubeRangeDrawsFlatQuads) {
  edge_recorder rec;
  mgl_gen_torus_part(2, 0.5f, 4, 3, 0.5f, 0.25f, 0.25f);
  const auto& v = rec.seen();
  ASSERT_EQ(v.size(), 48u);
  for (const mgl_vertex& e : v) {
    EXPECT_FLOAT_EQ(e.t, 0.25f);
    EXPECT_NEAR(1.0f - e.y, 0.0f, 1e-6);  // the outer equator
    EXPECT_LE(e.s, 0.5f + 1e-6);
  }
  expect_vertex(v[0], 2.5f, 0, 0, 1, 0, 0, 0, 0.25f);
}

TEST_F(MinglGen, SphereStartsAtThePole) {
  edge_recorder rec;
  mgl_gen_sphere(2, 3, 3);
  const auto& v = rec.seen();
  ASSERT_EQ(v.size(), 36u);
  expect_vertex(v[0], 0, 2, 0, 0, 1, 0, 0, 0);
  // (u, v + dv): a third of the way down, in the +x direction.
  const float st = std::sin(M_PI / 3), ct = std::cos(M_PI / 3);
  expect_vertex(v[3], 2 * st, 2 * ct, 0, st, ct, 0, 0, 1.0f / 3);
  expect_vertex(v[8 + 2], 0, -2, 0, 0, -1, 0, 1.0f / 3, 1.0f);  // third quad reaches the -y pole
}

TEST_F(MinglGen, SpherePartCoversHalfTheRange) {
  edge_recorder rec;
  mgl_gen_sphere_part(1, 4, 3, 0.5f, 0.5f);
  const auto& v = rec.seen();
  ASSERT_EQ(v.size(), 48u);
  EXPECT_FLOAT_EQ(v[2].s, 0.125f);
  EXPECT_FLOAT_EQ(v[2].t, 0.5f / 3);
  expect_vertex(v[44 + 2], -1, 0, 0, -1, 0, 0, 0.5f, 0.5f);  // last quad's far corner: -x equator
}

TEST_F(MinglGen, CubeFacesAndCorners) {
  edge_recorder rec;
  mgl_gen_cube(2);
  const auto& v = rec.seen();
  ASSERT_EQ(v.size(), 24u);
  const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const float tex[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      const mgl_vertex& e = v[4 * f + c];
      EXPECT_EQ(e.nx, normals[f][0]);
      EXPECT_EQ(e.ny, normals[f][1]);
      EXPECT_EQ(e.nz, normals[f][2]);
      EXPECT_EQ(e.s, tex[c][0]);
      EXPECT_EQ(e.t, tex[c][1]);
      // Every corner lies on its face's plane.
      const float pos[3] = {e.x - 1.0f, 1.0f - e.y, e.z};
      EXPECT_FLOAT_EQ(pos[0] * normals[f][0] + pos[1] * normals[f][1] + pos[2] * normals[f][2],
                      1.0f);
    }
  }
  expect_vertex(v[0], -1, 1, 1, 0, 0, 1, 0, 0);
  expect_vertex(v[6], -1, -1, -1, 0, 0, -1, 1, 1);
}

TEST_F(MinglGen, SolidsDrawFrontFacesCounterClockwise) {
  mgl_viewport(0, 0, TW, TH);
  mgl_perspective(45, 1.6f, 0.01f, 100);
  mgl_matrix_mode(MGL_MODELVIEW);
  mgl_translate(0, 0, -6);
  mgl_shade_scale(0);
  mgl_color(5);
  mgl_enable(MGL_CULL);
  mgl_gen_cube(2);  // only the +z face is seen from the front
  EXPECT_EQ(pixel(160, 100), 5);
  mgl_front_face(1);
  mgl_clear_color(0);
  mgl_gen_cube(2);  // clockwise fronts: the far -z face shows instead
  EXPECT_EQ(pixel(160, 100), 5);
  mgl_clear_color(0);
  mgl_front_face(0);
  mgl_gen_sphere(1, 8, 8);
  EXPECT_EQ(pixel(160, 100), 5);
  EXPECT_EQ(pixel(5, 5), 0);
}

// Smooth lighting and no lighting transform each grid corner once and reuse it; flat lighting
// sends every corner through mgl_vertex3f. Both must give the same vertices, bit for bit, and
// leave the current normal and texture coordinate at the last corner sent.
TEST_F(MinglGen, SharedAndUnsharedCornersGiveTheSameVertices) {
  mgl_viewport(0, 0, TW, TH);
  mgl_perspective(45, 1.6f, 0.01f, 100);
  mgl_matrix_mode(MGL_MODELVIEW);
  mgl_translate(0.3f, -0.2f, -5);
  mgl_rotate(30, 1, 1, 0);
  mgl_light_intensity(0, 1.0f);
  mgl_light_position(0, -0.5f, 0.5f, 1.0f, 0.0f);
  struct run {
    std::vector<mgl_vertex> seen;
    float normal[3], texcoord[2];
  };
  auto draw = [](int16_t enable, bool torus) {
    mgl_disable(MGL_LIGHTING | MGL_SMOOTH);
    mgl_enable(enable);
    edge_recorder rec;
    if (torus)
      mgl_gen_torus_part(1, 0.3f, 7, 5, 0.9f, 0.1f, 0.8f);
    else
      mgl_gen_sphere(1.2f, 6, 9);
    run r{rec.seen(), {}, {}};
    std::memcpy(r.normal, mgl_ctx.state.normal, sizeof r.normal);
    std::memcpy(r.texcoord, mgl_ctx.state.texcoord, sizeof r.texcoord);
    return r;
  };
  for (bool torus : {true, false}) {
    SCOPED_TRACE(torus ? "torus" : "sphere");
    const run flat = draw(MGL_LIGHTING, torus);
    for (int16_t enable : {int16_t(MGL_LIGHTING | MGL_SMOOTH), int16_t(0)}) {
      const run shared = draw(enable, torus);
      ASSERT_EQ(shared.seen.size(), flat.seen.size());
      for (size_t i = 0; i < flat.seen.size(); ++i) {
        const mgl_vertex& a = flat.seen[i];
        const mgl_vertex& b = shared.seen[i];
        const float fa[] = {a.x, a.y, a.z, a.w, a.nx, a.ny, a.nz, a.s, a.t};
        const float fb[] = {b.x, b.y, b.z, b.w, b.nx, b.ny, b.nz, b.s, b.t};
        ASSERT_EQ(std::memcmp(fa, fb, sizeof fa), 0) << "vertex " << i;
      }
      EXPECT_EQ(std::memcmp(shared.normal, flat.normal, sizeof flat.normal), 0);
      EXPECT_EQ(std::memcmp(shared.texcoord, flat.texcoord, sizeof flat.texcoord), 0);
      const mgl_vertex& last = flat.seen.back();
      EXPECT_EQ(flat.normal[0], last.nx);
      EXPECT_EQ(flat.texcoord[1], last.t);
    }
  }
}

struct subdivision_case {
  bool torus;
  int16_t usub, vsub;
  const char* line;  // the whole assertion line
};

class MinglGenSubdivision : public MinglGen,
                            public ::testing::WithParamInterface<subdivision_case> {};
using MinglGenSubdivisionDeathTest = MinglGenSubdivision;

TEST_P(MinglGenSubdivisionDeathTest, TooFewIsAnAssertionBeforeAnythingIsDrawn) {
  const subdivision_case& c = GetParam();
  // The whole line, then the run time's abort message.
  const std::string msg = std::string("^") + c.line + "\n" + "Abnormal program termination\n";
  EXPECT_DEATH(
      {
        edge_recorder rec(edge_recorder::loud_edge);
        if (c.torus) {
          mgl_gen_torus(1, 0.5f, c.usub, c.vsub);
        } else {
          mgl_gen_sphere(1, c.usub, c.vsub);
        }
      },
      msg);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinglGenSubdivisionDeathTest,
    ::testing::Values(
        subdivision_case{true, 2, 3, "Assertion failed: usub > 2, file src\\\\mglgen, line 146"},
        subdivision_case{true, 3, 2, "Assertion failed: vsub > 2, file src\\\\mglgen, line 147"},
        subdivision_case{true, 0, 0, "Assertion failed: usub > 2, file src\\\\mglgen, line 146"},
        subdivision_case{false, 2, 3, "Assertion failed: usub > 2, file src\\\\mglgen, line 93"},
        subdivision_case{false, 3, -1, "Assertion failed: vsub > 2, file src\\\\mglgen, line 94"}));

}  // namespace
