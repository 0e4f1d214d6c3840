// The heading from the magnetic field: only the field's horizontal direction
// in the levelled frame turns the heading, so the magnetometer can never tilt
// the view. A field whose magnitude or dip differs from the reference learnt
// while undisturbed suspends the corrections; a disturbance that stays
// consistent long enough becomes the new reference.
#include "core/kvr_raw_double_inline.h"
#include "orientation/kvr_steady_internal.h"

namespace {

// After magneticMaxRejectionTime the corrections resume this much slower; a
// field off in magnitude or dip whose direction agrees is taken as slowly.
constexpr double kLateCorrectionSlowdown = 10.0;
// While undisturbed the suspended time runs back, this much faster than it
// grew, instead of restarting: a disturbance that flickers but is mostly
// there still reaches the bound.
constexpr double kRejectionDecay = 2.0;
// rad: heading errors beyond the larger of this (10 degrees) and the heading's
// uncertainty weigh the correction down.
constexpr double kHeadingErrorScale = 0.17453292519943295;
// A field whose magnitude or dip differs but whose direction lies within this
// many error scales of the heading is not taken as disturbed.
constexpr double kAgreeingErrors = 2.0;
// rad/s: how fast the heading's uncertainty grows without corrections (0.5
// degrees/s, a gyroscope that drifts badly).
constexpr double kHeadingDriftRate = 0.008726646259971648;
// rad/s: how fast it grows while the gyroscope is silent (no sample for
// longer than maxSampleInterval, or none yet): the device may turn as fast as
// a hand turns it, unseen, and a field that then disagrees with the heading
// says so, not that it is disturbed.
constexpr double kUnseenTurnRate = 1.0;
// The field samples' lag behind the gyroscope is learnt over this long (s): it
// is the sensor's own, not the motion's.
constexpr double kLagTimeConstant = 60.0;
// (rad/s)^2: turns about the vertical slower than 0.3 rad/s (rms) show a lag
// too faintly to learn it from.
constexpr double kLagLearningRateSquare = 0.1;
// s: no magnetometer lags more than this.
constexpr double kLongestLag = 0.1;
// microtesla: a horizontal part shorter than this gives no direction.
constexpr double kMinimumHorizontal = 1e-3;

// The heading error below which a field is taken at full weight: the larger of
// kHeadingErrorScale and the heading's uncertainty.
double headingErrorScale(const kvr_SteadyEstimator *estimator) {
    return estimator->headingUncertainty > kHeadingErrorScale ? estimator->headingUncertainty : kHeadingErrorScale;
}

bool matches(double norm, double dip, double referenceNorm, double referenceDip, const kelvor_OrientationSettings &s) {
    return kvr_raw::magnitude(norm - referenceNorm) < s.magneticNormThreshold * referenceNorm &&
           kvr_raw::magnitude(dip - referenceDip) < s.magneticDipThreshold;
}

// Classifies the sample against the reference, learns the reference or a
// candidate for a new one; returns the factor by which the correction's gain
// is scaled (0: suspended).
double judgeField(kvr_SteadyEstimator *estimator, double norm, double dip, double seconds, double headingError) {
    const kelvor_OrientationSettings &s = estimator->settings;
    kvr_SteadyField &field = estimator->field;
    if (estimator->headingValid == 0 || estimator->headingStartSeconds < s.headingStartTime) {
        // The reference is the mean field of the heading's fast start, not
        // its first sample, which may be off by the calibration's residue.
        const double gain = 1.0 / static_cast<double>(estimator->headingSamples + 1);
        field.referenceNorm = field.referenceNorm + gain * (norm - field.referenceNorm);
        field.referenceDip = field.referenceDip + gain * (dip - field.referenceDip);
        field.disturbed = 0;
        return 1.0;
    }
    if (matches(norm, dip, field.referenceNorm, field.referenceDip, s)) {
        const double gain = kvr_steady::lowPassGain(seconds, s.magneticReferenceTimeConstant);
        field.referenceNorm = field.referenceNorm + gain * (norm - field.referenceNorm);
        field.referenceDip = field.referenceDip + gain * (dip - field.referenceDip);
        field.candidateNorm = 0.0;
        field.candidateSeconds = 0.0;
        const double decayed = field.rejectedSeconds - kRejectionDecay * seconds;
        field.rejectedSeconds = decayed > 0.0 ? decayed : 0.0;
        field.disturbed = 0;
        return 1.0;
    }
    if (kvr_raw::magnitude(headingError) < kAgreeingErrors * headingErrorScale(estimator)) {
        // Off in magnitude or dip but not in direction: the calibrated
        // field's magnitude and dip vary with the device's pose (the
        // calibration's residue, about a tenth of the field on phones) and
        // across a room, while a magnet near enough to matter turns the
        // field too. Taken, slowly, so that a disturbance that happens to
        // line up with the heading cannot drag it far.
        field.disturbed = 0;
        return 1.0 / kLateCorrectionSlowdown;
    }
    field.disturbed = 1;
    field.rejectedSeconds += seconds;
    if (field.candidateNorm != 0.0 && matches(norm, dip, field.candidateNorm, field.candidateDip, s)) {
        const double gain = kvr_steady::lowPassGain(seconds, s.magneticReferenceTimeConstant);
        field.candidateNorm = field.candidateNorm + gain * (norm - field.candidateNorm);
        field.candidateDip = field.candidateDip + gain * (dip - field.candidateDip);
        field.candidateSeconds += seconds;
    } else {
        field.candidateNorm = norm;
        field.candidateDip = dip;
        field.candidateSeconds = 0.0;
    }
    if (field.candidateSeconds >= s.magneticNewFieldTime) {
        // A field this steady is the environment now, not a passing magnet.
        field.referenceNorm = field.candidateNorm;
        field.referenceDip = field.candidateDip;
        field.candidateNorm = 0.0;
        field.candidateSeconds = 0.0;
        field.rejectedSeconds = 0.0;
        field.disturbed = 0;
        return 1.0;
    }
    if (field.rejectedSeconds > s.magneticMaxRejectionTime) {
        return 1.0 / kLateCorrectionSlowdown;
    }
    return 0.0;
}

// `error`: the field's heading less the estimator's, in (-pi, pi]. Returns the gain it took.
double correctHeading(kvr_SteadyEstimator *estimator, double error, double seconds, double factor, int64_t timestamp) {
    const kelvor_OrientationSettings &s = estimator->settings;
    double gain = kvr_steady::lowPassGain(seconds, s.headingTimeConstant) * factor;
    if (estimator->headingValid == 0) {
        estimator->headingValid = 1;
        estimator->headingSamples = 0;
        estimator->headingStartSeconds = 0.0;
        estimator->headingStartSpread = 0.0;
        estimator->headingUncertainty = kvr_steady::detail::kPi;
        gain = 1.0;
    }
    bool starting = false;
    if (estimator->headingStartSeconds < s.headingStartTime) {
        // The fast start: the mean of the samples so far, whatever the gain.
        starting = true;
        estimator->headingStartSeconds += seconds;
        estimator->headingSamples = kvr_steady::saturatingIncrement(estimator->headingSamples);
        const double meanGain = 1.0 / static_cast<double>(estimator->headingSamples);
        if (meanGain > gain) {
            gain = meanGain;
        }
        // The heading is then as uncertain as the samples scatter about
        // their mean (not as the mean itself: while the tilt settles and the
        // device moves, their errors are not independent), so that a start
        // in fast motion is not weighed down when later fields correct it.
        if (estimator->headingSamples > 1) {
            const double spreadGain = 1.0 / static_cast<double>(estimator->headingSamples - 1);
            estimator->headingStartSpread += spreadGain * (error * error - estimator->headingStartSpread);
        }
    }
    if (estimator->headingStartSeconds >= s.headingStartTime) {
        // Once settled, a field far from the gyroscope's heading is more
        // likely disturbed than right: its pull is weighed down smoothly, by
        // how far beyond the heading's uncertainty it lies, so that a real
        // drift is still taken back.
        const double relative = error / headingErrorScale(estimator);
        gain = gain / (1.0 + relative * relative);
    }
    const double step = gain * error;
    estimator->heading = kvr_steady::wrapAngle(estimator->heading + step);
    if (!starting) {
        estimator->frameHeadingStep += step;
    }
    estimator->headingUncertainty =
        starting ? kvr_raw::sqrt(estimator->headingStartSpread) : estimator->headingUncertainty * (1.0 - gain);
    estimator->headingTime = timestamp;
    return gain;
}

// A lag left over shows as a heading error that follows the turn about the
// vertical: error = -(lag left) x rate. The lag follows the error's part in
// step with the rate (a least-mean-squares step, normalised by the rate's
// mean square), from undisturbed fields only. `verticalRate` and
// `verticalSquare`: the rate and its square, each the frame's mean.
void learnLag(kvr_SteadyEstimator *estimator, double error, double verticalRate, double verticalSquare,
              double seconds) {
    const double gain = kvr_steady::lowPassGain(seconds, kLagTimeConstant);
    estimator->verticalRateSquare += gain * (verticalSquare - estimator->verticalRateSquare);
    if (!(estimator->verticalRateSquare > kLagLearningRateSquare)) {
        return;
    }
    const double lag = estimator->magLag - gain * error * verticalRate / estimator->verticalRateSquare;
    estimator->magLag = lag < 0.0 ? 0.0 : (lag > kLongestLag ? kLongestLag : lag);
}

} // namespace

void kvr_SteadyEstimator_magneticField(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample) {
    const kelvor_OrientationSettings &s = estimator->settings;
    double squared;
    if (!kvr_steady::withinRange(sample, s.magneticRange, &squared)) {
        estimator->ignoredSamples = kvr_steady::saturatingIncrement(estimator->ignoredSamples);
        return;
    }
    double seconds;
    if (!kvr_steady::takeInterval(estimator, &estimator->magSeen, &estimator->magTime, &estimator->magRestart,
                                  sample->timestamp, &seconds)) {
        return;
    }
    kvr_steady::noteTime(estimator, sample->timestamp);
    if (s.useMagnetometer == 0 || estimator->tiltValid == 0) {
        return; // without a level frame the horizontal part is unknown
    }
    const bool gyroscopeSilent =
        estimator->gyroSeen == 0 ||
        kvr_steady::secondsBetween(estimator->gyroTime, sample->timestamp) > s.maxSampleInterval;
    const double grown =
        estimator->headingUncertainty + (gyroscopeSilent ? kUnseenTurnRate : kHeadingDriftRate) * seconds;
    estimator->headingUncertainty = grown < kvr_steady::detail::kPi ? grown : kvr_steady::detail::kPi;

    double six[4];
    kvr_steady::sixAxisQuaternion(estimator, six);
    // The calibration's residue, as learnt so far, comes off first.
    const double *offset = estimator->residue.offset;
    const double measured[3] = {sample->x, sample->y, sample->z};
    const double device[3] = {measured[0] - offset[0], measured[1] - offset[1], measured[2] - offset[2]};
    // A field sample shows the device as it was `magLag` ago (phones filter
    // the field and stamp it late: 25 ms measured, 6 degrees of direction at
    // 4 rad/s); turned forward by the turn since, in device axes, before the
    // one rotation into the level frame: device - magLag (rate x device).
    const double *rate = estimator->rate;
    const double lag = estimator->magLag;
    double turn[3];
    kvr_rot::cross(turn, rate, device);
    const double forward[3] = {device[0] - lag * turn[0], device[1] - lag * turn[1], device[2] - lag * turn[2]};
    double level[3];
    kvr_steady::rotate(level, six, forward);
    kvr_steady::residueAtRest(estimator, level, seconds);
    // The rate about the vertical: its part along the level frame's z axis in
    // device axes, the rotation matrix's last row.
    const double verticalRate = ((2.0 * (six[0] * six[2] - six[3] * six[1])) * rate[0] +
                                 (2.0 * (six[1] * six[2] + six[3] * six[0])) * rate[1]) +
                                (1.0 - 2.0 * (six[0] * six[0] + six[1] * six[1])) * rate[2];

    kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        frame.levelSum[i] += seconds * level[i];
        frame.newestLevel[i] = level[i];
    }
    frame.seconds += seconds;
    const double weightedRate = seconds * verticalRate;
    frame.verticalRateSum += weightedRate;
    frame.newestVerticalRate = verticalRate;
    frame.verticalSquareSum += weightedRate * verticalRate;
    frame.newestTime = sample->timestamp;
    frame.samples += 1;
    if (kvr_steady::residueMayFit(estimator)) {
        kvr_steady::residueGather(estimator, six, measured, forward, squared, seconds);
    }
}

namespace {

// The frame's field, `level` (its mean level field), judged, corrected from
// and fed to the lag and the residue; `verticalRate` and `verticalSquare`:
// the frame's means of the rate about the vertical and of its square.
void correctFromFrame(kvr_SteadyEstimator *estimator, const double *level, double verticalRate, double verticalSquare) {
    const kelvor_OrientationSettings &s = estimator->settings;
    const kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
    const double seconds = frame.seconds;
    // The horizontal part turned back by an angle near the heading
    // (nearHeading): (north, east) of the field as that angle sees it, whose
    // angle from north towards east, less the heading's difference from it,
    // is the heading's error (turning the world by it about the vertical
    // brings the field's horizontal part to north). Then the vertical plane's
    // (horizontal, down) turned back by an angle near the reference dip: its
    // angle is the dip's difference from that, its length the norm. Both
    // angles are small nearly always, and then come from short series,
    // without square roots or arc tangents.
    const double *unit = estimator->nearHeadingUnit;
    double horizontal;
    const double fromNear = kvr_steady::angleAndLength(level[1] * unit[0] + level[0] * unit[1],
                                                       level[0] * unit[0] - level[1] * unit[1], &horizontal);
    if (!(horizontal > kMinimumHorizontal)) {
        return;
    }
    const double headingError =
        kvr_steady::wrapAngle(fromNear - kvr_steady::wrapAngle(estimator->heading - estimator->nearHeading));
    const double *dipUnit = estimator->nearDipUnit;
    double norm;
    const double dip =
        estimator->nearDip + kvr_steady::angleAndLength(horizontal * dipUnit[0] - level[2] * dipUnit[1],
                                                        -(level[2] * dipUnit[0]) - horizontal * dipUnit[1], &norm);
    double factor = judgeField(estimator, norm, dip, seconds, headingError);
    if (s.magneticRejection == 0) {
        factor = 1.0; // still detected and reported, never suspended
    }
    if (factor == 0.0) {
        return;
    }
    if (factor == 1.0 && estimator->field.disturbed == 0 && estimator->headingStartSeconds >= s.headingStartTime) {
        learnLag(estimator, headingError, verticalRate, verticalSquare, seconds);
    }
    const double gain = correctHeading(estimator, headingError, seconds, factor, frame.newestTime);
    if (frame.residueSamples != 0) {
        double rotation[9];
        kvr_steady::residueGatheredRotation(estimator, rotation);
        kvr_steady::residueFollowHeading(estimator, rotation, level, gain);
        if (factor == 1.0 && estimator->field.disturbed == 0) {
            kvr_steady::residueLearnGathered(estimator, rotation, level);
        }
    }
}

} // namespace

void kvr_steady::fieldFrame(kvr_SteadyEstimator *estimator) {
    kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
    if (frame.samples == 0) {
        return;
    }
    const double seconds = frame.seconds;
    // The frame's level field: the samples' mean over their intervals, the
    // attitude's turn within the frame already taken out by each one's own.
    double level[3];
    double verticalRate, verticalSquare;
    if (frame.samples > 1 && seconds > 0.0) {
        const double k = 1.0 / seconds;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            level[i] = frame.levelSum[i] * k;
        }
        verticalRate = frame.verticalRateSum * k;
        verticalSquare = frame.verticalSquareSum * k;
    } else {
        // One sample (a field at 50 Hz, 60 frames a second), or none that
        // spans any time: the newest.
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            level[i] = frame.newestLevel[i];
        }
        verticalRate = frame.newestVerticalRate;
        verticalSquare = verticalRate * verticalRate;
    }
    correctFromFrame(estimator, level, verticalRate, verticalSquare);
    frame.samples = 0;
    frame.seconds = 0.0;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        frame.levelSum[i] = 0.0;
    }
    frame.verticalRateSum = 0.0;
    frame.verticalSquareSum = 0.0;
    kvr_steady::residueDropGathered(estimator);
}
