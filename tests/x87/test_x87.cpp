// The software extended precision against the coprocessor itself: every operation, conversion
// and comparison gives the hardware's bits, over tables of edge cases and many pseudo-random
// operands; sin, cos, tan and atan2 give the C library's results over the arguments the engine
// uses.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "x87.h"
#include "x87_bits.h"

#if LDBL_MANT_DIG == 64

namespace {

using x87::Extended;
using x87_test::hard;
using x87_test::soft;

// Takes operands as long double, carries their bits into an Extended with soft(), computes on both
// sides and compares the results. edge_values() and the seeded Operands supply the numbers, and
// check_pair() puts a pair through four operators and six comparisons. Where the bits have to
// agree, same_bits() decides; the pseudo-random trigonometric tests measure a distance with ulps()
// instead and compare again after rounding to float. The large loops count mismatches, print the
// first few through show() and expect a count of zero at the end. The seeds are constants, so a
// failure comes back on the next run.
std::string show(long double v) {
  const Extended e = soft(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04x:%016llx (%.21Lg)", e.sign_exponent(),
                static_cast<unsigned long long>(e.significand()), v);
  return buf;
}

// Compares encodings, not values: 0 and -0 differ, and a NaN matches a NaN of the same sign and
// payload. An == on long double would accept the first pair and reject the second.
bool same_bits(const Extended& a, long double b) {
  const Extended e = soft(b);
  return a.sign_exponent() == e.sign_exponent() && a.significand() == e.significand();
}

// Edge operands: zeros, the ends of the ranges, denormals, values around powers of two and
// around integers, infinities and NaNs.
std::vector<long double> edge_values() {
  const long double inf = std::numeric_limits<long double>::infinity();
  std::vector<long double> v = {0.0L,
                                1.0L,
                                2.0L,
                                3.0L,
                                0.5L,
                                0.1L,
                                1.0L / 3,
                                2.0L / 3,
                                0x1.fffffffffffffffep-1L,
                                0x1.0000000000000002p0L,
                                LDBL_MAX,
                                LDBL_MIN,
                                LDBL_TRUE_MIN,
                                LDBL_MIN / 3,
                                0x1.8p-16440L,
                                LDBL_EPSILON,
                                0x1p63L,
                                0x1p64L,
                                0x1p63L - 1,
                                2147483647.5L,
                                2147483648.0L,
                                -2147483648.5L,
                                65535.0L,
                                0.2L,
                                static_cast<long double>(0.2f),
                                static_cast<long double>(0.000001),
                                static_cast<long double>(FLT_MAX),
                                static_cast<long double>(FLT_MIN),
                                static_cast<long double>(DBL_MAX),
                                static_cast<long double>(DBL_MIN),
                                static_cast<long double>(DBL_TRUE_MIN),
                                static_cast<long double>(FLT_TRUE_MIN),
                                3.14159265358979323846L,
                                1e300L,
                                1e-300L,
                                1e4000L,
                                1e-4000L,
                                inf,
                                std::numeric_limits<long double>::quiet_NaN()};
  // The count is taken before the loop because push_back makes v longer. Negating adds -0 and a
  // NaN of the other sign as well.
  const size_t n = v.size();
  for (size_t i = 0; i < n; i++) v.push_back(-v[i]);
  return v;
}

// Pseudo-random operands of every kind: random bits, random values near 1, floats and doubles,
// small integers, and values of the sizes the engine computes with.
class Operands {
 public:
  explicit Operands(uint64_t seed) : g_(seed) {}
  long double next() {
    switch (g_() % 8) {
      case 0: {  // any bit pattern with a sane integer bit
        // The x87 format stores the leading significand bit explicitly. It has to be 1 when the
        // exponent field is nonzero, while a zero field with the bit clear means a denormal or
        // zero. With se = 0x8000 the masked exponent is 0, so the bit is cleared and the operand
        // is a negative denormal or -0.
        uint64_t sig = g_() | (1ULL << 63);
        uint16_t se = static_cast<uint16_t>(g_());
        if ((se & 0x7FFF) == 0) sig &= ~(1ULL << 63);
        return hard(Extended::from_bits(se, sig));
      }
      case 1:
        // With bit 63 set the integer lies in [2^63, 2^64); the -63 brings it to [1, 2), and
        // pick() then moves it by up to four powers of two either way.
        return std::ldexp(static_cast<long double>(g_() | (1ULL << 63)), -63 + pick(-4, 4)) *
               sign();
      case 2: return static_cast<long double>(as_float()) * sign();
      case 3:
        // The shift leaves 53 bits, which a double holds exactly, so nothing is rounded on the
        // way.
        return static_cast<long double>(std::ldexp(static_cast<double>(g_() >> 11), pick(-80, 20)));
      case 4: return static_cast<long double>(pick(-100000, 100000));
      case 5:
        // The smallest normal exponent is -16382, so the lowest picks, down to -16400, come out as
        // denormals.
        return std::ldexp(static_cast<long double>(g_() | (1ULL << 63)), -63 + pick(-16400, 16383));
      case 6:  // a float plus a float times a float, as the engine forms them
        return (static_cast<long double>(as_float()) + static_cast<long double>(as_float())) *
               as_float();
      default:
        return std::ldexp(static_cast<long double>(g_() >> pick(0, 63)), pick(-70, 10)) * sign();
    }
  }
  uint64_t bits() { return g_(); }

 private:
  // Both ends are included: pick(-4, 4) takes a remainder by 9, 0 to 8, and adds -4. hi must not
  // be below lo, since hi = lo - 1 would make the divisor zero.
  int pick(int lo, int hi) {
    return lo + static_cast<int>(g_() % static_cast<uint64_t>(hi - lo + 1));
  }
  long double sign() { return (g_() & 1) ? -1.0L : 1.0L; }
  // The shift by 40 leaves 24 bits, as many as a float's significand holds, so the conversion is
  // exact.
  float as_float() {
    return std::ldexp(static_cast<float>(g_() >> 40), pick(-30, 10)) * ((g_() & 1) ? -1 : 1);
  }
  std::mt19937_64 g_;
};

// Holds both versions of an operator as plain function pointers, to which lambdas without captures
// convert, so that one loop can run them all.
struct BinaryOp {
  const char* name;
  Extended (*soft)(const Extended&, const Extended&);
  long double (*hard)(long double, long double);
};

const BinaryOp kOps[] = {
    {"+", [](const Extended& a, const Extended& b) { return a + b; },
     [](long double a, long double b) { return a + b; }},
    {"-", [](const Extended& a, const Extended& b) { return a - b; },
     [](long double a, long double b) { return a - b; }},
    {"*", [](const Extended& a, const Extended& b) { return a * b; },
     [](long double a, long double b) { return a * b; }},
    {"/", [](const Extended& a, const Extended& b) { return a / b; },
     [](long double a, long double b) { return a / b; }},
};

// Runs one pair through every operation and comparison; counts and reports mismatches.
int check_pair(long double a, long double b) {
  int bad = 0;
  const Extended sa = soft(a), sb = soft(b);
  for (const BinaryOp& op : kOps) {
    const long double want = op.hard(a, b);
    const Extended got = op.soft(sa, sb);
    if (!same_bits(got, want)) {
      // bad goes up for every mismatch, but at most three are printed for a pair, comparisons
      // included; the caller still gets the full count.
      if (bad++ < 3)
        ADD_FAILURE() << show(a) << " " << op.name << " " << show(b) << ": " << show(want)
                      << ", got " << show(hard(got));
    }
  }
  // With a NaN on either side just != holds, and 0 equals -0 although their bits differ. The
  // built-in comparisons below supply both expectations.
  const bool cmp[6] = {sa == sb, sa != sb, sa<sb, sa <= sb, sa> sb, sa >= sb};
  const bool want[6] = {a == b, a != b, a<b, a <= b, a> b, a >= b};
  for (int i = 0; i < 6; i++)
    if (cmp[i] != want[i] && bad++ < 3)
      ADD_FAILURE() << "comparison " << i << " of " << show(a) << " and " << show(b);
  return bad;
}

TEST(X87, ArithmeticOnEdgeCasesGivesTheCoprocessorsBits) {
  // 39 values and their negatives make 78 operands, so 6084 ordered pairs are run.
  const std::vector<long double> v = edge_values();
  int bad = 0;
  for (long double a : v)
    for (long double b : v) bad += check_pair(a, b);
  EXPECT_EQ(bad, 0);
}

TEST(X87, ArithmeticOnPseudoRandomOperandsGivesTheCoprocessorsBits) {
  Operands r(12345);
  int bad = 0;
  for (int i = 0; i < 400000 && bad < 10; i++) {
    long double a = r.next(), b = r.next();
    // Puts b within 63 * 2^-60 of a, relative to a, for every third pair. Subtraction then cancels
    // nearly all leading bits, and the comparisons are decided by the last ones; a remainder of 0
    // makes the two equal.
    if (i % 3 == 0) b = a * (1 + std::ldexp(static_cast<long double>(r.bits() % 64), -60));
    bad += check_pair(a, b);
  }
  EXPECT_EQ(bad, 0);
}

TEST(X87, RoundingTiesAndStickyBitsGoToNearestEven) {
  // Sums and products whose exact result lies just below, on, and just above a half unit.
  const long double one = 1.0L, ulp = LDBL_EPSILON;
  // LDBL_EPSILON is 2^-63, the spacing just above 1. 1 + ulp/2 is a tie and stays at the even 1,
  // while 1 + ulp + ulp/2 ties up to 1 + 2 ulp. The ulp/1024 offsets break the tie, so bits far
  // below the last place may not be dropped before rounding. The last pair adds nearly one whole
  // unit to LDBL_MAX, more than half, and the sum overflows to infinity.
  const long double cases[][2] = {
      {one, ulp / 2},
      {one + ulp, ulp / 2},
      {one, ulp / 2 + ulp / 1024},
      {one, ulp / 2 - ulp / 1024},
      {one, -ulp / 4},
      {one, -ulp / 2},
      {0x1p63L, 0.5L},
      {0x1p63L + 1, 0.5L},
      {0x1p63L, 0.5000001L},
      {LDBL_MIN, -LDBL_TRUE_MIN},
      {LDBL_TRUE_MIN, LDBL_TRUE_MIN},
      {LDBL_MAX, LDBL_MAX / 0x1p64L},
  };
  int bad = 0;
  for (const auto& c : cases) bad += check_pair(c[0], c[1]);
  EXPECT_EQ(bad, 0);
}

TEST(X87, SquareRootGivesTheCoprocessorsBits) {
  std::vector<long double> v = edge_values();
  Operands r(777);
  for (int i = 0; i < 200000; i++) v.push_back(r.next());
  // Of these, 71 have an exact root, 0 to 70 (70 * 70 = 4900); the others have to be rounded.
  for (uint64_t i = 0; i < 5000; i++) v.push_back(static_cast<long double>(i));  // exact squares
  int bad = 0;
  for (long double a : v) {
    // Negative operands stay in the list, so the NaN they give is compared by its bits too, sign
    // included.
    const long double want = sqrtl(a);
    const Extended got = x87::sqrt(soft(a));
    if (!same_bits(got, want) && bad++ < 5)
      ADD_FAILURE() << "sqrt " << show(a) << ": " << show(want) << ", got " << show(hard(got));
  }
  EXPECT_EQ(bad, 0);
}

TEST(X87, ConversionsGiveWhatTheCompilerGives) {
  std::vector<long double> v = edge_values();
  Operands r(99);
  for (int i = 0; i < 300000; i++) v.push_back(r.next());
  // Halfway cases for the store to double and to float.
  v.push_back(1.0L + 0x1p-53L);
  // 1 + 2^-53 is halfway between 1 and the next double and goes to the even 1; the extra 2^-63
  // tips this one up to 1 + 2^-52.
  v.push_back(1.0L + 0x1p-53L + 0x1p-63L);
  v.push_back(1.0L + 3 * 0x1p-53L);
  v.push_back(1.0L + 0x1p-24L);
  v.push_back(1.0L + 3 * 0x1p-24L);
  // Ties among denormals: one and a half of the smallest unit goes to two units, and half a unit
  // goes to zero, the even neighbour in both cases.
  v.push_back(static_cast<long double>(DBL_TRUE_MIN) * 1.5L);
  v.push_back(static_cast<long double>(DBL_TRUE_MIN) * 0.5L);
  v.push_back(static_cast<long double>(FLT_TRUE_MIN) * 0.5L);
  v.push_back(static_cast<long double>(FLT_TRUE_MIN) * 0.75L);
  // A float's last place at FLT_MAX is 2^104. This adds slightly less than half of it and comes
  // back to FLT_MAX; the next case adds more than half and becomes infinity.
  v.push_back(static_cast<long double>(FLT_MAX) * (1 + 0x1p-25L));
  v.push_back(static_cast<long double>(FLT_MAX) * (1 + 0x1p-24L));
  // The product, rounded to 64 bits, is DBL_MAX + 2^970, exactly half a unit above the largest
  // double, and that tie goes to infinity.
  v.push_back(static_cast<long double>(DBL_MAX) * (1 + 0x1p-54L));
  int bad = 0;
  auto fail = [&](const char* what, long double a) {
    if (bad++ < 5) ADD_FAILURE() << what << " of " << show(a);
  };
  for (long double a : v) {
    const Extended s = soft(a);
    const double d = static_cast<double>(a), sd = static_cast<double>(s);
    const float f = static_cast<float>(a), sf = static_cast<float>(s);
    // Comparing bytes tells 0 from -0 and lets identical NaNs pass, which == would not.
    if (std::memcmp(&d, &sd, sizeof d) != 0) fail("to double", a);
    if (std::memcmp(&f, &sf, sizeof f) != 0) fail("to float", a);
    // From double and float, exactly.
    if (!same_bits(Extended(d), static_cast<long double>(d))) fail("from double", a);
    if (!same_bits(Extended(f), static_cast<long double>(f))) fail("from float", a);
    // To integers, where the conversion is defined.
    if (std::isfinite(a) && std::fabs(a) < 0x1p63L) {
      if (static_cast<int64_t>(s) != static_cast<int64_t>(a)) fail("to int64", a);
      // Each narrower type needs its own bound, as the compiler's cast is undefined outside the
      // type's range: 65535 is tried for int32 but not for int16.
      if (std::fabs(a) < 0x1p31L && static_cast<int32_t>(s) != static_cast<int32_t>(a))
        fail("to int32", a);
      if (std::fabs(a) < 0x1p15L && static_cast<int16_t>(s) != static_cast<int16_t>(a))
        fail("to int16", a);
    }
  }
  // 2^53 + 1 is the first positive integer a double can't hold, so a conversion that went through
  // double would lose its last bit here.
  for (int64_t i : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX,
                    int64_t{1} << 53, (int64_t{1} << 53) + 1})
    if (!same_bits(Extended(i), static_cast<long double>(i))) fail("from int64", i);
  // All ones and 2^63 would come out negative if they were taken as signed.
  for (uint64_t i : {uint64_t{0}, ~uint64_t{0}, uint64_t{1} << 63})
    if (!same_bits(Extended(i), static_cast<long double>(i))) fail("from uint64", i);
  for (int32_t i : {INT32_MIN, -5, 7, INT32_MAX})
    if (!same_bits(Extended(i), static_cast<long double>(i))) fail("from int32", i);
  EXPECT_EQ(bad, 0);
}

// The expected values are written out because a C++ cast of these operands is undefined. The
// coprocessor's integer indefinite is the lowest value of the target type.
TEST(X87, OutOfRangeIntegerConversionsGiveTheIntegerIndefinite) {
  const long double cases[] = {0x1p63L, -0x1p64L, 1e30L,
                               std::numeric_limits<long double>::infinity(),
                               std::numeric_limits<long double>::quiet_NaN()};
  for (long double a : cases) {
    SCOPED_TRACE(show(a));
    EXPECT_EQ(static_cast<int64_t>(soft(a)), INT64_MIN);
    EXPECT_EQ(static_cast<int32_t>(soft(a)), INT32_MIN);
  }
  EXPECT_EQ(static_cast<int32_t>(soft(2147483648.0L)), INT32_MIN);
  // The fraction is cut before the range counts: -2147483648.9 truncates to INT32_MIN itself, the
  // next value is out of range and gives the same number, and 2147483647.9 still fits as
  // INT32_MAX.
  EXPECT_EQ(static_cast<int32_t>(soft(-2147483648.9L)), INT32_MIN);
  EXPECT_EQ(static_cast<int32_t>(soft(-2147483649.0L)), INT32_MIN);
  EXPECT_EQ(static_cast<int32_t>(soft(2147483647.9L)), INT32_MAX);
}

// ---------------------------------------------------------------------------------------------
// The transcendental functions

struct Unary {
  const char* name;
  Extended (*soft)(const Extended&);
  long double (*hard)(long double);
  uint64_t library_error;  // ulps the library's result may be off by (the model's are below 1)
};
const Unary kTrig[] = {
    {"sin", [](const Extended& x) { return x87::sin(x); }, [](long double x) { return sinl(x); },
     1},
    {"cos", [](const Extended& x) { return x87::cos(x); }, [](long double x) { return cosl(x); },
     1},
    {"tan", [](const Extended& x) { return x87::tan(x); }, [](long double x) { return tanl(x); },
     2},
};

// Distance in units of the last place between two finite values of one sign (or both zero).
uint64_t ulps(long double a, long double b) {
  if (a == b) return 0;
  // Different signs give the largest possible count, which fails every limit used here; 0 and -0
  // have already returned as equal.
  if (std::signbit(a) != std::signbit(b)) return ~0ULL;
  const long double d = std::fabs(a - b);
  int e = 0;
  // frexp writes the larger value as m * 2^e with m in [0.5, 1), so its last place is 2^(e - 64)
  // and the ldexp below divides by that. For 1 and 1 + 2^-63, e is 1 and the result is 2^-63 *
  // 2^63 = 1.
  std::frexp(std::fmax(std::fabs(a), std::fabs(b)), &e);
  return static_cast<uint64_t>(std::ldexp(d, 64 - e));
}

TEST(X87, TrigonometryOnEdgeCases) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  const long double inf = std::numeric_limits<long double>::infinity();
  for (const Unary& f : kTrig) {
    SCOPED_TRACE(f.name);
    // Arguments this small leave no doubt about the rounding, so exact bits can be asked for:
    // sin(2^-40) falls short of 2^-40 by about 2^-122, far less than half a unit, and the cosine
    // rounds to 1.
    for (long double a : {0.0L, -0.0L, 0x1p-40L, -0x1p-40L, 0x1p-16400L, LDBL_TRUE_MIN}) {
      EXPECT_TRUE(same_bits(f.soft(soft(a)), f.hard(a))) << show(a);
    }
    EXPECT_TRUE(x87::sin(soft(inf)).is_nan());
    EXPECT_TRUE(f.soft(soft(nan)).is_nan());
  }
  // atan2's signed zeros, infinities and axes.
  const long double vals[] = {0.0L, -0.0L, 1.0L, -1.0L, inf, -inf, 0x1p-16000L, 0x1p16000L};
  int bad = 0;
  for (long double y : vals)
    for (long double x : vals) {
      // Some results hang on the sign of a zero alone: atan2(0, -0) is pi and atan2(-0, -0) is
      // -pi. Pairing 2^-16000 with 2^16000 puts the quotient, 2^-32000 or 2^32000, outside the
      // format's exponent range.
      const long double want = atan2l(y, x);
      const Extended got = x87::atan2(soft(y), soft(x));
      if (!same_bits(got, want) && bad++ < 5)
        ADD_FAILURE() << "atan2(" << show(y) << ", " << show(x) << "): " << show(want) << ", got "
                      << show(hard(got));
    }
  EXPECT_EQ(bad, 0);
}

// The C library's results are not always the nearest value (it misses by an ulp now and then);
// the model is within one ulp of it everywhere, and where the engine rounds the result to float
// right away both give the same float.
TEST(X87, TrigonometryOnPseudoRandomArgumentsIsWithinAnUlpOfTheLibrary) {
  std::mt19937_64 g(4242);
  for (const Unary& f : kTrig) {
    SCOPED_TRACE(f.name);
    int far = 0, floats = 0, off = 0;
    uint64_t worst = 0;
    for (int i = 0; i < 100000; i++) {
      long double a;
      // The four kinds take turns: values from 2^-39 up to 2, floats from 0 to 720, values from 1
      // up to 2^40, which need an accurate reduction by pi, and integers from -10000 to 9999, the
      // one kind that can be negative.
      switch (i % 4) {
        case 0:
          a = std::ldexp(static_cast<long double>(g() | (1ULL << 63)),
                         -63 - static_cast<int>(g() % 40));
          break;
        case 1:
          a = static_cast<long double>(
              static_cast<float>(std::ldexp(static_cast<double>(g() >> 11), -53) * 720));
          break;
        case 2:
          a = std::ldexp(static_cast<long double>(g() | (1ULL << 63)),
                         -63 + static_cast<int>(g() % 40));
          break;
        default: a = static_cast<long double>(static_cast<int64_t>(g() % 20000) - 10000);
      }
      const long double want = f.hard(a);
      const long double got = hard(f.soft(soft(a)));
      const uint64_t u = ulps(want, got);
      worst = std::max(worst, u);
      off += u != 0;
      if (u > f.library_error && far++ < 5)
        ADD_FAILURE() << f.name << " " << show(a) << ": " << show(want) << ", got " << show(got);
      // Checked apart from the distance, because two results one ulp apart can lie on either side
      // of a halfway point between floats.
      if (static_cast<float>(want) != static_cast<float>(got)) floats++;
    }
    std::printf("%s: %d of 100000 differ from the library, by at most %llu ulp\n", f.name, off,
                static_cast<unsigned long long>(worst));
    EXPECT_EQ(far, 0);
    EXPECT_EQ(floats, 0);
  }
}

TEST(X87, Atan2OnPseudoRandomArgumentsIsWithinAnUlpOfTheLibrary) {
  std::mt19937_64 g(99);
  int far = 0, floats = 0, off = 0;
  for (int i = 0; i < 100000; i++) {
    long double y, x;
    if (i % 2) {  // integers, as the engine's tables use
      y = static_cast<long double>(static_cast<int64_t>(g() % 2000) - 1000);
      x = static_cast<long double>(static_cast<int64_t>(g() % 2000) - 1000);
    } else {
      y = std::ldexp(static_cast<long double>(g() | (1ULL << 63)),
                     -63 + static_cast<int>(g() % 60) - 30);
      x = std::ldexp(static_cast<long double>(g() | (1ULL << 63)),
                     -63 + static_cast<int>(g() % 60) - 30);
      // The signs are drawn separately, so all four quadrants come up; the magnitudes run from
      // 2^-30 up to 2^30.
      if (g() & 1) y = -y;
      if (g() & 1) x = -x;
    }
    const long double want = atan2l(y, x);
    const long double got = hard(x87::atan2(soft(y), soft(x)));
    const uint64_t u = ulps(want, got);
    off += u != 0;
    if (u > 1 && far++ < 5)
      ADD_FAILURE() << "atan2(" << show(y) << ", " << show(x) << "): " << show(want) << ", got "
                    << show(got);
    if (static_cast<float>(want) != static_cast<float>(got)) floats++;
  }
  std::printf("atan2: %d of 100000 differ from the library, by at most 1 ulp\n", off);
  EXPECT_EQ(far, 0);
  EXPECT_EQ(floats, 0);
}

}  // namespace

#endif
