// x87_bits.h - the tests' bridge between the coprocessor's long double and the software model:
// the same 80 bits read as one or the other (x86-64 only, where long double is the x87 format).
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "x87.h"

#if LDBL_MANT_DIG == 64
namespace x87_test {

inline x87::Extended soft(long double v) {
  uint64_t sig;
  uint16_t se;
  std::memcpy(&sig, &v, 8);
  std::memcpy(&se, reinterpret_cast<const char*>(&v) + 8, 2);
  return x87::Extended::from_bits(se, sig);
}

inline long double hard(const x87::Extended& e) {
  long double v = 0;
  const uint64_t sig = e.significand();
  const uint16_t se = e.sign_exponent();
  std::memcpy(&v, &sig, 8);
  std::memcpy(reinterpret_cast<char*>(&v) + 8, &se, 2);
  return v;
}

}  // namespace x87_test
#endif
