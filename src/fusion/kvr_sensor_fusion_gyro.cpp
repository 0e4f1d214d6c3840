// Fusion engine: gyroscope integration and bias estimation.
#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "fusion/kvr_sensor_fusion_internal.h"

namespace {

// Below this the corrected rate has no usable axis.
constexpr double kTinyRate = 1e-8;
// Share of the observed rate error taken into the bias per step.
constexpr double kBiasGain = 0.00390625;  // 1/256

// The 64-bit difference taken unsigned: no range check is made here.
double unsignedSeconds(int64_t a, int64_t b) {
    const uint64_t d = (uint64_t)b - (uint64_t)a;
    return (double)d / 1000000000.0;
}

// The signed difference, wrapping instead of overflowing.
double signedSeconds(int64_t a, int64_t b) {
    const int64_t d = (int64_t)((uint64_t)b - (uint64_t)a);
    return (double)d * 1e-9;
}

// Rotation matrices of four gyroscope intervals at once, each the angle |r| dt
// about the engine-frame axis (-ky, -kx, -kz): lanes 0 and 1 of the first
// pairs, then of the second. Every lane repeats the scalar operations exactly.
struct IntervalPair {
    kvr_raw::Pair r[3];
    kvr_raw::Pair dt;
};

void intervalRotations(double (*R)[9], const IntervalPair &A, const IntervalPair &B) {
    const kvr_raw::Pair sqA = (A.r[0] * A.r[0] + A.r[1] * A.r[1]) + A.r[2] * A.r[2];
    const kvr_raw::Pair sqB = (B.r[0] * B.r[0] + B.r[1] * B.r[1]) + B.r[2] * B.r[2];
    kvr_raw::Pair nA = kvr_raw::sqrtOrdinary(sqA);
    kvr_raw::Pair nB = kvr_raw::sqrtOrdinary(sqB);
    if (kvr_raw::any(~(kvr_raw::sqrtIsOrdinary(sqA) & kvr_raw::sqrtIsOrdinary(sqB)))) {
        nA = kvr_raw::sqrtFix(nA, sqA);
        nB = kvr_raw::sqrtFix(nB, sqB);
    }
    const kvr_raw::Pair zero = kvr_raw::splat(0.0);
    // Below the threshold: no axis, no angle.
    const kvr_raw::PairMask turningA = nA > kTinyRate;
    const kvr_raw::PairMask turningB = nB > kTinyRate;
    const kvr_raw::Pair phiA = kvr_raw::select(turningA, (A.dt * nA) * 0.5, zero);
    const kvr_raw::Pair phiB = kvr_raw::select(turningB, (B.dt * nB) * 0.5, zero);
    const kvr_raw::Pair uA = phiA - kvr_raw::kHalfPi;  // sin(phi) = cos(phi - pi/2)
    const kvr_raw::Pair uB = phiB - kvr_raw::kHalfPi;
    kvr_raw::Pair sA = kvr_raw::cosOrdinary(uA);
    kvr_raw::Pair sB = kvr_raw::cosOrdinary(uB);
    kvr_raw::Pair cA = kvr_raw::cosOrdinary(phiA);
    kvr_raw::Pair cB = kvr_raw::cosOrdinary(phiB);
    if (kvr_raw::any(~(kvr_raw::cosIsOrdinary(uA) & kvr_raw::cosIsOrdinary(uB) & kvr_raw::cosIsOrdinary(phiA) &
                       kvr_raw::cosIsOrdinary(phiB)))) {
        sA = kvr_raw::cosFix(sA, uA);
        sB = kvr_raw::cosFix(sB, uB);
        cA = kvr_raw::cosFix(cA, phiA);
        cB = kvr_raw::cosFix(cB, phiB);
    }
    const IntervalPair *in[2] = {&A, &B};
    const kvr_raw::Pair n[2] = {nA, nB}, s[2] = {sA, sB}, c[2] = {cA, cB};
    const kvr_raw::PairMask turning[2] = {turningA, turningB};
    for (int p = 0; p < 2; ++p) {
        const kvr_raw::Pair k0 = kvr_raw::select(turning[p], in[p]->r[0] / n[p], zero);
        const kvr_raw::Pair k1 = kvr_raw::select(turning[p], in[p]->r[1] / n[p], zero);
        const kvr_raw::Pair k2 = kvr_raw::select(turning[p], in[p]->r[2] / n[p], zero);
        const kvr_raw::Pair qx = -s[p] * k1, qy = -s[p] * k0, qz = -s[p] * k2;
        for (int l = 0; l < 2; ++l) {
            const double q[4] = {qx[l], qy[l], qz[l], c[p][l]};
            kvr_rot::quaternionToMatrix(R[2 * p + l], q);
        }
    }
}

// The clamped quaternion's (1 + R0 + R4 + R8) / 4, formed as its four squares.
double clampedW2(const double *R) {
    const double X2 = (((R[0] + 1.0) - R[4]) - R[8]) * 0.5;
    const double Y2 = ((R[4] + (1.0 - R[0])) - R[8]) * 0.5;
    const double Z2 = (R[8] + ((1.0 - R[0]) - R[4])) * 0.5;
    return 1.0 - (Z2 + (X2 + Y2)) * 0.5;
}

// The clamped quaternion of R from its W2 and, where W2 is above 0, sqrt(W2).
void clampedQuaternion(double *q, const double *R, double W2, double rootW2) {
    double x, y, z, w;
    if (W2 > 0.0) {
        w = rootW2;
        const double d = w * 4.0;
        x = (R[7] - R[5]) / d;
        y = (R[2] - R[6]) / d;
        z = (R[3] - R[1]) / d;
        if (w > 1.0) w = 1.0;
        if (w < 0.0) w = 0.0;
    } else {
        // Half turn (or beyond by rounding): no usable w to divide by.
        w = 1.0;
        x = (R[7] - R[5]) * 0.25;
        y = (R[2] - R[6]) * 0.25;
        z = (R[3] - R[1]) * 0.25;
    }
    q[0] = kvr_SensorFusion_clamp(x);
    q[1] = kvr_SensorFusion_clamp(y);
    q[2] = kvr_SensorFusion_clamp(z);
    q[3] = w;
}

// The rotation vector of clamped quaternion q with nq = |(q.x, q.y, q.z)|;
// `arcSine`, when given, is asin(limitUnit(nq)) already formed.
void rotationVectorOf(double *v, const double *q, double nq, const double *arcSine) {
    double axis[3] = {0.0, 0.0, 0.0};
    if (nq > 0.0) {
        axis[0] = q[0] / nq;
        axis[1] = q[1] / nq;
        axis[2] = q[2] / nq;
    }
    // nq can round just beyond 1 for a half turn.
    const double s = arcSine != nullptr ? *arcSine : kvr_raw::asin(kvr_SensorFusion_limitUnit(nq));
    const double angle = -(2.0 * s);
    v[0] = angle * axis[0];
    v[1] = angle * axis[1];
    v[2] = angle * axis[2];
}

// The rotation vectors of A and of B, their square roots and arc sines as pairs.
void rotationVectors(double *va, const double *A, double *vb, const double *B) {
    const kvr_raw::Pair W2 = kvr_raw::pair(clampedW2(A), clampedW2(B));
    const kvr_raw::Pair root = kvr_raw::sqrt(W2);
    double qa[4], qb[4];
    clampedQuaternion(qa, A, W2[0], root[0]);
    clampedQuaternion(qb, B, W2[1], root[1]);
    const kvr_raw::Pair nq = kvr_raw::sqrt(kvr_raw::pair((qa[0] * qa[0] + qa[1] * qa[1]) + qa[2] * qa[2],
                                                         (qb[0] * qb[0] + qb[1] * qb[1]) + qb[2] * qb[2]));
    const kvr_raw::Pair arcSine =
        kvr_raw::asin(kvr_raw::pair(kvr_SensorFusion_limitUnit(nq[0]), kvr_SensorFusion_limitUnit(nq[1])));
    const double arcSineA = arcSine[0], arcSineB = arcSine[1];  // lanes have no address
    rotationVectorOf(va, qa, nq[0], &arcSineA);
    rotationVectorOf(vb, qb, nq[1], &arcSineB);
}

}  // namespace

extern "C" {

kvr_Result kvr_SensorFusion_integrateGyro(kvr_SensorFusion *engine) {
    const int32_t n = engine->sampleCount[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *batch = engine->sampleBuffer[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData &bias = engine->offset[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *p = &engine->lastSample[KVR_SENSOR_GYROSCOPE];
    double Q[9];
    kvr_Result r = kvr_Rot3DR_setIdentity(Q);
    // Four intervals at a time; missing ones of the last group repeat its first.
    for (int32_t i = 0; i < n; i += 4) {
        const int lanes = n - i < 4 ? n - i : 4;
        IntervalPair pairs[2];
        for (int l = 0; l < 4; ++l) {
            const int j = l < lanes ? l : 0;
            const kelvor_SensorData &prev = j == 0 ? *p : batch[i + j - 1];
            const kelvor_SensorData &cur = batch[i + j];
            const double dt = unsignedSeconds(prev.timestamp, cur.timestamp);
            const double a[3] = {(prev.x + cur.x) * 0.5, (prev.y + cur.y) * 0.5, (prev.z + cur.z) * 0.5};
            IntervalPair &pair = pairs[l / 2];
            pair.dt[l % 2] = dt;
            pair.r[0][l % 2] = a[0] - bias.x;
            pair.r[1][l % 2] = a[1] - bias.y;
            pair.r[2][l % 2] = a[2] - bias.z;
            if (l < lanes) {
                // The second engine's rate records: raw midpoint, x and y exchanged.
                double *record = engine->gyroMidpoints[i + l];
                record[0] = a[1];
                record[1] = a[0];
                record[2] = a[2];
                record[3] = dt * 0.5;
            }
        }
        double R[4][9];
        intervalRotations(R, pairs[0], pairs[1]);
        for (int l = 0; l < lanes; ++l) kvr_rot::matrixMult(Q, Q, R[l]);
        p = &batch[i + lanes - 1];
    }
    for (int k = 0; k < 9; ++k) engine->gyroIncrement[k] = Q[k];
    return r;
}

kvr_Result kvr_SensorFusion_convR2QClamped(double *q, const double *R) {
    const double W2 = clampedW2(R);
    clampedQuaternion(q, R, W2, W2 > 0.0 ? kvr_raw::sqrt(W2) : 0.0);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_rotationVector(double *v, const double *R) {
    double q[4];
    kvr_Result r = kvr_SensorFusion_convR2QClamped(q, R);
    rotationVectorOf(v, q, kvr_SensorFusion_length(q), nullptr);
    return r;
}

kvr_Result kvr_SensorFusion_estimateBias(kvr_SensorFusion *engine) {
    const int32_t n = engine->sampleCount[KVR_SENSOR_GYROSCOPE];
    // Without gyroscope samples there is no span to divide by.
    if (n <= 0) return KVR_OK;
    const double T = signedSeconds(engine->lastSample[KVR_SENSOR_GYROSCOPE].timestamp,
                                   engine->sampleBuffer[KVR_SENSOR_GYROSCOPE][n - 1].timestamp);
    // A zero or backwards span would make the bias infinite or reverse it.
    if (!(T > 0.0)) return KVR_OK;

    double A[9], AInverse[9], fusedStep[9], D[9];
    kvr_Result r = kvr_Rot3DR_div(A, engine->gyroRotation, engine->gyroIncrement);
    r |= kvr_Rot3DR_div(fusedStep, engine->fusedRotation, engine->correction);
    r |= kvr_Rot3DR_inv(AInverse, A);
    r |= kvr_Rot3DR_mult(D, AInverse, fusedStep);

    double g1[3], g2[3];
    rotationVectors(g1, engine->gyroIncrement, g2, D);
    // Engine components (y, x, z) back to sensor order.
    kelvor_SensorData &bias = engine->offset[KVR_SENSOR_GYROSCOPE];
    bias.x = bias.x - ((g2[1] - g1[1]) / T) * kBiasGain;
    bias.y = bias.y - ((g2[0] - g1[0]) / T) * kBiasGain;
    bias.z = bias.z - ((g2[2] - g1[2]) / T) * kBiasGain;
    return r;
}

}  // extern "C"
