// x87.h - the coprocessor's extended precision, wherever the engine computes in it.
//
// The engine evaluates its float expressions in the x87's 80-bit format: a 64-bit significand
// with an explicit integer bit, a 15-bit exponent, every operation rounded to nearest-even at 64
// bits. x87::real is that type. On x86-64 it is plain long double (the hardware itself); on
// targets whose long double is something else (WebAssembly's is a 128-bit software type) it is
// x87::Extended, a software model that gives the same bits:
//   - + - * / and sqrt correctly rounded to 64 bits, with the x87's denormals, infinities and
//     NaNs (invalid operations give the "indefinite" NaN);
//   - conversions from integers, float and double exact; to double and float rounded once to
//     nearest-even (as a store to memory does), to integers truncated toward zero (out of range:
//     the "integer indefinite", the type's lowest value);
//   - comparisons with NaN unordered;
//   - sin, cos, tan and atan2 computed with some 100 bits and rounded once to 64 bits.
// The functions x87::sin, cos, tan, atan2, sqrt and fabs take and give x87::real on either;
// sin, cos, tan and atan2 are the model's on both, so every target computes the same bits.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace x87 {

class Extended {
 public:
  constexpr Extended() = default;
  // Exact, as FILD and FLD are.
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  Extended(T v) {  // NOLINT: converts implicitly, as the built-in type does
    if constexpr (std::is_signed_v<T>)
      *this = from_int64(static_cast<int64_t>(v));
    else
      *this = from_uint64(static_cast<uint64_t>(v));
  }
  Extended(double v) : Extended(from_double(v)) {}                      // NOLINT
  Extended(float v) : Extended(from_double(static_cast<double>(v))) {}  // NOLINT

  static constexpr Extended from_bits(uint16_t sign_exponent, uint64_t significand) {
    Extended e;
    e.se_ = sign_exponent;
    e.sig_ = significand;
    return e;
  }
  constexpr uint16_t sign_exponent() const { return se_; }
  constexpr uint64_t significand() const { return sig_; }

  // Rounded once to nearest-even.
  explicit operator double() const { return to_double(); }
  explicit operator float() const { return to_float(); }
  // Truncated toward zero; out of range or NaN gives the lowest value of a signed type.
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  explicit operator T() const {
    const int64_t v = to_int64();
    if constexpr (std::is_same_v<T, bool>) {
      return !is_zero();
    } else if constexpr (std::is_signed_v<T>) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return std::numeric_limits<T>::min();
      return static_cast<T>(v);
    } else {
      return static_cast<T>(v);
    }
  }

  constexpr Extended operator-() const { return from_bits(se_ ^ 0x8000u, sig_); }
  constexpr Extended operator+() const { return *this; }
  Extended& operator+=(const Extended& b);
  Extended& operator-=(const Extended& b);
  Extended& operator*=(const Extended& b);
  Extended& operator/=(const Extended& b);

  constexpr bool is_zero() const { return (se_ & 0x7FFF) == 0 && sig_ == 0; }
  constexpr bool is_nan() const { return (se_ & 0x7FFF) == 0x7FFF && (sig_ << 1) != 0; }

 private:
  static Extended from_int64(int64_t v);
  static Extended from_uint64(uint64_t v);
  static Extended from_double(double v);
  double to_double() const;
  float to_float() const;
  int64_t to_int64() const;  // INT64_MIN when out of range

  uint64_t sig_ = 0;
  uint16_t se_ = 0;  // sign (bit 15) and biased exponent
};

Extended operator+(const Extended& a, const Extended& b);
Extended operator-(const Extended& a, const Extended& b);
Extended operator*(const Extended& a, const Extended& b);
Extended operator/(const Extended& a, const Extended& b);
bool operator==(const Extended& a, const Extended& b);
bool operator<(const Extended& a, const Extended& b);
bool operator<=(const Extended& a, const Extended& b);
inline bool operator!=(const Extended& a, const Extended& b) { return !(a == b); }
inline bool operator>(const Extended& a, const Extended& b) { return b < a; }
inline bool operator>=(const Extended& a, const Extended& b) { return b <= a; }

inline Extended& Extended::operator+=(const Extended& b) { return *this = *this + b; }
inline Extended& Extended::operator-=(const Extended& b) { return *this = *this - b; }
inline Extended& Extended::operator*=(const Extended& b) { return *this = *this * b; }
inline Extended& Extended::operator/=(const Extended& b) { return *this = *this / b; }

Extended sqrt(const Extended& x);
Extended sin(const Extended& x);
Extended cos(const Extended& x);
Extended tan(const Extended& x);
Extended atan2(const Extended& y, const Extended& x);
constexpr Extended fabs(const Extended& x) {
  return Extended::from_bits(x.sign_exponent() & 0x7FFFu, x.significand());
}

#if LDBL_MANT_DIG == 64
// The same 80 bits read as the model's value and back.
inline Extended to_model(long double v) {
  uint64_t sig;
  uint16_t se;
  std::memcpy(&sig, &v, 8);
  std::memcpy(&se, reinterpret_cast<const char*>(&v) + 8, 2);
  return Extended::from_bits(se, sig);
}
inline long double from_model(const Extended& e) {
  long double v = 0;
  const uint64_t sig = e.significand();
  const uint16_t se = e.sign_exponent();
  std::memcpy(&v, &sig, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &se, 2);
  return v;
}
#endif

#if defined(MORVALEN_SOFT_X87) || LDBL_MANT_DIG != 64
using real = Extended;
#else
// The hardware: the alias changes nothing; + - * / and sqrt are the coprocessor's own, which
// rounds them correctly as the model does. sin, cos, tan and atan2 are the model's: the C
// library misses the nearest value by an ulp on a few arguments in a hundred, and one
// arithmetic on every target keeps every edition's frames the same by construction.
using real = long double;

inline long double sqrt(long double x) { return sqrtl(x); }
inline long double sin(long double x) { return from_model(sin(to_model(x))); }
inline long double cos(long double x) { return from_model(cos(to_model(x))); }
inline long double tan(long double x) { return from_model(tan(to_model(x))); }
inline long double atan2(long double y, long double x) {
  return from_model(atan2(to_model(y), to_model(x)));
}
inline long double fabs(long double x) { return fabsl(x); }
#endif

}  // namespace x87
