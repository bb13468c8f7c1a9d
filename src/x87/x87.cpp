// x87.cpp - the software extended precision (see x87.h).
//
// Arithmetic works on integers: a finite non-zero value is unpacked to sign, exponent and a
// 64-bit significand with its top bit set (denormals normalised), the exact result or enough
// of it (plus a sticky bit for what is cut off) is formed in 128 bits, then rounded once.
// The transcendental functions reduce their argument exactly with the bits of 2/pi, evaluate
// in pairs of doubles (about 104 bits) and round that once to 64 bits.
#include "x87.h"

#include <cstring>
#include <utility>

#include "x87_constants.h"

namespace x87 {
namespace {

using u128 = unsigned __int128;

constexpr int kBias = 16383;
constexpr uint16_t kMaxExp = 0x7FFF;
constexpr uint64_t kTop = 1ULL << 63;

const Extended kIndefinite = Extended::from_bits(0xFFFF, 0xC000000000000000ULL);

enum class Kind { zero, finite, inf, nan };

struct Unpacked {
  bool neg = false;
  int32_t exp = 0;   // value = sig * 2^(exp - 63)
  uint64_t sig = 0;  // top bit set when finite
  Kind kind = Kind::zero;
};

int clz64(uint64_t v) { return __builtin_clzll(v); }

int clz128(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  return hi ? clz64(hi) : 64 + clz64(static_cast<uint64_t>(v));
}

Unpacked unpack(const Extended& x) {
  Unpacked u;
  const uint16_t se = x.sign_exponent();
  const uint64_t sig = x.significand();
  u.neg = (se & 0x8000) != 0;
  const int e = se & kMaxExp;
  if (e == kMaxExp) {
    u.kind = (sig << 1) == 0 ? Kind::inf : Kind::nan;
    u.sig = sig;
    return u;
  }
  if (sig == 0) {
    u.kind = Kind::zero;
    return u;
  }
  u.kind = Kind::finite;
  // A denormal (or pseudo-denormal) has the exponent of the smallest normal.
  const int n = clz64(sig);
  u.sig = sig << n;
  u.exp = (e == 0 ? 1 : e) - kBias - n;
  return u;
}

Extended make(bool neg, int biased, uint64_t sig) {
  return Extended::from_bits(static_cast<uint16_t>((neg ? 0x8000 : 0) | biased), sig);
}

Extended infinity(bool neg) { return make(neg, kMaxExp, kTop); }
Extended zero(bool neg) { return make(neg, 0, 0); }

// A NaN operand made quiet.
Extended quiet(const Extended& x) {
  return Extended::from_bits(x.sign_exponent(), x.significand() | (kTop >> 1));
}

// Of two NaN operands the one with the larger significand (the positive one on a tie), quiet.
Extended propagate(const Extended& a, const Extended& b) {
  if (!a.is_nan()) return quiet(b);
  if (!b.is_nan()) return quiet(a);
  const uint64_t sa = a.significand() | (kTop >> 1), sb = b.significand() | (kTop >> 1);
  if (sa == sb) return quiet((a.sign_exponent() & 0x8000) ? b : a);  // the positive one
  return quiet(sa > sb ? a : b);
}

// m * 2^e (plus less than one unit of m when sticky), rounded to nearest-even at 64 bits.
Extended round_pack(bool neg, int32_t e, u128 m, bool sticky) {
  if (m == 0) return zero(neg);
  const int n = clz128(m);
  m <<= n;
  e -= n;
  // m in [2^127, 2^128): value = (m / 2^127) * 2^(e + 127).
  int32_t biased = e + 127 + kBias;
  if (biased <= 0) {
    // Denormal: the significand moves right until the exponent is the smallest one.
    const int shift = 1 - biased;
    if (shift >= 128) {
      sticky = true;
      m = 0;
    } else {
      const u128 lost = m & ((static_cast<u128>(1) << shift) - 1);
      sticky = sticky || lost != 0;
      m >>= shift;
    }
    biased = 0;
  }
  uint64_t sig = static_cast<uint64_t>(m >> 64);
  const uint64_t low = static_cast<uint64_t>(m);
  const bool up = low > kTop || (low == kTop && (sticky || (sig & 1)));
  if (up) {
    ++sig;
    if (sig == 0) {  // carried out of the significand
      sig = kTop;
      ++biased;
    } else if (biased == 0 && (sig & kTop)) {
      biased = 1;  // a denormal rounded up to the smallest normal
    }
  }
  if (biased >= kMaxExp) return infinity(neg);
  if (biased == 0 && sig == 0) return zero(neg);
  return make(neg, biased, sig);
}

// The common case of every operation: both operands normal (an exponent of 1 to 7FFEh and the
// integer bit set) and a normal result. These paths work on 64-bit words only (WebAssembly has
// no 128-bit arithmetic: a u128 operation there is a library call) and give the same bits as
// the general code below, which handles everything else.
bool normal(const Extended& x) {
  return static_cast<uint16_t>((x.sign_exponent() & kMaxExp) - 1) < kMaxExp - 1 &&
         (x.significand() & kTop) != 0;
}

// The 128-bit product of two 64-bit words, from four 32-bit products.
void mul64(uint64_t a, uint64_t b, uint64_t* hi, uint64_t* lo) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  *lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// sig with `frac` (the bits below it, as a fraction of 2^64; sticky: more non-zero bits below
// those) rounded to nearest-even; false when the result is not a normal number.
bool round_normal(bool neg, int32_t biased, uint64_t sig, uint64_t frac, bool sticky,
                  Extended* out) {
  if (frac > kTop || (frac == kTop && (sticky || (sig & 1)))) {
    if (++sig == 0) {
      sig = kTop;
      ++biased;
    }
  }
  if (biased < 1 || biased >= kMaxExp) return false;
  *out = make(neg, biased, sig);
  return true;
}

bool add_normal(const Extended& a, const Extended& b, bool negate_b, Extended* out) {
  if (!normal(a) || !normal(b)) return false;
  const bool na = (a.sign_exponent() & 0x8000) != 0;
  const bool nb = ((b.sign_exponent() & 0x8000) != 0) != negate_b;
  int32_t ex = a.sign_exponent() & kMaxExp, ey = b.sign_exponent() & kMaxExp;
  uint64_t sx = a.significand(), sy = b.significand();
  bool neg = na;
  if (ey > ex || (ey == ex && sy > sx)) {
    std::swap(ex, ey);
    std::swap(sx, sy);
    neg = nb;
  }
  const int d = ex - ey;
  if (d >= 64) return false;
  const uint64_t ys = d == 0 ? sy : sy >> d;
  const uint64_t rest = d == 0 ? 0 : sy << (64 - d);  // the bits of y below x's last one
  if (na == nb) {
    const uint64_t sum = sx + ys;
    if (sum < sx)  // carried: one more bit at the top
      return round_normal(neg, ex + 1, kTop | (sum >> 1), (sum << 63) | (rest >> 1),
                          (rest & 1) != 0, out);
    return round_normal(neg, ex, sum, rest, false, out);
  }
  // x - y, exactly, in two words (|x| >= |y|).
  const uint64_t lo = 0 - rest;
  const uint64_t hi = sx - ys - (rest != 0 ? 1 : 0);
  if (hi == 0) {
    if (lo == 0) {
      *out = zero(false);
      return true;
    }
    return false;
  }
  const int n = clz64(hi);
  const uint64_t sig = n == 0 ? hi : (hi << n) | (lo >> (64 - n));
  return round_normal(neg, ex - n, sig, lo << n, false, out);
}

Extended add(const Extended& a, const Extended& b, bool negate_b) {
  if (Extended r; add_normal(a, b, negate_b, &r)) return r;
  Unpacked x = unpack(a), y = unpack(b);
  if (negate_b) y.neg = !y.neg;
  if (x.kind == Kind::nan || y.kind == Kind::nan) return propagate(a, b);
  if (x.kind == Kind::inf || y.kind == Kind::inf) {
    if (x.kind == Kind::inf && y.kind == Kind::inf && x.neg != y.neg) return kIndefinite;
    return infinity(x.kind == Kind::inf ? x.neg : y.neg);
  }
  if (x.kind == Kind::zero && y.kind == Kind::zero) return zero(x.neg && y.neg);
  if (y.kind == Kind::zero) return a;
  if (x.kind == Kind::zero) return negate_b ? -b : b;
  if (y.exp > x.exp || (y.exp == x.exp && y.sig > x.sig)) {
    const Unpacked larger = y;  // not std::swap: emscripten's libc++ cannot swap local types
    y = x;
    x = larger;
  }
  const int32_t d = x.exp - y.exp;
  const u128 mx = static_cast<u128>(x.sig) << 63;
  u128 my = static_cast<u128>(y.sig) << 63;
  bool sticky = false;
  if (d >= 127) {
    my = 0;
    sticky = true;
  } else if (d > 0) {
    sticky = (my & ((static_cast<u128>(1) << d) - 1)) != 0;
    my >>= d;
  }
  u128 m;
  if (x.neg == y.neg) {
    m = mx + my;
  } else {
    m = mx - my;
    if (sticky) --m;  // the cut-off part belongs below: m + (1 - it)
    if (m == 0 && !sticky) return zero(false);
  }
  return round_pack(x.neg, x.exp - 126, m, sticky);
}

bool less(const Extended& a, const Extended& b, bool or_equal) {
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_zero() && b.is_zero()) return or_equal;
  const bool na = (a.sign_exponent() & 0x8000) && !a.is_zero();
  const bool nb = (b.sign_exponent() & 0x8000) && !b.is_zero();
  if (na != nb) return na;
  const uint32_t ea = a.sign_exponent() & kMaxExp, eb = b.sign_exponent() & kMaxExp;
  const bool mag_less = ea != eb ? ea < eb : a.significand() < b.significand();
  const bool mag_equal = ea == eb && a.significand() == b.significand();
  if (mag_equal) return or_equal;
  return na ? !mag_less : mag_less;
}

// (hi 2^64 + lo) / d for a divisor with its top bit set and hi < d: the quotient (64 bits) and
// the remainder, from 64-bit divisions of 32-bit digits (schoolbook division, base 2^32).
uint64_t div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
  constexpr uint64_t kB = 1ULL << 32;
  const uint64_t d1 = d >> 32, d0 = d & 0xFFFFFFFFu;
  const uint64_t l1 = lo >> 32, l0 = lo & 0xFFFFFFFFu;
  // First digit: (hi, l1) / d.
  uint64_t q1 = hi / d1, rh = hi - q1 * d1;
  while (q1 >= kB || q1 * d0 > kB * rh + l1) {
    --q1;
    rh += d1;
    if (rh >= kB) break;
  }
  const uint64_t u21 = hi * kB + l1 - q1 * d;  // wraps to the true remainder, below d
  // Second digit: (u21, l0) / d.
  uint64_t q0 = u21 / d1;
  rh = u21 - q0 * d1;
  while (q0 >= kB || q0 * d0 > kB * rh + l0) {
    --q0;
    rh += d1;
    if (rh >= kB) break;
  }
  *rem = u21 * kB + l0 - q0 * d;
  return q1 * kB + q0;
}

// The integer square root of m, rounded down.
uint64_t isqrt(u128 m) {
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(m)));
  if (r == 0) r = 1;
  for (int i = 0; i < 4; i++) {
    const u128 q = m / r;
    const u128 next = (static_cast<u128>(r) + q) >> 1;
    r = next > ~0ULL ? ~0ULL : static_cast<uint64_t>(next);
  }
  while (static_cast<u128>(r) * r > m) --r;
  while (r != ~0ULL && static_cast<u128>(r + 1) * (r + 1) <= m) ++r;
  return r;
}

// sig * 2^(exp - 63) rounded to a binary format with p significand bits whose smallest normal
// exponent is emin; gives the double nearest that (exactly representable) value.
double round_to(bool neg, int32_t exp, uint64_t sig, int p, int emin) {
  const int keep = exp < emin ? p - (emin - exp) : p;
  double mag = 0.0;
  if (keep >= 0) {
    // Keep `keep` bits of sig (0 bits: only the rounding can give one unit).
    const u128 m = static_cast<u128>(sig) << 63;
    const int t = 127 - keep;
    const u128 unit = static_cast<u128>(1) << t;
    u128 kept = m >> t;
    const u128 rest = m & (unit - 1);
    const u128 half = unit >> 1;
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    const uint64_t k = static_cast<uint64_t>(kept);
    if (p == 53 && keep == 53 && exp < 1023) {
      // A normal double: its bits directly (a carry to 2^53 moves into the exponent).
      const uint64_t b = (static_cast<uint64_t>(exp + 1022) << 52) + k;
      std::memcpy(&mag, &b, sizeof mag);
    } else if (p == 24 && keep == 24 && exp < 127) {
      const uint32_t b = (static_cast<uint32_t>(exp + 126) << 23) + static_cast<uint32_t>(k);
      float f;
      std::memcpy(&f, &b, sizeof f);
      mag = f;
    } else {
      mag = std::ldexp(static_cast<double>(k), exp - keep + 1);
    }
  }
  return neg ? -mag : mag;
}

// Pairs of doubles: hi + lo with |lo| at most half an ulp of hi.
struct DD {
  double hi = 0, lo = 0;
};

DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

DD fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

DD two_prod(double a, double b) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ta = kSplit * a, tb = kSplit * b;
  const double ah = ta - (ta - a), al = a - ah;
  const double bh = tb - (tb - b), bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

DD dd_add(DD a, DD b) {
  DD s = two_sum(a.hi, b.hi);
  DD t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = fast_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return fast_two_sum(s.hi, s.lo);
}

DD dd_neg(DD a) { return {-a.hi, -a.lo}; }

DD dd_mul(DD a, DD b) {
  DD p = two_prod(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return fast_two_sum(p.hi, p.lo);
}

DD dd_div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  DD r = dd_add(a, dd_neg(dd_mul(b, DD{q1, 0})));
  const double q2 = r.hi / b.hi;
  r = dd_add(r, dd_neg(dd_mul(b, DD{q2, 0})));
  const double q3 = r.hi / b.hi;
  DD q = fast_two_sum(q1, q2);
  return dd_add(q, DD{q3, 0});
}

// A finite value whose exponent is in double's normal range, exactly as a pair.
DD to_dd(const Unpacked& u) {
  const double hi = std::ldexp(static_cast<double>(u.sig & ~0x7FFULL), u.exp - 63);
  const double lo = std::ldexp(static_cast<double>(u.sig & 0x7FFULL), u.exp - 63);
  DD d = fast_two_sum(hi, lo);
  if (u.neg) d = dd_neg(d);
  return d;
}

// hi + lo, exactly, rounded once to 64 bits.
Extended from_dd(DD d) { return Extended(d.hi) + Extended(d.lo); }

// sin and cos of |r| <= pi/4 by their Taylor series.
DD dd_sin_kernel(DD r) {
  // r (1 - r^2 / 3! (1 - ...)): Horner from the r^28 term, the signs alternating.
  const DD r2 = dd_mul(r, r);
  DD s{detail::kInvFactHi[29], detail::kInvFactLo[29]};
  for (int n = 27; n >= 1; n -= 2)
    s = dd_add(DD{detail::kInvFactHi[n], detail::kInvFactLo[n]}, dd_neg(dd_mul(s, r2)));
  return dd_mul(s, r);
}

DD dd_cos_kernel(DD r) {
  const DD r2 = dd_mul(r, r);
  DD s{detail::kInvFactHi[30], detail::kInvFactLo[30]};
  for (int n = 28; n >= 0; n -= 2)
    s = dd_add(DD{detail::kInvFactHi[n], detail::kInvFactLo[n]}, dd_neg(dd_mul(s, r2)));
  return s;
}

// x = k pi/2 + r with |r| <= pi/4: the quadrant k mod 4 and r as a pair. x finite, non-zero.
int reduce(const Unpacked& u, DD* r) {
  // |x| < pi/4 (below 0x1.921fb54442d18p-1): nothing to do.
  if (u.exp < -1 || (u.exp == -1 && u.sig <= 0xC90FDAA22168C234ULL)) {
    *r = to_dd(u);
    return 0;
  }
  // x * 2/pi mod 4 as a fixed-point number of 256 bits, 2 above the point: the words of 2/pi
  // whose products with the significand land there. Word j's lowest bit weighs
  // 2^(s - 64 (j + 1)) with s = exp - 63.
  uint64_t acc[4] = {0, 0, 0, 0};  // acc[0] most significant; lowest bit weighs 2^-254
  const int32_t s = u.exp - 63;
  for (int j = 0; j < detail::kTwoOverPiWords; j++) {
    const int32_t low = s - 64 * (j + 1);  // weight of the product's lowest bit
    if (low >= 2) continue;                // a multiple of 4
    if (low + 128 <= -254) break;          // below the accumulator
    const u128 p = static_cast<u128>(u.sig) * detail::kTwoOverPi[j];
    // Add p * 2^(low + 254) into acc (a 256-bit number, modulo 2^256).
    const int32_t at = low + 254;    // bit position of p's lowest bit in acc
    uint64_t add[4] = {0, 0, 0, 0};  // add[3] least significant
    uint64_t plo = static_cast<uint64_t>(p), phi = static_cast<uint64_t>(p >> 64);
    if (at >= 0) {
      // p << at, into 4 words (bits beyond 256 drop off).
      const int w = at / 64, b = at % 64;
      uint64_t parts[3] = {plo << b, b ? (phi << b) | (plo >> (64 - b)) : phi,
                           b ? (phi >> (64 - b)) : 0};
      for (int i = 0; i < 3; i++)
        if (w + i < 4) add[3 - (w + i)] = parts[i];
    } else {
      const int sh = -at;
      const u128 q = sh >= 128 ? 0 : p >> sh;
      add[3] = static_cast<uint64_t>(q);
      add[2] = static_cast<uint64_t>(q >> 64);
    }
    unsigned carry = 0;
    for (int i = 3; i >= 0; i--) {
      const uint64_t t = acc[i] + add[i];
      const unsigned c1 = t < acc[i];
      const uint64_t t2 = t + carry;
      const unsigned c2 = t2 < t;
      acc[i] = t2;
      carry = c1 | c2;
    }
  }
  int k = static_cast<int>(acc[0] >> 62);
  uint64_t f[4] = {acc[0] & ((1ULL << 62) - 1), acc[1], acc[2], acc[3]};
  bool neg = false;
  if (f[0] >> 61) {  // fraction >= 1/2: the next integer, a negative remainder
    k = (k + 1) & 3;
    neg = true;
    // f = 2^254 - f
    unsigned borrow = 0;
    for (int i = 3; i >= 0; i--) {
      const uint64_t v = f[i];
      const uint64_t t = 0 - v - borrow;
      borrow = (v != 0 || borrow) ? 1 : 0;
      f[i] = t;
    }
    f[0] &= (1ULL << 62) - 1;
  }
  // f / 2^254 as a pair: its top 106 significant bits.
  int lead = 0;
  int word = 0;
  while (word < 4 && f[word] == 0) word++;
  if (word == 4) {
    *r = DD{0, 0};
    return k;
  }
  lead = clz64(f[word]);
  // Gather 128 bits starting at the leading one.
  const int bitpos = word * 64 + lead;  // from the top of the 256 bits
  u128 top = 0;
  for (int i = 0; i < 128; i += 64) {
    const int p = bitpos + i;
    const int w = p / 64, b = p % 64;
    uint64_t v = 0;
    if (w < 4) v = f[w] << b;
    if (b && w + 1 < 4) v |= f[w + 1] >> (64 - b);
    top = (top << 64) | v;
  }
  // top's bit 127 weighs 2^-(bitpos + 1) in units of... the fraction's bit at position bitpos
  // from the top of acc weighs 2^(1 - bitpos).
  const int32_t e127 = 1 - bitpos;
  const uint64_t t_hi = static_cast<uint64_t>(top >> 64), t_lo = static_cast<uint64_t>(top);
  const double h = std::ldexp(static_cast<double>(t_hi & ~0x7FFULL), e127 - 63);
  const double m =
      std::ldexp(static_cast<double>(((t_hi & 0x7FFULL) << 42) | (t_lo >> 22)), e127 - 63 - 42);
  DD frac = fast_two_sum(h, m);
  DD res = dd_mul(frac, DD{detail::kPiOver2Hi, detail::kPiOver2Lo});
  if (neg) res = dd_neg(res);
  if (u.neg) {
    res = dd_neg(res);
    k = (4 - k) & 3;
  }
  *r = res;
  return k;
}

// atan of 0 <= t <= 1.
DD dd_atan01(DD t) {
  const int i = static_cast<int>(t.hi * 8 + 0.5);
  const DD c{static_cast<double>(i) / 8, 0};
  // atan(t) = atan(c) + atan((t - c) / (1 + t c))
  const DD v = dd_div(dd_add(t, dd_neg(c)), dd_add(DD{1, 0}, dd_mul(t, c)));
  const DD v2 = dd_mul(v, v);
  DD s{detail::kInvHi[29], detail::kInvLo[29]};
  for (int n = 27; n >= 1; n -= 2)
    s = dd_add(DD{detail::kInvHi[n], detail::kInvLo[n]}, dd_neg(dd_mul(s, v2)));
  return dd_add(DD{detail::kAtanHi[i], detail::kAtanLo[i]}, dd_mul(s, v));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

Extended Extended::from_uint64(uint64_t v) {
  if (v == 0) return zero(false);
  const int n = clz64(v);
  return make(false, 63 - n + kBias, v << n);
}

Extended Extended::from_int64(int64_t v) {
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  Extended e = from_uint64(mag);
  return v < 0 ? -e : e;
}

Extended Extended::from_double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool neg = bits >> 63;
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t frac = bits & ((1ULL << 52) - 1);
  if (e == 0x7FF) {
    if (frac == 0) return infinity(neg);
    return make(neg, kMaxExp, kTop | (kTop >> 1) | (frac << 11));  // made quiet, as FLD does
  }
  if (e == 0) {
    if (frac == 0) return zero(neg);
    const int n = clz64(frac);  // >= 12
    return make(neg, -1022 - 52 + 63 - n + kBias, frac << n);
  }
  return make(neg, e - 1023 + kBias, kTop | (frac << 11));
}

double Extended::to_double() const {
  if (normal(*this)) {
    int32_t e = (se_ & kMaxExp) - kBias;
    uint64_t keep = sig_ >> 11;
    const uint64_t frac = sig_ & 0x7FF;
    if (frac > 0x400 || (frac == 0x400 && (keep & 1))) {
      if (++keep == 1ULL << 53) {
        keep >>= 1;
        ++e;
      }
    }
    if (e >= -1022 && e <= 1023) {
      const uint64_t bits = (static_cast<uint64_t>(se_ >> 15) << 63) |
                            (static_cast<uint64_t>(e + 1023) << 52) | (keep & ((1ULL << 52) - 1));
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
  }
  const Unpacked u = unpack(*this);
  switch (u.kind) {
    case Kind::zero: return u.neg ? -0.0 : 0.0;
    case Kind::inf:
      return u.neg ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    case Kind::nan: {
      const uint64_t bits = (static_cast<uint64_t>(u.neg) << 63) | (0x7FFULL << 52) | (1ULL << 51) |
                            ((u.sig >> 11) & ((1ULL << 52) - 1));
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case Kind::finite: break;
  }
  if (u.exp > 1024) return u.neg ? -HUGE_VAL : HUGE_VAL;
  return round_to(u.neg, u.exp, u.sig, 53, -1022);
}

float Extended::to_float() const {
  if (normal(*this)) {
    int32_t e = (se_ & kMaxExp) - kBias;
    uint32_t keep = static_cast<uint32_t>(sig_ >> 40);
    const uint64_t frac = sig_ & ((1ULL << 40) - 1), half = 1ULL << 39;
    if (frac > half || (frac == half && (keep & 1))) {
      if (++keep == 1u << 24) {
        keep >>= 1;
        ++e;
      }
    }
    if (e >= -126 && e <= 127) {
      const uint32_t bits = (static_cast<uint32_t>(se_ >> 15) << 31) |
                            (static_cast<uint32_t>(e + 127) << 23) | (keep & ((1u << 23) - 1));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
  const Unpacked u = unpack(*this);
  switch (u.kind) {
    case Kind::zero: return u.neg ? -0.0f : 0.0f;
    case Kind::inf:
      return u.neg ? -std::numeric_limits<float>::infinity()
                   : std::numeric_limits<float>::infinity();
    case Kind::nan: {
      const uint32_t bits = (static_cast<uint32_t>(u.neg) << 31) | (0xFFu << 23) | (1u << 22) |
                            static_cast<uint32_t>((u.sig >> 40) & ((1u << 23) - 1));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    case Kind::finite: break;
  }
  if (u.exp > 128) return u.neg ? -HUGE_VALF : HUGE_VALF;
  return static_cast<float>(round_to(u.neg, u.exp, u.sig, 24, -126));
}

int64_t Extended::to_int64() const {
  if (normal(*this)) {
    const int32_t e = (se_ & kMaxExp) - kBias;
    if (e < 0) return 0;
    if (e < 63) {
      const uint64_t mag = sig_ >> (63 - e);
      return (se_ & 0x8000) ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    }
  }
  const Unpacked u = unpack(*this);
  if (u.kind == Kind::zero) return 0;
  if (u.kind != Kind::finite) return INT64_MIN;
  if (u.exp < 0) return 0;
  if (u.exp >= 63) return INT64_MIN;  // -2^63 itself is INT64_MIN as well
  const uint64_t mag = u.sig >> (63 - u.exp);
  return u.neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

Extended operator+(const Extended& a, const Extended& b) { return add(a, b, false); }
Extended operator-(const Extended& a, const Extended& b) { return add(a, b, true); }

Extended operator*(const Extended& a, const Extended& b) {
  if (normal(a) && normal(b)) {
    // The product of two significands in [2^63, 2^64) lies in [2^126, 2^128).
    uint64_t hi, lo;
    mul64(a.significand(), b.significand(), &hi, &lo);
    const bool neg = ((a.sign_exponent() ^ b.sign_exponent()) & 0x8000) != 0;
    int32_t biased = (a.sign_exponent() & kMaxExp) + (b.sign_exponent() & kMaxExp) - kBias;
    if (hi & kTop) {
      ++biased;
    } else {
      hi = (hi << 1) | (lo >> 63);
      lo <<= 1;
    }
    if (Extended r; round_normal(neg, biased, hi, lo, false, &r)) return r;
  }
  const Unpacked x = unpack(a), y = unpack(b);
  const bool neg = x.neg != y.neg;
  if (x.kind == Kind::nan || y.kind == Kind::nan) return propagate(a, b);
  if (x.kind == Kind::inf || y.kind == Kind::inf) {
    if (x.kind == Kind::zero || y.kind == Kind::zero) return kIndefinite;
    return infinity(neg);
  }
  if (x.kind == Kind::zero || y.kind == Kind::zero) return zero(neg);
  const u128 p = static_cast<u128>(x.sig) * y.sig;
  return round_pack(neg, x.exp + y.exp - 126, p, false);
}

Extended operator/(const Extended& a, const Extended& b) {
  const Unpacked x = unpack(a), y = unpack(b);
  const bool neg = x.neg != y.neg;
  if (x.kind == Kind::nan || y.kind == Kind::nan) return propagate(a, b);
  if (x.kind == Kind::inf) return y.kind == Kind::inf ? kIndefinite : infinity(neg);
  if (y.kind == Kind::inf) return zero(neg);
  if (y.kind == Kind::zero) return x.kind == Kind::zero ? kIndefinite : infinity(neg);
  if (x.kind == Kind::zero) return zero(neg);
  // (x.sig 2^64) / y.sig = q, then 64 more quotient bits q2 from the remainder. Both
  // significands lie in [2^63, 2^64), so the first quotient digit is 0 or 1.
  uint64_t num = x.sig;
  const uint64_t top = num >= y.sig ? 1 : 0;
  if (top) num -= y.sig;
  uint64_t r = 0, r2 = 0;
  const uint64_t q1 = div128(num, 0, y.sig, &r);
  const uint64_t q2 = div128(r, 0, y.sig, &r2);
  const u128 q = (static_cast<u128>(top) << 64) | q1;
  const u128 m = (q << 62) | (q2 >> 2);
  const bool sticky = (q2 & 3) != 0 || r2 != 0;
  return round_pack(neg, x.exp - y.exp - 126, m, sticky);
}

bool operator==(const Extended& a, const Extended& b) {
  if (a.is_nan() || b.is_nan()) return false;
  if (a.is_zero() && b.is_zero()) return true;
  return a.sign_exponent() == b.sign_exponent() && a.significand() == b.significand();
}
bool operator<(const Extended& a, const Extended& b) { return less(a, b, false); }
bool operator<=(const Extended& a, const Extended& b) { return less(a, b, true); }

Extended sqrt(const Extended& x) {
  const Unpacked u = unpack(x);
  if (u.kind == Kind::nan) return quiet(x);
  if (u.kind == Kind::zero) return x;
  if (u.neg) return kIndefinite;
  if (u.kind == Kind::inf) return x;
  // value = sig * 2^e, e = exp - 63; M = sig << sh with e - sh even and M in [2^126, 2^128).
  const int32_t e = u.exp - 63;
  const int sh = (e & 1) ? 63 : 64;
  const u128 m = static_cast<u128>(u.sig) << sh;
  const uint64_t root = isqrt(m);
  const u128 rem = m - static_cast<u128>(root) * root;
  // Below or above root + 1/2 (never on it: that square is not an integer).
  const u128 low = rem > root ? (static_cast<u128>(1) << 63) + 1 : (rem != 0 ? 1 : 0);
  return round_pack(false, (e - sh) / 2 - 64, (static_cast<u128>(root) << 64) | low, false);
}

// ---------------------------------------------------------------------------------------------
// sin, cos, tan, atan2

namespace {

enum class Trig { sin, cos, tan };

Extended trig(const Extended& x, Trig f) {
  const Unpacked u = unpack(x);
  if (u.kind == Kind::nan) return quiet(x);
  if (u.kind == Kind::inf) return kIndefinite;
  if (u.kind == Kind::zero) return f == Trig::cos ? Extended(1) : x;
  // Tiny arguments: x (sin, tan) or 1 (cos) is the nearest value.
  if (u.exp < -33) {
    if (f != Trig::cos) return x;
    return Extended(1);
  }
  DD r;
  const int k = reduce(u, &r);
  DD v;
  switch (f) {
    case Trig::sin:
      v = (k & 1) ? dd_cos_kernel(r) : dd_sin_kernel(r);
      if (k & 2) v = dd_neg(v);
      break;
    case Trig::cos:
      v = (k & 1) ? dd_sin_kernel(r) : dd_cos_kernel(r);
      if (((k + 1) & 2) != 0) v = dd_neg(v);
      break;
    case Trig::tan: {
      const DD s = dd_sin_kernel(r), c = dd_cos_kernel(r);
      v = (k & 1) ? dd_neg(dd_div(c, s)) : dd_div(s, c);
      break;
    }
  }
  return from_dd(v);
}

}  // namespace

Extended sin(const Extended& x) { return trig(x, Trig::sin); }
Extended cos(const Extended& x) { return trig(x, Trig::cos); }
Extended tan(const Extended& x) { return trig(x, Trig::tan); }

Extended atan2(const Extended& y, const Extended& x) {
  const Unpacked uy = unpack(y), ux = unpack(x);
  if (uy.kind == Kind::nan || ux.kind == Kind::nan) return propagate(y, x);
  const DD pi{detail::kPiHi, detail::kPiLo};
  const DD half_pi{detail::kPiOver2Hi, detail::kPiOver2Lo};
  auto sign = [&](DD v) { return from_dd(uy.neg ? dd_neg(v) : v); };
  if (uy.kind == Kind::zero) {
    if (ux.neg) return sign(pi);  // (+-0, -0) and (+-0, x < 0): +-pi
    return y;                     // (+-0, +0) and (+-0, x > 0): +-0
  }
  if (ux.kind == Kind::zero) return sign(half_pi);
  if (uy.kind == Kind::inf) {
    if (ux.kind == Kind::inf) {
      const DD quarter{detail::kAtanHi[8], detail::kAtanLo[8]};
      return sign(ux.neg ? dd_add(pi, dd_neg(quarter)) : quarter);
    }
    return sign(half_pi);
  }
  if (ux.kind == Kind::inf) return ux.neg ? sign(pi) : zero(uy.neg);
  // Both finite, non-zero. The quotient of the magnitudes decides the path.
  const int32_t d = uy.exp - ux.exp;
  DD a;
  if (d < -80) {
    // atan(t) = t to far below the last bit: |y / x| itself, correctly rounded.
    const Extended t = fabs(y) / fabs(x);
    if (!ux.neg) return uy.neg ? -t : t;
    a = to_dd(unpack(t));  // pi - t below
    a = dd_add(pi, dd_neg(a));
    return sign(a);
  }
  if (d > 80) {
    a = half_pi;  // pi/2 - |x/y|: the quotient is below the last bit of pi/2
    const Extended t = fabs(x) / fabs(y);
    const Unpacked ut = unpack(t);
    if (ut.kind == Kind::finite && ut.exp > -1000) a = dd_add(a, dd_neg(to_dd(ut)));
    if (ux.neg) a = dd_add(pi, dd_neg(a));
    return sign(a);
  }
  Unpacked sy = uy, sx = ux;
  sy.neg = sx.neg = false;
  sy.exp = d;
  sx.exp = 0;
  const DD ny = to_dd(sy), nx = to_dd(sx);
  if (sy.exp > sx.exp || (sy.exp == sx.exp && sy.sig > sx.sig))
    a = dd_add(half_pi, dd_neg(dd_atan01(dd_div(nx, ny))));
  else
    a = dd_atan01(dd_div(ny, nx));
  if (ux.neg) a = dd_add(pi, dd_neg(a));
  return sign(a);
}

}  // namespace x87
