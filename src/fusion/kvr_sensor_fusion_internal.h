// Internal helpers of the fusion engine. Not exported; kept non-static so the
// tests reach them through the static archive.
#ifndef KVR_SRC_FUSION_KVR_SENSOR_FUSION_INTERNAL_H
#define KVR_SRC_FUSION_KVR_SENSOR_FUSION_INTERNAL_H

#include "kelvor/kvr_sensor_fusion.h"

KVR_EXTERN_C_BEGIN

// Seconds from `from` to `to`, the 64-bit difference taken unsigned: a
// timestamp that goes backwards gives a huge interval, which the averaging's
// range test rejects and the integration takes as it is.
static inline double kvr_SensorFusion_unsignedSeconds(int64_t from, int64_t to) {
    const uint64_t d = (uint64_t)to - (uint64_t)from;
    return (double)d / 1000000000.0;
}

// Frees the rings and sample buffers (a pointer is cleared only when its free
// succeeds) and destructs the second engine. Always KVR_OK.
kvr_Result kvr_SensorFusion_release(kvr_SensorFusion *engine);

// -1 below -1 or for NaN, 1 above 1, x otherwise: keeps acos/asin defined.
double kvr_SensorFusion_clamp(double x);

// a / |a| when |a| is above 1e-8, otherwise (0, 0, 1). out may equal a.
kvr_Result kvr_SensorFusion_normalize(double *out, const double *a);

// R = (Ry(yaw) Rx(pitch)) Rz(roll), formed as two matrix products.
kvr_Result kvr_SensorFusion_rot(double *R, double yaw, double pitch, double roll);

// Time-weighted trapezoid average of the batch of `kind`, engine frame.
// The batch must not be empty.
kvr_Result kvr_SensorFusion_average(double *out, const kvr_SensorFusion *engine, int32_t kind);
// Measured roll and pitch from the averaged accelerometer vector g.
kvr_Result kvr_SensorFusion_measureTilt(double *roll, double *pitch, const double *g);
// Signed angle from the horizontal part of the engine's Z axis to the
// horizontal part of m, with the horizontal plane perpendicular to g.
kvr_Result kvr_SensorFusion_measureHeading(double *heading, const double *g, const double *m);

// Yaw, pitch and roll of a matrix in the convention of kvr_SensorFusion_rot.
kvr_Result kvr_SensorFusion_extractAngles(double *yaw, double *pitch, double *roll, const double *F);
// Weighted blend of a propagated and a measured angle: the propagated angle
// plus weight / weightSum of the difference. weightSum is the int32 sum of the
// gyroscope weight and `weight`; 0 gives the propagated angle.
double kvr_SensorFusion_blendAngle(double propagated, double measured, int32_t weightSum, int32_t weight);

// Integrates the gyroscope batch (not empty) into gyroIncrement and
// gyroMidpoints, starting from lastSample[0].
kvr_Result kvr_SensorFusion_integrateGyro(kvr_SensorFusion *engine);
// Quaternion (x, y, z, w) of a rotation matrix with w limited to [0, 1] and
// x, y, z clamped to [-1, 1].
kvr_Result kvr_SensorFusion_convR2QClamped(double *q, const double *R);
// Rotation vector (angle times unit axis) of a matrix, with the angle's sign
// reversed.
kvr_Result kvr_SensorFusion_rotationVector(double *v, const double *R);
// Moves the gyroscope bias against the rate by which the blended result
// differs from the integrated one. Reads the previous correction, so it runs
// before the correction is renewed.
kvr_Result kvr_SensorFusion_estimateBias(kvr_SensorFusion *engine);

KVR_EXTERN_C_END

#endif // KVR_SRC_FUSION_KVR_SENSOR_FUSION_INTERNAL_H
