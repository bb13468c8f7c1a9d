// x87_bits.h - the tests' bridge between the coprocessor's long double and the software model:
// the same 80 bits read as one or the other (x86-64 only, where long double is the x87 format).
#pragma once

#include <cfloat>

#include "x87.h"

#if LDBL_MANT_DIG == 64
namespace x87_test {

inline x87::Extended soft(long double v) { return x87::to_model(v); }
inline long double hard(const x87::Extended& e) { return x87::from_model(e); }

}  // namespace x87_test
#endif
