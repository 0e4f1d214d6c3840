// The steady estimator's pure helpers and the low-pass record they work on:
// no estimator state, tested on their own. Inline: nearly all of them are on
// every sample's path. Every expression keeps its order: the estimator's
// output is fixed to the bit. The estimator's records and steps
// (kvr_steady_estimator.h) build on these.
#ifndef KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H
#define KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H

#include <bit>
#include <cstdint>

#include "core/kvr_raw_double_inline.h"
#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3d_inline.h"

// A low-pass gain kept with the interval and time constant it was formed
// from: at a sensor's fixed rate the interval repeats to the bit, and the
// division is made again only when either changes. Zero-filled it holds no
// gain (no time constant is 0).
struct kvr_SteadyGain {
    double seconds;
    double timeConstant;
    double gain;
};

// A critically damped second-order low-pass: two equal first-order stages.
// For the first samples the stages take the running mean instead, so that a
// fresh filter starts from the data and not from zero.
struct kvr_SteadyLowPass {
    double stage1[3];
    double stage2[3];
    uint32_t samples; // fed while the running mean governs
    uint32_t settled; // 1 once the time constant governs
    kvr_SteadyGain stageGain;
};

namespace kvr_steady {

namespace detail {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// rad: steps with a smaller half angle take the series below (nearly all of
// them: 0.1 rad is 40 rad/s over 5 ms).
inline constexpr double kSmallHalfAngle = 0.1;
// Samples after which a low-pass stops taking the running mean whatever its
// time constant, so that the count cannot wrap.
inline constexpr uint32_t kLongestMean = 1u << 30;
// sin(h) / h = 1 - h^2 / 6 + h^4 / 120 - ..., in z = h^2; for h below 0.1 the
// first omitted term is below 3e-18.
inline constexpr double kSincCoeff[5] = {1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0};
// cos(h) = 1 - h^2 / 2 + h^4 / 24 - ..., in z = h^2; for h below 0.1 the first
// omitted term is below 3e-21 (the library's cosine polynomial, for angles up
// to pi / 2, has four terms more).
inline constexpr double kCosSeries[6] = {1.0, -1.0 / 2.0, 1.0 / 24.0, -1.0 / 720.0, 1.0 / 40320.0, -1.0 / 3628800.0};
// atan(t) / t = 1 - t^2 / 3 + t^4 / 5 - ..., and sqrt(1 + t^2) = 1 + t^2 / 2 -
// t^4 / 8 + ..., in z = t^2; for |t| up to 0.25 (14 degrees) the first omitted
// terms are below 2e-17 relative.
inline constexpr double kNearAxis = 0.25;
// Nearer the axis fewer terms reach the same: for |t| up to 1/16 the first
// seven (first omitted terms below 2e-18 relative), up to 1/64 the first five
// (below 1e-19). Most samples' turns are that small, and the two series are
// on the field's serial chain, twice a sample.
inline constexpr double kNearerAxis = 1.0 / 16.0;
inline constexpr int kNearerAxisTerms = 7;
inline constexpr double kNearestAxis = 1.0 / 64.0;
inline constexpr int kNearestAxisTerms = 5;
inline constexpr double kAtanOverT[13] = {1.0,         -1.0 / 3.0,  1.0 / 5.0,   -1.0 / 7.0, 1.0 / 9.0,
                                          -1.0 / 11.0, 1.0 / 13.0,  -1.0 / 15.0, 1.0 / 17.0, -1.0 / 19.0,
                                          1.0 / 21.0,  -1.0 / 23.0, 1.0 / 25.0};
inline constexpr double kSqrtOnePlus[13] = {1.0,
                                            1.0 / 2.0,
                                            -1.0 / 8.0,
                                            1.0 / 16.0,
                                            -5.0 / 128.0,
                                            7.0 / 256.0,
                                            -21.0 / 1024.0,
                                            33.0 / 2048.0,
                                            -429.0 / 32768.0,
                                            715.0 / 65536.0,
                                            -2431.0 / 262144.0,
                                            4199.0 / 524288.0,
                                            -29393.0 / 4194304.0};
// A series' first N coefficients, for the library's Horner rule.
template <int N> struct FirstTerms { double c[N]; };
template <int N, int M> constexpr FirstTerms<N> firstTerms(const double (&c)[M]) {
    static_assert(N >= 1 && N <= M);
    FirstTerms<N> terms{};
    for (int k = 0; k < N; ++k) {
        terms.c[k] = c[k];
    }
    return terms;
}
inline constexpr auto kAtanOverTNearer = firstTerms<kNearerAxisTerms>(kAtanOverT);
inline constexpr auto kSqrtOnePlusNearer = firstTerms<kNearerAxisTerms>(kSqrtOnePlus);
inline constexpr auto kAtanOverTNearest = firstTerms<kNearestAxisTerms>(kAtanOverT);
inline constexpr auto kSqrtOnePlusNearest = firstTerms<kNearestAxisTerms>(kSqrtOnePlus);
// The reciprocal square root to 3.5 % from halving the exponent's bits: the
// constant less half the bit pattern.
inline constexpr uint64_t kReciprocalRootSeed = 0x5FE6EB50C7B537A9ull;
// Squares below this (lengths below 1e-150) give 0: the seed's square would
// overflow for them.
inline constexpr double kSmallestSquare = 1e-300;
// Below this the up vector points almost straight down and the shortest
// rotation's axis is undefined: a half turn about x is taken instead.
inline constexpr double kMinimumLevelScalar = 1e-6;
// The sine and cosine keep sin^2 + cos^2 within a few units in the last place
// of 1 up to angles far beyond any physical step; a step whose squared length
// strays further (an angle near 1e9 rad or more, from a rate within a
// gyroscopeRange raised beyond any sensor) is scaled back to unit length.
inline constexpr double kUnitStepTolerance = 1e-12;

// v + w t + u x t with t = 2 (u x v), u the vector part: the rotation of v by
// the unit quaternion (u, w) without forming its matrix.
inline void rotateBy(double *out, const double *u, double w, const double *v) {
    double t[3];
    kvr_rot::cross(t, u, v);
    t[0] = t[0] * 2.0;
    t[1] = t[1] * 2.0;
    t[2] = t[2] * 2.0;
    double ut[3];
    kvr_rot::cross(ut, u, t);
    out[0] = (v[0] + w * t[0]) + ut[0];
    out[1] = (v[1] + w * t[1]) + ut[1];
    out[2] = (v[2] + w * t[2]) + ut[2];
}

} // namespace detail

// a x b, with the bits of kvr_rot::quaternionMult: each lane of a pair
// makes one component's products and sums in that order (a difference is
// the sum with the negated product, which is exact), so the four components
// take half the multiplications and additions. On the gyroscope's and the
// frame's serial chains.
inline void multiply(double *out, const double *a, const double *b) {
    using kvr_raw::Pair;
    const Pair ax = kvr_raw::splat(a[0]), ay = kvr_raw::splat(a[1]), az = kvr_raw::splat(a[2]),
               aw = kvr_raw::splat(a[3]);
    // b's pairs from its two halves, swapped and negated lane by lane (a flip
    // of the sign bit is the exact negation).
    using kvr_raw::PairBits;
    constexpr PairBits kFirst = {kvr_raw::kSignBit, 0}, kSecond = {0, kvr_raw::kSignBit};
    const Pair bxy = Pair{b[0], b[1]}, bzw = Pair{b[2], b[3]};
    const Pair byx = __builtin_shufflevector(bxy, bxy, 1, 0), bwz = __builtin_shufflevector(bzw, bzw, 1, 0);
    const Pair bwMinusZ = kvr_raw::fromBits(kvr_raw::bitsOf(bwz) ^ kSecond);
    // (x, y): ((bw ax + bz ay) - by az) + bx aw and ((-(bz ax) + bw ay) + az bx) + by aw.
    const Pair xy = ((bwMinusZ * ax + bzw * ay) + kvr_raw::fromBits(kvr_raw::bitsOf(byx) ^ kFirst) * az) + bxy * aw;
    // (z, w): ((ax by - ay bx) + bw az) + bz aw and ((-(bx ax) - ay by) - bz az) + bw aw.
    const Pair zw = ((kvr_raw::fromBits(kvr_raw::bitsOf(byx) ^ kSecond) * ax + -bxy * ay) + bwMinusZ * az) + bzw * aw;
    out[0] = xy[0];
    out[1] = xy[1];
    out[2] = zw[0];
    out[3] = zw[1];
}

// v rotated by the unit quaternion q.
inline void rotate(double *out, const double *q, const double *v) {
    const double u[3] = {q[0], q[1], q[2]};
    const double copy[3] = {v[0], v[1], v[2]};
    detail::rotateBy(out, u, q[3], copy);
}

// v rotated by the inverse of the unit quaternion q.
inline void rotateInverse(double *out, const double *q, const double *v) {
    const double u[3] = {-q[0], -q[1], -q[2]};
    const double copy[3] = {v[0], v[1], v[2]};
    detail::rotateBy(out, u, q[3], copy);
}

namespace detail {

// stepQuaternion's step whose half angle is kSmallHalfAngle or more, from the
// sine and cosine. Out of line: no hand turns a phone that fast within one
// sample, and the usual step stays small enough to be inlined.
[[gnu::noinline]] inline void largeStepQuaternion(double *out, const double *rate, double squaredRate,
                                                  double halfSeconds) {
    const double norm = kvr_raw::sqrt(squaredRate);
    const double half = norm * halfSeconds;
    const double scale = kvr_raw::sin(half) / norm;
    out[0] = rate[0] * scale;
    out[1] = rate[1] * scale;
    out[2] = rate[2] * scale;
    out[3] = kvr_raw::cos(half);
    const double squared = ((out[0] * out[0] + out[1] * out[1]) + out[2] * out[2]) + out[3] * out[3];
    const double error = squared - 1.0;
    if (error > kUnitStepTolerance || error < -kUnitStepTolerance) {
        // The renormalisation after each step only corrects rounding: a step
        // this far from unit length would otherwise leave a non-rotation.
        const double k = squared > 0.0 ? 1.0 / kvr_raw::sqrt(squared) : 0.0;
        out[0] = out[0] * k;
        out[1] = out[1] * k;
        out[2] = out[2] * k;
        out[3] = k != 0.0 ? out[3] * k : 1.0;
    }
}

} // namespace detail

// The rotation by |rate| seconds about the rate's axis (rad/s, s), as a unit quaternion.
inline void stepQuaternion(double *out, const double *rate, double seconds) {
    const double squaredRate = (rate[0] * rate[0] + rate[1] * rate[1]) + rate[2] * rate[2];
    const double halfSeconds = seconds * 0.5;
    const double squaredHalf = squaredRate * (halfSeconds * halfSeconds);
    if (squaredHalf < detail::kSmallHalfAngle * detail::kSmallHalfAngle) {
        // The usual step: both halves of the quaternion as series in the
        // squared half angle, without a square root.
        const double scale = halfSeconds * kvr_raw::horner(detail::kSincCoeff, squaredHalf);
        out[0] = rate[0] * scale;
        out[1] = rate[1] * scale;
        out[2] = rate[2] * scale;
        out[3] = kvr_raw::horner(detail::kCosSeries, squaredHalf);
        return;
    }
    detail::largeStepQuaternion(out, rate, squaredRate, halfSeconds);
}

// Scales a quaternion that is unit up to rounding back to unit length.
inline void renormalize(double *q) {
    // One Newton step towards 1 / |q|: exact to second order in the error of
    // a quaternion that is unit up to rounding, and needs no square root.
    const double squared = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
    const double factor = 1.5 - 0.5 * squared;
    q[0] = q[0] * factor;
    q[1] = q[1] * factor;
    q[2] = q[2] * factor;
    q[3] = q[3] * factor;
}

// The shortest rotation that turns the unit vector `up` onto +z.
inline void levelQuaternion(double *out, const double *up) {
    // Half-angle form of the rotation about up x z by the angle between them:
    // w = cos(angle / 2) = sqrt((1 + up.z) / 2), and the axis scaled by sin(angle / 2).
    const double w = kvr_raw::sqrt((up[2] + 1.0) * 0.5);
    if (!(w > detail::kMinimumLevelScalar)) {
        out[0] = 1.0;
        out[1] = 0.0;
        out[2] = 0.0;
        out[3] = 0.0;
        return;
    }
    const double k = 0.5 / w;
    out[0] = up[1] * k;
    out[1] = -(up[0] * k);
    out[2] = 0.0;
    out[3] = w;
}

// The square root of a squared length, cheap enough for every sample: four
// Newton steps of the reciprocal square root from its seed (errors 2e-3,
// 5e-6, 4e-11, then rounding), without the library's exp2 and log2 (about 90
// instructions and a division); within 2 units in the last place. Squares
// below 1e-300 give 0.
inline double rootOfSquare(double squared) {
    if (!(squared >= detail::kSmallestSquare)) {
        return 0.0;
    }
    double y = std::bit_cast<double>(detail::kReciprocalRootSeed - (std::bit_cast<uint64_t>(squared) >> 1));
    const double half = 0.5 * squared;
#pragma GCC unroll 4
    for (int step = 0; step < 4; ++step) {
        y = y * (1.5 - half * (y * y));
    }
    return squared * y;
}

// The angle of (x, y) from the x axis, in (-pi, pi], and the vector's length.
// Near the axis (|y| <= x / 4) from short series in y / x, with no square
// root or arc tangent; elsewhere exact.
inline double angleAndLength(double x, double y, double *length) {
    const double bound = detail::kNearAxis * x;
    if (x > 0.0 && y <= bound && -y <= bound) {
        const double t = y / x;
        const double z = t * t;
        if (z <= detail::kNearestAxis * detail::kNearestAxis) {
            *length = x * kvr_raw::horner(detail::kSqrtOnePlusNearest.c, z);
            return t * kvr_raw::horner(detail::kAtanOverTNearest.c, z);
        }
        if (z <= detail::kNearerAxis * detail::kNearerAxis) {
            *length = x * kvr_raw::horner(detail::kSqrtOnePlusNearer.c, z);
            return t * kvr_raw::horner(detail::kAtanOverTNearer.c, z);
        }
        *length = x * kvr_raw::horner(detail::kSqrtOnePlus, z);
        return t * kvr_raw::horner(detail::kAtanOverT, z);
    }
    *length = rootOfSquare(x * x + y * y);
    return kvr_raw::atan2(y, x);
}

// rad: the turns that turnBySmallAngle takes (its series' first omitted terms
// are below 1e-17 there).
inline constexpr double kSmallTurn = 0.01;
inline bool isSmallTurn(double angle) { return angle <= kSmallTurn && -angle <= kSmallTurn; }
// out = unit = (cos a, sin a) turned by `angle`, at most kSmallTurn: (cos (a +
// angle), sin (a + angle)), from the sine's and cosine's short series.
inline void turnBySmallAngle(double *out, const double *unit, double angle) {
    const double z = angle * angle;
    const double c = 1.0 - z * (0.5 - z * ((1.0 / 24.0) - z * (1.0 / 720.0)));
    const double s = angle * (1.0 - z * ((1.0 / 6.0) - z * (1.0 / 120.0)));
    out[0] = unit[0] * c - unit[1] * s;
    out[1] = unit[0] * s + unit[1] * c;
}
// angle wrapped into (-pi, pi].
inline double wrapAngle(double angle) {
    if (angle > detail::kPi) {
        return angle - detail::kTwoPi;
    }
    if (angle <= -detail::kPi) {
        return angle + detail::kTwoPi;
    }
    return angle;
}

// dt / (timeConstant + dt): the first-order low-pass gain of one step.
inline double lowPassGain(double seconds, double timeConstant) { return seconds / (timeConstant + seconds); }

// lowPassGain(seconds, timeConstant), from `kept` when it was formed from the
// same values (equal values give the same quotient to the bit).
inline double keptGain(kvr_SteadyGain *kept, double seconds, double timeConstant) {
    if (!(seconds == kept->seconds && timeConstant == kept->timeConstant)) {
        kept->seconds = seconds;
        kept->timeConstant = timeConstant;
        kept->gain = lowPassGain(seconds, timeConstant);
    }
    return kept->gain;
}

// Interval between two sample timestamps in seconds, from a wrapping
// difference (so far-apart stamps give a defined value).
inline double secondsBetween(int64_t from, int64_t to) {
    const int64_t difference = static_cast<int64_t>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from));
    return static_cast<double>(difference) * 1e-9;
}

// count + 1, held at the largest count instead of wrapping to 0.
inline uint32_t saturatingIncrement(uint32_t count) { return count < UINT32_MAX ? count + 1 : count; }

// Feeds v (seconds after the previous sample) into the low-pass.
inline void lowPassUpdate(kvr_SteadyLowPass *filter, const double *v, double seconds, double timeConstant) {
    // Two stages of half the time constant each: their delays add up to it.
    double gain = keptGain(&filter->stageGain, seconds, timeConstant * 0.5);
    if (filter->settled == 0) {
        // The running mean until it becomes slower than the time constant.
        const uint32_t fed = filter->samples + 1;
        const double meanGain = 1.0 / static_cast<double>(fed);
        if (meanGain > gain && fed < detail::kLongestMean) {
            gain = meanGain;
            filter->samples = fed;
        } else {
            filter->settled = 1;
        }
    }
    // x and y as one pair, each lane with the scalar steps of z.
    using kvr_raw::Pair;
    double *stage1 = filter->stage1, *stage2 = filter->stage2;
    const Pair stage1XY = Pair{stage1[0], stage1[1]} + gain * (Pair{v[0], v[1]} - Pair{stage1[0], stage1[1]});
    const Pair stage2XY = Pair{stage2[0], stage2[1]} + gain * (stage1XY - Pair{stage2[0], stage2[1]});
    stage1[0] = stage1XY[0];
    stage1[1] = stage1XY[1];
    stage2[0] = stage2XY[0];
    stage2[1] = stage2XY[1];
    stage1[2] = stage1[2] + gain * (v[2] - stage1[2]);
    stage2[2] = stage2[2] + gain * (stage1[2] - stage2[2]);
}

} // namespace kvr_steady

#endif // KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H
