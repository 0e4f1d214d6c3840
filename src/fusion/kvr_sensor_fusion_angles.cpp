// Fusion engine: the Euler-angle convention, its extraction and the blend.
#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_rot3d.h"
#include "fusion/kvr_sensor_fusion_internal.h"

extern "C" {

double kvr_SensorFusion_clamp(double x) {
    // NaN fails every comparison and lands on -1 with the values below -1.
    if (!(x >= -1.0)) return -1.0;
    if (x > 1.0) return 1.0;
    return x;
}

kvr_Result kvr_SensorFusion_rot(double *R, double yaw, double pitch, double roll) {
    // Formed as products of the elementary rotations, not from the closed
    // form: the two differ in the last bits.
    double cy, sy, cp, sp, cr, sr;
    kvr_raw::cosSin(yaw, &cy, &sy);
    kvr_raw::cosSin(pitch, &cp, &sp);
    kvr_raw::cosSin(roll, &cr, &sr);
    const double ry[9] = {cy, 0.0, sy, 0.0, 1.0, 0.0, -sy, 0.0, cy};
    const double rx[9] = {1.0, 0.0, 0.0, 0.0, cp, -sp, 0.0, sp, cp};
    const double rz[9] = {cr, -sr, 0.0, sr, cr, 0.0, 0.0, 0.0, 1.0};
    double yx[9];
    kvr_Result r = kvr_Rot3DR_mult(yx, ry, rx);
    r |= kvr_Rot3DR_mult(R, yx, rz);
    return r;
}

kvr_Result kvr_SensorFusion_extractAngles(double *yaw, double *pitch, double *roll, const double *F) {
    // With F[2] and F[8] both zero the quotient is NaN, clamped to -1: yaw pi.
    const double h = kvr_raw::hypot(F[2], F[8]);
    // The yaw's arc cosine and the pitch's arc sine as one pair.
    const kvr_raw::Pair arcSine =
        kvr_raw::asin(kvr_raw::pair(kvr_SensorFusion_clamp(F[8] / h), kvr_SensorFusion_clamp(-F[5])));
    double y = kvr_raw::kHalfPi - arcSine[0];
    if (F[2] < 0.0) y = -y;
    const double p = arcSine[1];

    // What is left of F after undoing yaw and pitch is the roll about Z.
    double yawPitch[9], yawPitchInverse[9], G[9];
    kvr_Result r = kvr_SensorFusion_rot(yawPitch, y, p, 0.0);
    r |= kvr_Rot3DR_inv(yawPitchInverse, yawPitch);
    r |= kvr_Rot3DR_mult(G, yawPitchInverse, F);
    double q = kvr_raw::acos(kvr_SensorFusion_clamp(G[0]));
    if (G[3] < 0.0) q = -q;

    *yaw = y;
    *pitch = p;
    *roll = q;
    return r;
}

double kvr_SensorFusion_blendAngle(double propagated, double measured, int32_t weightSum, int32_t weight) {
    // No weight at all: nothing to blend, and no division by zero.
    if (weightSum == 0) return propagated;
    // The difference is used as it comes, without wrapping to a half turn.
    const double sum = (double)weightSum;
    return (sum * propagated + (measured - propagated) * (double)weight) / sum;
}

} // extern "C"
