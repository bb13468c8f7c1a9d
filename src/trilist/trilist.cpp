// trilist.cpp - the depth-sorted triangle list (see trilist.h).
#include "trilist.h"

#include <algorithm>
#include <cmath>

flat_list_point flat_list[FLAT_LIST_POINTS];
int16_t flat_list_count = 0;
void (*flat_list_watch)(void) = nullptr;

void flat_list_reset(void) { flat_list_count = 0; }

void flat_list_add(flat_point p0, flat_point p1, flat_point p2, int16_t colour) {
  // Never past the list: a triangle beyond the capacity is dropped.
  if (flat_list_count > FLAT_LIST_POINTS - 3) return;
  const float c = static_cast<float>(colour & 255);
  flat_list_point* p = flat_list + flat_list_count;
  p[0] = {p0.x, p0.y, p0.z, c};
  p[1] = {p1.x, p1.y, p1.z, c};
  p[2] = {p2.x, p2.y, p2.z, c};
  flat_list_count = static_cast<int16_t>(flat_list_count + 3);
}

namespace {

struct plane_rotation {
  x87::real sin_a, cos_a, sin_b, cos_b, sin_c, cos_c;
};

plane_rotation make_rotation(flat_point angles) {
  const x87::real a = angles.x, b = angles.y, c = angles.z;
  return {x87::sin(a), x87::cos(a), x87::sin(b), x87::cos(b), x87::sin(c), x87::cos(c)};
}

// x-z plane by a, then y-z by b, then x-y by c; each step from the values left by the previous.
void rotate(flat_list_point* p, const plane_rotation& r) {
  x87::real x = p->x, y = p->y, z = p->z;
  p->x = static_cast<float>(x * r.cos_a - z * r.sin_a);
  p->z = static_cast<float>(z * r.cos_a + x * r.sin_a);
  y = p->y;
  z = p->z;
  p->y = static_cast<float>(y * r.cos_b - z * r.sin_b);
  p->z = static_cast<float>(y * r.sin_b + z * r.cos_b);
  x = p->x;
  y = p->y;
  p->x = static_cast<float>(x * r.cos_c - y * r.sin_c);
  p->y = static_cast<float>(y * r.cos_c + x * r.sin_c);
}

void move(flat_list_point* p, flat_point offset) {
  p->x = p->x + offset.x;
  p->y = p->y + offset.y;
  p->z = p->z + offset.z;
}

struct sort_entry {
  x87::real key;
  int16_t triangle;
};

}  // namespace

void flat_list_transform(flat_point final_offset, flat_point first_angles, flat_point first_offset,
                         flat_point second_angles) {
  const plane_rotation first = make_rotation(first_angles);
  const plane_rotation second = make_rotation(second_angles);
  for (int16_t i = 0; i < flat_list_count; ++i) {
    flat_list_point* p = flat_list + i;
    rotate(p, first);
    move(p, first_offset);
    rotate(p, second);
    move(p, final_offset);
  }

  const int16_t triangles = static_cast<int16_t>(flat_list_count / 3);
  static sort_entry order[FLAT_LIST_TRIANGLES];
  for (int16_t t = 0; t < triangles; ++t) {
    const flat_list_point* p = flat_list + 3 * t;
    order[t] = {(static_cast<x87::real>(p[0].z) + p[1].z + p[2].z) / 2, t};
  }
  std::stable_sort(order, order + triangles,
                   [](const sort_entry& a, const sort_entry& b) { return a.key > b.key; });
  static flat_list_point sorted[FLAT_LIST_POINTS];
  for (int16_t t = 0; t < triangles; ++t) {
    const flat_list_point* p = flat_list + 3 * order[t].triangle;
    sorted[3 * t] = p[0];
    sorted[3 * t + 1] = p[1];
    sorted[3 * t + 2] = p[2];
  }

  for (int16_t i = 0; i < flat_list_count; ++i) {
    flat_list_point* p = flat_list + i;
    *p = sorted[i];
    const x87::real r = 1 + static_cast<x87::real>(p->z) * 90 / 180;
    p->x = static_cast<float>(160 + 160 * static_cast<x87::real>(p->x) / r);
    p->y = static_cast<float>(100 + 160 * static_cast<x87::real>(p->y) / r);
  }
}

void flat_list_draw(void) {
  if (flat_list_watch != nullptr) flat_list_watch();
  const x87::real z_min = 0.1;
  for (int16_t t = static_cast<int16_t>(flat_list_count / 3 - 1); t >= 0; --t) {
    const flat_list_point* p = flat_list + 3 * t;
    if (!(p[0].z > z_min && p[1].z > z_min && p[2].z > z_min)) continue;
    flat_triangle({p[0].x, p[0].y, p[0].z}, {p[1].x, p[1].y, p[1].z}, {p[2].x, p[2].y, p[2].z},
                  static_cast<uint8_t>(static_cast<int16_t>(p[0].colour)));
  }
}
