// x87_fast.h - float expressions of the extended precision computed in doubles, with the x87's
// bits. The software model (x87::Extended) spends some fifty integer operations on each + - * /,
// a double one; the helpers here try the doubles first and keep the model's answer only where
// they cannot prove the doubles give the same float.
//
// Each helper stands for one expression that the engine evaluates in x87::real and stores to a
// float. Two ways to prove that a double evaluation gives the same float:
//
//   - One operation on floats (quot, diff, prod): the exact result x, rounded to 64 bits and then
//     to 24, is x rounded to 24 once, because 64 >= 2*24 + 2; the same holds for 53 bits, so the
//     double's float is the x87's float. That holds while the result is a normal float: the
//     helpers keep the model's answer for a denormal or out-of-range result (a zero quotient of
//     a zero dividend is exact in both). A product of two floats is exact in both (48 bits), so
//     any product that is not NaN is rounded once, the same way, in both.
//   - A longer expression (eval): its operands wider than a float. It is computed as an Approx,
//     a double v with a bound e on the distance from the exact value of the expression to v AND
//     to the x87's 64-bit result of the same expression (each operation's rounding, 2^-53 of the
//     result in a double and 2^-64 on the x87, is counted as 2^-52 of the result, which covers
//     both and the roundings of the bound's own arithmetic). Rounding to float is monotonic:
//     when v - r and v + r (r = 4e plus a little, so that even with their own rounding they
//     enclose every value within 2e of v) round to the same float, the x87's value, which lies
//     within 2e of v, rounds to it too. Otherwise, near a float midpoint, the model decides.
//     The bound is a little loose on purpose: by induction over an expression's operations,
//     |v - S| and |X - S| (S exact, X the x87's) stay below the propagated terms plus, per
//     operation, 2^-53 |v| (the double's rounding) or 2^-64 |X| <= 2^-64 (|v| + 2e) (the x87's);
//     with the bound's own arithmetic rounded at 2^-53 per step, the true bound stays within a
//     factor 1.01 of e over far more operations than any expression here has, and 4e covers
//     the 2e that separates v from X with room for the rounding of v - r and v + r.
//
// Conditions the bounds rely on, checked where they are not given: no double intermediate is
// subnormal, as the relative bounds need. The operands are floats (zero or 2^-149 to 2^128),
// integers and double constants (zero or 1 to 2^31, or constants near 1) and converted x87
// values (zero or 2^-200 to 2^200, else refused); no helper here puts more than three of them
// in a product or quotient, so every non-zero intermediate stays above 2^-700, sums included (a
// sum of two doubles is 0 or at least 2^-53 of the smaller), and below 2^700. A helper added
// here must keep to that. A divisor's bound excludes zero; a square root's operand's bound keeps
// it positive; a NaN or infinity anywhere gives up. A zero with no uncertainty (e = 0: every
// operation that led to it was exact, in both) has the sign both give by the same IEEE rules;
// a zero with some uncertainty gives up.
//
// eval(f, args...) calls f once with Approx operands and, if that does not settle, once with
// x87::real operands: the fallback is the engine's expression itself, written once for both. On
// the hardware x87 (desktop x86-64) eval and the helpers are the plain long double expression:
// it is the coprocessor's own and as fast. try_eval and the *_fast functions are the double
// paths alone, on every target, for the tests.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "x87.h"

#ifdef MORVALEN_X87_FAST_STATS
#include <cstdio>
#include <cstdlib>
#include <vector>
#endif

namespace x87 {

// True where x87::real is the software model: the double paths are taken.
inline constexpr bool kFastPaths = std::is_same_v<real, Extended>;

// The operands of the double path, by what is known of them:
//   Float: a float or a 16-bit integer (24 bits at most), exact: a product of two is exact too;
//   Exact: a double that is the operand's exact value (a double constant, an integer);
//   Approx: a double v and a bound e on its distance, and on the x87's result's distance, from
//           the exact value.
// Each kind converts to the next; an operation takes the most particular form its operands
// allow, so that no bound term that is known to be zero is computed.
struct Approx {
  double v = 0.0;
  double e = 0.0;
};
struct Exact {
  double v = 0.0;
  constexpr Exact(double value) : v(value) {}  // NOLINT: converts implicitly, as real does
  constexpr Exact(int value) : v(value) {}     // NOLINT
  constexpr operator Approx() const { return {v, 0.0}; }  // NOLINT
};
struct Float {
  double v = 0.0;
  constexpr explicit Float(float value) : v(value) {}
  constexpr explicit Float(int16_t value) : v(value) {}
  constexpr operator Exact() const { return Exact(v); }  // NOLINT
};

// An x87 value known both ways, for an operand used many times (converted once).
struct Both {
  real x;
  Approx a;
};

namespace fast_detail {

inline constexpr double kRound = 0x1p-52;  // an operation's rounding, relative to its result
inline constexpr double kInf = HUGE_VAL;

inline uint32_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline Float to_approx(float v) { return Float(v); }
inline Float to_approx(int16_t v) { return Float(v); }
inline Exact to_approx(double v) { return Exact(v); }
inline Exact to_approx(int v) { return Exact(v); }
inline Approx to_approx(const Both& v) { return v.a; }

inline real to_real(float v) { return static_cast<real>(v); }
inline real to_real(double v) { return static_cast<real>(v); }
inline real to_real(int v) { return static_cast<real>(v); }
inline real to_real(int16_t v) { return static_cast<real>(v); }
inline real to_real(const Both& v) { return v.x; }

// The helpers' names, for the counts below (an expression's lambda type, or a tag type).
template <class Tag>
inline constexpr const char* kName = "eval";

#ifdef MORVALEN_X87_FAST_STATS
// Counts of each expression's double path taken and refused, printed at exit.
struct Stat {
  const char* name;
  uint64_t fast = 0, slow = 0;
};
inline std::vector<Stat*>& stat_list() {
  static std::vector<Stat*> list;
  return list;
}
inline void print_stats() {
  for (const Stat* s : stat_list())
    std::fprintf(stderr, "x87fast %-16s %12llu fast %10llu model\n", s->name,
                 static_cast<unsigned long long>(s->fast),
                 static_cast<unsigned long long>(s->slow));
}
template <class Tag>
Stat& stat() {
  static Stat* s = [] {
    if (stat_list().empty()) std::atexit(print_stats);
    Stat* n = new Stat{kName<Tag>};
    stat_list().push_back(n);
    return n;
  }();
  return *s;
}
#define MORVALEN_X87_COUNT(tag, field) (++::x87::fast_detail::stat<std::remove_cv_t<tag>>().field)
#else
#define MORVALEN_X87_COUNT(tag, field) ((void)0)
#endif

}  // namespace fast_detail

// A sum or difference: the operands' bounds plus the rounding. Exact operands have none.
inline Approx operator+(const Approx& a, const Approx& b) {
  const double v = a.v + b.v;
  return {v, a.e + b.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator+(const Approx& a, const Exact& b) {
  const double v = a.v + b.v;
  return {v, a.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator+(const Exact& a, const Approx& b) { return b + a; }
inline Approx operator+(const Exact& a, const Exact& b) {
  const double v = a.v + b.v;
  return {v, fast_detail::kRound * std::fabs(v)};
}
inline Approx operator-(const Approx& a, const Approx& b) {
  const double v = a.v - b.v;
  return {v, a.e + b.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator-(const Approx& a, const Exact& b) {
  const double v = a.v - b.v;
  return {v, a.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator-(const Exact& a, const Approx& b) {
  const double v = a.v - b.v;
  return {v, b.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator-(const Exact& a, const Exact& b) {
  const double v = a.v - b.v;
  return {v, fast_detail::kRound * std::fabs(v)};
}
inline Approx operator-(const Approx& a) { return {-a.v, a.e}; }
inline Exact operator-(const Exact& a) { return Exact(-a.v); }
inline Float operator-(const Float& a) {
  Float r = a;
  r.v = -a.v;
  return r;
}

// A product: |va vb - Sa Sb| <= |va| eb + |vb| ea + ea eb, plus the rounding. Two floats'
// product is exact in both (48 bits; no float product leaves the double's normal range).
inline Approx operator*(const Approx& a, const Approx& b) {
  const double v = a.v * b.v;
  return {v, std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e +
                 fast_detail::kRound * std::fabs(v)};
}
inline Approx operator*(const Approx& a, const Exact& b) {
  const double v = a.v * b.v;
  return {v, std::fabs(b.v) * a.e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator*(const Exact& a, const Approx& b) { return b * a; }
inline Approx operator*(const Exact& a, const Exact& b) {
  const double v = a.v * b.v;
  return {v, fast_detail::kRound * std::fabs(v)};
}
inline Exact operator*(const Float& a, const Float& b) { return Exact(a.v * b.v); }

// A quotient: |va/vb - Sa/Sb| = |va (Sb - vb) + vb (va - Sa)| / |vb Sb|
// <= (|va/vb| eb + ea) / (|vb| - eb), with |Sb| >= |vb| - eb > 0 (else the divisor may be zero:
// give up), plus the rounding. An exact zero divisor gives an infinity or NaN: refused.
inline Approx operator/(const Approx& a, const Approx& b) {
  const double v = a.v / b.v;
  const double d = std::fabs(b.v) - b.e;
  const double e = d > 0.0 ? (std::fabs(v) * b.e + a.e) / d : fast_detail::kInf;
  return {v, e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator/(const Approx& a, const Exact& b) {
  const double v = a.v / b.v;
  return {v, a.e / std::fabs(b.v) + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator/(const Exact& a, const Approx& b) {
  const double v = a.v / b.v;
  const double d = std::fabs(b.v) - b.e;
  const double e = d > 0.0 ? std::fabs(v) * b.e / d : fast_detail::kInf;
  return {v, e + fast_detail::kRound * std::fabs(v)};
}
inline Approx operator/(const Exact& a, const Exact& b) {
  const double v = a.v / b.v;
  return {v, fast_detail::kRound * std::fabs(v)};
}

// |sqrt(x) - sqrt(S)| = |x - S| / (sqrt(x) + sqrt(S)) <= ea / sqrt(va - ea) for x within ea of
// S, while va > 2 ea keeps S and the x87's operand positive.
inline Approx sqrt(const Approx& a) {
  const double v = std::sqrt(a.v);
  if (!(a.v > 2.0 * a.e)) return {v, a.v == 0.0 && a.e == 0.0 ? 0.0 : fast_detail::kInf};
  return {v, a.e / std::sqrt(a.v - a.e) + fast_detail::kRound * v};
}

namespace fast_detail {
// x87::sqrt of whichever type an expression is evaluated in (long double for the tests where
// the model is x87::real).
inline Approx root(const Approx& a) { return x87::sqrt(a); }
inline Extended root(const Extended& a) { return x87::sqrt(a); }
inline long double root(long double a) { return sqrtl(a); }
}  // namespace fast_detail

// An x87 value as an Approx: the double nearest to it and its distance from it, exactly (x - v
// is exact on the x87, v being within a factor 2 of x, and has at most 11 bits: a double);
// outside 2^-200 to 2^200 (see the top) it gives up, but for an exact zero.
inline Approx approx_of(const real& x) {
  const double v = static_cast<double>(x);
  const double m = std::fabs(v);
  if (m >= 0x1p-200 && m <= 0x1p200) return {v, std::fabs(static_cast<double>(x - real(v)))};
  return {v, x == real(0) ? 0.0 : fast_detail::kInf};
}
inline Both both(const real& x) { return {x, approx_of(x)}; }

// The float every value within the bound of a.v rounds to, if there is one (see the top).
inline bool settle(const Exact& a, float* out);
[[gnu::always_inline]] inline bool settle(const Approx& a, float* out) {
  const double r = 4.0 * a.e + 0x1p-51 * std::fabs(a.v);
  if (!(std::fabs(a.v) + r <= DBL_MAX)) return false;  // NaN or infinite somewhere
  if (r == 0.0) {  // a zero with no uncertainty; v - 0 and v + 0 would lose a -0
    *out = static_cast<float>(a.v);
    return true;
  }
  const float lo = static_cast<float>(a.v - r);
  const float hi = static_cast<float>(a.v + r);
  if (fast_detail::float_bits(lo) != fast_detail::float_bits(hi)) return false;
  if (!(std::fabs(lo) <= FLT_MAX)) return false;
  if (lo == 0.0f) return false;  // a zero whose sign is not known
  *out = lo;
  return true;
}

inline bool settle(const Exact& a, float* out) { return settle(Approx{a.v, 0.0}, out); }

// The double path of eval alone: true, with the float, where it settles.
template <class F, class... A>
[[gnu::always_inline]] inline bool try_eval(F f, float* out, const A&... args) {
  return settle(f(fast_detail::to_approx(args)...), out);
}

// static_cast<float>(f(real operands)), through the doubles where they settle.
template <class F, class... A>
[[gnu::always_inline]] inline float eval(F f, const A&... args) {
  if constexpr (kFastPaths) {
    float out;
    if (try_eval(f, &out, args...)) {
      MORVALEN_X87_COUNT(F, fast);
      return out;
    }
    MORVALEN_X87_COUNT(F, slow);
  }
  return static_cast<float>(f(fast_detail::to_real(args)...));
}

// ---------------------------------------------------------------------------------------------
// One operation on floats (see the top): the double's float where it is a normal float.

// fast(a, b) where it answers, else static_cast<float>(model(real(a), b)).
template <class Tag, class Fast, class Model>
[[gnu::always_inline]] inline float single_op(Fast fast, Model model, float a, float b) {
  if constexpr (kFastPaths) {
    float out;
    if (fast(a, b, &out)) {
      MORVALEN_X87_COUNT(Tag, fast);
      return out;
    }
    MORVALEN_X87_COUNT(Tag, slow);
  }
  return static_cast<float>(model(static_cast<real>(a), b));
}

inline bool normal_float(float f) {
  const float m = std::fabs(f);
  return m > FLT_MIN && m < FLT_MAX;
}

// static_cast<float>(real(a) / b). A zero dividend over a finite non-zero divisor is an exact
// signed zero in both.
inline bool quot_fast(float a, float b, float* out) {
  const float f = static_cast<float>(static_cast<double>(a) / b);
  if (normal_float(f) || (a == 0.0f && b != 0.0f && std::fabs(b) <= FLT_MAX)) {
    *out = f;
    return true;
  }
  return false;
}
struct quot_tag;
template <>
inline constexpr const char* fast_detail::kName<quot_tag> = "quot";
[[gnu::always_inline]] inline float quot(float a, float b) {
  return single_op<quot_tag>(
      quot_fast, [](const real& x, float y) { return x / y; }, a, b);
}

// static_cast<float>(real(a) - b). An exact zero difference has the same sign in both (IEEE's
// rules: +0 but for -0 - +0).
inline bool diff_fast(float a, float b, float* out) {
  const double d = static_cast<double>(a) - b;
  const float f = static_cast<float>(d);
  if (normal_float(f) || d == 0.0) {
    *out = f;
    return true;
  }
  return false;
}
struct diff_tag;
template <>
inline constexpr const char* fast_detail::kName<diff_tag> = "diff";
[[gnu::always_inline]] inline float diff(float a, float b) {
  return single_op<diff_tag>(
      diff_fast, [](const real& x, float y) { return x - y; }, a, b);
}

// static_cast<float>(real(a)): a itself, exactly, but for a NaN (which the conversions make
// quiet).
[[gnu::always_inline]] inline float round_trip(float a) {
  if constexpr (kFastPaths) {
    if (a == a) return a;
  }
  return static_cast<float>(static_cast<real>(a));
}

// static_cast<float>(real(a) * b): exact in both, then rounded once; only a NaN differs.
inline bool prod_fast(float a, float b, float* out) {
  const float f = static_cast<float>(static_cast<double>(a) * b);
  if (f != f) return false;
  *out = f;
  return true;
}
struct prod_tag;
template <>
inline constexpr const char* fast_detail::kName<prod_tag> = "prod";
[[gnu::always_inline]] inline float prod(float a, float b) {
  return single_op<prod_tag>(
      prod_fast, [](const real& x, float y) { return x * y; }, a, b);
}

// ---------------------------------------------------------------------------------------------
// The engine's compound expressions, each through eval.

// static_cast<float>((real(p) - q) / r): the slopes of the edges and spans.
inline constexpr auto kDiffQuot = [](auto p, auto q, auto r) { return (p - q) / r; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kDiffQuot)>> =
    "diff_quot";
[[gnu::always_inline]] inline float diff_quot(float p, float q, float r) {
  return eval(kDiffQuot, p, q, r);
}

// static_cast<float>(real(a0) * b0 + real(a1) * b1 + real(a2) * b2), summed left to right.
inline constexpr auto kDot3 = [](auto a0, auto b0, auto a1, auto b1, auto a2, auto b2) {
  return a0 * b0 + a1 * b1 + a2 * b2;
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kDot3)>> = "dot3";
[[gnu::always_inline]] inline float dot3(float a0, float b0, float a1, float b1, float a2,
                                         float b2) {
  return eval(kDot3, a0, b0, a1, b1, a2, b2);
}

// The same with two terms.
inline constexpr auto kDot2 = [](auto a0, auto b0, auto a1, auto b1) { return a0 * b0 + a1 * b1; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kDot2)>> = "dot2";
[[gnu::always_inline]] inline float dot2(float a0, float b0, float a1, float b1) {
  return eval(kDot2, a0, b0, a1, b1);
}

// static_cast<float>(real(a) * b * c), b an integer and c a double constant (an angle's turns
// times 2 pi).
inline constexpr auto kProduct3 = [](auto a, auto b, auto c) { return a * b * c; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kProduct3)>> = "product3";
[[gnu::always_inline]] inline float product3(float a, int b, double c) {
  return eval(kProduct3, a, b, c);
}

// The same with four terms.
inline constexpr auto kDot4 = [](auto a0, auto b0, auto a1, auto b1, auto a2, auto b2, auto a3,
                                 auto b3) { return a0 * b0 + a1 * b1 + a2 * b2 + a3 * b3; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kDot4)>> = "dot4";
[[gnu::always_inline]] inline float dot4(float a0, float b0, float a1, float b1, float a2, float b2,
                                         float a3, float b3) {
  return eval(kDot4, a0, b0, a1, b1, a2, b2, a3, b3);
}

// static_cast<float>(x87::sqrt(real(x) * x + real(y) * y + real(z) * z)).
inline constexpr auto kNorm3 = [](auto x, auto y, auto z) {
  return fast_detail::root(x * x + y * y + z * z);
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kNorm3)>> = "norm3";
[[gnu::always_inline]] inline float norm3(float x, float y, float z) {
  return eval(kNorm3, x, y, z);
}

// static_cast<float>(real(a) + b), b an extended value.
inline constexpr auto kSum = [](auto a, auto b) { return a + b; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kSum)>> = "sum";
[[gnu::always_inline]] inline float sum(float a, const Both& b) { return eval(kSum, a, b); }

// static_cast<float>(real(acc) + real(a) * b).
inline constexpr auto kMulAdd = [](auto acc, auto a, auto b) { return acc + a * b; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kMulAdd)>> = "mul_add";
[[gnu::always_inline]] inline float mul_add(float acc, float a, float b) {
  return eval(kMulAdd, acc, a, b);
}

// static_cast<float>(real(v) + d * -real(p)): a value stepped by d from position p back to 0.
inline constexpr auto kSkipToZero = [](auto v, auto d, auto p) { return v + d * -p; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kSkipToZero)>> =
    "skip_to_zero";
[[gnu::always_inline]] inline float skip_to_zero(float v, float d, float p) {
  return eval(kSkipToZero, v, d, p);
}

// static_cast<float>(real(size) * (real(ndc) * 0.5 + 0.5) + origin): the viewport's x.
inline constexpr auto kViewport = [](auto size, auto ndc, auto origin) {
  return size * (ndc * 0.5 + 0.5) + origin;
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kViewport)>> = "viewport";
[[gnu::always_inline]] inline float viewport(int16_t size, float ndc, int16_t origin) {
  return eval(kViewport, size, ndc, origin);
}
// The same with ndc negated: the viewport's y, downward.
inline constexpr auto kViewportFlipped = [](auto size, auto ndc, auto origin) {
  return size * (-ndc * 0.5 + 0.5) + origin;
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kViewportFlipped)>> =
    "viewport_flipped";
[[gnu::always_inline]] inline float viewport_flipped(int16_t size, float ndc, int16_t origin) {
  return eval(kViewportFlipped, size, ndc, origin);
}

// static_cast<float>((real(bx) - ax) / (real(by) - ay)): a slope between two points.
inline constexpr auto kSlope = [](auto bx, auto ax, auto by, auto ay) {
  return (bx - ax) / (by - ay);
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kSlope)>> = "slope";
[[gnu::always_inline]] inline float slope(float bx, float ax, float by, float ay) {
  return eval(kSlope, bx, ax, by, ay);
}

// static_cast<float>(real(tx) + (real(bx) - tx) * (real(my) - ty) / (real(by) - ty)): the x at
// row my of the line from (tx, ty) to (bx, by).
inline constexpr auto kLineX = [](auto tx, auto ty, auto my, auto bx, auto by) {
  return tx + (bx - tx) * (my - ty) / (by - ty);
};
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kLineX)>> = "line_x";
[[gnu::always_inline]] inline float line_x(float tx, float ty, float my, float bx, float by) {
  return eval(kLineX, tx, ty, my, bx, by);
}

// static_cast<float>(real(u) * c - real(w) * s) and (real(u) * c + real(w) * s), c and s
// extended values: a coordinate turned in a plane.
inline constexpr auto kTurnMinus = [](auto u, auto c, auto w, auto s) { return u * c - w * s; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kTurnMinus)>> =
    "turn_minus";
inline constexpr auto kTurnPlus = [](auto u, auto c, auto w, auto s) { return u * c + w * s; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kTurnPlus)>> =
    "turn_plus";
[[gnu::always_inline]] inline float turn_minus(float u, const Both& c, float w, const Both& s) {
  return eval(kTurnMinus, u, c, w, s);
}
[[gnu::always_inline]] inline float turn_plus(float u, const Both& c, float w, const Both& s) {
  return eval(kTurnPlus, u, c, w, s);
}

// A point seen at depth z: r = 1 + real(z) * 90 / 180, kept extended, then
// static_cast<float>(160 + 160 * real(x) / r) and static_cast<float>(100 + 160 * real(y) / r).
inline constexpr auto kDepth = [](auto z) { return 1 + z * 90 / 180; };
inline constexpr auto kProject = [](auto centre, auto v, auto r) { return centre + 160 * v / r; };
template <>
inline constexpr const char* fast_detail::kName<std::remove_cv_t<decltype(kProject)>> = "project";
[[gnu::always_inline]] inline bool project_fast(float x, float y, float z, float* px, float* py) {
  const Approx r = kDepth(Float(z));
  return settle(kProject(Exact(160), Float(x), r), px) &&
         settle(kProject(Exact(100), Float(y), r), py);
}
[[gnu::always_inline]] inline void project(float x, float y, float z, float* px, float* py) {
  if constexpr (kFastPaths) {
    if (project_fast(x, y, z, px, py)) {
      MORVALEN_X87_COUNT(decltype(kProject), fast);
      return;
    }
    MORVALEN_X87_COUNT(decltype(kProject), slow);
  }
  const real r = kDepth(static_cast<real>(z));
  *px = static_cast<float>(kProject(160, static_cast<real>(x), r));
  *py = static_cast<float>(kProject(100, static_cast<real>(y), r));
}

}  // namespace x87
