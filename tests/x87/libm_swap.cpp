// libm_swap.cpp - preloaded (LD_PRELOAD) into the real programs: every sinl, cosl, sincosl, tanl
// and atan2l call is answered by the C library and by the software model, the two are compared,
// and with X87_SWAP=model the program goes on with the model's result. At exit the counts go
// to the file X87_SWAP_REPORT, one line per function: "name calls differ far floats" (results
// whose bits differ, that are more than the library's error apart, whose floats differ).
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x87.h"
#include "x87_bits.h"

namespace {

using x87::Extended;
using x87_test::hard;
using x87_test::soft;

struct Counts {
  const char* name;
  unsigned long long calls, differ, far, floats;
};
Counts g_counts[4] = {
    {"sin", 0, 0, 0, 0}, {"cos", 0, 0, 0, 0}, {"tan", 0, 0, 0, 0}, {"atan2", 0, 0, 0, 0}};

bool use_model() {
  static const bool model = [] {
    const char* v = std::getenv("X87_SWAP");
    return v && std::strcmp(v, "model") == 0;
  }();
  return model;
}

// Units in the last place between two results of one sign.
unsigned long long ulps(long double a, long double b) {
  if (std::memcmp(&a, &b, 10) == 0) return 0;
  if (std::signbit(a) != std::signbit(b) || !std::isfinite(a) || !std::isfinite(b)) return ~0ULL;
  int e = 0;
  std::frexp(std::fmax(std::fabs(a), std::fabs(b)), &e);
  return static_cast<unsigned long long>(std::ldexp(std::fabs(a - b), 64 - e));
}

long double settle(int f, long double lib, const Extended& model, unsigned long long allowed) {
  Counts& c = g_counts[f];
  const long double m = hard(model);
  c.calls++;
  const unsigned long long u = ulps(lib, m);
  if (u != 0 && !(std::isnan(lib) && std::isnan(m))) c.differ++;
  if (u > allowed && !(std::isnan(lib) && std::isnan(m))) c.far++;
  if (static_cast<float>(lib) != static_cast<float>(m) && !(std::isnan(lib) && std::isnan(m)))
    c.floats++;
  return use_model() ? m : lib;
}

template <class F>
F library(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) {
    std::fprintf(stderr, "libm_swap: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(p);
}

using Unary = long double (*)(long double);
using Binary = long double (*)(long double, long double);

struct Report {
  ~Report() {
    const char* path = std::getenv("X87_SWAP_REPORT");
    if (!path) return;
    if (FILE* f = std::fopen(path, "w")) {
      for (const Counts& c : g_counts)
        std::fprintf(f, "%s %llu %llu %llu %llu\n", c.name, c.calls, c.differ, c.far, c.floats);
      std::fclose(f);
    }
  }
} g_report;

}  // namespace

// The C library misses the nearest value by up to one ulp in sinl, cosl and atan2l and by up
// to two in tanl; the model's results are within half an ulp.
extern "C" long double sinl(long double x) noexcept {
  static const Unary lib = library<Unary>("sinl");
  return settle(0, lib(x), x87::sin(soft(x)), 1);
}

extern "C" long double cosl(long double x) noexcept {
  static const Unary lib = library<Unary>("cosl");
  return settle(1, lib(x), x87::cos(soft(x)), 1);
}

// The compiler joins sin and cos of one argument into one call.
extern "C" void sincosl(long double x, long double* s, long double* c) noexcept {
  using Both = void (*)(long double, long double*, long double*);
  static const Both lib = library<Both>("sincosl");
  long double ls = 0, lc = 0;
  lib(x, &ls, &lc);
  *s = settle(0, ls, x87::sin(soft(x)), 1);
  *c = settle(1, lc, x87::cos(soft(x)), 1);
}

extern "C" long double tanl(long double x) noexcept {
  static const Unary lib = library<Unary>("tanl");
  return settle(2, lib(x), x87::tan(soft(x)), 2);
}

extern "C" long double atan2l(long double y, long double x) noexcept {
  static const Binary lib = library<Binary>("atan2l");
  return settle(3, lib(y, x), x87::atan2(soft(y), soft(x)), 1);
}
