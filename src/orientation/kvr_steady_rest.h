// Rest detection and the bias learnt at rest, on every gyroscope and
// accelerometer sample: inline, so that the steps that take each sample
// schedule them with their own work. The bias learnt in motion is in
// kvr_steady_rest.cpp.
#ifndef KVR_SRC_ORIENTATION_KVR_STEADY_REST_H
#define KVR_SRC_ORIENTATION_KVR_STEADY_REST_H

#include "core/kvr_raw_double_inline.h"
#include "core/kvr_raw_double_pair.h"
#include "orientation/kvr_steady_estimator.h"
#include "orientation/kvr_steady_helpers.h"

namespace kvr_steady {

namespace detail {

// s: the short low-pass every sample's deviation is measured from.
inline constexpr double kRestFilterTimeConstant = 0.5;

// Tracks the short low-pass `mean` of `v`; true when v stays within
// `threshold` of it.
inline bool steadySample(double *mean, uint32_t *seen, kvr_SteadyGain *kept, const double *v, double seconds,
                         double threshold) {
    // x and y as one pair, each lane with the scalar steps of z.
    using kvr_raw::Pair;
    const Pair vXY{v[0], v[1]};
    if (*seen == 0) {
        mean[0] = v[0];
        mean[1] = v[1];
        mean[2] = v[2];
        *seen = 1;
    } else {
        const double gain = keptGain(kept, seconds, kRestFilterTimeConstant);
        const Pair meanXY = Pair{mean[0], mean[1]} + gain * (vXY - Pair{mean[0], mean[1]});
        mean[0] = meanXY[0];
        mean[1] = meanXY[1];
        mean[2] = mean[2] + gain * (v[2] - mean[2]);
    }
    const Pair deviationXY = vXY - Pair{mean[0], mean[1]};
    const double deviationZ = v[2] - mean[2];
    const Pair squaredXY = deviationXY * deviationXY;
    return (squaredXY[0] + squaredXY[1]) + deviationZ * deviationZ < threshold * threshold;
}

inline double limit(double value, double bound) {
    if (value > bound) {
        return bound;
    }
    if (value < -bound) {
        return -bound;
    }
    return value;
}

// Whether the short mean rate of a steady gyroscope can be its bias. A still
// device's rate holds steady at the bias, whatever that is, so the mean must
// only be one that a bias within biasLimit explains, give or take the
// threshold. About horizontal axes a real turn that slow would turn the
// accelerometer, whose steadiness rest requires as well; about the vertical
// it would not, so there the mean must also stay within the threshold of the
// bias learnt so far: a slow pan is not rest.
inline bool couldBeBias(const kvr_SteadyEstimator *estimator, double threshold) {
    const double *mean = estimator->rest.gyroMean;
    const double bound = estimator->settings.biasLimit + threshold;
    if (!(kvr_raw::magnitude(mean[0]) < bound && kvr_raw::magnitude(mean[1]) < bound &&
          kvr_raw::magnitude(mean[2]) < bound)) {
        return false;
    }
    // The part about the accelerometer's mean, compared without a square root:
    // (d . a)^2 < threshold^2 |a|^2.
    const double *up = estimator->rest.accelMean;
    const double *bias = estimator->bias;
    const double along = ((mean[0] - bias[0]) * up[0] + (mean[1] - bias[1]) * up[1]) + (mean[2] - bias[2]) * up[2];
    return along * along < (threshold * threshold) * kvr_rot::squaredLength(up);
}

inline bool atRest(const kvr_SteadyEstimator *estimator) {
    return estimator->rest.steadySeconds >= estimator->settings.restTime;
}

} // namespace detail

// The gyroscope's rest test and, at rest, the bias learnt from its rate.
// Always inlined: left to its heuristics the compiler calls it, and the call
// costs the gyroscope's step more than the test itself (the rate spilled and
// reloaded around it).
[[gnu::always_inline]] inline void restGyroscope(kvr_SteadyEstimator *estimator, const double *rate, double seconds) {
    const kelvor_OrientationSettings &s = estimator->settings;
    kvr_SteadyRest &rest = estimator->rest;
    const double threshold = s.restGyroscopeThreshold;
    rest.gyroSteady =
        detail::steadySample(rest.gyroMean, &rest.gyroSeen, &rest.gyroMeanGain, rate, seconds, threshold) &&
        detail::couldBeBias(estimator, threshold);
    if (rest.gyroSteady != 0 && rest.accelSteady != 0) {
        rest.steadySeconds += seconds;
    } else {
        rest.steadySeconds = 0.0;
    }
    if (!detail::atRest(estimator)) {
        return;
    }
    const double gain = keptGain(&rest.biasGain, seconds, s.restBiasTimeConstant);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        estimator->bias[i] = detail::limit(estimator->bias[i] + gain * (rate[i] - estimator->bias[i]), s.biasLimit);
    }
}

// The accelerometer's rest test.
inline void restAccelerometer(kvr_SteadyEstimator *estimator, const double *acceleration, double seconds) {
    kvr_SteadyRest &rest = estimator->rest;
    rest.accelSteady = detail::steadySample(rest.accelMean, &rest.accelSeen, &rest.accelMeanGain, acceleration, seconds,
                                            estimator->settings.restAccelerometerThreshold);
    if (rest.accelSteady == 0) {
        rest.steadySeconds = 0.0;
    }
}

} // namespace kvr_steady

#endif // KVR_SRC_ORIENTATION_KVR_STEADY_REST_H
