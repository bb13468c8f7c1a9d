// The double paths of x87_fast.h against the software model and the coprocessor: every helper's
// expression, over a table of edge operands and a few million pseudo-random ones, gives the
// same float bits on the model and on the hardware, and wherever the double path answers it
// gives those bits too. Typical operands must take the double path (it is the point of the
// helpers); operands that land on or near a float midpoint must be able to refuse it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "x87_bits.h"
#include "x87_fast.h"

#if LDBL_MANT_DIG == 64

namespace {

using x87::Extended;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// An operand as each evaluation takes it: floats and small integers convert exactly; an
// extended operand (a sine or cosine) is given as the model's value.
Extended model_of(float v) { return Extended(v); }
Extended model_of(int16_t v) { return Extended(v); }
Extended model_of(double v) { return Extended(v); }
Extended model_of(const Extended& v) { return v; }
long double hard_of(float v) { return v; }
long double hard_of(int16_t v) { return v; }
long double hard_of(double v) { return v; }
long double hard_of(const Extended& v) { return x87_test::hard(v); }
float fast_of(float v) { return v; }
int16_t fast_of(int16_t v) { return v; }
double fast_of(double v) { return v; }
x87::Both fast_of(const Extended& v) {
#ifdef MORVALEN_SOFT_X87
  return x87::both(v);
#else
  return x87::both(x87_test::hard(v));
#endif
}

std::string show(float v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%a", static_cast<double>(v));
  return buf;
}
std::string show(int16_t v) { return std::to_string(v); }
std::string show(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}
std::string show(const Extended& v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%La", x87_test::hard(v));
  return buf;
}
template <class... A>
std::string show_all(const A&... a) {
  std::string s;
  ((s += show(a) + " "), ...);
  return s;
}

// A long double expression against the model: the same bits, but for a NaN's sign and payload,
// which the compiler does not keep (it may narrow a float's division to a float operation, or
// turn -a * b into a * -b). Where the model is x87::real, the helpers must give its bits even
// then.
bool same_result(float hard, float model) {
  if (model != model) return hard != hard;
  return bits(hard) == bits(model);
}
bool same_helper(float helper, float model) {
#ifdef MORVALEN_SOFT_X87
  return bits(helper) == bits(model);
#else
  return same_result(helper, model);
#endif
}

struct Tally {
  uint64_t cases = 0, fast = 0;
};

// One case of expression f: the model against the hardware, the double path (where it answers)
// and the engine's helper against the model.
template <class F, class H, class... A>
bool check(F f, H helper, Tally* tally, const A&... args) {
  const float model = static_cast<float>(f(model_of(args)...));
  const float hard = static_cast<float>(f(hard_of(args)...));
  EXPECT_TRUE(same_result(hard, model)) << "model against hardware: " << show_all(args...);
  float fast = 0;
  const bool taken = x87::try_eval(f, &fast, fast_of(args)...);
  if (taken) {
    EXPECT_EQ(bits(fast), bits(model))
        << "double path " << show(fast) << ", model " << show(model) << ": " << show_all(args...);
  }
  EXPECT_TRUE(same_helper(helper(args...), model)) << "helper: " << show_all(args...);
  ++tally->cases;
  tally->fast += taken;
  return taken;
}

// Operands: the ends of the float range, denormals, zeros of both signs, infinities, NaN, and
// integers around 2^24 (whose odd neighbours are float midpoints).
std::vector<float> edge_floats() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {0.0f,         1.0f,
                          0.5f,         3.0f,
                          0.1f,         1.0f / 3,
                          16777215.0f,  16777216.0f,
                          16777218.0f,  4096.0f,
                          FLT_MIN,      FLT_MIN * 1.5f,
                          FLT_TRUE_MIN, FLT_MIN / 3,
                          FLT_MAX,      FLT_MAX / 2,
                          1e-20f,       1e20f,
                          0x1p-40f,     0x1.000002p0f,
                          inf,          std::numeric_limits<float>::quiet_NaN()};
  const size_t n = v.size();
  for (size_t i = 0; i < n; i++) v.push_back(-v[i]);
  return v;
}

// Kinds of case: typical (the engine's sizes: 24 random bits, exponents -12 to 12), on
// the grid (integers and halves up to 2^13 or so, whose sums and products often fall exactly
// on float midpoints), and mixed (any operand from the edge table, the grid or typical values).
// A fourth kind, cancelling: values a few ulps from +-1 or +-2 and tiny ones, whose sums
// cancel to far below their terms, where the bounds on the doubles' rounding errors decide.
enum class Kind { typical, grid, mixed, cancelling };

class Operands {
 public:
  explicit Operands(uint64_t seed) : g_(seed), edges_(edge_floats()) {}
  void start(Kind k) { kind_ = k; }
  float next() {
    switch (kind_) {
      case Kind::typical: return typical();
      case Kind::grid: return grid();
      case Kind::cancelling:
        switch (g_() % 4) {
          case 0: return sign();
          case 1: return typical() * 0x1p-40f;
          default:
            return std::ldexp(1.0f + static_cast<float>(static_cast<int>(g_() % 7) - 3) * 0x1p-23f,
                              static_cast<int>(g_() % 2)) *
                   sign();
        }
      default:
        switch (g_() % 4) {
          case 0: return edges_[g_() % edges_.size()];
          case 1: return grid();
          default: return typical();
        }
    }
  }
  int16_t small_int() { return static_cast<int16_t>(static_cast<int>(g_() % 1281) - 320); }
  // A sine or cosine as the engine forms them: the model's, of a float angle.
  Extended trig() {
    const Extended a = Extended(typical() * 0.01f);
    return (g_() & 1) ? x87::sin(a) : x87::cos(a);
  }
  Kind kind() const { return kind_; }

 private:
  float typical() {
    const float m = static_cast<float>((g_() >> 40) | (1u << 23));
    return std::ldexp(m, static_cast<int>(g_() % 25) - 35) * sign();
  }
  float grid() {
    const float k = static_cast<float>(g_() % 9000);
    return std::ldexp(k, -static_cast<int>(g_() % 2)) * sign();
  }
  float sign() { return (g_() & 1) ? -1.0f : 1.0f; }
  std::mt19937_64 g_;
  std::vector<float> edges_;
  Kind kind_ = Kind::typical;
};

constexpr int kRandomCases = 120000;  // per helper and kind of case

// Random cases of a helper, kRandomCases of each kind: typical cases take the double path
// almost always (the exact ones that land on a float midpoint are refused it), and some grid
// or mixed case is refused it.
template <class Case>
void random_cases(const char* name, uint64_t seed, Case one_case) {
  Operands ops(seed);
  Tally typical, others;
  for (Kind k : {Kind::typical, Kind::grid, Kind::mixed, Kind::cancelling}) {
    ops.start(k);
    Tally& t = k == Kind::typical ? typical : others;
    for (int i = 0; i < kRandomCases && !::testing::Test::HasFailure(); ++i) one_case(ops, &t);
  }
  EXPECT_GE(typical.fast, typical.cases * 98 / 100) << name << ": typical values refused";
  EXPECT_LT(others.fast, others.cases) << name << ": the model never decided";
  std::printf("%-16s double path on %.4f%% of typical cases, %.2f%% of the others\n", name,
              100.0 * static_cast<double>(typical.fast) / static_cast<double>(typical.cases),
              100.0 * static_cast<double>(others.fast) / static_cast<double>(others.cases));
}

TEST(X87Fast, DiffQuot) {
  const auto helper = [](float p, float q, float r) { return x87::diff_quot(p, q, r); };
  Tally t;
  for (float p : edge_floats())
    for (float q : edge_floats())
      for (float r : {1.0f, -3.0f, 0.5f, 0.0f, -0.0f, FLT_MIN, FLT_MAX, 7.0f})
        check(x87::kDiffQuot, helper, &t, p, q, r);
  random_cases("diff_quot", 1, [&](Operands& o, Tally* tally) {
    check(x87::kDiffQuot, helper, tally, o.next(), o.next(), o.next());
  });
}

TEST(X87Fast, DotProducts) {
  const auto dot3 = [](float a0, float b0, float a1, float b1, float a2, float b2) {
    return x87::dot3(a0, b0, a1, b1, a2, b2);
  };
  const auto dot4 = [](float a0, float b0, float a1, float b1, float a2, float b2, float a3,
                       float b3) { return x87::dot4(a0, b0, a1, b1, a2, b2, a3, b3); };
  Tally t;
  // 2^24 + 1 exactly (a midpoint: the model rounds it to even), and 2^24 + 1 + 2^-40, which a
  // double sum rounds onto that midpoint: both must be left to the model.
  EXPECT_FALSE(check(x87::kDot3, dot3, &t, 4096.0f, 4096.0f, 1.0f, 1.0f, 0.0f, 0.0f));
  EXPECT_FALSE(check(x87::kDot3, dot3, &t, 4096.0f, 4096.0f, 1.0f, 1.0f, 0x1p-20f, 0x1p-20f));
  // 1 + 2^-56 - 1 + (2^-30 + 7 2^-57): the x87 keeps the 2^-56 and lands 2^-57 above the
  // midpoint 2^-30 + 2^-54, the doubles lose it and land 2^-57 below: the double path must see
  // that its error, small beside the terms, is not small beside the result.
  EXPECT_FALSE(check(x87::kDot4, dot4, &t, 1.0f, 1.0f, 0x1p-28f, 0x1p-28f, -1.0f, 1.0f, 15.0f,
                     std::ldexp(8947849.0f, -57)));
  // Cancellation to an exact zero, of both signs.
  EXPECT_TRUE(check(x87::kDot3, dot3, &t, 0.0f, -1.0f, 0.0f, 1.0f, -0.0f, 1.0f));
  EXPECT_TRUE(check(x87::kDot3, dot3, &t, -0.0f, 1.0f, 0.0f, -1.0f, -0.0f, 1.0f));
  check(x87::kDot3, dot3, &t, 3.0f, 5.0f, -5.0f, 3.0f, 0.0f, 0.0f);
  for (float a : edge_floats())
    for (float b : edge_floats()) {
      check(x87::kDot3, dot3, &t, a, b, 1.0f, 0.5f, b, a);
      check(x87::kDot4, dot4, &t, a, 1.0f, b, 1.0f, -a, 1.0f, 1.0f, b);
    }
  const auto dot2 = [](float a0, float b0, float a1, float b1) {
    return x87::dot2(a0, b0, a1, b1);
  };
  random_cases("dot2", 14, [&](Operands& o, Tally* tally) {
    check(x87::kDot2, dot2, tally, o.next(), o.next(), o.next(), o.next());
  });
  random_cases("dot3", 2, [&](Operands& o, Tally* tally) {
    check(x87::kDot3, dot3, tally, o.next(), o.next(), o.next(), o.next(), o.next(), o.next());
  });
  random_cases("dot4", 3, [&](Operands& o, Tally* tally) {
    check(x87::kDot4, dot4, tally, o.next(), o.next(), o.next(), o.next(), o.next(), o.next(),
          o.next(), o.next());
  });
}

TEST(X87Fast, Norm3AndMulAdd) {
  const auto norm3 = [](float x, float y, float z) { return x87::norm3(x, y, z); };
  const auto mul_add = [](float a, float b, float c) { return x87::mul_add(a, b, c); };
  const auto skip = [](float v, float d, float p) { return x87::skip_to_zero(v, d, p); };
  Tally t;
  for (float a : edge_floats())
    for (float b : edge_floats()) {
      check(x87::kNorm3, norm3, &t, a, b, 0.5f);
      check(x87::kMulAdd, mul_add, &t, a, b, 3.0f);
      check(x87::kSkipToZero, skip, &t, a, 0.25f, b);
    }
  EXPECT_TRUE(check(x87::kNorm3, norm3, &t, -0.0f, 0.0f, -0.0f));  // sqrt(+0) exactly
  random_cases("norm3", 4, [&](Operands& o, Tally* tally) {
    check(x87::kNorm3, norm3, tally, o.next(), o.next(), o.next());
  });
  random_cases("mul_add", 5, [&](Operands& o, Tally* tally) {
    check(x87::kMulAdd, mul_add, tally, o.next(), o.next(), o.next());
  });
  random_cases("skip_to_zero", 6, [&](Operands& o, Tally* tally) {
    check(x87::kSkipToZero, skip, tally, o.next(), o.next(), o.next());
  });
}

TEST(X87Fast, ViewportSlopeAndLine) {
  const auto viewport = [](int16_t s, float n, int16_t o) { return x87::viewport(s, n, o); };
  const auto flipped = [](int16_t s, float n, int16_t o) { return x87::viewport_flipped(s, n, o); };
  const auto slope = [](float bx, float ax, float by, float ay) {
    return x87::slope(bx, ax, by, ay);
  };
  const auto line_x = [](float tx, float ty, float my, float bx, float by) {
    return x87::line_x(tx, ty, my, bx, by);
  };
  Tally t;
  for (float a : edge_floats()) {
    check(x87::kViewport, viewport, &t, int16_t{320}, a, int16_t{0});
    check(x87::kViewportFlipped, flipped, &t, int16_t{200}, a, int16_t{-7});
    for (float b : edge_floats()) {
      check(x87::kSlope, slope, &t, a, b, 12.0f, 5.0f);
      check(x87::kLineX, line_x, &t, a, 3.0f, 10.0f, b, 17.0f);
    }
  }
  random_cases("viewport", 7, [&](Operands& o, Tally* tally) {
    check(x87::kViewport, viewport, tally, o.small_int(), o.next(), o.small_int());
    check(x87::kViewportFlipped, flipped, tally, o.small_int(), o.next(), o.small_int());
  });
  random_cases("slope", 8, [&](Operands& o, Tally* tally) {
    check(x87::kSlope, slope, tally, o.next(), o.next(), o.next(), o.next());
  });
  random_cases("line_x", 9, [&](Operands& o, Tally* tally) {
    check(x87::kLineX, line_x, tally, o.next(), o.next(), o.next(), o.next(), o.next());
  });
}

// The triangle list's perspective: both coordinates from one extended r, which crosses zero at
// z = -2 (the divisor's bound must keep the double path away from there).
TEST(X87Fast, Project) {
  Tally typical, others;
  const auto one = [](float x, float y, float z, Tally* t) {
    const Extended rm = x87::kDepth(Extended(z));
    const float mx = static_cast<float>(x87::kProject(160, Extended(x), rm));
    const float my = static_cast<float>(x87::kProject(100, Extended(y), rm));
    const long double rh = x87::kDepth(static_cast<long double>(z));
    EXPECT_TRUE(
        same_result(static_cast<float>(x87::kProject(160, static_cast<long double>(x), rh)), mx));
    EXPECT_TRUE(
        same_result(static_cast<float>(x87::kProject(100, static_cast<long double>(y), rh)), my));
    float fx = 0, fy = 0;
    const bool taken = x87::project_fast(x, y, z, &fx, &fy);
    if (taken) {
      EXPECT_EQ(bits(fx), bits(mx)) << show_all(x, y, z);
      EXPECT_EQ(bits(fy), bits(my)) << show_all(x, y, z);
    }
    x87::project(x, y, z, &fx, &fy);
    EXPECT_TRUE(same_helper(fx, mx) && same_helper(fy, my)) << show_all(x, y, z);
    ++t->cases;
    t->fast += taken;
  };
  for (float a : edge_floats()) {
    for (float b : edge_floats()) one(a, 1.0f, b, &others);
    one(1.0f, a, -2.0f, &others);
    one(a, 3.0f, -0x1.fffffep0f, &others);
  }
  Operands o(10);
  for (Kind k : {Kind::typical, Kind::grid, Kind::mixed, Kind::cancelling}) {
    o.start(k);
    for (int i = 0; i < kRandomCases && !HasFailure(); ++i)
      one(o.next(), o.next(), o.next(), k == Kind::typical ? &typical : &others);
  }
  EXPECT_GE(typical.fast, typical.cases * 98 / 100);
  EXPECT_LT(others.fast, others.cases);
}

TEST(X87Fast, Product3) {
  const auto product3 = [](float a, int16_t b, double c) { return x87::product3(a, b, c); };
  constexpr double kPi = 3.14159265358979323846;
  Tally t;
  for (float a : edge_floats()) {
    check(x87::kProduct3, product3, &t, a, int16_t{2}, kPi);
    check(x87::kProduct3, product3, &t, a, int16_t{-1}, 0.1);
  }
  random_cases("product3", 15, [&](Operands& o, Tally* tally) {
    check(x87::kProduct3, product3, tally, o.next(), o.small_int(), kPi);
  });
}

TEST(X87Fast, Turns) {
  const auto helper = [](bool plus) {
    return [plus](float u, const Extended& c, float w, const Extended& s) {
      return plus ? x87::turn_plus(u, fast_of(c), w, fast_of(s))
                  : x87::turn_minus(u, fast_of(c), w, fast_of(s));
    };
  };
  const Extended zero = Extended(0.0), one = Extended(1.0), tiny = Extended(FLT_TRUE_MIN);
  const Extended third = Extended(1.0) / Extended(3.0);
  Tally t;
  for (float a : edge_floats())
    for (const Extended& c : {zero, -zero, one, tiny, third, x87::cos(Extended(1.5707964f))}) {
      check(x87::kTurnMinus, helper(false), &t, a, c, 2.0f, third);
      check(x87::kTurnPlus, helper(true), &t, 0.75f, third, a, c);
    }
  const auto sum = [](float a, const Extended& b) { return x87::sum(a, fast_of(b)); };
  for (float a : edge_floats())
    for (const Extended& b : {zero, -zero, one, tiny, third}) check(x87::kSum, sum, &t, a, b);
  random_cases("sum", 16, [&](Operands& o, Tally* tally) {
    check(x87::kSum, sum, tally, o.next(), o.trig() * Extended(o.next()));
  });
  random_cases("turn_minus", 11, [&](Operands& o, Tally* tally) {
    check(x87::kTurnMinus, helper(false), tally, o.next(), o.trig(), o.next(), o.trig());
  });
  random_cases("turn_plus", 12, [&](Operands& o, Tally* tally) {
    check(x87::kTurnPlus, helper(true), tally, o.next(), o.trig(), o.next(), o.trig());
  });
}

// A float through the extended precision and back: itself, or the quiet NaN the model makes.
TEST(X87Fast, RoundTrip) {
  std::vector<float> v = edge_floats();
  const uint32_t signalling = 0x7F800001u;
  v.push_back(0);
  std::memcpy(&v.back(), &signalling, sizeof signalling);
  for (float a : v) {
    const float model = static_cast<float>(Extended(a));
    EXPECT_TRUE(same_result(static_cast<float>(static_cast<long double>(a)), model)) << show(a);
    EXPECT_TRUE(same_helper(x87::round_trip(a), model)) << show(a);
  }
}

// The single operations on floats: the double's float wherever the result is a normal float
// (or an exact zero), which typical values always are.
TEST(X87Fast, SingleOperations) {
  struct Op {
    const char* name;
    bool (*fast)(float, float, float*);
    float (*helper)(float, float);
    Extended (*model)(const Extended&, const Extended&);
    long double (*hard)(long double, long double);
  };
  const Op ops[] = {
      {"quot", x87::quot_fast, x87::quot,
       [](const Extended& a, const Extended& b) { return a / b; },
       [](long double a, long double b) { return a / b; }},
      {"diff", x87::diff_fast, x87::diff,
       [](const Extended& a, const Extended& b) { return a - b; },
       [](long double a, long double b) { return a - b; }},
      {"prod", x87::prod_fast, x87::prod,
       [](const Extended& a, const Extended& b) { return a * b; },
       [](long double a, long double b) { return a * b; }},
  };
  for (const Op& op : ops) {
    Operands o(13);
    Tally typical, others;
    const auto one = [&](float a, float b, Tally* t) {
      const float model = static_cast<float>(op.model(Extended(a), Extended(b)));
      EXPECT_TRUE(same_result(static_cast<float>(op.hard(a, b)), model))
          << op.name << " model against hardware: " << show_all(a, b);
      float fast = 0;
      const bool taken = op.fast(a, b, &fast);
      if (taken) {
        EXPECT_EQ(bits(fast), bits(model)) << op.name << ": " << show_all(a, b);
      }
      EXPECT_TRUE(same_helper(op.helper(a, b), model)) << op.name << " helper: " << show_all(a, b);
      ++t->cases;
      t->fast += taken;
    };
    for (float a : edge_floats())
      for (float b : edge_floats()) one(a, b, &others);
    for (Kind k : {Kind::typical, Kind::grid, Kind::mixed, Kind::cancelling}) {
      o.start(k);
      for (int i = 0; i < 4 * kRandomCases && !HasFailure(); ++i)
        one(o.next(), o.next(), k == Kind::typical ? &typical : &others);
    }
    EXPECT_EQ(typical.fast, typical.cases) << op.name;
    EXPECT_LT(others.fast, others.cases) << op.name;
  }
}

}  // namespace

#endif  // LDBL_MANT_DIG == 64
