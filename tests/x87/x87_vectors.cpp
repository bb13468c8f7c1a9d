// x87_vectors - test vectors for the software extended precision on another target.
//   x87_vectors write FILE   (x86-64 only) operands and the coprocessor's results: + - * /,
//                            sqrt, the stores to double and float, truncation to 64 bits;
//                            for sin, cos, tan and atan2 the model's own results here
//   x87_vectors check FILE   the model on this target against the file; prints the count of
//                            vectors and of mismatches, exit status 1 on any mismatch
// One vector a line: "op a_se a_sig b_se b_sig r_hi r_lo" in hex (r: the result's bits; for
// the stores and the integer the result widened to 64 bits in r_lo, r_hi 0). The helpers of
// x87_fast.h (double paths with the model's fallback) follow as "fast NAME f0 ... fN r": float
// operands and the coprocessor's float result, in hex bits.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "x87.h"
#include "x87_bits.h"
#include "x87_fast.h"

using x87::Extended;

namespace {

// Two producers of results meet in one text file: write draws random operands and records what
// reference or a row's hard expression gives, and check reads the lines back and recomputes them
// with model or the row's engine function. Values travel as raw bits, so nothing is rounded on the
// way through the file. The Op order, kNames and kHelpers tie both directions together, since a
// line is matched to its operation by name. The writing half is compiled where long double has the
// 64-bit significand; model, the engine column and check are built on every target.
enum Op {
  add,
  sub,
  mul,
  div_,
  sqrt_,
  to_double,
  to_float,
  to_int64,
  sin_,
  cos_,
  tan_,
  atan2_,
  ops
};
// Indexed by Op, so the order must follow the enum. These strings are also the first word of each
// vector line, and renaming one makes check stop on files written earlier.
const char* const kNames[ops] = {"add",   "sub",   "mul", "div", "sqrt", "double",
                                 "float", "int64", "sin", "cos", "tan",  "atan2"};

// For an extended value hi is the sign and exponent word and lo the significand. The defaulted
// comparison is on bits, so +0 and -0 differ, and so do two NaNs with different payloads.
struct Result {
  uint64_t hi = 0, lo = 0;
  bool operator==(const Result&) const = default;
};

Result bits(const Extended& e) { return {e.sign_exponent(), e.significand()}; }

Result model(Op op, const Extended& a, const Extended& b) {
  switch (op) {
    case add: return bits(a + b);
    case sub: return bits(a - b);
    case mul: return bits(a * b);
    case div_: return bits(a / b);
    case sqrt_: return bits(x87::sqrt(a));
    case to_double: {
      const double d = static_cast<double>(a);
      uint64_t u;
      std::memcpy(&u, &d, 8);
      return {0, u};
    }
    // The 32 float bits are widened with zeros: 1.0f gives lo = 0x3f800000. reference must widen
    // in the same way or every such vector would differ.
    case to_float: {
      const float f = static_cast<float>(a);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return {0, u};
    }
    // The cast to unsigned keeps the two's complement pattern, so -1 is recorded as sixteen f
    // digits.
    case to_int64: return {0, static_cast<uint64_t>(static_cast<int64_t>(a))};
    case sin_: return bits(x87::sin(a));
    case cos_: return bits(x87::cos(a));
    case tan_: return bits(x87::tan(a));
    case atan2_: return bits(x87::atan2(a, b));
    default: return {};
  }
}

// The helpers, each on float operands (an integer operand is given as a float; turn and sum
// take their extended operands as the model's sine, cosine or product of float operands).
struct Helper {
  const char* name;
  // How many floats both functions may read from their array. It also sets the number of fields on
  // a line, and must stay at 8 or below because write and check hold the operands in float[8].
  int arity;
  float (*engine)(const float*);  // the helper on this target
#if LDBL_MANT_DIG == 64
  float (*hard)(const float*);  // its expression on the coprocessor
#endif
};

// The angle is widened before the call and the result stays in x87::real, so no rounding to float
// comes between the sine and the helper that uses it.
x87::real ext_sin(float a) { return x87::sin(static_cast<x87::real>(a)); }
x87::real ext_cos(float a) { return x87::cos(static_cast<x87::real>(a)); }
constexpr double kPi = 3.14159265358979323846;
using ld = long double;
// The remainder keeps the sign of the operand: -1234.5f becomes -1234, then -234. NaN, infinities
// and magnitudes from 1e6 up fail the comparison and give 7, which keeps the conversion to int
// within its defined range. Engine and hard expressions must both go through this function to see
// the same integer.
int16_t small(float f) {  // an integer operand below 1000, from any float
  return std::fabs(f) < 1e6f ? static_cast<int16_t>(static_cast<int>(f) % 1000) : int16_t{7};
}

#if LDBL_MANT_DIG == 64
// The comma belongs to the macro, so that where the hard field does not exist the whole
// initializer vanishes with it. The expression is computed in long double and rounded to float
// once, at the end.
#define MORVALEN_HARD(expr) , [](const float* o) { return static_cast<float>(expr); }
// The sine comes from the software model even here; the coprocessor contributes the
// multiplications and additions around it.
ld hard_sin(float a) { return x87::from_model(x87::sin(Extended(a))); }
ld hard_cos(float a) { return x87::from_model(x87::cos(Extended(a))); }
#else
#define MORVALEN_HARD(expr)
#endif

// In each hard expression a cast to ld sits on an operand of every first operation, since float by
// float would be computed in float and lose the extended bits. check finds rows by name, but write
// picks them by index, so adding or moving a row changes which random operands each helper gets.
const Helper kHelpers[] = {
    {"quot", 2, [](const float* o) { return x87::quot(o[0], o[1]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) / o[1])},
    {"diff", 2, [](const float* o) { return x87::diff(o[0], o[1]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) - o[1])},
    {"prod", 2, [](const float* o) { return x87::prod(o[0], o[1]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) * o[1])},
    {"diff_quot", 3, [](const float* o) { return x87::diff_quot(o[0], o[1], o[2]); }
     MORVALEN_HARD((static_cast<ld>(o[0]) - o[1]) / o[2])},
    {"dot2", 4, [](const float* o) { return x87::dot2(o[0], o[1], o[2], o[3]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) * o[1] + static_cast<ld>(o[2]) * o[3])},
    {"dot3", 6, [](const float* o) { return x87::dot3(o[0], o[1], o[2], o[3], o[4], o[5]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) * o[1] + static_cast<ld>(o[2]) * o[3] +
                   static_cast<ld>(o[4]) * o[5])},
    {"dot4", 8,
     [](const float* o) { return x87::dot4(o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]); }
     MORVALEN_HARD(static_cast<ld>(o[0]) * o[1] + static_cast<ld>(o[2]) * o[3] +
                   static_cast<ld>(o[4]) * o[5] + static_cast<ld>(o[6]) * o[7])},
    {"norm3", 3, [](const float* o) { return x87::norm3(o[0], o[1], o[2]); }
     MORVALEN_HARD(sqrtl(static_cast<ld>(o[0]) * o[0] + static_cast<ld>(o[1]) * o[1] +
                         static_cast<ld>(o[2]) * o[2]))},
    {"mul_add", 3, [](const float* o) { return x87::mul_add(o[0], o[1], o[2]); }
     MORVALEN_HARD(o[0] + static_cast<ld>(o[1]) * o[2])},
    {"skip_to_zero", 3, [](const float* o) { return x87::skip_to_zero(o[0], o[1], o[2]); }
     MORVALEN_HARD(o[0] + o[1] * -static_cast<ld>(o[2]))},
    {"viewport", 3, [](const float* o) { return x87::viewport(small(o[0]), o[1], small(o[2])); }
     MORVALEN_HARD(static_cast<ld>(small(o[0])) * (static_cast<ld>(o[1]) * 0.5 + 0.5) +
                   small(o[2]))},
    {"viewport_flipped", 3,
     [](const float* o) { return x87::viewport_flipped(small(o[0]), o[1], small(o[2])); }
     MORVALEN_HARD(static_cast<ld>(small(o[0])) * (-static_cast<ld>(o[1]) * 0.5 + 0.5) +
                   small(o[2]))},
    {"slope", 4, [](const float* o) { return x87::slope(o[0], o[1], o[2], o[3]); }
     MORVALEN_HARD((static_cast<ld>(o[0]) - o[1]) / (static_cast<ld>(o[2]) - o[3]))},
    {"line_x", 5, [](const float* o) { return x87::line_x(o[0], o[1], o[2], o[3], o[4]); }
     MORVALEN_HARD(o[0] + (static_cast<ld>(o[3]) - o[0]) * (static_cast<ld>(o[2]) - o[1]) /
                              (static_cast<ld>(o[4]) - o[1]))},
    {"product3", 2, [](const float* o) { return x87::product3(o[0], small(o[1]), kPi); }
     MORVALEN_HARD(static_cast<ld>(o[0]) * small(o[1]) * kPi)},
    {"turn_minus", 4,
     [](const float* o) {
       return x87::turn_minus(o[0], x87::both(ext_cos(o[1])), o[2], x87::both(ext_sin(o[3])));
     } MORVALEN_HARD(o[0] * hard_cos(o[1]) - o[2] * hard_sin(o[3]))},
    {"turn_plus", 4,
     [](const float* o) {
       // Sine and cosine swap places against turn_minus: the first product takes the sine here.
       return x87::turn_plus(o[0], x87::both(ext_sin(o[1])), o[2], x87::both(ext_cos(o[3])));
     } MORVALEN_HARD(o[0] * hard_sin(o[1]) + o[2] * hard_cos(o[3]))},
    {"sum", 3,
     [](const float* o) {
       return x87::sum(o[0], x87::both(static_cast<x87::real>(o[1]) * ext_sin(o[2])));
     } MORVALEN_HARD(o[0] + static_cast<ld>(o[1]) * hard_sin(o[2]))},
    {"project_x", 3,
     [](const float* o) {
       // project fills both coordinates, and this row keeps x. With x = 10 and z = 2 the divisor
       // is 1 + 2 * 90 / 180 = 2, so the result is 160 + 1600 / 2 = 960.
       float x, y;
       x87::project(o[0], o[1], o[2], &x, &y);
       return x;
     } MORVALEN_HARD(160 + 160 * static_cast<ld>(o[0]) / (1 + static_cast<ld>(o[2]) * 90 / 180))},
    {"project_y", 3,
     [](const float* o) {
       float x, y;
       x87::project(o[0], o[1], o[2], &x, &y);
       return y;
     } MORVALEN_HARD(100 + 160 * static_cast<ld>(o[1]) / (1 + static_cast<ld>(o[2]) * 90 / 180))},
};
#undef MORVALEN_HARD
constexpr int kHelperCount = sizeof kHelpers / sizeof kHelpers[0];

uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

#if LDBL_MANT_DIG == 64
using x87_test::hard;

// Reads the 8 significand bytes and the 2 bytes of sign and exponent after them. The rest of a
// long double is padding with no defined value, so it must not reach the comparison.
Result soft_bits(long double v) {
  uint64_t sig;
  uint16_t se;
  std::memcpy(&sig, &v, 8);
  std::memcpy(&se, reinterpret_cast<const char*>(&v) + 8, 2);
  return {se, sig};
}

// The hardware's result where there is one to compare with.
Result reference(Op op, const Extended& a, const Extended& b) {
  const long double x = hard(a), y = hard(b);
  switch (op) {
    case add: return soft_bits(x + y);
    case sub: return soft_bits(x - y);
    case mul: return soft_bits(x * y);
    case div_: return soft_bits(x / y);
    case sqrt_: return soft_bits(sqrtl(x));
    case to_double: {
      const double d = static_cast<double>(x);
      uint64_t u;
      std::memcpy(&u, &d, 8);
      return {0, u};
    }
    case to_float: {
      const float f = static_cast<float>(x);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return {0, u};
    }
    case to_int64:
      // Written as a negated comparison so that NaN lands here too, along with infinities and
      // magnitudes from 2^63 up. A C++ conversion is undefined for those, so the result is given
      // outright as INT64_MIN, the value the coprocessor stores for an invalid conversion.
      if (!(std::fabs(x) < 0x1p63L)) return {0, static_cast<uint64_t>(INT64_MIN)};
      return {0, static_cast<uint64_t>(static_cast<int64_t>(x))};
    default: return model(op, a, b);  // the model itself, checked against the library natively
  }
}

// Builds an operand from a biased exponent (16383 stands for 2^0) and a significand whose top bit
// is explicit in this format. The exponent stays below 0x7FFF, so infinities and NaNs are not
// drawn here.
Extended operand(std::mt19937_64& g) {
  const uint64_t k = g() % 6;
  uint64_t sig = g() | (1ULL << 63);
  int e;
  switch (k) {
    case 0: e = static_cast<int>(g() % 0x7FFF); break;           // anywhere
    case 1: e = 16383 + static_cast<int>(g() % 80) - 40; break;  // the engine's sizes
    case 2: e = static_cast<int>(g() % 3); break;                // denormals and the smallest
    case 3:
      e = 16383 + static_cast<int>(g() % 30);
      // Clearing the low 40 of 64 bits leaves 24, the width of a float's significand.
      sig &= ~((1ULL << 40) - 1);
      break;  // floats
    case 4:
      e = 16383 + static_cast<int>(g() % 16);
      sig &= ~((1ULL << (64 - (g() % 16))) - 1) | (1ULL << 63);
      break;
    default: e = 16383 + static_cast<int>(g() % 8) - 4; break;
  }
  // Exponent 0 marks a denormal, whose explicit top bit must be clear.
  if (e == 0) sig &= ~(1ULL << 63);
  const uint16_t se = static_cast<uint16_t>(e | ((g() & 1) ? 0x8000 : 0));
  return Extended::from_bits(se, sig);
}

int write(const char* path) {
  FILE* f = std::fopen(path, "w");
  if (!f) return 2;
  std::mt19937_64 g(2026);
  for (int i = 0; i < 300000; i++) {
    const Op op = static_cast<Op>(i % ops);
    Extended a = operand(g), b = operand(g);
    // The angles are redrawn with exponents from -40 to 19, so their magnitudes run from 2^-40 to
    // just below 2^20.
    if (op == sin_ || op == cos_ || op == tan_)
      a = Extended::from_bits(
          static_cast<uint16_t>(16383 + (g() % 60) - 40) | ((g() & 1) ? 0x8000 : 0),
          g() | (1ULL << 63));
    // Ties b to a, as a times 1 to 3 plus -1, 0 or 1, so that sums and differences cancel and
    // quotients fall near small integers. Since 7 and 12 share no factor, every operation gets its
    // turn.
    if (i % 7 == 0)
      b = a * Extended(1 + static_cast<int>(g() % 3)) + Extended(static_cast<int>(g() % 3) - 1);
    const Result r = reference(op, a, b);
    std::fprintf(f, "%s %04x %016" PRIx64 " %04x %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n",
                 kNames[op], a.sign_exponent(), a.significand(), b.sign_exponent(), b.significand(),
                 r.hi, r.lo);
  }
  // The helpers: floats of the engine's sizes, on a grid (exact sums on float midpoints) and
  // at the ends of the range.
  const float edges[] = {0.0f,    -0.0f,       1.0f,     FLT_MIN,  FLT_TRUE_MIN,
                         FLT_MAX, 16777218.0f, 0x1p-40f, INFINITY, NAN};
  for (int i = 0; i < 40000 * kHelperCount; i++) {
    const Helper& h = kHelpers[i % kHelperCount];
    float o[8];
    // Drawn once per vector, so all its operands are of one kind: one vector in eight from the
    // edges, two from the grid, five of ordinary size.
    const uint64_t kind = g() % 8;
    for (int k = 0; k < h.arity; k++) {
      if (kind == 0) {
        o[k] = edges[g() % (sizeof edges / sizeof edges[0])];
      } else if (kind < 3) {
        o[k] = std::ldexp(static_cast<float>(g() % 9000), -static_cast<int>(g() % 2));
      } else {
        // The shift leaves 24 bits and the set bit 23 makes the integer at least 2^23, exact in a
        // float. Scaled by 2^-35 to 2^-11, it lies between 2^-12 and 2^13.
        o[k] = std::ldexp(static_cast<float>((g() >> 40) | (1u << 23)),
                          static_cast<int>(g() % 25) - 35);
      }
      if (g() & 1) o[k] = -o[k];
    }
    std::fprintf(f, "fast %s", h.name);
    for (int k = 0; k < h.arity; k++) std::fprintf(f, " %08x", float_bits(o[k]));
    // Elements of o past the arity are not set, so a row's expression must not read them.
    std::fprintf(f, " %08x\n", float_bits(h.hard(o)));
  }
  // Buffered output may fail only when flushed, so the result of fclose decides the exit status.
  return std::fclose(f) == 0 ? 0 : 2;
}
#endif

// Returns 0 if all vectors agree, 1 on a mismatch or a file without vectors, and 2 if the file
// cannot be opened or a line cannot be parsed.
int check(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "x87_vectors: cannot read %s\n", path);
    return 2;
  }
  char name[32];
  unsigned as, bs;
  uint64_t asig, bsig, rhi, rlo;
  long n = 0, bad = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "fast ", 5) == 0) {
      int at = 0;
      // %n stores the characters consumed and is not counted in the return value, hence the
      // comparison with 1. The offset tells where the operand fields begin.
      if (std::sscanf(line + 5, "%31s%n", name, &at) != 1) return 2;
      const Helper* h = nullptr;
      for (const Helper& c : kHelpers)
        if (std::strcmp(c.name, name) == 0) h = &c;
      if (!h) return 2;
      const char* p = line + 5 + at;
      float o[8];
      unsigned u[9];
      int used = 0;
      // Runs one past the operands, because the last field is the expected result; dot4 fills all
      // nine elements of u.
      for (int k = 0; k <= h->arity; k++) {
        if (std::sscanf(p, "%x%n", &u[k], &used) != 1) return 2;
        p += used;
        if (k < h->arity) o[k] = bits_float(u[k]);
      }
      const float result = h->engine(o);
      const uint32_t got = float_bits(result);
      n++;
      // A NaN's sign and payload are the compiler's on the coprocessor (see test_x87_fast).
      const bool both_nan = result != result && bits_float(u[h->arity]) != bits_float(u[h->arity]);
      // The increment comes last in the condition, so it runs just on a mismatch: every one is
      // counted, and printing stops after ten, a limit shared with the operation vectors below.
      if (got != u[h->arity] && !both_nan && bad++ < 10)
        std::printf("fast %s: want %08x, got %08x\n", name, u[h->arity], got);
      continue;
    }
    if (std::sscanf(line, "%31s %x %" SCNx64 " %x %" SCNx64 " %" SCNx64 " %" SCNx64, name, &as,
                    &asig, &bs, &bsig, &rhi, &rlo) != 7)
      return 2;
    int op = 0;
    while (op < ops && std::strcmp(kNames[op], name) != 0) op++;
    if (op == ops) return 2;
    const Result got =
        model(static_cast<Op>(op), Extended::from_bits(static_cast<uint16_t>(as), asig),
              Extended::from_bits(static_cast<uint16_t>(bs), bsig));
    n++;
    // No allowance for NaN here, unlike the helpers: the model's sign and payload must match the
    // recorded bits.
    if (!(got == Result{rhi, rlo}) && bad++ < 10)
      std::printf("%s %04x:%016" PRIx64 " %04x:%016" PRIx64 ": want %" PRIx64 ":%016" PRIx64
                  ", got %" PRIx64 ":%016" PRIx64 "\n",
                  name, as, asig, bs, bsig, rhi, rlo, got.hi, got.lo);
  }
  std::fclose(f);
  std::printf("%ld vectors, %ld mismatches\n", n, bad);
  return n > 0 && bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check(argv[2]);
#if LDBL_MANT_DIG == 64
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write(argv[2]);
#endif
  std::fprintf(stderr, "usage: x87_vectors write|check FILE\n");
  return 2;
}
