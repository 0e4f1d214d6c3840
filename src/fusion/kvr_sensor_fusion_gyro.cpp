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

// Rotation matrix of one gyroscope interval: angle |r| dt about the
// engine-frame axis (-ky, -kx, -kz).
void intervalRotation(double *R, const double *r, double dt) {
    const double n = kvr_raw::sqrt((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]);
    double k[3] = {0.0, 0.0, 0.0};
    double phi = 0.0;
    if (n > kTinyRate) {
        k[0] = r[0] / n;
        k[1] = r[1] / n;
        k[2] = r[2] / n;
        phi = (dt * n) * 0.5;
    }
    double c, s;
    kvr_raw::cosSin(phi, &c, &s);
    const double q[4] = {-s * k[1], -s * k[0], -s * k[2], c};
    kvr_rot::quaternionToMatrix(R, q);
}

}  // namespace

extern "C" {

kvr_Result kvr_SensorFusion_integrateGyro(kvr_SensorFusion *engine) {
    const int32_t n = engine->sampleCount[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *batch = engine->sampleBuffer[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData &bias = engine->offset[KVR_SENSOR_GYROSCOPE];
    kelvor_SensorData p = engine->lastSample[KVR_SENSOR_GYROSCOPE];
    double Q[9];
    kvr_Result r = kvr_Rot3DR_setIdentity(Q);
    for (int32_t i = 0; i < n; ++i) {
        const kelvor_SensorData &cur = batch[i];
        const double dt = unsignedSeconds(p.timestamp, cur.timestamp);
        const double a[3] = {(p.x + cur.x) * 0.5, (p.y + cur.y) * 0.5, (p.z + cur.z) * 0.5};
        const double rate[3] = {a[0] - bias.x, a[1] - bias.y, a[2] - bias.z};
        // The second engine's rate records: raw midpoint, x and y exchanged.
        double *record = engine->gyroMidpoints[i];
        record[0] = a[1];
        record[1] = a[0];
        record[2] = a[2];
        record[3] = dt * 0.5;
        double R[9];
        intervalRotation(R, rate, dt);
        r |= kvr_Rot3DR_mult(Q, Q, R);
        p = cur;
    }
    kvr_custom_memcpy(engine->gyroIncrement, Q, (uint32_t)sizeof(Q));
    return r;
}

kvr_Result kvr_SensorFusion_convR2QClamped(double *q, const double *R) {
    const double X2 = (((R[0] + 1.0) - R[4]) - R[8]) * 0.5;
    const double Y2 = ((R[4] + (1.0 - R[0])) - R[8]) * 0.5;
    const double Z2 = (R[8] + ((1.0 - R[0]) - R[4])) * 0.5;
    const double W2 = 1.0 - (Z2 + (X2 + Y2)) * 0.5;
    double x, y, z, w;
    if (W2 > 0.0) {
        w = kvr_raw::sqrt(W2);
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
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_rotationVector(double *v, const double *R) {
    double q[4];
    kvr_Result r = kvr_SensorFusion_convR2QClamped(q, R);
    const double nq = kvr_SensorFusion_length(q);
    double axis[3] = {0.0, 0.0, 0.0};
    if (nq > 0.0) {
        axis[0] = q[0] / nq;
        axis[1] = q[1] / nq;
        axis[2] = q[2] / nq;
    }
    // nq can round just beyond 1 for a half turn.
    const double angle = -(2.0 * kvr_raw::asin(kvr_SensorFusion_limitUnit(nq)));
    v[0] = angle * axis[0];
    v[1] = angle * axis[1];
    v[2] = angle * axis[2];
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
    r |= kvr_SensorFusion_rotationVector(g1, engine->gyroIncrement);
    r |= kvr_SensorFusion_rotationVector(g2, D);
    // Engine components (y, x, z) back to sensor order.
    kelvor_SensorData &bias = engine->offset[KVR_SENSOR_GYROSCOPE];
    bias.x = bias.x - ((g2[1] - g1[1]) / T) * kBiasGain;
    bias.y = bias.y - ((g2[0] - g1[0]) / T) * kBiasGain;
    bias.z = bias.z - ((g2[2] - g1[2]) / T) * kBiasGain;
    return r;
}

}  // extern "C"
