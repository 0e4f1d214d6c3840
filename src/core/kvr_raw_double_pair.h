// Two evaluations of the RawDouble kernels at once, for the engines' loops
// over gyroscope records. Each lane performs exactly the operations of its
// scalar kernel in kvr_raw_double_inline.h, in the same order (IEEE lane
// arithmetic, no fused multiply-add), so every lane's bits equal the scalar
// result. The vector path covers the ordinary arguments only; a lane with any
// other argument is recomputed by the scalar kernel.
#ifndef KVR_CORE_KVR_RAW_DOUBLE_PAIR_H
#define KVR_CORE_KVR_RAW_DOUBLE_PAIR_H

#include <cstdint>

#include "core/kvr_raw_double_inline.h"

namespace kvr_raw {

typedef double Pair __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));
typedef uint64_t PairBits __attribute__((vector_size(16)));

inline Pair pair(double a, double b) { return Pair{a, b}; }
inline Pair splat(double a) { return Pair{a, a}; }
inline PairBits bitsOf(Pair x) { return reinterpret_cast<PairBits>(x); }
inline Pair fromBits(PairBits u) { return reinterpret_cast<Pair>(u); }
inline Pair select(PairMask m, Pair a, Pair b) {
    return fromBits((bitsOf(a) & reinterpret_cast<PairBits>(m)) | (bitsOf(b) & ~reinterpret_cast<PairBits>(m)));
}
inline bool any(PairMask m) { return (m[0] | m[1]) != 0; }

template <int N> inline Pair horner(const double (&c)[N], Pair x) {
    Pair p = splat(c[N - 1]);
#pragma GCC unroll 20
    for (int k = N - 2; k >= 0; --k) {
        p = p * x + splat(c[k]);
    }
    return p;
}

// Integer-valued doubles exactly, without vector integer conversions (which
// SSE2 lacks): 2^52 + i has i in its low fraction bits.
constexpr double kTwo52 = 0x1p52;        // 0x4330000000000000
constexpr double kRoundMagic = 0x1.8p52; // 1.5 * 2^52, 0x4338000000000000

// log2 of positive normal finite lanes.
inline Pair log2Ordinary(Pair x) {
    const PairBits u = bitsOf(x);
    // The biased exponent as a double, minus 1023: exactly (double)e.
    Pair e = fromBits(((u >> 52) & 0x7FF) | 0x4330000000000000ull) - (kTwo52 + 1023.0);
    Pair m = fromBits((u & kFractionMask) | 0x3FF0000000000000ull);
    const PairMask high = m >= kSqrt2;
    m = select(high, m * 0.5, m);
    e = select(high, e + 1.0, e);
    const Pair s = (m - 1.0) / (m + 1.0);
    const Pair z = s * s;
    return e + s * horner(kLog2Coeff, z);
}

// exp2 of lanes in [-1022, 1024), where 2^floor(x) is a normal number.
inline Pair exp2Ordinary(Pair x) {
    // n = floor(x): x rounded to an integer, then one less where that rounded up.
    const Pair rounded = x + kRoundMagic;
    Pair nd = rounded - kRoundMagic;
    PairMask n = reinterpret_cast<PairMask>(bitsOf(rounded) & kFractionMask) - (int64_t{1} << 51);
    const PairMask below = x < nd;
    nd = select(below, nd - 1.0, nd);
    n = n + below; // a true mask lane is -1
    const Pair scale = fromBits(reinterpret_cast<PairBits>(n + 1023) << 52);
    const Pair f = x - nd;
    return select(x == nd, scale, horner(kExp2Coeff, f) * scale);
}

// Positive normal finite: exponent field neither 0 nor all ones, sign clear.
inline PairMask sqrtIsOrdinary(Pair x) { return ((bitsOf(x) >> 52) - 1) < 0x7FE; }

inline Pair sqrtOrdinary(Pair x) { return exp2Ordinary(log2Ordinary(x) * 0.5); }

// The lanes that the vector path does not cover, by the scalar kernel.
inline Pair sqrtFix(Pair r, Pair x) {
    const PairMask ordinary = sqrtIsOrdinary(x);
    if (!ordinary[0]) r[0] = kvr_raw::sqrt(x[0]);
    if (!ordinary[1]) r[1] = kvr_raw::sqrt(x[1]);
    return r;
}

inline Pair sqrt(Pair x) { return sqrtFix(sqrtOrdinary(x), x); }

// |x| at most pi needs no reduction (this also excludes NaN and infinity).
inline PairMask cosIsOrdinary(Pair x) { return fromBits(bitsOf(x) & ~kSignBit) <= kPi; }

inline Pair cosOrdinary(Pair x) {
    const Pair a0 = fromBits(bitsOf(x) & ~kSignBit);
    const PairMask folded = a0 > kHalfPi;
    const Pair a = select(folded, kPi - a0, a0);
    const Pair s = select(folded, splat(-1.0), splat(1.0));
    const Pair z = a * a;
    return s * horner(kCosCoeff, z);
}

inline Pair cosFix(Pair r, Pair x) {
    const PairMask ordinary = cosIsOrdinary(x);
    if (!ordinary[0]) r[0] = kvr_raw::cos(x[0]);
    if (!ordinary[1]) r[1] = kvr_raw::cos(x[1]);
    return r;
}

inline Pair cos(Pair x) { return cosFix(cosOrdinary(x), x); }

inline Pair sin(Pair x) { return cos(x - kHalfPi); }

// atan of lanes with |x| at most 1 (or NaN): the scalar kernel's short path.
inline Pair atanShort(Pair t) {
    const Pair z = t * t;
    return t * horner(kAtanCoeff, z);
}

inline Pair atan2(Pair y, Pair x) {
    const PairBits negY = bitsOf(y) & kSignBit;
    const PairMask negX = reinterpret_cast<PairMask>(bitsOf(x) & kSignBit) != 0;
    const Pair ax = fromBits(bitsOf(x) & ~kSignBit);
    const Pair ay = fromBits(bitsOf(y) & ~kSignBit);
    const PairMask bothZero = (x == 0.0) & (y == 0.0);
    const PairMask equal = ax == ay;
    const PairMask steep = ax < ay;
    // Either ratio is at most 1 where it is used; lanes where it is not used
    // (both zero, equal magnitudes) may hold anything.
    const Pair t = atanShort(select(steep, ax / ay, ay / ax));
    const Pair angle = select(steep, kHalfPi - t, t);
    Pair r = select(negX, kPi - angle, angle);
    r = select(equal, select(negX, splat(kPi - kQuarterPi), splat(kQuarterPi)), r);
    r = select(bothZero, select(negX, splat(kPi), splat(0.0)), r);
    // Signed after y by negation, as the scalar kernel does.
    return select(reinterpret_cast<PairMask>(negY) != 0, -r, r);
}

inline Pair asin(Pair x) {
    const Pair a = atan2(x, sqrt(1.0 - x * x) + 1.0);
    return a + a;
}

inline Pair acos(Pair x) { return kHalfPi - asin(x); }

// Four lanes as two pairs, for the loops that take four records at a time:
// the processor overlaps the two pairs' evaluations. Lane l is half[l / 2][l % 2].
struct Quad {
    Pair half[2];
};

// Both pairs by the vector path; only when a lane is outside it are the lanes
// outside it recomputed by the scalar kernel.
inline Quad sqrt(const Quad &x) {
    Quad r{{sqrtOrdinary(x.half[0]), sqrtOrdinary(x.half[1])}};
    if (any(~(sqrtIsOrdinary(x.half[0]) & sqrtIsOrdinary(x.half[1])))) {
        r.half[0] = sqrtFix(r.half[0], x.half[0]);
        r.half[1] = sqrtFix(r.half[1], x.half[1]);
    }
    return r;
}

// The sines and the cosines of four angles, the sines as cos(a - pi/2) like
// the scalar sine.
inline void sinCos(const Quad &angle, Quad *sine, Quad *cosine) {
    const Pair shifted0 = angle.half[0] - kHalfPi, shifted1 = angle.half[1] - kHalfPi;
    Pair s0 = cosOrdinary(shifted0), s1 = cosOrdinary(shifted1);
    Pair c0 = cosOrdinary(angle.half[0]), c1 = cosOrdinary(angle.half[1]);
    if (any(~(cosIsOrdinary(shifted0) & cosIsOrdinary(shifted1) & cosIsOrdinary(angle.half[0]) &
              cosIsOrdinary(angle.half[1])))) {
        s0 = cosFix(s0, shifted0);
        s1 = cosFix(s1, shifted1);
        c0 = cosFix(c0, angle.half[0]);
        c1 = cosFix(c1, angle.half[1]);
    }
    sine->half[0] = s0;
    sine->half[1] = s1;
    cosine->half[0] = c0;
    cosine->half[1] = c1;
}

// The cosine and the sine of one angle, as one evaluation of two lanes.
inline void cosSin(double a, double *c, double *s) {
    const Pair r = cos(pair(a, a - kHalfPi));
    *c = r[0];
    *s = r[1];
}

} // namespace kvr_raw

#endif // KVR_CORE_KVR_RAW_DOUBLE_PAIR_H
