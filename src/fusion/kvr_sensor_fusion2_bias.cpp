// Second engine: gyroscope bias learning at rest. Each rate record of the
// corrected frame is compared with a target blended between the tilt-corrected
// orientations at the frame's two ends; the mismatch goes through the
// derivative of the record's rotation matrix into per-axis corrections.
#include "fusion/kvr_sensor_fusion2_internal.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_rot3d.h"

namespace {

// Step quaternions are formed this many records at a time.
constexpr int32_t kStepChunk = 32;
// Records this short advance the orientation but teach nothing.
constexpr double kMinLearningInterval = 1e-16;
constexpr double kMinDerivative = 1e-16;
constexpr double kMinDerivativeWeight = 1.0;
// The blend keeps its constants as written: 1 - 0.99 and 0.1 + 1e-16 are not
// 0.01 and 0.1 in double precision, and the results depend on it.
constexpr double kKeep = 0.99;
constexpr double kLearn = 1.0 - 0.99;
constexpr double kLearnDivisor = 0.1 + 1e-16;
// A move this large is distrusted; NaN fails the test too, so the bias stays.
constexpr double kMaxBiasStep = 0.1;

// Rows J[r][j]: derivative of entry j of R(W) by component r of W, with W.w
// taken as sqrt(1 - x^2 - y^2 - z^2).
void rotationDerivative(double J[3][9], const double *W) {
    double x = W[0];
    double y = W[1];
    double z = W[2];
    double c = W[3];
    J[0][0] = 0.0;
    J[1][0] = -4.0 * y;
    J[2][0] = -4.0 * z;
    J[0][1] = 2.0 * (y + z * x / c);
    J[1][1] = 2.0 * (x + z * y / c);
    J[2][1] = 2.0 * (z * z / c - c);
    J[0][2] = 2.0 * (z - y * x / c);
    J[1][2] = 2.0 * (c - y * y / c);
    J[2][2] = 2.0 * (x - z * y / c);
    J[0][3] = 2.0 * (y - z * x / c);
    J[1][3] = 2.0 * (x - z * y / c);
    J[2][3] = 2.0 * (c - z * z / c);
    J[0][4] = -4.0 * x;
    J[1][4] = 0.0;
    J[2][4] = -4.0 * z;
    J[0][5] = 2.0 * (x * x / c - c);
    J[1][5] = 2.0 * (z + y * x / c);
    J[2][5] = 2.0 * (y + z * x / c);
    J[0][6] = 2.0 * (z + y * x / c);
    J[1][6] = 2.0 * (y * y / c - c);
    J[2][6] = 2.0 * (x + z * y / c);
    J[0][7] = 2.0 * (c - x * x / c);
    J[1][7] = 2.0 * (z - y * x / c);
    J[2][7] = 2.0 * (y - z * x / c);
    J[0][8] = -4.0 * x;
    J[1][8] = -4.0 * y;
    J[2][8] = 0.0;
}

// Adds to `corrections` the per-axis estimates mismatch / derivative of one
// record, weighted by |derivative|, for each axis whose usable derivatives
// weigh more than 1. The mismatch is between the step `step` and the one that
// would take `orientation` to `target`.
void accumulateCorrection(double *corrections, const double *orientation, const double *target, const double *step) {
    double conjugate[4];
    double wanted[4];
    kvr_Rot3DQ_inv(conjugate, orientation);
    kvr_rot::quaternionMult(wanted, conjugate, target);
    double wantedMatrix[9];
    double stepMatrix[9];
    kvr_rot::quaternionToMatrix(wantedMatrix, wanted);
    kvr_rot::quaternionToMatrix(stepMatrix, step);
    double mismatch[9];
    for (int j = 0; j < 9; ++j) mismatch[j] = wantedMatrix[j] - stepMatrix[j];
    double J[3][9];
    rotationDerivative(J, step);
    for (int r = 0; r < 3; ++r) {
        double weight = 0.0;
        double sum = 0.0;
        for (int j = 0; j < 9; ++j) {
            double d = J[r][j];
            if (kvr_raw::isNaN(d) || kvr_raw::magnitude(d) < kMinDerivative) continue;
            weight += kvr_raw::magnitude(d);
            sum += kvr_raw::magnitude(d) * mismatch[j] / d;
        }
        if (weight > kMinDerivativeWeight) corrections[r] = corrections[r] + sum;
    }
}

// The target at time t into the frame: a normalised straight-line blend
// from `start` (t = 0) to `end` (t = frameTime).
void blendTarget(double *target, const double *start, const double *end, double t, double frameTime) {
    double blend[4];
    for (int i = 0; i < 4; ++i) blend[i] = (t * end[i] + (frameTime - t) * start[i]) / frameTime;
    kvr_rot::quaternionNormalize(target, blend);
}

// The learning's running state over the records of the corrected frame.
struct Learning {
    double corrections[3]; // per-axis sums of the corrections
    double orientation[4]; // the gyroscope orientation, reset to the target after every record
    double startTarget[4]; // target at the frame's start
    double endTarget[4];   // target at its end
    double frameTime;      // the frame's time, every record counted
    double acceptedTime;   // time of the records accepted so far
};

Learning startLearning(const kvr_SensorFusion2Frame *frame, const kvr_SensorFusion2Frame *before) {
    Learning L;
    for (double &v : L.corrections) v = 0.0;
    for (int i = 0; i < 4; ++i) L.orientation[i] = before->gyroOrientation[i];
    L.frameTime = 0.0;
    for (int32_t i = 0; i < frame->count; ++i) L.frameTime += frame->rates[4 * i + 3];
    for (int i = 0; i < 4; ++i) {
        L.startTarget[i] = before->tiltCorrected[i];
        L.endTarget[i] = frame->tiltCorrected[i];
    }
    // Blend along the shorter arc.
    if (L.startTarget[3] * L.endTarget[3] < 0.0) {
        for (double &v : L.startTarget) v = -v;
    }
    L.acceptedTime = 0.0;
    return L;
}

// Records in order, with their step quaternions; skipped records change nothing.
void learnFrom(Learning &L, const double *rates, int32_t n, const double (*steps)[4], const uint8_t *used) {
    for (int32_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        const double *step = steps[i];
        const double h = rates[4 * i + 3];
        L.acceptedTime = L.acceptedTime + h;
        double target[4];
        blendTarget(target, L.startTarget, L.endTarget, L.acceptedTime, L.frameTime);
        kvr_rot::quaternionMult(L.orientation, L.orientation, step);
        if (h > kMinLearningInterval) accumulateCorrection(L.corrections, L.orientation, target, step);
        for (int j = 0; j < 4; ++j) L.orientation[j] = target[j];
    }
}

void finishLearning(double *bias, const Learning &L) {
    for (int r = 0; r < 3; ++r) {
        double b2 = kKeep * bias[r] + kLearn * (bias[r] + L.corrections[r] / kLearnDivisor);
        if (kvr_raw::magnitude(b2 - bias[r]) < kMaxBiasStep) bias[r] = b2;
    }
}

} // namespace

extern "C" kvr_Result kvr_SensorFusion2_learnBias(double *bias, const kvr_SensorFusion2Frame *frame,
                                                  const kvr_SensorFusion2Frame *before) {
    Learning L = startLearning(frame, before);
    double steps[kStepChunk][4];
    uint8_t used[kStepChunk];
    for (int32_t first = 0; first < frame->count; first += kStepChunk) {
        const int32_t n = frame->count - first < kStepChunk ? frame->count - first : kStepChunk;
        const double *rates = frame->rates + 4 * first;
        kvr_SensorFusion2_stepQuaternions(steps, used, rates, n, bias);
        learnFrom(L, rates, n, steps, used);
    }
    finishLearning(bias, L);
    return KVR_OK;
}

extern "C" kvr_Result kvr_SensorFusion2_learnBiasWithSteps(double *bias, const kvr_SensorFusion2Frame *frame,
                                                           const kvr_SensorFusion2Frame *before,
                                                           const double (*steps)[4], const uint8_t *used) {
    Learning L = startLearning(frame, before);
    learnFrom(L, frame->rates, frame->count, steps, used);
    finishLearning(bias, L);
    return KVR_OK;
}
