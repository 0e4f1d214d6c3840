// The RawDouble kernels as inline functions, so that the engines' inner loops
// get them without a call and the compiler can overlap independent
// evaluations. kvr_raw_double.cpp exports the same functions under their
// kvr_RawDouble_ names. Each expression keeps the order of its operations
// exactly as written: the results are fixed to the bit.
#ifndef KVR_CORE_KVR_RAW_DOUBLE_INLINE_H
#define KVR_CORE_KVR_RAW_DOUBLE_INLINE_H

#include <bit>
#include <cstdint>

namespace kvr_raw {

constexpr uint64_t kSignBit = 0x8000000000000000ull;
constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;
constexpr uint64_t kFractionMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kQuietBit = 0x0008000000000000ull;
constexpr uint64_t kImplicitBit = 0x0010000000000000ull;

constexpr double kPi = 3.141592653589793;         // 0x400921FB54442D18
constexpr double kTwoPi = 6.283185307179586;      // 0x401921FB54442D18
constexpr double kHalfPi = 1.5707963267948966;    // 0x3FF921FB54442D18
constexpr double kQuarterPi = 0.7853981633974483; // 0x3FE921FB54442D18
constexpr double kLog2E = 1.4426950408889634;     // 0x3FF71547652B82FE
constexpr double kTwoLog2E = 2.8853900817779268;  // 0x40071547652B82FE
constexpr double kLn2 = 0.6931471805599453;       // 0x3FE62E42FEFA39EF
constexpr double kSqrt2 = 1.4142135623730951;     // 0x3FF6A09E667F3BCD

inline uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }
inline double fromBits(uint64_t u) { return std::bit_cast<double>(u); }
inline bool signBit(double x) { return (bitsOf(x) & kSignBit) != 0; }
inline int32_t biasedExponent(double x) { return static_cast<int32_t>((bitsOf(x) >> 52) & 0x7FF); }
inline double magnitude(double x) { return fromBits(bitsOf(x) & ~kSignBit); }
inline bool isInfOrNan(double x) { return (bitsOf(x) & kExponentMask) == kExponentMask; }
inline bool isNaN(double x) { return x != x; }

// x limited to [-1, 1] for asin and acos: the library's square root is not
// correctly rounded, so a unit vector's component can come out one ulp beyond
// 1, where they have no value. NaN passes through.
inline double clampUnit(double x) {
    if (x > 1.0) {
        return 1.0;
    }
    if (x < -1.0) {
        return -1.0;
    }
    return x;
}

// 2^x: c0 + c1 f + ... + c10 f^10 on f in [0, 1).
constexpr double kExp2Coeff[11] = {
    1.0000000000000002, // 0x3FF0000000000001
    0.6931471805598729,    0.24022650696198009,    0.05550410862015973,    0.00961812946262613,
    0.0013333541706066724, 0.00015404004101871477, 1.5243996624121435e-05, 1.3318412101751585e-06,
    9.433920362359275e-08, 1.0006697217452461e-08,
};

// log2(m) = s Q(s^2) with s = (m - 1) / (m + 1): d0 + d1 z + ... + d7 z^7.
constexpr double kLog2Coeff[8] = {
    2.8853900817779268, // 2 / ln 2, 0x40071547652B82FE
    0.9617966939259899, 0.5770780163454408,  0.41219858585711044, 0.3205985333399848,
    0.2623344309522164, 0.22091114554609512, 0.2136777781712274,
};

// cos(a) = e0 + e1 a^2 + ... + e9 a^18 on [0, pi/2].
constexpr double kCosCoeff[10] = {
    1.0,
    -0.5,
    0.04166666666666666,
    -0.001388888888888853,
    2.4801587301492746e-05,
    -2.7557319209666754e-07,
    2.087675566742367e-09,
    -1.1470670199182995e-11,
    4.776872981008344e-14,
    -1.5119893746599977e-16,
};

// atan(t) = t (p0 + p1 t^2 + ... + p19 t^38) on [-1, 1].
constexpr double kAtanCoeff[20] = {
    0.9999999999999961,    -0.3333333333327423,    0.1999999999642143,     -0.14285714170762942,
    0.11111108844676319,   -0.09090879156425137,   0.07692027114124143,    -0.0666472335167253,
    0.05872109106447547,   -0.05221133894328429,   0.04625375758514148,    -0.039914685169369954,
    0.03243006170557842,   -0.023774517687559032,  0.015008370685651312,   -0.007764818061546401,
    0.0031126159637883295, -0.0008972802727697887, 0.00016434320345232596, -1.4296106976230644e-05,
};

// Horner's rule from the highest coefficient down.
template <int N> inline double horner(const double (&c)[N], double x) {
    double p = c[N - 1];
#pragma GCC unroll 20
    for (int k = N - 2; k >= 0; --k) {
        p = p * x + c[k];
    }
    return p;
}

inline double ceil(double x) {
    const int32_t e = biasedExponent(x) - 1023;
    if (e < 0) {
        // |x| < 1: only (0, 1) rounds up; zeros and (-1, 0) keep the sign as a zero.
        if (!signBit(x) && x != 0.0) {
            return 1.0;
        }
        return signBit(x) ? -0.0 : 0.0;
    }
    if (e > 51) {
        return x; // already integral, an infinity or a NaN
    }
    const uint64_t mask = kFractionMask >> e;
    uint64_t u = bitsOf(x);
    if (!signBit(x)) {
        u += mask; // carries into the integer part unless the fraction was zero
    }
    return fromBits(u & ~mask);
}

inline double exp2(double x) {
    if (isNaN(x)) {
        // A NaN would pass the polynomial unchanged but quietened; do that
        // directly instead of converting it to an integer.
        return fromBits(bitsOf(x) | kQuietBit);
    }
    if (x <= -1074.0 || x >= 1024.0) {
        if (x <= -1075.0) {
            return 0.0; // below half the smallest subnormal
        }
        if (x < 0.0) {
            return fromBits(1); // 2^-1074, the smallest subnormal
        }
        return fromBits(0x7FF0000000000000ull);
    }
    int32_t n = static_cast<int32_t>(x);
    if (x < static_cast<double>(n)) {
        n -= 1; // truncation rounded a negative x up
    }
    // 2^n straight from its bit pattern, normal or subnormal.
    const double scale =
        (n + 1023 >= 1) ? fromBits(static_cast<uint64_t>(n + 1023) << 52) : fromBits(1ull << (n + 1074));
    if (x == static_cast<double>(n)) {
        return scale; // integral powers are exact
    }
    const double f = x - static_cast<double>(n);
    return horner(kExp2Coeff, f) * scale;
}

inline double log2(double x) {
    const uint64_t u = bitsOf(x);
    if (isInfOrNan(x)) {
        // +inf and positive NaNs pass; -inf and negative NaNs become a quiet NaN keeping the sign.
        return signBit(x) ? fromBits(u | kQuietBit) : x;
    }
    if ((u & ~kSignBit) == 0) {
        return fromBits(0xFFF0000000000000ull); // log of either zero
    }
    if (signBit(x)) {
        return fromBits(0xFFF8000000000000ull); // log of a negative number
    }
    int32_t e = biasedExponent(x) - 1023;
    uint64_t significand = u & kFractionMask;
    if (e == -1023) {
        // Subnormal: bring the leading one up to the implicit-bit position.
        int32_t shift = 0;
        while ((significand & kImplicitBit) == 0) {
            significand <<= 1;
            ++shift;
        }
        e = -1022 - shift;
        significand &= kFractionMask;
    }
    double m = fromBits(significand | 0x3FF0000000000000ull);
    if (m >= kSqrt2) {
        m = m * 0.5; // centre the reduced range on 1
        e += 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    return static_cast<double>(e) + s * horner(kLog2Coeff, z);
}

inline double sqrt(double x) { return exp2(log2(x) * 0.5); }

inline double hypot(double x, double y) {
    const bool xInf = (bitsOf(x) & ~kSignBit) == kExponentMask;
    const bool yInf = (bitsOf(y) & ~kSignBit) == kExponentMask;
    if (xInf || yInf) {
        return fromBits(0x7FF0000000000000ull); // even with a NaN beside it
    }
    if (x == 0.0 && y == 0.0) {
        return 0.0; // the ratio below would be 0/0
    }
    const double a = magnitude(x);
    const double b = magnitude(y);
    if (a < b) {
        const double r = x / y;
        return b * sqrt(r * r + 1.0);
    }
    const double r = y / x;
    return a * sqrt(r * r + 1.0);
}

inline double cos(double x) {
    if (isInfOrNan(x)) {
        return fromBits(0x7FF8000000000000ull); // no phase to reduce
    }
    double a = magnitude(x);
    while (a > kPi) {
        a = magnitude(a - ceil((a - kPi) / kTwoPi) * kTwoPi);
    }
    double s = 1.0;
    if (a > kHalfPi) {
        a = kPi - a; // cos(pi - a) = -cos(a)
        s = -1.0;
    }
    const double z = a * a;
    return s * horner(kCosCoeff, z);
}

inline double sin(double x) { return cos(x - kHalfPi); }

inline double atan(double x) {
    const bool large = magnitude(x) > 1.0;
    // Beyond 1 use atan(x) = +-pi/2 + atan(-1/x), keeping the series on [-1, 1].
    const double t = large ? 1.0 / (-x) : x;
    const double z = t * t;
    const double r = t * horner(kAtanCoeff, z);
    if (!large) {
        return r;
    }
    return signBit(x) ? r - kHalfPi : r + kHalfPi;
}

inline double atan2(double y, double x) {
    const bool negY = signBit(y);
    const bool negX = signBit(x);
    const double ax = magnitude(x);
    const double ay = magnitude(y);
    double r;
    if (x == 0.0 && y == 0.0) {
        r = negX ? kPi : 0.0; // the sign of a zero x picks the half plane
    } else if (ax == ay) {
        r = negX ? kPi - kQuarterPi : kQuarterPi; // includes both infinite
    } else if (!(ax < ay)) {
        // Ratio at most 1, so atan stays on its short range; a NaN lands here too.
        const double t = atan(ay / ax);
        r = negX ? kPi - t : t;
    } else {
        const double t = kHalfPi - atan(ax / ay);
        r = negX ? kPi - t : t;
    }
    return negY ? -r : r;
}

inline double asin(double x) {
    // Half-angle form; beyond +-1 the square root of a negative gives NaN.
    const double a = atan2(x, sqrt(1.0 - x * x) + 1.0);
    return a + a;
}

inline double acos(double x) { return kHalfPi - asin(x); }

} // namespace kvr_raw

#endif // KVR_CORE_KVR_RAW_DOUBLE_INLINE_H
