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
constexpr double kBiasGain = 0.00390625; // 1/256

// The signed difference, wrapping instead of overflowing.
double signedSeconds(int64_t a, int64_t b) {
    const int64_t d = (int64_t)((uint64_t)b - (uint64_t)a);
    return (double)d * 1e-9;
}

// Four gyroscope intervals, lane by lane: the bias-corrected midpoint rate and
// the interval in seconds.
struct IntervalLanes {
    kvr_raw::Quad rate[3];
    kvr_raw::Quad dt;
};

// Rotation matrices of four intervals at once, each the angle |r| dt about the
// engine-frame axis (-ky, -kx, -kz). Every lane repeats the scalar operations
// exactly.
void intervalRotations(double (*R)[9], const IntervalLanes &in) {
    using kvr_raw::Pair;
    const Pair zero = kvr_raw::splat(0.0);
    kvr_raw::Quad squared;
    for (int p = 0; p < 2; ++p) {
        const Pair r0 = in.rate[0].half[p], r1 = in.rate[1].half[p], r2 = in.rate[2].half[p];
        squared.half[p] = (r0 * r0 + r1 * r1) + r2 * r2;
    }
    const kvr_raw::Quad n = kvr_raw::sqrt(squared);
    // Below the threshold: no axis, no angle.
    kvr_raw::PairMask turning[2];
    kvr_raw::Quad halfAngle;
    for (int p = 0; p < 2; ++p) {
        turning[p] = n.half[p] > kTinyRate;
        halfAngle.half[p] = kvr_raw::select(turning[p], (in.dt.half[p] * n.half[p]) * 0.5, zero);
    }
    kvr_raw::Quad s, c;
    kvr_raw::sinCos(halfAngle, &s, &c);
    for (int p = 0; p < 2; ++p) {
        const Pair k0 = kvr_raw::select(turning[p], in.rate[0].half[p] / n.half[p], zero);
        const Pair k1 = kvr_raw::select(turning[p], in.rate[1].half[p] / n.half[p], zero);
        const Pair k2 = kvr_raw::select(turning[p], in.rate[2].half[p] / n.half[p], zero);
        const Pair qx = -s.half[p] * k1, qy = -s.half[p] * k0, qz = -s.half[p] * k2;
        for (int l = 0; l < 2; ++l) {
            const double q[4] = {qx[l], qy[l], qz[l], c.half[p][l]};
            kvr_rot::quaternionToMatrix(R[2 * p + l], q);
        }
    }
}

// The clamped quaternion's w^2 = (1 + R0 + R4 + R8) / 4, formed from the
// diagonal's 2x^2, 2y^2 and 2z^2.
double clampedWSquared(const double *R) {
    const double twiceXSquared = (((R[0] + 1.0) - R[4]) - R[8]) * 0.5;
    const double twiceYSquared = ((R[4] + (1.0 - R[0])) - R[8]) * 0.5;
    const double twiceZSquared = (R[8] + ((1.0 - R[0]) - R[4])) * 0.5;
    return 1.0 - (twiceZSquared + (twiceXSquared + twiceYSquared)) * 0.5;
}

// The clamped quaternion of R from its w^2 and, where w^2 is above 0, its
// square root.
void clampedQuaternion(double *q, const double *R, double wSquared, double rootWSquared) {
    double x, y, z, w;
    if (wSquared > 0.0) {
        w = rootWSquared;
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
// `arcSine`, when given, is asin(clampUnit(nq)) already formed.
void rotationVectorOf(double *v, const double *q, double nq, const double *arcSine) {
    double axis[3] = {0.0, 0.0, 0.0};
    if (nq > 0.0) {
        axis[0] = q[0] / nq;
        axis[1] = q[1] / nq;
        axis[2] = q[2] / nq;
    }
    // nq can round just beyond 1 for a half turn.
    const double s = arcSine != nullptr ? *arcSine : kvr_raw::asin(kvr_raw::clampUnit(nq));
    const double angle = -(2.0 * s);
    v[0] = angle * axis[0];
    v[1] = angle * axis[1];
    v[2] = angle * axis[2];
}

// The rotation vectors of A and of B, their square roots and arc sines as pairs.
void rotationVectors(double *va, const double *A, double *vb, const double *B) {
    const kvr_raw::Pair wSquared = kvr_raw::pair(clampedWSquared(A), clampedWSquared(B));
    const kvr_raw::Pair root = kvr_raw::sqrt(wSquared);
    double qa[4], qb[4];
    clampedQuaternion(qa, A, wSquared[0], root[0]);
    clampedQuaternion(qb, B, wSquared[1], root[1]);
    const kvr_raw::Pair nq = kvr_raw::sqrt(kvr_raw::pair(kvr_rot::squaredLength(qa), kvr_rot::squaredLength(qb)));
    const kvr_raw::Pair arcSine = kvr_raw::asin(kvr_raw::pair(kvr_raw::clampUnit(nq[0]), kvr_raw::clampUnit(nq[1])));
    const double arcSineA = arcSine[0], arcSineB = arcSine[1]; // lanes have no address
    rotationVectorOf(va, qa, nq[0], &arcSineA);
    rotationVectorOf(vb, qb, nq[1], &arcSineB);
}

} // namespace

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
        IntervalLanes intervals;
        for (int l = 0; l < 4; ++l) {
            const int j = l < lanes ? l : 0;
            const kelvor_SensorData &prev = j == 0 ? *p : batch[i + j - 1];
            const kelvor_SensorData &cur = batch[i + j];
            const double dt = kvr_SensorFusion_unsignedSeconds(prev.timestamp, cur.timestamp);
            const double a[3] = {(prev.x + cur.x) * 0.5, (prev.y + cur.y) * 0.5, (prev.z + cur.z) * 0.5};
            intervals.dt.half[l / 2][l % 2] = dt;
            intervals.rate[0].half[l / 2][l % 2] = a[0] - bias.x;
            intervals.rate[1].half[l / 2][l % 2] = a[1] - bias.y;
            intervals.rate[2].half[l / 2][l % 2] = a[2] - bias.z;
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
        intervalRotations(R, intervals);
        for (int l = 0; l < lanes; ++l) kvr_rot::matrixMult(Q, Q, R[l]);
        p = &batch[i + lanes - 1];
    }
    for (int k = 0; k < 9; ++k) engine->gyroIncrement[k] = Q[k];
    return r;
}

kvr_Result kvr_SensorFusion_convR2QClamped(double *q, const double *R) {
    const double wSquared = clampedWSquared(R);
    clampedQuaternion(q, R, wSquared, wSquared > 0.0 ? kvr_raw::sqrt(wSquared) : 0.0);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_rotationVector(double *v, const double *R) {
    double q[4];
    kvr_Result r = kvr_SensorFusion_convR2QClamped(q, R);
    rotationVectorOf(v, q, kvr_rot::length(q), nullptr);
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

} // extern "C"
