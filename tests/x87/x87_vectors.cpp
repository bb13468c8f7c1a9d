// x87_vectors - test vectors for the software extended precision on another target.
//   x87_vectors write FILE   (x86-64 only) operands and the coprocessor's results: + - * /,
//                            sqrt, the stores to double and float, truncation to 64 bits;
//                            for sin, cos, tan and atan2 the model's own results here
//   x87_vectors check FILE   the model on this target against the file; prints the count of
//                            vectors and of mismatches, exit status 1 on any mismatch
// One vector a line: "op a_se a_sig b_se b_sig r_hi r_lo" in hex (r: the result's bits; for
// the stores and the integer the result widened to 64 bits in r_lo, r_hi 0).
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "x87.h"

using x87::Extended;

namespace {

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
const char* const kNames[ops] = {"add",   "sub",   "mul", "div", "sqrt", "double",
                                 "float", "int64", "sin", "cos", "tan",  "atan2"};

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
    case to_float: {
      const float f = static_cast<float>(a);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return {0, u};
    }
    case to_int64: return {0, static_cast<uint64_t>(static_cast<int64_t>(a))};
    case sin_: return bits(x87::sin(a));
    case cos_: return bits(x87::cos(a));
    case tan_: return bits(x87::tan(a));
    case atan2_: return bits(x87::atan2(a, b));
    default: return {};
  }
}

#if LDBL_MANT_DIG == 64
long double hard(const Extended& e) {
  long double v = 0;
  const uint64_t sig = e.significand();
  const uint16_t se = e.sign_exponent();
  std::memcpy(&v, &sig, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &se, 2);
  return v;
}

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
      if (!(std::fabs(x) < 0x1p63L)) return {0, static_cast<uint64_t>(INT64_MIN)};
      return {0, static_cast<uint64_t>(static_cast<int64_t>(x))};
    default: return model(op, a, b);  // the model itself, checked against the library natively
  }
}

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
      sig &= ~((1ULL << 40) - 1);
      break;  // floats
    case 4:
      e = 16383 + static_cast<int>(g() % 16);
      sig &= ~((1ULL << (64 - (g() % 16))) - 1) | (1ULL << 63);
      break;
    default: e = 16383 + static_cast<int>(g() % 8) - 4; break;
  }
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
    if (op == sin_ || op == cos_ || op == tan_)
      a = Extended::from_bits(
          static_cast<uint16_t>(16383 + (g() % 60) - 40) | ((g() & 1) ? 0x8000 : 0),
          g() | (1ULL << 63));
    if (i % 7 == 0)
      b = a * Extended(1 + static_cast<int>(g() % 3)) + Extended(static_cast<int>(g() % 3) - 1);
    const Result r = reference(op, a, b);
    std::fprintf(f, "%s %04x %016" PRIx64 " %04x %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n",
                 kNames[op], a.sign_exponent(), a.significand(), b.sign_exponent(), b.significand(),
                 r.hi, r.lo);
  }
  return std::fclose(f) == 0 ? 0 : 2;
}
#endif

int check(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "x87_vectors: cannot read %s\n", path);
    return 2;
  }
  char name[16];
  unsigned as, bs;
  uint64_t asig, bsig, rhi, rlo;
  long n = 0, bad = 0;
  while (std::fscanf(f, "%15s %x %" SCNx64 " %x %" SCNx64 " %" SCNx64 " %" SCNx64, name, &as, &asig,
                     &bs, &bsig, &rhi, &rlo) == 7) {
    int op = 0;
    while (op < ops && std::strcmp(kNames[op], name) != 0) op++;
    if (op == ops) return 2;
    const Result got =
        model(static_cast<Op>(op), Extended::from_bits(static_cast<uint16_t>(as), asig),
              Extended::from_bits(static_cast<uint16_t>(bs), bsig));
    n++;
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
