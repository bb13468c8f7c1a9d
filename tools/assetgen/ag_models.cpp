// ag_models.cpp - the three models of the object scene, sized and placed for its camera.
//
// The scene sees a model through r = 1 + z / 2: at its usual depths (z 7 to 13, r 4.5 to 7.5) the
// screen spans about 2r units across and 1.25r down, so a model must be several units across to
// fill a useful part of it. The scene's own offsets decide where each model sits best:
//   - "tornimp" is stacked three (then six) times, 1.2 units apart, flipped by the stacking pass
//     (first_angles c = pi) and lowered by 2: its centre at y = 0.8 puts the middle copy of the
//     three on the screen's centre. It is 3.9 units tall, so the copies overlap into one column.
//   - "arkku" tumbles alone about its own centre, far off (z 9 to 13): a chest 4.8 units wide.
//   - "dode" comes five times in a diagonal row, nearer: a dodecahedron 2.4 units across.
// Every model stays under the triangle list's 200 triangles.
#include <algorithm>
#include <cmath>

#include "assetgen.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Heights in scene units.
constexpr float TORNIMP_HEIGHT = 3.9f;
constexpr float DODE_HEIGHT = 2.4f;
constexpr float ARKKU_HEIGHT = 2.6f;

ag_vec3 sub(ag_vec3 a, ag_vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ag_vec3 cross(ag_vec3 a, ag_vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(ag_vec3 a, ag_vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ag_vec3 unit(ag_vec3 a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? ag_vec3{a.x / l, a.y / l, a.z / l} : a;
}

struct builder {
  ag_mesh mesh;
  bool normals = false;

  int vertex(ag_vec3 p) {
    // Shared positions keep the files small; the match is exact, as built.
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
      const ag_vec3& q = mesh.positions[i];
      if (q.x == p.x && q.y == p.y && q.z == p.z) return static_cast<int>(i);
    }
    mesh.positions.push_back(p);
    return static_cast<int>(mesh.positions.size() - 1);
  }
  int normal(ag_vec3 n) {
    for (size_t i = 0; i < mesh.normals.size(); ++i) {
      const ag_vec3& q = mesh.normals[i];
      if (std::fabs(q.x - n.x) < 1e-5f && std::fabs(q.y - n.y) < 1e-5f &&
          std::fabs(q.z - n.z) < 1e-5f)
        return static_cast<int>(i);
    }
    mesh.normals.push_back(n);
    return static_cast<int>(mesh.normals.size() - 1);
  }
  // Corners counter-clockwise seen from outside.
  void face(std::initializer_list<ag_vec3> pts, int material) {
    face(std::vector<ag_vec3>(pts), material);
  }
  void face(const std::vector<ag_vec3>& p, int material) {
    ag_face f;
    f.material = material;
    int vn = -1;
    if (normals) vn = normal(unit(cross(sub(p[1], p[0]), sub(p[2], p[0]))));
    for (const ag_vec3& q : p) f.corners.push_back({vertex(q), vn});
    mesh.faces.push_back(f);
  }
};

ag_vec3 ring_point(double radius, double angle, double y) {
  return {static_cast<float>(radius * std::cos(angle)), static_cast<float>(y),
          static_cast<float>(radius * std::sin(angle))};
}

ag_vec3 scaled(ag_vec3 p, float s, ag_vec3 shift) {
  return {p.x * s + shift.x, p.y * s + shift.y, p.z * s + shift.z};
}

// Orders the faces from the bottom up, and the faces of one height around the vertical axis, so
// that a face's index (which the object scene turns into its colour) runs up the model in rings:
// neighbours get neighbouring colours, and every colour rule paints bands that follow the shape.
void order_by_height(ag_mesh& mesh) {
  struct keyed {
    double height, angle;
    ag_face face;
  };
  std::vector<keyed> faces;
  for (const ag_face& f : mesh.faces) {
    double x = 0, y = 0, z = 0;
    for (const ag_corner& c : f.corners) {
      const ag_vec3& p = mesh.positions[static_cast<size_t>(c.v)];
      x += p.x;
      y += p.y;
      z += p.z;
    }
    const double n = static_cast<double>(f.corners.size());
    // Heights within a hundredth count as one ring.
    faces.push_back({std::round(100.0 * y / n), std::atan2(z / n, x / n), f});
  }
  std::stable_sort(faces.begin(), faces.end(), [](const keyed& a, const keyed& b) {
    return a.height != b.height ? a.height < b.height : a.angle < b.angle;
  });
  for (size_t i = 0; i < faces.size(); ++i) mesh.faces[i] = faces[i].face;
}

// Fans every face of more than three corners into triangles, keeping its normal index.
void triangulate(ag_mesh& mesh) {
  std::vector<ag_face> tris;
  for (const ag_face& f : mesh.faces)
    for (size_t k = 1; k + 1 < f.corners.size(); ++k)
      tris.push_back(ag_face{{f.corners[0], f.corners[k], f.corners[k + 1]}, f.material});
  mesh.faces = tris;
}

// Moves and scales a mesh so that its bounding box's centre lands on `centre` and its height
// becomes `height` (normals keep their directions).
void fit(ag_mesh& mesh, float height, ag_vec3 centre) {
  ag_vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const ag_vec3& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const float s = height / (hi.y - lo.y);
  const ag_vec3 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  for (ag_vec3& p : mesh.positions) p = scaled(sub(p, mid), s, centre);
}

ag_material material(const char* name, float r, float g, float b, float ns) {
  return ag_material{name, {r * 0.2f, g * 0.2f, b * 0.2f}, {r, g, b}, {0.3f, 0.3f, 0.3f}, ns};
}

}  // namespace

// A castle tower: plinth, a tall body with arrow slits, a corbelled crown with merlons, a
// conical roof and a pennant on its spire.
ag_mesh model_tornimp() {
  builder b;
  b.normals = true;
  b.mesh.name = "tornimp";
  b.mesh.materials = {material("stone", 0.62f, 0.60f, 0.55f, 10.0f),
                      material("roof", 0.55f, 0.18f, 0.12f, 30.0f),
                      material("cloth", 0.80f, 0.75f, 0.20f, 5.0f)};
  constexpr int SIDES = 8;
  // Heights and radii in design units; fit() makes the whole TORNIMP_HEIGHT tall.
  const double y_foot = -1.3, y_plinth = -1.0, y_corbel = 0.85, y_crown = 1.05, y_ledge = 1.3,
               y_merlon = 1.52, y_apex = 2.2, y_spire = 2.6;
  const double r_plinth = 0.95, r_body = 0.72, r_crown = 0.92, r_roof = 0.62;
  // Angles decrease so that the ring faces wind counter-clockwise seen from outside.
  auto a = [&](int k) { return -2.0 * PI * k / SIDES; };
  auto band = [&](double r0, double y0, double r1, double y1, int k, int mat) {
    b.face({ring_point(r0, a(k), y0), ring_point(r0, a(k + 1), y0), ring_point(r1, a(k + 1), y1),
            ring_point(r1, a(k), y1)},
           mat);
  };
  for (int k = 0; k < SIDES; ++k) {
    band(r_plinth, y_foot, r_plinth, y_plinth, k, 0);  // plinth wall
    band(r_plinth, y_plinth, r_body, y_plinth, k, 0);  // its top, stepping in
    band(r_body, y_plinth, r_body, y_corbel, k, 0);    // body
    band(r_body, y_corbel, r_crown, y_crown, k, 0);    // corbels, slanting out
    band(r_crown, y_crown, r_crown, y_ledge, k, 0);    // crown wall
    band(r_crown, y_ledge, r_roof, y_ledge, k, 0);     // wall walk
    b.face({ring_point(r_roof, a(k), y_ledge), ring_point(r_roof, a(k + 1), y_ledge),
            ag_vec3{0.0f, static_cast<float>(y_apex), 0.0f}},
           1);  // roof
  }
  // Merlons on the middle third of each crown side, and an arrow slit on every other side.
  for (int k = 0; k < SIDES; ++k) {
    const double a0 = a(k), a1 = a(k + 1);
    auto on_side = [&](double r, double f, double y) {  // f along the side from corner k
      const ag_vec3 p = ring_point(r, a0, y), q = ring_point(r, a1, y);
      return ag_vec3{static_cast<float>(p.x + (q.x - p.x) * f), static_cast<float>(y),
                     static_cast<float>(p.z + (q.z - p.z) * f)};
    };
    const double ri = r_crown - 0.14, f0 = 1.0 / 3.0, f1 = 2.0 / 3.0;
    b.face({on_side(r_crown, f0, y_ledge), on_side(r_crown, f1, y_ledge),
            on_side(r_crown, f1, y_merlon), on_side(r_crown, f0, y_merlon)},
           0);  // outer
    b.face({on_side(r_crown, f0, y_merlon), on_side(r_crown, f1, y_merlon),
            on_side(ri, f1, y_merlon), on_side(ri, f0, y_merlon)},
           0);  // top
    b.face({on_side(ri, f0, y_ledge), on_side(r_crown, f0, y_ledge), on_side(r_crown, f0, y_merlon),
            on_side(ri, f0, y_merlon)},
           0);  // side at f0
    b.face({on_side(r_crown, f1, y_ledge), on_side(ri, f1, y_ledge), on_side(ri, f1, y_merlon),
            on_side(r_crown, f1, y_merlon)},
           0);  // side at f1
    if (k % 2 == 0) {
      const double ro = r_body + 0.02, ys = 0.05 + 0.35 * ((k / 2) % 2);
      b.face({on_side(ro, 0.45, ys), on_side(ro, 0.55, ys), on_side(ro, 0.55, ys + 0.4),
              on_side(ro, 0.45, ys + 0.4)},
             1);
    }
  }
  // Foot: an octagon seen from below.
  {
    std::vector<ag_vec3> foot;
    for (int k = SIDES - 1; k >= 0; --k) foot.push_back(ring_point(r_plinth, a(k), y_foot));
    b.face(foot, 0);
  }
  // Spire and pennant, flat in the x-y plane.
  b.face({{-0.03f, static_cast<float>(y_apex - 0.1), 0.0f},
          {0.03f, static_cast<float>(y_apex - 0.1), 0.0f},
          {0.0f, static_cast<float>(y_spire), 0.0f}},
         1);
  b.face({{0.02f, static_cast<float>(y_spire - 0.02), 0.0f},
          {0.02f, static_cast<float>(y_spire - 0.3), 0.0f},
          {0.5f, static_cast<float>(y_spire - 0.12), 0.0f}},
         2);
  // The model file has only triangles; a quad's two stay next to each other.
  order_by_height(b.mesh);
  triangulate(b.mesh);
  fit(b.mesh, TORNIMP_HEIGHT, {0.0f, 0.8f, 0.0f});
  return b.mesh;
}

// A dodecahedron, twelve pentagons, its corners at (+-1, +-1, +-1), (0, +-1/phi, +-phi) and
// their cyclic turns; fit() sizes it.
ag_mesh model_dode() {
  builder b;
  b.mesh.name = "dode";
  b.mesh.materials = {material("crystal", 0.35f, 0.65f, 0.90f, 60.0f)};
  const double phi = (1.0 + std::sqrt(5.0)) / 2.0, iphi = 1.0 / phi;
  std::vector<ag_vec3> v;
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sy = -1; sy <= 1; sy += 2)
      for (int sz = -1; sz <= 1; sz += 2) v.push_back({float(sx), float(sy), float(sz)});
  for (int s1 = -1; s1 <= 1; s1 += 2)
    for (int s2 = -1; s2 <= 1; s2 += 2) {
      v.push_back({0.0f, float(s1 * iphi), float(s2 * phi)});
      v.push_back({float(s1 * iphi), float(s2 * phi), 0.0f});
      v.push_back({float(s1 * phi), 0.0f, float(s2 * iphi)});
    }
  // Face centres lie along the icosahedron's vertices.
  std::vector<ag_vec3> centres;
  for (int s1 = -1; s1 <= 1; s1 += 2)
    for (int s2 = -1; s2 <= 1; s2 += 2) {
      centres.push_back({float(s1), 0.0f, float(s2 * phi)});
      centres.push_back({0.0f, float(s2 * phi), float(s1)});
      centres.push_back({float(s2 * phi), float(s1), 0.0f});
    }
  for (const ag_vec3& c : centres) {
    const ag_vec3 n = unit(c);
    std::vector<std::pair<float, ag_vec3>> ring;
    float best = -1e9f;
    for (const ag_vec3& p : v) best = std::max(best, dot(p, n));
    // Any axis in the face plane; the corners are sorted counter-clockwise about n.
    const ag_vec3 helper = std::fabs(n.y) < 0.9f ? ag_vec3{0, 1, 0} : ag_vec3{1, 0, 0};
    const ag_vec3 u = unit(cross(helper, n)), w = cross(n, u);
    for (const ag_vec3& p : v)
      if (dot(p, n) > best - 1e-3f) ring.push_back({std::atan2(dot(p, w), dot(p, u)), p});
    std::sort(ring.begin(), ring.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
    ag_face f;
    f.material = 0;
    for (const auto& e : ring) f.corners.push_back({b.vertex(e.second), -1});
    b.mesh.faces.push_back(f);
  }
  order_by_height(b.mesh);
  fit(b.mesh, DODE_HEIGHT, {0.0f, 0.0f, 0.0f});
  return b.mesh;
}

// A travelling chest: a box on four feet with a vaulted lid, two iron bands over the lid that
// run on down the front and back as straps, a lock plate and a handle at each end.
ag_mesh model_arkku() {
  builder b;
  b.mesh.name = "arkku";
  b.mesh.materials = {material("wood", 0.55f, 0.33f, 0.15f, 8.0f),
                      material("iron", 0.35f, 0.35f, 0.40f, 80.0f)};
  const float x0 = -2.4f, x1 = 2.4f, yb = -1.1f, yt = 0.2f, zb = -1.4f, zf = 1.4f;
  const float lid_h = 1.0f, g = 0.06f;  // vault height, how far iron stands out
  // Body, open at the top where the lid sits; its walls in courses of planks, so that the
  // colour bands run along them.
  auto wall = [&](ag_vec3 p0, ag_vec3 p1, int courses) {  // p0, p1: the bottom edge
    const float h = (yt - yb) / static_cast<float>(courses);
    for (int k = 0; k < courses; ++k) {
      const float y0 = yb + h * static_cast<float>(k), y1 = k + 1 == courses ? yt : y0 + h;
      b.face({{p0.x, y0, p0.z}, {p1.x, y0, p1.z}, {p1.x, y1, p1.z}, {p0.x, y1, p0.z}}, 0);
    }
  };
  wall({x0, yb, zf}, {x1, yb, zf}, 3);                                  // front
  wall({x1, yb, zb}, {x0, yb, zb}, 3);                                  // back
  wall({x0, yb, zb}, {x0, yb, zf}, 2);                                  // left
  wall({x1, yb, zf}, {x1, yb, zb}, 2);                                  // right
  b.face({{x0, yb, zb}, {x1, yb, zb}, {x1, yb, zf}, {x0, yb, zf}}, 0);  // bottom
  // Vaulted lid: half an ellipse from the front edge over to the back.
  constexpr int SEG = 6;
  auto arc = [&](int k, float x, float grow) {
    const double ang = PI * k / SEG;  // 0 at the front, pi at the back
    return ag_vec3{x, static_cast<float>(yt + (lid_h + grow) * std::sin(ang)),
                   static_cast<float>((zf + grow) * std::cos(ang))};
  };
  for (int k = 0; k < SEG; ++k)
    b.face({arc(k, x0, 0), arc(k, x1, 0), arc(k + 1, x1, 0), arc(k + 1, x0, 0)}, 0);
  for (int k = 0; k < SEG; k += 2) {
    const ag_vec3 cl{x0, yt, 0.0f}, cr{x1, yt, 0.0f};
    b.face({cl, arc(k, x0, 0), arc(k + 1, x0, 0), arc(k + 2, x0, 0)}, 0);
    b.face({cr, arc(k + 2, x1, 0), arc(k + 1, x1, 0), arc(k, x1, 0)}, 0);
  }
  // Two iron bands over the lid, standing out a little, and their straps down the body.
  for (float bx : {-1.5f, 1.2f}) {
    const float l = bx, r = bx + 0.3f;
    for (int k = 0; k < SEG; ++k) {
      b.face({arc(k, l, g), arc(k, r, g), arc(k + 1, r, g), arc(k + 1, l, g)}, 1);
      b.face({arc(k, l, 0), arc(k, l, g), arc(k + 1, l, g), arc(k + 1, l, 0)}, 1);
      b.face({arc(k, r, g), arc(k, r, 0), arc(k + 1, r, 0), arc(k + 1, r, g)}, 1);
    }
    for (float zs : {zf, zb}) {
      const float o = zs > 0 ? g : -g, zo = zs + o;
      // Seen from outside the front face winds l -> r, the back face r -> l.
      const float a = zs > 0 ? l : r, c = zs > 0 ? r : l;
      b.face({{a, yb, zo}, {c, yb, zo}, {c, yt, zo}, {a, yt, zo}}, 1);
      b.face({{a, yb, zs}, {a, yb, zo}, {a, yt, zo}, {a, yt, zs}}, 1);
      b.face({{c, yb, zo}, {c, yb, zs}, {c, yt, zs}, {c, yt, zo}}, 1);
    }
  }
  // The lock plate on the front, below the lid's edge.
  const float lx0 = -0.3f, lx1 = 0.3f, ly0 = -0.45f, ly1 = 0.15f, lz = zf + 0.12f;
  b.face({{lx0, ly0, lz}, {lx1, ly0, lz}, {lx1, ly1, lz}, {lx0, ly1, lz}}, 1);
  b.face({{lx0, ly1, zf}, {lx0, ly1, lz}, {lx1, ly1, lz}, {lx1, ly1, zf}}, 1);
  b.face({{lx0, ly0, zf}, {lx1, ly0, zf}, {lx1, ly0, lz}, {lx0, ly0, lz}}, 1);
  b.face({{lx0, ly0, zf}, {lx0, ly0, lz}, {lx0, ly1, lz}, {lx0, ly1, zf}}, 1);
  b.face({{lx1, ly0, lz}, {lx1, ly0, zf}, {lx1, ly1, zf}, {lx1, ly1, lz}}, 1);
  // Handles: a bar standing off each end.
  for (float xs : {x0, x1}) {
    const float xo = xs + (xs > 0 ? 0.25f : -0.25f), hy0 = -0.35f, hy1 = -0.15f, hz = 0.55f;
    if (xs > 0) {
      b.face({{xo, hy0, hz}, {xo, hy0, -hz}, {xo, hy1, -hz}, {xo, hy1, hz}}, 1);
      b.face({{xs, hy1, hz}, {xo, hy1, hz}, {xo, hy1, -hz}, {xs, hy1, -hz}}, 1);
    } else {
      b.face({{xo, hy0, -hz}, {xo, hy0, hz}, {xo, hy1, hz}, {xo, hy1, -hz}}, 1);
      b.face({{xs, hy1, -hz}, {xo, hy1, -hz}, {xo, hy1, hz}, {xs, hy1, hz}}, 1);
    }
  }
  // Four feet at the corners: the four walls of a short block under each.
  const float fh = 0.3f, fw = 0.45f;
  for (float fx : {x0, x1 - fw})
    for (float fz : {zb, zf - fw}) {
      const float a0 = fx, a1 = fx + fw, c0 = fz, c1 = fz + fw, y0 = yb - fh, y1 = yb;
      b.face({{a0, y0, c1}, {a1, y0, c1}, {a1, y1, c1}, {a0, y1, c1}}, 0);
      b.face({{a1, y0, c0}, {a0, y0, c0}, {a0, y1, c0}, {a1, y1, c0}}, 0);
      b.face({{a0, y0, c0}, {a0, y0, c1}, {a0, y1, c1}, {a0, y1, c0}}, 0);
      b.face({{a1, y0, c1}, {a1, y0, c0}, {a1, y1, c0}, {a1, y1, c1}}, 0);
    }
  order_by_height(b.mesh);
  fit(b.mesh, ARKKU_HEIGHT, {0.0f, 0.0f, 0.0f});
  return b.mesh;
}
