// The RawDouble functions: every elementary function of the library, computed
// on native doubles from two kernels (exp2, log2), a cosine and an arc tangent.
// The results are fixed to the bit, so each expression keeps the order of its
// operations exactly as written; -ffp-contract=off keeps the compiler from
// fusing them.
#include "kelvor/kvr_math.h"

#include <bit>
#include <cstdint>

#include "core/kvr_raw_double_inline.h"

using namespace kvr_raw;

extern "C" {

// Visibility comes from the declarations in the header.
const double kvr_RawDouble_const_NAN = std::bit_cast<double>(0x7FF8000000000000ull);
const double kvr_RawDouble_const_POSITIVE_INFINITY = std::bit_cast<double>(0x7FF0000000000000ull);
const double kvr_RawDouble_const_NEGATIVE_INFINITY = std::bit_cast<double>(0xFFF0000000000000ull);

KVR_API double kvr_RawDouble_ceil(double x) { return kvr_raw::ceil(x); }

KVR_API double kvr_RawDouble_floor(double x) {
    const int32_t e = biasedExponent(x) - 1023;
    if (e < 0) {
        // |x| < 1: only (-1, 0) rounds down; zeros and (0, 1) give a zero of x's sign.
        if (signBit(x) && x != 0.0) {
            return -1.0;
        }
        return signBit(x) ? -0.0 : 0.0;
    }
    if (e > 51) {
        return x; // already integral, an infinity or a NaN
    }
    const uint64_t mask = kFractionMask >> e;
    uint64_t u = bitsOf(x);
    if (signBit(x)) {
        u += mask; // magnitude up means value down
    }
    return fromBits(u & ~mask);
}

KVR_API double kvr_RawDouble_round(double x) {
    if (x < 0.0) {
        return kvr_RawDouble_ceil(x - 0.5);
    }
    return kvr_RawDouble_floor(x + 0.5);
}

KVR_API double kvr_RawDouble_exp2(double x) { return kvr_raw::exp2(x); }

KVR_API double kvr_RawDouble_log2(double x) { return kvr_raw::log2(x); }

KVR_API double kvr_RawDouble_incomplete_pow(double x, double y) {
    return kvr_RawDouble_exp2(kvr_RawDouble_log2(x) * y);
}

KVR_API double kvr_RawDouble_exp(double x) { return kvr_RawDouble_exp2(x * kLog2E); }

KVR_API double kvr_RawDouble_log(double x) { return kvr_RawDouble_log2(x) * kLn2; }

KVR_API double kvr_RawDouble_sqrt(double x) { return kvr_raw::sqrt(x); }

KVR_API double kvr_RawDouble_cbrt(double x) {
    if (x < 0.0) {
        return -kvr_RawDouble_exp2(kvr_RawDouble_log2(-x) / 3.0); // odd function
    }
    return kvr_RawDouble_exp2(kvr_RawDouble_log2(x) / 3.0);
}

KVR_API double kvr_RawDouble_hypot(double x, double y) { return kvr_raw::hypot(x, y); }

KVR_API double kvr_RawDouble_ulp(double x) {
    const int32_t e = biasedExponent(x);
    if (e == 2047) {
        return magnitude(x); // infinity or NaN, sign cleared
    }
    if (e > 52) {
        return fromBits(static_cast<uint64_t>(e - 52) << 52); // normal 2^(e - 1075)
    }
    if (e >= 1) {
        return fromBits(1ull << (e - 1)); // subnormal 2^(e - 1075)
    }
    return fromBits(1); // zero and subnormals: 2^-1074
}

KVR_API double kvr_RawDouble_cos(double x) { return kvr_raw::cos(x); }

KVR_API double kvr_RawDouble_sin(double x) { return kvr_raw::sin(x); }

KVR_API double kvr_RawDouble_tan(double x) { return kvr_RawDouble_sin(x) / kvr_RawDouble_cos(x); }

KVR_API double kvr_RawDouble_atan(double x) { return kvr_raw::atan(x); }

KVR_API double kvr_RawDouble_atan2(double y, double x) { return kvr_raw::atan2(y, x); }

KVR_API double kvr_RawDouble_asin(double x) { return kvr_raw::asin(x); }

KVR_API double kvr_RawDouble_acos(double x) { return kvr_raw::acos(x); }

KVR_API double kvr_RawDouble_sinh(double x) {
    const double t = x * kLog2E;
    return kvr_RawDouble_exp2(t - 1.0) - kvr_RawDouble_exp2(-t - 1.0);
}

KVR_API double kvr_RawDouble_cosh(double x) {
    const double t = x * kLog2E;
    return kvr_RawDouble_exp2(t - 1.0) + kvr_RawDouble_exp2(-t - 1.0);
}

KVR_API double kvr_RawDouble_tanh(double x) {
    const double u = kvr_RawDouble_exp2(x * kTwoLog2E); // e^(2x)
    return (u - 1.0) / (u + 1.0);
}

} // extern "C"
