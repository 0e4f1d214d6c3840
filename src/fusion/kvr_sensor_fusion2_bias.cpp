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

// Adds to S the per-axis estimates Mx / J of one record, weighted by |J|, for
// each axis whose usable derivatives weigh more than 1.
void accumulateCorrection(double *S, const double *R0, const double *I, const double *W) {
    double conjugate[4];
    double D[4];
    kvr_Rot3DQ_inv(conjugate, R0);
    kvr_rot::quaternionMult(D, conjugate, I);
    double RD[9];
    double RW[9];
    kvr_rot::quaternionToMatrix(RD, D);
    kvr_rot::quaternionToMatrix(RW, W);
    double Mx[9];
    for (int j = 0; j < 9; ++j) Mx[j] = RD[j] - RW[j];
    double J[3][9];
    rotationDerivative(J, W);
    for (int r = 0; r < 3; ++r) {
        double A = 0.0;
        double N = 0.0;
        for (int j = 0; j < 9; ++j) {
            double d = J[r][j];
            if (kvr_raw::isNaN(d) || kvr_raw::magnitude(d) < kMinDerivative) continue;
            A += kvr_raw::magnitude(d);
            N += kvr_raw::magnitude(d) * Mx[j] / d;
        }
        if (A > kMinDerivativeWeight) S[r] = S[r] + N;
    }
}

// The target at time t into the frame: a normalised straight-line blend
// from QA (t = 0) to QB (t = H).
void blendTarget(double *I, const double *QA, const double *QB, double t, double H) {
    double blend[4];
    for (int i = 0; i < 4; ++i) blend[i] = (t * QB[i] + (H - t) * QA[i]) / H;
    kvr_rot::quaternionNormalize(I, blend);
}

// The learning's running state over the records of the corrected frame.
struct Learning {
    double S[3];   // per-axis sums of the corrections
    double R0[4];  // the gyroscope orientation, reset to the target after every record
    double QA[4];  // target at the frame's start
    double QB[4];  // target at its end
    double H;      // the frame's time, every record counted
    double t;      // time of the records accepted so far
};

Learning startLearning(const kvr_SensorFusion2Frame *f3, const kvr_SensorFusion2Frame *f4) {
    Learning L;
    for (double &v : L.S) v = 0.0;
    for (int i = 0; i < 4; ++i) L.R0[i] = f4->gyroOrientation[i];
    L.H = 0.0;
    for (int32_t i = 0; i < f3->count; ++i) L.H += f3->rates[4 * i + 3];
    for (int i = 0; i < 4; ++i) {
        L.QA[i] = f4->tiltCorrected[i];
        L.QB[i] = f3->tiltCorrected[i];
    }
    // Blend along the shorter arc.
    if (L.QA[3] * L.QB[3] < 0.0) {
        for (double &v : L.QA) v = -v;
    }
    L.t = 0.0;
    return L;
}

// Records in order, with their step quaternions; skipped records change nothing.
void learnFrom(Learning &L, const double *rates, int32_t n, const double (*steps)[4], const uint8_t *used) {
    for (int32_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        const double *W = steps[i];
        const double h = rates[4 * i + 3];
        L.t = L.t + h;
        double I[4];
        blendTarget(I, L.QA, L.QB, L.t, L.H);
        kvr_rot::quaternionMult(L.R0, L.R0, W);
        if (h > kMinLearningInterval) accumulateCorrection(L.S, L.R0, I, W);
        for (int j = 0; j < 4; ++j) L.R0[j] = I[j];
    }
}

void finishLearning(double *bias, const Learning &L) {
    for (int r = 0; r < 3; ++r) {
        double b2 = kKeep * bias[r] + kLearn * (bias[r] + L.S[r] / kLearnDivisor);
        if (kvr_raw::magnitude(b2 - bias[r]) < kMaxBiasStep) bias[r] = b2;
    }
}

}  // namespace

extern "C" kvr_Result kvr_SensorFusion2_learnBias(double *bias, const kvr_SensorFusion2Frame *f3,
                                                  const kvr_SensorFusion2Frame *f4) {
    Learning L = startLearning(f3, f4);
    double steps[kStepChunk][4];
    uint8_t used[kStepChunk];
    for (int32_t first = 0; first < f3->count; first += kStepChunk) {
        const int32_t n = f3->count - first < kStepChunk ? f3->count - first : kStepChunk;
        const double *rates = f3->rates + 4 * first;
        kvr_SensorFusion2_stepQuaternions(steps, used, rates, n, bias);
        learnFrom(L, rates, n, steps, used);
    }
    finishLearning(bias, L);
    return KVR_OK;
}

extern "C" kvr_Result kvr_SensorFusion2_learnBiasWithSteps(double *bias, const kvr_SensorFusion2Frame *f3,
                                                           const kvr_SensorFusion2Frame *f4, const double (*steps)[4],
                                                           const uint8_t *used) {
    Learning L = startLearning(f3, f4);
    learnFrom(L, f3->rates, f3->count, steps, used);
    finishLearning(bias, L);
    return KVR_OK;
}
