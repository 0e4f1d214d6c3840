// The calibration's residue: a constant offset the phone's calibration leaves
// in the field, in device axes (1 to 6 microtesla on phones). Left in, it
// turns the field's direction in the level frame with the device's pose, so
// the heading swings by several degrees as the device turns.
//
// The fit: with G the rotation from device axes into the level frame (tilt x
// gyro) and m a sample, G (m - o) = B, the Earth's field, fixed in that frame.
// Least squares in o and B over running means of G, m, G m and |m|^2:
//   (I - mean(G)^T mean(G)) o = mean(m) - mean(G)^T mean(G m),
// a 3x3 solve, shrunk along the directions the turns have not shown.
//
// A magnet attached to the device adds a new offset at once: the field at
// the next rest no longer matches the fit's Earth field, and the means
// restart from there (the first-fit window with them), so that the fit
// learns the new offset from the turns that follow instead of mixing it with
// the samples before.
#include "core/kvr_raw_double_inline.h"
#include "orientation/kvr_steady_internal.h"
#include "orientation/kvr_steady_rest.h"

namespace {

// s: the means run over this long (and, until then, over all samples fed).
constexpr double kResidueTimeConstant = 60.0;
// Added to the solve's diagonal: an axis the device has not turned about
// (eigenvalue near 0; a full turn about every axis gives 1) keeps its offset
// near 0 instead of amplifying the noise.
constexpr double kShrink = 0.05;
// s: a fit from less (rate-weighted) time than this is not taken.
constexpr double kShortestFit = 0.2;
// s: a first fit must come within this much undisturbed field. Later, taking
// an offset would move a heading the view has long settled on (a device that
// lay still shows no residue, which only turns reveal).
constexpr double kFirstFitWindow = 15.0;
// The fit is taken only when it explains the field: its rms residual at most
// this fraction of the one without offset (a fifth of the variance explained)
// and at most kLargestResidual. A magnet passing by, or one the fit has seen
// in part, leaves more.
constexpr double kExplainedRatioSquare = 0.81;
constexpr double kLargestResidualSquare = 25.0; // microtesla^2

// The spread of the attitudes fed, trace(I - mean(G)^T mean(G)): 0 for a
// single attitude, 3 for attitudes all round. Below this the turns are too
// small to tell an offset from a gyroscope drifting about the vertical (which
// also turns the field in the level frame, and in step with a slow pan).
constexpr double kLeastSpread = 0.15;

// s: at rest, the field's mean over each block this long is compared with
// the fit's.
constexpr double kRestFieldTime = 0.5;
// microtesla: a rest field whose horizontal length or vertical part differs
// from the fit's Earth field by more than this (in quadrature) shows a new
// offset or a new place; either way the means restart. Both parts are
// unchanged by the gyroscope's drift about the vertical.
constexpr double kRestFieldChange = 4.0;

// A mean of the frame's quaternions whose squared length is below this has
// turned too far within the frame to stand for them.
constexpr double kMeanAttitudeShortest = 0.5;

// The fit's Earth field for the offset o: B = mean(G m) - mean(G) o.
void earthField(const kvr_SteadyResidue &r, const double *o, double *earth) {
    double turned[3];
    kvr_rot::matrixVector(turned, r.meanRotation, o);
    earth[0] = r.meanLevelField[0] - turned[0];
    earth[1] = r.meanLevelField[1] - turned[1];
    earth[2] = r.meanLevelField[2] - turned[2];
}

// a x = b for the symmetric shrunk normal matrix `a` (row-major), by its
// adjugate: its eigenvalues are at least kShrink, so its determinant is at
// least kShrink^3.
void solve(const double *a, const double *b, double *x) {
    const double c00 = a[4] * a[8] - a[5] * a[5], c01 = a[2] * a[5] - a[1] * a[8], c02 = a[1] * a[5] - a[2] * a[4];
    const double c11 = a[0] * a[8] - a[2] * a[2], c12 = a[1] * a[2] - a[0] * a[5], c22 = a[0] * a[4] - a[1] * a[1];
    const double inverse = 1.0 / ((a[0] * c00 + a[1] * c01) + a[2] * c02);
    x[0] = ((c00 * b[0] + c01 * b[1]) + c02 * b[2]) * inverse;
    x[1] = ((c01 * b[0] + c11 * b[1]) + c12 * b[2]) * inverse;
    x[2] = ((c02 * b[0] + c12 * b[1]) + c22 * b[2]) * inverse;
}

} // namespace

bool kvr_steady::residueMayFit(const kvr_SteadyEstimator *estimator) {
    return estimator->residue.taken != 0 || estimator->residue.fedSeconds <= kFirstFitWindow;
}

void kvr_steady::residueFollowHeading(kvr_SteadyEstimator *estimator, const double *rotation, const double *level,
                                      double gain) {
    // The field's heading atan2(x, y) of G (m - o) moves with o by
    // (x G row 1 - y G row 0) / (x^2 + y^2); the heading follows the field's
    // heading by `gain`, and so does its sensitivity.
    const double *g = rotation;
    const double k = 1.0 / (level[0] * level[0] + level[1] * level[1]);
    double *s = estimator->residue.headingSensitivity;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        const double sensitivity = (level[0] * g[3 + i] - level[1] * g[i]) * k;
        s[i] = s[i] + gain * (sensitivity - s[i]);
    }
}

void kvr_steady::residueAtRest(kvr_SteadyEstimator *estimator, const double *level, double seconds) {
    kvr_SteadyResidue &r = estimator->residue;
    if (!kvr_steady::detail::atRest(estimator)) {
        r.restSeconds = 0.0;
        return;
    }
    if (!(seconds > 0.0)) {
        return;
    }
    r.restSeconds += seconds;
    const double gain = seconds / r.restSeconds;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        r.restField[i] = r.restField[i] + gain * (level[i] - r.restField[i]);
    }
    if (r.restSeconds < kRestFieldTime) {
        return;
    }
    r.restSeconds = 0.0; // the rest's next block starts
    if (r.weight < kShortestFit) {
        return;
    }
    double earth[3];
    earthField(r, r.offset, earth);
    const double horizontal = kvr_raw::sqrt(r.restField[0] * r.restField[0] + r.restField[1] * r.restField[1]) -
                              kvr_raw::sqrt(earth[0] * earth[0] + earth[1] * earth[1]);
    const double vertical = r.restField[2] - earth[2];
    if (horizontal * horizontal + vertical * vertical > kRestFieldChange * kRestFieldChange) {
        // The offset taken stays until the turns that follow show another.
        r.weight = 0.0;
        r.fedSeconds = 0.0;
    }
}

void kvr_steady::residueGatheredRotation(const kvr_SteadyEstimator *estimator, double *rotation) {
    // The samples' mean attitude: their quaternions' mean brought to unit
    // length (one sign throughout: the gyroscope's integrates continuously,
    // the tilt moves only between frames). Its matrix is the mean of theirs
    // up to the square of the frame's turn over 24, a ten-thousandth at 4
    // rad/s and 60 frames a second. The newest for one sample, for samples
    // that span no time, and for a turn so far within the frame that the
    // mean says nothing.
    const kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
    const double *sum = frame.attitudeSum;
    const double time = frame.seconds;
    if (frame.residueSamples > 1 && time > 0.0) {
        const double squared = ((sum[0] * sum[0] + sum[1] * sum[1]) + sum[2] * sum[2]) + sum[3] * sum[3];
        if (squared > kMeanAttitudeShortest * (time * time)) {
            const double k = 1.0 / time;
            double mean[4] = {sum[0] * k, sum[1] * k, sum[2] * k, sum[3] * k};
            kvr_steady::renormalize(mean);
            kvr_rot::quaternionToMatrix(rotation, mean);
            return;
        }
    }
    kvr_rot::quaternionToMatrix(rotation, frame.newestAttitude);
}

void kvr_steady::residueLearnGathered(kvr_SteadyEstimator *estimator, const double *rotation, const double *level) {
    const kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
    const double weight = frame.residueWeight;
    const double time = frame.seconds;
    // Not every sample of the frame gathered (the means restarted within
    // it): the frame's level field is not theirs.
    if (!(weight > 0.0 && time > 0.0) || frame.residueSamples != frame.samples) {
        return;
    }
    // The frame's samples as one, their means over their intervals with
    // their summed weight: while the fit's means still grow that is their
    // running mean; after, the frame's share of the time constant differs
    // from theirs one by one by (weight / time constant)^2, a millionth. G m
    // is the level field plus G (m - forward) (the offset and the lag's
    // turn, a few microtesla), the last through the mean attitude: the part
    // of G m that moves with the attitude within the frame is in the level
    // field, from each sample's own.
    const double k = 1.0 / time;
    double meanField[3], shifted[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        meanField[i] = frame.fieldSum[i] * k;
        shifted[i] = frame.shiftSum[i] * k;
    }
    double turned[3];
    kvr_rot::matrixVector(turned, rotation, shifted);
    const double meanLevelField[3] = {level[0] + turned[0], level[1] + turned[1], level[2] + turned[2]};

    kvr_SteadyResidue &r = estimator->residue;
    double gain;
    if (r.weight < kResidueTimeConstant) {
        r.weight += weight;
        gain = weight / r.weight;
    } else {
        gain = kvr_steady::lowPassGain(weight, kResidueTimeConstant);
    }
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        r.meanRotation[i] = r.meanRotation[i] + gain * (rotation[i] - r.meanRotation[i]);
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        r.meanField[i] = r.meanField[i] + gain * (meanField[i] - r.meanField[i]);
        r.meanLevelField[i] = r.meanLevelField[i] + gain * (meanLevelField[i] - r.meanLevelField[i]);
    }
    r.meanSquare = r.meanSquare + gain * (frame.squareSum * k - r.meanSquare);
    r.fedSeconds += time;
    r.unfitted = 1;
}

void kvr_steady::residueDropGathered(kvr_SteadyEstimator *estimator) {
    kvr_SteadyFieldFrame &frame = estimator->fieldFrame;
    if (frame.residueSamples == 0) {
        return;
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        frame.attitudeSum[i] = 0.0;
    }
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        frame.fieldSum[i] = 0.0;
        frame.shiftSum[i] = 0.0;
    }
    frame.squareSum = 0.0;
    frame.residueWeight = 0.0;
    frame.residueSamples = 0;
}

void kvr_steady::residueFit(kvr_SteadyEstimator *estimator) {
    kvr_SteadyResidue &r = estimator->residue;
    if (r.unfitted == 0) {
        return;
    }
    r.unfitted = 0;
    if (r.weight < kShortestFit || (r.taken == 0 && r.fedSeconds > kFirstFitWindow)) {
        return;
    }

    const double *mg = r.meanRotation;
    double a[9], b[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double gtg = (mg[i] * mg[j] + mg[3 + i] * mg[3 + j]) + mg[6 + i] * mg[6 + j];
            a[3 * i + j] = (i == j ? 1.0 + kShrink : 0.0) - gtg;
        }
        b[i] = r.meanField[i] -
               ((mg[i] * r.meanLevelField[0] + mg[3 + i] * r.meanLevelField[1]) + mg[6 + i] * r.meanLevelField[2]);
    }
    double o[3];
    solve(a, b, o);

    // Mean squared residuals |G (m - o) - B|^2 with B the fit's Earth field:
    // mean |m - o|^2 - |B|^2, and the same with no offset.
    double field[3];
    earthField(r, o, field);
    const double without = r.meanSquare - kvr_rot::squaredLength(r.meanLevelField);
    const double with = ((r.meanSquare - 2.0 * kvr_rot::dot(o, r.meanField)) + kvr_rot::squaredLength(o)) -
                        kvr_rot::squaredLength(field);
    const double spread = ((a[0] + a[4]) + a[8]) - 3.0 * kShrink;
    if (spread < kLeastSpread || with > kExplainedRatioSquare * without || with > kLargestResidualSquare) {
        return;
    }
    // The heading moves as if the new offset had been taken off all along,
    // so the view does not swing back to the old one's mean.
    const double change[3] = {o[0] - r.offset[0], o[1] - r.offset[1], o[2] - r.offset[2]};
    estimator->heading = kvr_steady::wrapAngle(estimator->heading + kvr_rot::dot(r.headingSensitivity, change));
    r.offset[0] = o[0];
    r.offset[1] = o[1];
    r.offset[2] = o[2];
    r.taken = 1;
}
