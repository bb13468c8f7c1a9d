// Scene 6 with the generated models, as the camera sees them: every drawing pass at every scene
// time of both programs (demo2's second run too, which starts with the stage and the model its
// first run left), watched through flat_list_watch after the list is transformed and projected.
// A model triangle that the filler draws on the screen covers at most a third of the screen and
// keeps every corner at view depth 1 or more, except in demo1's two fly-throughs, where the
// scene itself takes the camera through its models; and each phase shows its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "obj_model.h"
#include "scene_objects.h"
#include "scenes3d_fixture.h"
#include "test_paths.h"

using namespace scenes3d;

namespace {

constexpr double NEAREST_Z = 1.0;
constexpr double LARGEST_SHARE = 1.0 / 3.0;

struct point2 {
  double x, y;
};

// Area of the part of a triangle inside the 320 x 200 screen (Sutherland-Hodgman, then the
// shoelace formula).
double area_on_screen(const flat_list_point* p) {
  std::vector<point2> poly = {{p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}};
  // Each edge of the screen as "inside when s * coordinate <= limit".
  struct edge {
    bool on_x;
    double s, limit;
  };
  for (const edge e :
       {edge{true, -1, 0}, edge{true, 1, 320}, edge{false, -1, 0}, edge{false, 1, 200}}) {
    std::vector<point2> out;
    auto value = [&](const point2& q) { return e.s * (e.on_x ? q.x : q.y) - e.limit; };
    for (size_t i = 0; i < poly.size(); ++i) {
      const point2 a = poly[i], b = poly[(i + 1) % poly.size()];
      const double va = value(a), vb = value(b);
      if (va <= 0) out.push_back(a);
      if ((va < 0 && vb > 0) || (va > 0 && vb < 0)) {
        const double f = va / (va - vb);
        out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
      }
    }
    poly = out;
    if (poly.empty()) return 0;
  }
  double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const point2 a = poly[i], b = poly[(i + 1) % poly.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

// What the filler draws of a listed triangle: every corner at z 0.2 or more (flat_list_draw
// already needs more than 0.1) and a bounding box that meets the screen.
bool drawn(const flat_list_point* p) {
  double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
  for (int k = 0; k < 3; ++k) {
    if (!(p[k].z >= 0.2f)) return false;
    x0 = std::min<double>(x0, p[k].x);
    x1 = std::max<double>(x1, p[k].x);
    y0 = std::min<double>(y0, p[k].y);
    y1 = std::max<double>(y1, p[k].y);
  }
  return x1 >= 0 && x0 < 320 && y1 >= 0 && y0 < 200;
}

struct phase_view {
  int frames = 0;            // drawn frames of the phase
  int frames_showing = 0;    // of which some model triangle was drawn
  long triangles_drawn = 0;  // over every pass
  double nearest = 1e30;     // smallest corner z of a drawn triangle
  int32_t nearest_t = -1;
  double largest = 0;  // largest share of the screen a drawn triangle covers
  int32_t largest_t = -1;
  long too_near = 0, too_large = 0;
  int frames_too_near = 0;  // frames with a triangle nearer than NEAREST_Z
  int32_t first_near_t = -1, last_near_t = -1;
};

// Keyed by the program's run, the phase and the model entry.
struct view_key {
  std::string run;
  int phase;
  int model;
  bool operator<(const view_key& o) const {
    return std::tie(run, phase, model) < std::tie(o.run, o.phase, o.model);
  }
};

std::map<view_key, phase_view>* g_views = nullptr;
std::string g_run;
int g_phase = 0;
int32_t g_t = 0;
int g_passes = 0;  // drawing passes so far in this frame; the first is the strip
bool g_showing = false;
bool g_near = false;

int entry_of_current(void) {
  for (int e = 0; e < 3; ++e) {
    if (current_mesh.vertices == mesh_table[e].vertices) return e;
  }
  return -1;
}

void watch(void) {
  if (g_passes++ == 0 || g_phase == 0) return;  // the strip is the scene's own
  phase_view& v = (*g_views)[{g_run, g_phase, entry_of_current()}];
  for (int16_t i = 0; i + 2 < flat_list_count; i += 3) {
    const flat_list_point* p = flat_list + i;
    if (!drawn(p)) continue;
    g_showing = true;
    ++v.triangles_drawn;
    const double z = std::min({p[0].z, p[1].z, p[2].z});
    if (z < v.nearest) {
      v.nearest = z;
      v.nearest_t = g_t;
    }
    const double share = area_on_screen(p) / 64000.0;
    if (share > v.largest) {
      v.largest = share;
      v.largest_t = g_t;
    }
    v.too_near += z < NEAREST_Z;
    g_near = g_near || z < NEAREST_Z;
    v.too_large += share > LARGEST_SHARE;
  }
}

int phase_of(bool demo1, int32_t t) {
  const int32_t end2 = demo1 ? 2200 : 1500;
  if (t >= 0 && t < 1000) return 1;
  if (t > 1000 && t < end2) return 2;
  if (t > end2 && t < 4000) return 3;
  return 0;
}

class ObjectViews : public ::testing::Test {
 protected:
  // The program's start-up as far as the scene needs it: the three models in their order.
  void start(int16_t edition) {
    fresh_machine(edition, {"--data=" MORVALEN_DATA});
    set_video_mode(0x13);
    mesh_count = 0;
    for (const char* name : {"tornimp.obj", "dode.obj", "arkku.obj"})
      ASSERT_EQ(load_obj_model(name), 1) << name;
    current_mesh = mesh_table[0];
    object_model_stage = 0;
    scene_support::reset_scene_clock();
    scene = 6;
    g_views = &views_;
    flat_list_watch = watch;
  }
  void TearDown() override {
    flat_list_watch = nullptr;
    g_views = nullptr;
  }
  // One run of the scene, a frame at every scene time from 0 to last.
  void run(const std::string& name, int32_t last) {
    g_run = name;
    const bool demo1 = demo_edition == EDITION_DEMO1;
    scene_support::reset_scene_clock();
    scene = 6;
    for (int32_t t = 0; t <= last; ++t) {
      g_t = t;
      g_phase = phase_of(demo1, t);
      g_passes = 0;
      g_showing = false;
      g_near = false;
      pc_srand(7);
      scene_support::drawn_frame(object_scene_frame, 10, t << 3);
      if (g_phase == 0) continue;
      phase_view& v = views_[{g_run, g_phase, entry_of_current()}];
      ++v.frames;
      v.frames_showing += g_showing;
      if (g_near) {
        ++v.frames_too_near;
        if (v.first_near_t < 0) v.first_near_t = t;
        v.last_near_t = t;
      }
    }
  }
  // Prints what every phase showed, and checks it. A fly-through is a stretch of one phase in
  // which the scene's own offsets carry the models' pivot through the camera, so that no model
  // seen there can keep its distance: only there may a drawn triangle come nearer than z = 1.
  struct fly_through {
    const char* run;
    int phase;
    int32_t from, to;
  };
  void report_and_check(std::vector<fly_through> allowed = {}) {
    for (const auto& [key, v] : views_) {
      std::printf(
          "%s phase %d model %d: %d frames, %d showing, %ld triangles drawn; nearest corner "
          "z %.3f (t %d), largest share %.4f (t %d); %ld too near, in %d frames (t %d to %d), "
          "%ld too large\n",
          key.run.c_str(), key.phase, key.model, v.frames, v.frames_showing, v.triangles_drawn,
          v.nearest, v.nearest_t, v.largest, v.largest_t, v.too_near, v.frames_too_near,
          v.first_near_t, v.last_near_t, v.too_large);
      SCOPED_TRACE(key.run + " phase " + std::to_string(key.phase) + " model " +
                   std::to_string(key.model));
      EXPECT_LE(v.largest, LARGEST_SHARE) << "at scene time " << v.largest_t;
      const auto f = std::find_if(allowed.begin(), allowed.end(), [&](const fly_through& a) {
        return key.run == a.run && key.phase == a.phase;
      });
      if (f == allowed.end()) {
        EXPECT_GE(v.nearest, NEAREST_Z) << "at scene time " << v.nearest_t;
      } else if (v.frames_too_near > 0) {
        EXPECT_GE(v.first_near_t, f->from);
        EXPECT_LE(v.last_near_t, f->to);
      }
    }
  }
  // The share of a phase's frames that show its model (over every model the phase draws).
  double showing(const std::string& run, int phase) const {
    int frames = 0, showing = 0;
    for (const auto& [key, v] : views_) {
      if (key.run != run || key.phase != phase) continue;
      frames += v.frames;
      showing += v.frames_showing;
    }
    return frames ? static_cast<double>(showing) / frames : 0;
  }

  std::map<view_key, phase_view> views_;
};

}  // namespace

TEST_F(ObjectViews, Demo1KeepsItsModelsAwayFromTheCamera) {
  start(EDITION_DEMO1);
  run("demo1", 4200);
  // Phase 1 brings the pivot to the camera (first_offset z = 10 - 0.01 t): the tower, 0.95
  // units about its axis, is within reach once that is below 2. Phase 2 carries it through the
  // camera plane at t = 1700 (0.01 (1000 - t) + 7), the higher copies a little later.
  report_and_check({{"demo1", 1, 800, 999}, {"demo1", 2, 1700, 2100}});
  EXPECT_GE(showing("demo1", 1), 0.95);
  EXPECT_GE(showing("demo1", 2), 0.5);
  EXPECT_GE(showing("demo1", 3), 0.95);
}

TEST_F(ObjectViews, Demo2KeepsItsModelsAwayFromTheCameraInEveryRun) {
  start(EDITION_DEMO2);
  run("demo2 first run", 4000);
  run("demo2 second run", 4000);
  report_and_check();
  for (const char* r : {"demo2 first run", "demo2 second run"}) {
    SCOPED_TRACE(r);
    EXPECT_GE(showing(r, 1), 0.95);
    EXPECT_GE(showing(r, 2), 0.95);
    EXPECT_GE(showing(r, 3), 0.95);
  }
}
