// ag_models.cpp - the three models of the object scene, each about one unit tall around the
// origin (the scene stacks copies 1.2 units apart) and well under 200 triangles.
#include <algorithm>
#include <cmath>

#include "assetgen.h"

namespace {

constexpr double PI = 3.14159265358979323846;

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
    std::vector<ag_vec3> p(pts);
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

ag_material material(const char* name, float r, float g, float b, float ns) {
  return ag_material{name, {r * 0.2f, g * 0.2f, b * 0.2f}, {r, g, b}, {0.3f, 0.3f, 0.3f}, ns};
}

}  // namespace

ag_mesh model_tornimp() {
  builder b;
  b.normals = true;
  b.mesh.name = "tornimp";
  b.mesh.materials = {material("stone", 0.62f, 0.60f, 0.55f, 10.0f),
                      material("roof", 0.55f, 0.18f, 0.12f, 30.0f)};
  constexpr int SIDES = 8;
  const double y0 = -0.5, y1 = 0.14, y2 = 0.27, y3 = 0.36, apex = 0.5;
  const double r_body = 0.22, r_crown = 0.30, r_roof = 0.20, r_merlon_in = 0.245;
  // Angles decrease so that the ring faces wind counter-clockwise seen from outside.
  auto a = [&](int k) { return -2.0 * PI * k / SIDES; };
  for (int k = 0; k < SIDES; ++k) {
    const double a0 = a(k), a1 = a(k + 1);
    // Body wall, then the crown: underside, wall and top ledge.
    b.face({ring_point(r_body, a0, y0), ring_point(r_body, a1, y0), ring_point(r_body, a1, y1),
            ring_point(r_body, a0, y1)},
           0);
    b.face({ring_point(r_body, a0, y1), ring_point(r_body, a1, y1), ring_point(r_crown, a1, y1),
            ring_point(r_crown, a0, y1)},
           0);
    b.face({ring_point(r_crown, a0, y1), ring_point(r_crown, a1, y1), ring_point(r_crown, a1, y2),
            ring_point(r_crown, a0, y2)},
           0);
    b.face({ring_point(r_crown, a0, y2), ring_point(r_crown, a1, y2), ring_point(r_roof, a1, y2),
            ring_point(r_roof, a0, y2)},
           0);
    // The roof cone.
    b.face({ring_point(r_roof, a0, y2), ring_point(r_roof, a1, y2),
            ag_vec3{0.0f, static_cast<float>(apex), 0.0f}},
           1);
    // A merlon on the middle third of each crown side.
    const double m0 = a0 + (a1 - a0) / 3.0, m1 = a0 + 2.0 * (a1 - a0) / 3.0;
    auto po = [&](double ang, double y) {  // on the outer crown edge, between the two corners
      const double t = (ang - a0) / (a1 - a0);
      const ag_vec3 p = ring_point(r_crown, a0, y), q = ring_point(r_crown, a1, y);
      return ag_vec3{static_cast<float>(p.x + (q.x - p.x) * t), static_cast<float>(y),
                     static_cast<float>(p.z + (q.z - p.z) * t)};
    };
    auto pi = [&](double ang, double y) {
      const ag_vec3 o = po(ang, y);
      const float s = static_cast<float>(r_merlon_in / r_crown);
      return ag_vec3{o.x * s, static_cast<float>(y), o.z * s};
    };
    b.face({po(m0, y2), po(m1, y2), po(m1, y3), po(m0, y3)}, 0);  // outer
    b.face({pi(m1, y2), pi(m0, y2), pi(m0, y3), pi(m1, y3)}, 0);  // inner
    b.face({po(m0, y3), po(m1, y3), pi(m1, y3), pi(m0, y3)}, 0);  // top
    b.face({pi(m0, y2), po(m0, y2), po(m0, y3), pi(m0, y3)}, 0);  // side at m0
    b.face({po(m1, y2), pi(m1, y2), pi(m1, y3), po(m1, y3)}, 0);  // side at m1
  }
  // Base: an octagon seen from below.
  ag_face base;
  base.material = 0;
  const int vn = b.normal({0.0f, -1.0f, 0.0f});
  for (int k = SIDES - 1; k >= 0; --k)
    base.corners.push_back({b.vertex(ring_point(r_body, a(k), y0)), vn});
  // The written faces stay triangles and quads: fan the octagon into triangles.
  for (size_t k = 1; k + 1 < base.corners.size(); ++k) {
    ag_face t;
    t.material = 0;
    t.corners = {base.corners[0], base.corners[k], base.corners[k + 1]};
    b.mesh.faces.push_back(t);
  }
  // Quads split into triangles too: the model file has only triangles.
  std::vector<ag_face> tris;
  for (const ag_face& f : b.mesh.faces) {
    for (size_t k = 1; k + 1 < f.corners.size(); ++k)
      tris.push_back(ag_face{{f.corners[0], f.corners[k], f.corners[k + 1]}, f.material});
  }
  b.mesh.faces = tris;
  return b.mesh;
}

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
  // Height phi * 2 scaled to one unit.
  const float scale = static_cast<float>(1.0 / (2.0 * phi));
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
    for (const auto& e : ring)
      f.corners.push_back(
          {b.vertex({e.second.x * scale, e.second.y * scale, e.second.z * scale}), -1});
    b.mesh.faces.push_back(f);
  }
  return b.mesh;
}

ag_mesh model_arkku() {
  builder b;
  b.mesh.name = "arkku";
  b.mesh.materials = {material("wood", 0.55f, 0.33f, 0.15f, 8.0f),
                      material("iron", 0.35f, 0.35f, 0.40f, 80.0f)};
  const float x0 = -0.6f, x1 = 0.6f, yb = -0.5f, yt = 0.05f, zb = -0.35f, zf = 0.35f;
  // Body, open at the top where the lid sits.
  b.face({{x0, yb, zf}, {x1, yb, zf}, {x1, yt, zf}, {x0, yt, zf}}, 0);  // front
  b.face({{x1, yb, zb}, {x0, yb, zb}, {x0, yt, zb}, {x1, yt, zb}}, 0);  // back
  b.face({{x0, yb, zb}, {x0, yb, zf}, {x0, yt, zf}, {x0, yt, zb}}, 0);  // left
  b.face({{x1, yb, zf}, {x1, yb, zb}, {x1, yt, zb}, {x1, yt, zf}}, 0);  // right
  b.face({{x0, yb, zb}, {x1, yb, zb}, {x1, yb, zf}, {x0, yb, zf}}, 0);  // bottom
  // Vaulted lid: half an ellipse from the front edge over to the back.
  constexpr int SEG = 6;
  const float lid_h = 0.45f;
  auto arc = [&](int k, float x, float grow) {
    const double a = PI * k / SEG;  // 0 at the front, pi at the back
    return ag_vec3{x, static_cast<float>(yt + (lid_h + grow) * std::sin(a)),
                   static_cast<float>((zf + grow) * std::cos(a))};
  };
  for (int k = 0; k < SEG; ++k)
    b.face({arc(k, x0, 0), arc(k, x1, 0), arc(k + 1, x1, 0), arc(k + 1, x0, 0)}, 0);
  for (int k = 0; k < SEG; k += 2) {
    const ag_vec3 cl{x0, yt, 0.0f}, cr{x1, yt, 0.0f};
    b.face({cl, arc(k, x0, 0), arc(k + 1, x0, 0), arc(k + 2, x0, 0)}, 0);
    b.face({cr, arc(k + 2, x1, 0), arc(k + 1, x1, 0), arc(k, x1, 0)}, 0);
  }
  // Two iron bands over the lid, standing out a little.
  for (float bx : {-0.38f, 0.30f}) {
    const float l = bx, r = bx + 0.08f, g = 0.02f;
    for (int k = 0; k < SEG; ++k) {
      b.face({arc(k, l, g), arc(k, r, g), arc(k + 1, r, g), arc(k + 1, l, g)}, 1);
      b.face({arc(k, l, 0), arc(k, l, g), arc(k + 1, l, g), arc(k + 1, l, 0)}, 1);
      b.face({arc(k, r, g), arc(k, r, 0), arc(k + 1, r, 0), arc(k + 1, r, g)}, 1);
    }
  }
  // The lock plate on the front.
  const float lx0 = -0.08f, lx1 = 0.08f, ly0 = -0.14f, ly1 = 0.04f, lz = zf + 0.04f;
  b.face({{lx0, ly0, lz}, {lx1, ly0, lz}, {lx1, ly1, lz}, {lx0, ly1, lz}}, 1);
  b.face({{lx0, ly1, zf}, {lx0, ly1, lz}, {lx1, ly1, lz}, {lx1, ly1, zf}}, 1);
  b.face({{lx0, ly0, zf}, {lx1, ly0, zf}, {lx1, ly0, lz}, {lx0, ly0, lz}}, 1);
  b.face({{lx0, ly0, zf}, {lx0, ly0, lz}, {lx0, ly1, lz}, {lx0, ly1, zf}}, 1);
  b.face({{lx1, ly0, lz}, {lx1, ly0, zf}, {lx1, ly1, zf}, {lx1, ly1, lz}}, 1);
  return b.mesh;
}
