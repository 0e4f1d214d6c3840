// The gyroscope bias learnt slowly in motion, from the rate at which the
// tilt has to be corrected (at rest, where the mean rate is the bias, it is
// learnt fast: kvr_steady_rest.h).
#include "orientation/kvr_steady_rest.h"

#include "core/kvr_raw_double_inline.h"
#include "orientation/kvr_steady_internal.h"

namespace {

using kvr_steady::detail::atRest;
using kvr_steady::detail::limit;

// rad: a frame's tilt correction larger than this is the filter settling,
// not drift, and teaches the bias nothing.
constexpr double kLargestDriftStep = 0.01;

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

// The heading's corrections take back the drift of the bias about the
// vertical, which the tilt's never see (a device panned and never at rest
// keeps it for good); they also carry the field's errors that swing with the
// pose, so the bias follows them this many times slower than the tilt's,
// over many poses.
constexpr double kHeadingBiasSlowdown = 10.0;

bool learnsInMotion(const kvr_SteadyEstimator *estimator) {
    return estimator->settings.motionBiasTimeConstant != 0.0 && !atRest(estimator) && estimator->gravity.settled != 0 &&
           estimator->motionIntensity < kCalmMotion * kCalmMotion;
}

} // namespace

void kvr_steady::motionBias(kvr_SteadyEstimator *estimator, const double *correction, const double *six,
                            double headingStep) {
    if (!learnsInMotion(estimator)) {
        return;
    }
    // The correction turns by about 2 (x, y) rad about the horizontal axes.
    const double world[3] = {correction[0] * 2.0, correction[1] * 2.0, headingStep * (1.0 / kHeadingBiasSlowdown)};
    if (kvr_rot::squaredLength(world) > kLargestDriftStep * kLargestDriftStep) {
        return;
    }
    learnFromCorrection(estimator, six, world);
}
