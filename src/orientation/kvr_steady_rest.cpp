// Rest detection and the gyroscope bias: learnt fast at rest, where the mean
// rate is the bias, and slowly in motion from the rate at which the tilt has
// to be corrected.
#include "core/kvr_raw_double_inline.h"
#include "orientation/kvr_steady_internal.h"

namespace {

// s: the short low-pass every sample's deviation is measured from.
constexpr double kRestFilterTimeConstant = 0.5;
// rad: a frame's tilt correction larger than this is the filter settling,
// not drift, and teaches the bias nothing.
constexpr double kLargestDriftStep = 0.01;

double squaredLength(const double *v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

// Tracks the short low-pass `mean` of `v`; true when v stays within
// `threshold` of it.
bool steadySample(double *mean, uint32_t *seen, kvr_SteadyGain *kept, const double *v, double seconds,
                  double threshold) {
    if (*seen == 0) {
        mean[0] = v[0];
        mean[1] = v[1];
        mean[2] = v[2];
        *seen = 1;
    } else {
        const double gain = kvr_steady::keptGain(kept, seconds, kRestFilterTimeConstant);
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            mean[i] = mean[i] + gain * (v[i] - mean[i]);
        }
    }
    const double deviation[3] = {v[0] - mean[0], v[1] - mean[1], v[2] - mean[2]};
    return squaredLength(deviation) < threshold * threshold;
}

double limit(double value, double bound) {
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
bool couldBeBias(const kvr_SteadyEstimator *estimator, double threshold) {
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
    return along * along < (threshold * threshold) * squaredLength(up);
}

bool atRest(const kvr_SteadyEstimator *estimator) {
    return estimator->rest.steadySeconds >= estimator->settings.restTime;
}

} // namespace

void kvr_steady::restGyroscope(kvr_SteadyEstimator *estimator, const double *rate, double seconds) {
    const kelvor_OrientationSettings &s = estimator->settings;
    kvr_SteadyRest &rest = estimator->rest;
    const double threshold = s.restGyroscopeThreshold;
    rest.gyroSteady = steadySample(rest.gyroMean, &rest.gyroSeen, &rest.gyroMeanGain, rate, seconds, threshold) &&
                      couldBeBias(estimator, threshold);
    if (rest.gyroSteady != 0 && rest.accelSteady != 0) {
        rest.steadySeconds += seconds;
    } else {
        rest.steadySeconds = 0.0;
    }
    if (!atRest(estimator)) {
        return;
    }
    const double gain = kvr_steady::keptGain(&rest.biasGain, seconds, s.restBiasTimeConstant);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        estimator->bias[i] = limit(estimator->bias[i] + gain * (rate[i] - estimator->bias[i]), s.biasLimit);
    }
}

void kvr_steady::restAccelerometer(kvr_SteadyEstimator *estimator, const double *acceleration, double seconds) {
    kvr_SteadyRest &rest = estimator->rest;
    rest.accelSteady = steadySample(rest.accelMean, &rest.accelSeen, &rest.accelMeanGain, acceleration, seconds,
                                    estimator->settings.restAccelerometerThreshold);
    if (rest.accelSteady == 0) {
        rest.steadySeconds = 0.0;
    }
}

namespace {

// Steps the bias by -(world correction in device axes) / motionBiasTimeConstant.
// A bias error e makes the gyroscope drift at e; the corrections then take
// that back, turning by about -e per interval in device axes: stepping the
// bias by their device-axes angle over the time constant is a first-order
// follower of e, with the interval cancelled out.
void learnFromCorrection(kvr_SteadyEstimator *estimator, const double *six, const double *world) {
    const kelvor_OrientationSettings &s = estimator->settings;
    double device[3];
    kvr_steady::rotateInverse(device, six, world);
    const double gain = 1.0 / s.motionBiasTimeConstant; // finite: the time constant is at least 0.001 s
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        estimator->bias[i] = limit(estimator->bias[i] - device[i] * gain, s.biasLimit);
    }
}

// m/s^2: in motion whose acceleration deviates from g by more than this (rms),
// running or swinging, the tilt corrections follow what is left of the
// accelerations over the tilt's average, not the gyroscope's drift.
constexpr double kCalmMotion = 2.0;

bool learnsInMotion(const kvr_SteadyEstimator *estimator) {
    return estimator->settings.motionBiasTimeConstant != 0.0 && !atRest(estimator) && estimator->gravity.settled != 0 &&
           estimator->motionIntensity < kCalmMotion * kCalmMotion;
}

} // namespace

void kvr_steady::motionBias(kvr_SteadyEstimator *estimator, const double *correction, const double *six) {
    if (!learnsInMotion(estimator)) {
        return;
    }
    // The correction turns by about 2 (x, y) rad about the horizontal axes.
    const double world[3] = {correction[0] * 2.0, correction[1] * 2.0, 0.0};
    if (squaredLength(world) > kLargestDriftStep * kLargestDriftStep) {
        return;
    }
    learnFromCorrection(estimator, six, world);
}
