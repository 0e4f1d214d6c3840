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

template <int N>
inline Pair horner(const double (&c)[N], Pair x) {
    Pair p = splat(c[N - 1]);
#pragma GCC unroll 20
    for (int k = N - 2; k >= 0; --k) {
        p = p * x + splat(c[k]);
    }
    return p;
}

// log2 of positive normal finite lanes.
inline Pair log2Ordinary(Pair x) {
    const PairBits u = bitsOf(x);
    PairMask e = reinterpret_cast<PairMask>((u >> 52) & 0x7FF) - 1023;
    Pair m = fromBits((u & kFractionMask) | 0x3FF0000000000000ull);
    const PairMask high = m >= kSqrt2;
    m = select(high, m * 0.5, m);
    e = e - high; // a true mask lane is -1
    const Pair s = (m - 1.0) / (m + 1.0);
    const Pair z = s * s;
    return __builtin_convertvector(e, Pair) + s * horner(kLog2Coeff, z);
}

// exp2 of lanes in [-1022, 1024), where 2^floor(x) is a normal number.
inline Pair exp2Ordinary(Pair x) {
    PairMask n = __builtin_convertvector(x, PairMask); // truncation, as the scalar int32 cast
    Pair nd = __builtin_convertvector(n, Pair);
    const PairMask below = x < nd; // truncation rounded a negative x up
    n = n + below;
    nd = __builtin_convertvector(n, Pair);
    const Pair scale = fromBits(reinterpret_cast<PairBits>(n + 1023) << 52);
    const Pair f = x - nd;
    return select(x == nd, scale, horner(kExp2Coeff, f) * scale);
}

inline Pair sqrt(Pair x) {
    // Positive normal finite: exponent field neither 0 nor all ones, sign clear.
    const PairBits u = bitsOf(x);
    const PairMask ordinary = ((u >> 52) - 1) < 0x7FE;
    Pair r = exp2Ordinary(log2Ordinary(x) * 0.5);
    if (!ordinary[0]) r[0] = kvr_raw::sqrt(x[0]);
    if (!ordinary[1]) r[1] = kvr_raw::sqrt(x[1]);
    return r;
}

inline Pair cos(Pair x) {
    const Pair a0 = fromBits(bitsOf(x) & ~kSignBit);
    // |x| at most pi needs no reduction (this also excludes NaN and infinity).
    const PairMask ordinary = a0 <= kPi;
    const PairMask folded = a0 > kHalfPi;
    const Pair a = select(folded, kPi - a0, a0);
    const Pair s = select(folded, splat(-1.0), splat(1.0));
    const Pair z = a * a;
    Pair r = s * horner(kCosCoeff, z);
    if (!ordinary[0]) r[0] = kvr_raw::cos(x[0]);
    if (!ordinary[1]) r[1] = kvr_raw::cos(x[1]);
    return r;
}

inline Pair sin(Pair x) { return cos(x - kHalfPi); }

// The cosine and the sine of one angle, as one evaluation of two lanes.
inline void cosSin(double a, double *c, double *s) {
    const Pair r = cos(pair(a, a - kHalfPi));
    *c = r[0];
    *s = r[1];
}

} // namespace kvr_raw

#endif // KVR_CORE_KVR_RAW_DOUBLE_PAIR_H
