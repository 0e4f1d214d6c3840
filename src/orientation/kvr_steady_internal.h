// Steps the estimator's files share; not part of its interface.
#ifndef KVR_SRC_ORIENTATION_KVR_STEADY_INTERNAL_H
#define KVR_SRC_ORIENTATION_KVR_STEADY_INTERNAL_H

#include "orientation/kvr_steady_estimator.h"
#include "rotation/kvr_rot3d_inline.h"

namespace kvr_steady {

// m/s^2, standard gravity: the magnitude accelerometerRejection compares with.
constexpr double kGravity = 9.80665;
// m/s^2: a low-passed accelerometer shorter than this gives no direction.
constexpr double kMinimumGravity = 0.1;

// tilt x gyro: device axes into a frame with z up, heading not yet applied.
// Inline, so that the rest and heading steps that need it call nothing back
// in kvr_steady_estimator.cpp.
inline void sixAxisQuaternion(const kvr_SteadyEstimator *estimator, double *quaternion) {
    kvr_steady::multiply(quaternion, estimator->tiltQuaternion, estimator->gyroQuaternion);
}

// Sample bookkeeping (kvr_steady_estimator.cpp).

// The sample that is not its kind's first and does not advance its clock
// (`interval` from the kind's last stamp, not above 0): a restarted clock or
// a stale stamp. Out of line: takeInterval's rare case.
bool takeFirstOrStaleInterval(kvr_SteadyEstimator *estimator, uint32_t *seen, int64_t *last,
                              kvr_SteadyClockRestart *restart, int64_t timestamp, double interval, double *seconds);

// The interval since the kind's previous sample, clamped to maxSampleInterval
// (0 for the kind's first sample, and for the sample that restarts its
// clock). False for a sample that does not advance the kind's clock: it is
// counted as ignored, leaves the clock alone and must be skipped.
inline bool takeInterval(kvr_SteadyEstimator *estimator, uint32_t *seen, int64_t *last, kvr_SteadyClockRestart *restart,
                         int64_t timestamp, double *seconds) {
    const double interval = secondsBetween(*last, timestamp);
    if (interval > 0.0 && *seen != 0) {
        const double longest = estimator->settings.maxSampleInterval;
        restart->samples = 0;
        *last = timestamp;
        *seconds = interval > longest ? longest : interval;
        return true;
    }
    return takeFirstOrStaleInterval(estimator, seen, last, restart, timestamp, interval, seconds);
}

// Records the newest sample time (and the first). A wrapping difference
// above 0 is a later stamp, as its seconds would be.
inline void noteTime(kvr_SteadyEstimator *estimator, int64_t timestamp) {
    if (estimator->timeSeen == 0) {
        estimator->firstTime = timestamp;
        estimator->newestTime = timestamp;
        estimator->timeSeen = 1;
    }
    // A kind's batch that arrives late, its own order intact, must not take
    // the status back in time.
    const uint64_t difference = static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(estimator->newestTime);
    if (static_cast<int64_t>(difference) > 0) {
        estimator->newestTime = timestamp;
    }
}
// Whether the sample's length is within `range`; its squared length either way.
// Inline: the first test of every sample of every kind.
inline bool withinRange(const kelvor_SensorData *sample, double range, double *squaredNorm) {
    // Values are at most 1e100 in magnitude (setSensorData refuses larger
    // ones), so the squares cannot overflow.
    const double squared = (sample->x * sample->x + sample->y * sample->y) + sample->z * sample->z;
    *squaredNorm = squared;
    return squared <= range * range;
}

// Rest detection and the bias learnt at rest: kvr_steady_rest.h.
// The bias learnt in motion from the frame's tilt correction (the identity
// when none) and its heading corrections (`headingStep`, rad about the
// vertical); `six` is tilt x gyro after them.
void motionBias(kvr_SteadyEstimator *estimator, const double *correction, const double *six, double headingStep);

// Once a frame, before the bias learnt in motion: the frame's field samples,
// gathered by kvr_SteadyEstimator_magneticField, judged, corrected from and
// fed to the residue (kvr_steady_heading.cpp).
void fieldFrame(kvr_SteadyEstimator *estimator);

// The calibration's residue (kvr_steady_residue.cpp).
// Whether a fit may still be taken: false once the first-fit window has
// passed without one, and then neither step below has any effect.
bool residueMayFit(const kvr_SteadyEstimator *estimator);
// Every field sample, `level` as for residueFollowHeading: at rest, a field
// that no longer matches the fit's restarts its means and its first-fit
// window.
void residueAtRest(kvr_SteadyEstimator *estimator, const double *level, double seconds);
// Gathers a field sample into the frame's contributions to the fit's means:
// `six` its attitude, `measured` as measured (device axes, `squaredLength`
// its squared length), `forward` what of it was rotated into the level field
// (offset off, lag forward). Inline: once a field sample, a few sums.
inline void residueGather(kvr_SteadyEstimator *estimator, const double *six, const double *measured,
                          const double *forward, double squaredLength, double seconds) {
    // rad/s: samples count less the faster the device turns, by 1 / (1 +
    // (rate / this)^2): the field's lag and stamp jitter turn its direction
    // by the rate times their error.
    constexpr double kSlowTurn = 1.0;
    kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        frame.attitudeSum[i] += seconds * six[i];
        frame.newestAttitude[i] = six[i];
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        frame.fieldSum[i] += seconds * measured[i];
        frame.shiftSum[i] += seconds * (measured[i] - forward[i]);
    }
    frame.squareSum += seconds * squaredLength;
    frame.residueWeight += seconds / (1.0 + kvr_rot::squaredLength(estimator->rate) * (1.0 / (kSlowTurn * kSlowTurn)));
    frame.residueSamples += 1;
}
// The matrix of the gathered samples' mean attitude, device axes into the
// level frame.
void residueGatheredRotation(const kvr_SteadyEstimator *estimator, double *rotation);
// After the frame's heading correction by `gain` from its field `level` (the
// samples' mean, offset removed, in the level frame) seen through
// `rotation` (residueGatheredRotation): the heading's sensitivity to the
// offset follows the field heading's.
void residueFollowHeading(kvr_SteadyEstimator *estimator, const double *rotation, const double *level, double gain);
// Feeds the frame's gathered samples, found undisturbed, to the fit's means;
// `rotation` and `level` as for residueFollowHeading.
void residueLearnGathered(kvr_SteadyEstimator *estimator, const double *rotation, const double *level);
// Clears what the frame gathered for the residue.
void residueDropGathered(kvr_SteadyEstimator *estimator);
// Once a frame, after samples were fed: takes the fitted offset when it
// explains the field; the heading moves with it by its sensitivity, as if the
// offset had been removed all along.
void residueFit(kvr_SteadyEstimator *estimator);

} // namespace kvr_steady

#endif // KVR_SRC_ORIENTATION_KVR_STEADY_INTERNAL_H
