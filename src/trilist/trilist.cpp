// trilist.cpp - the depth-sorted triangle list (see trilist.h).
#include "trilist.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "x87_fast.h"

flat_list_point flat_list[FLAT_LIST_POINTS];
int16_t flat_list_count = 0;
void (*flat_list_watch)(void) = nullptr;

void flat_list_reset(void) { flat_list_count = 0; }

void flat_list_add(flat_point p0, flat_point p1, flat_point p2, int16_t colour) {
  // Never past the list: a triangle beyond the capacity is dropped.
  if (flat_list_count > FLAT_LIST_POINTS - 3) return;
  // Only the low byte counts: 256 becomes 0 and -1 becomes 255.
  const float c = static_cast<float>(colour & 255);
  flat_list_point* p = flat_list + flat_list_count;
  p[0] = {p0.x, p0.y, p0.z, c};
  p[1] = {p1.x, p1.y, p1.z, c};
  p[2] = {p2.x, p2.y, p2.z, c};
  flat_list_count = static_cast<int16_t>(flat_list_count + 3);
}

namespace {

struct plane_rotation {
  x87::Both sin_a, cos_a, sin_b, cos_b, sin_c, cos_c;
};

plane_rotation make_rotation(flat_point angles) {
  const x87::real a = angles.x, b = angles.y, c = angles.z;
  return {x87::both(x87::sin(a)), x87::both(x87::cos(a)), x87::both(x87::sin(b)),
          x87::both(x87::cos(b)), x87::both(x87::sin(c)), x87::both(x87::cos(c))};
}

// x-z plane by a, then y-z by b, then x-y by c; each step from the values left by the previous.
void rotate(flat_list_point* p, const plane_rotation& r) {
  if constexpr (x87::kFastPaths) {
    const float x = p->x, y = p->y, z = p->z;
    const float x1 = x87::turn_minus(x, r.cos_a, z, r.sin_a);
    const float z1 = x87::turn_plus(z, r.cos_a, x, r.sin_a);
    const float y2 = x87::turn_minus(y, r.cos_b, z1, r.sin_b);
    p->z = x87::turn_plus(y, r.sin_b, z1, r.cos_b);
    p->x = x87::turn_minus(x1, r.cos_c, y2, r.sin_c);
    p->y = x87::turn_plus(y2, r.cos_c, x1, r.sin_c);
  } else {
    // The same on the coprocessor, in an order that lets it keep its operands in its registers
    // (the helpers' order spills some: a fifth slower).
    x87::real x = p->x, y = p->y, z = p->z;
    p->x = static_cast<float>(x87::kTurnMinus(x, r.cos_a.x, z, r.sin_a.x));
    p->z = static_cast<float>(x87::kTurnPlus(z, r.cos_a.x, x, r.sin_a.x));
    y = p->y;
    z = p->z;
    p->y = static_cast<float>(x87::kTurnMinus(y, r.cos_b.x, z, r.sin_b.x));
    p->z = static_cast<float>(x87::kTurnPlus(y, r.sin_b.x, z, r.cos_b.x));
    x = p->x;
    y = p->y;
    p->x = static_cast<float>(x87::kTurnMinus(x, r.cos_c.x, y, r.sin_c.x));
    p->y = static_cast<float>(x87::kTurnPlus(y, r.cos_c.x, x, r.sin_c.x));
  }
}

void move(flat_list_point* p, flat_point offset) {
  p->x = p->x + offset.x;
  p->y = p->y + offset.y;
  p->z = p->z + offset.z;
}

template <class Key>
struct sort_entry {
  Key key;
  int16_t triangle;
};

// The triangles' order, farthest first by (z0 + z1 + z2) / 2 in extended precision; equal keys
// keep their order.
template <class Key>
void sort_triangles(sort_entry<Key>* order, int16_t triangles) {
  std::stable_sort(
      order, order + triangles,
      [](const sort_entry<Key>& a, const sort_entry<Key>& b) { return a.key > b.key; });
}

// a + b when it is exact in a double (2Sum's error term is zero), else NaN.
double exact_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return err == 0.0 ? s : std::nan("");
}

void order_triangles(int16_t* triangle_order, int16_t triangles) {
  // Where every key's sums are exact in doubles, they are exact on the x87 too (53 bits fit in
  // 64; halving is exact in both): the same numbers, so the same comparisons and the same order.
  static sort_entry<double> quick[FLAT_LIST_TRIANGLES];
  bool exact = true;
  for (int16_t t = 0; t < triangles && exact; ++t) {
    const flat_list_point* p = flat_list + 3 * t;
    const double s = exact_sum(exact_sum(p[0].z, p[1].z), p[2].z);
    exact = s == s;
    quick[t] = {s / 2, t};
  }
  if (exact) {
    sort_triangles(quick, triangles);
    for (int16_t t = 0; t < triangles; ++t) triangle_order[t] = quick[t].triangle;
    return;
  }
  static sort_entry<x87::real> order[FLAT_LIST_TRIANGLES];
  for (int16_t t = 0; t < triangles; ++t) {
    const flat_list_point* p = flat_list + 3 * t;
    order[t] = {(static_cast<x87::real>(p[0].z) + p[1].z + p[2].z) / 2, t};
  }
  sort_triangles(order, triangles);
  for (int16_t t = 0; t < triangles; ++t) triangle_order[t] = order[t].triangle;
}

// The points already transformed in this call, by their position's bits: a model lists each of
// its vertices once for every triangle that has it (about four times), and the transform is a
// function of the position alone, so a repeated point takes the result of its first showing.
// Open addressing over a table twice the list's size; a slot belongs to this call when its stamp
// is the call's.
class seen_points {
 public:
  // The index of the earlier point at p's position, or -1 after noting p at index i.
  int16_t find_or_add(const flat_list_point& p, int16_t i) {
    uint32_t key[3];
    std::memcpy(&key[0], &p.x, 4);
    std::memcpy(&key[1], &p.y, 4);
    std::memcpy(&key[2], &p.z, 4);
    uint32_t h = (key[0] * 0x9E3779B1u) ^ (key[1] * 0x85EBCA77u) ^ (key[2] * 0xC2B2AE3Du);
    h ^= h >> 15;
    for (uint32_t at = h & (SLOTS - 1);; at = (at + 1) & (SLOTS - 1)) {
      slot& s = slots_[at];
      if (s.stamp != stamp_) {
        s = {{key[0], key[1], key[2]}, stamp_, i};
        return -1;
      }
      if (s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2]) return s.index;
    }
  }
  void next_call() {
    if (++stamp_ == 0) {  // the stamps have come round: forget every slot
      for (slot& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }

 private:
  static constexpr uint32_t SLOTS = 4096;
  static_assert(SLOTS >= 2 * FLAT_LIST_POINTS, "the table keeps a free slot for every probe");
  struct slot {
    uint32_t key[3];
    uint32_t stamp;
    int16_t index;
  };
  slot slots_[SLOTS] = {};
  uint32_t stamp_ = 0;
};

}  // namespace

void flat_list_transform(flat_point final_offset, flat_point first_angles, flat_point first_offset,
                         flat_point second_angles) {
  const plane_rotation first = make_rotation(first_angles);
  const plane_rotation second = make_rotation(second_angles);
  // Each point is rotated, moved, rotated, moved and projected (x and y to the screen; z stays
  // the depth the sort and the draw test). The sort below reads only z, so projecting before it
  // gives the points it would give after.
  static seen_points seen;
  seen.next_call();
  for (int16_t i = 0; i < flat_list_count; ++i) {
    flat_list_point* p = flat_list + i;
    const int16_t earlier = seen.find_or_add(*p, i);
    if (earlier >= 0) {
      p->x = flat_list[earlier].x;
      p->y = flat_list[earlier].y;
      p->z = flat_list[earlier].z;
      continue;
    }
    rotate(p, first);
    move(p, first_offset);
    rotate(p, second);
    move(p, final_offset);
    x87::project(p->x, p->y, p->z, &p->x, &p->y);
  }

  const int16_t triangles = static_cast<int16_t>(flat_list_count / 3);
  static int16_t order[FLAT_LIST_TRIANGLES];
  order_triangles(order, triangles);
  static flat_list_point sorted[FLAT_LIST_POINTS];
  for (int16_t t = 0; t < triangles; ++t) {
    const flat_list_point* p = flat_list + 3 * order[t];
    sorted[3 * t] = p[0];
    sorted[3 * t + 1] = p[1];
    sorted[3 * t + 2] = p[2];
  }
  std::memcpy(flat_list, sorted, sizeof(flat_list_point) * size_t(3 * triangles));
}

void flat_list_draw(void) {
  if (flat_list_watch != nullptr) flat_list_watch();
  constexpr double z_min = 0.1;  // the extended 0.1 is this double: the same comparisons
  for (int16_t t = static_cast<int16_t>(flat_list_count / 3 - 1); t >= 0; --t) {
    const flat_list_point* p = flat_list + 3 * t;
    if (!(p[0].z > z_min && p[1].z > z_min && p[2].z > z_min)) continue;
    flat_triangle({p[0].x, p[0].y, p[0].z}, {p[1].x, p[1].y, p[1].z}, {p[2].x, p[2].y, p[2].z},
                  static_cast<uint8_t>(static_cast<int16_t>(p[0].colour)));
  }
}
