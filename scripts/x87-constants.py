#!/usr/bin/env python3
# Writes src/x87/x87_constants.h: the bits of 2/pi and the constants of the software extended
# precision's sin, cos, tan and atan2, from exact integer arithmetic.
from fractions import Fraction as F
from decimal import Decimal as D, getcontext
getcontext().prec = 5200
BITS = 17000
def atan_inv(n, bits):  # atan(1/n) * 2^bits, integer
    one = 1 << (bits + 32)
    x = one // n; n2 = n*n; s = 0; k = 0; term = x
    while term:
        s += term // (2*k+1) if k % 2 == 0 else -(term // (2*k+1))
        term //= n2; k += 1
    return s >> 32
pi_fix = 16*atan_inv(5, BITS+16) - 4*atan_inv(239, BITS+16)   # pi * 2^(BITS+16)
PI = F(pi_fix, 1 << (BITS+16))
# 2/pi as words: 2/pi = sum w_j 2^-(64(j+1))
W = 263
two_over_pi = (2 << (BITS+16)) * (1 << (64*W)) // pi_fix
words = [(two_over_pi >> (64*(W-1-j))) & ((1<<64)-1) for j in range(W)]
def dd(v):
    hi = float(v); lo = float(v - F(hi)); return hi, lo
def lit(x): return x.hex() if x != 0 else "0.0"
out = []
out.append("// x87_constants.h - written by scripts/x87-constants.py: the bits of 2/pi, and values split")
out.append("// into a double and a remainder.")
out.append("// Each pair (hi, lo): hi is the double nearest the value, lo the double nearest the rest.")
out.append("#pragma once\n\n#include <cstdint>\n\nnamespace x87::detail {\n")
out.append("// 2/pi = sum of kTwoOverPi[j] * 2^-(64 (j + 1)).")
out.append("constexpr int kTwoOverPiWords = %d;" % W)
out.append("constexpr uint64_t kTwoOverPi[kTwoOverPiWords] = {")
for i in range(0, W, 3):
    out.append("    " + " ".join("0x%016xULL," % w for w in words[i:i+3]))
out.append("};\n")
h,l = dd(PI/2); out.append("constexpr double kPiOver2Hi = %s, kPiOver2Lo = %s;" % (lit(h), lit(l)))
h,l = dd(PI); out.append("constexpr double kPiHi = %s, kPiLo = %s;" % (lit(h), lit(l)))
# atan(i/8), i = 0..8, via decimal
getcontext().prec = 80
def datan(x):
    # halve the argument three times, then the series
    for _ in range(3):
        x = x / (1 + (1 + x*x).sqrt())
    s = D(0); t = x; k = 0; x2 = x*x
    while True:
        term = t / (2*k+1)
        if abs(term) < D(10) ** -78: break
        s += term if k % 2 == 0 else -term
        t *= x2; k += 1
    return s * 8
out.append("\n// atan(i / 8), i = 0..8.")
out.append("constexpr double kAtanHi[9] = {")
vals = [F(datan(D(i)/8)) for i in range(9)]
out.append("    " + ", ".join(lit(dd(v)[0]) for v in vals) + "};")
out.append("constexpr double kAtanLo[9] = {")
out.append("    " + ", ".join(lit(dd(v)[1]) for v in vals) + "};")
import math
out.append("\n// 1 / n!, n = 0..31.")
def pair_tables(name, values):  # name + "Hi" and name + "Lo", four entries a line
    for part, half in (("Hi", 0), ("Lo", 1)):
        v = [lit(dd(x)[half]) for x in values]
        out.append("constexpr double %s%s[%d] = {" % (name, part, len(v)))
        for i in range(0, len(v), 4): out.append("    " + ", ".join(v[i:i+4]) + ",")
        out.append("};")
pair_tables("kInvFact", [F(1, math.factorial(n)) for n in range(32)])
out.append("\n// 1 / n, n = 0..31 (0 unused).")
pair_tables("kInv", [F(1, n) if n else F(0) for n in range(32)])
out.append("\n}  // namespace x87::detail")
import sys, os
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "x87", "x87_constants.h"), "w").write("\n".join(out) + "\n")
