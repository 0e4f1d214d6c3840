// Quaternions (x, y, z, w), scalar last.
#include "kelvor/kvr_rot3d.h"

#include "kelvor/kvr_math.h"
#include "kelvor/kvr_memory.h"

namespace {

constexpr uint32_t kQuaternionBytes = 4 * sizeof(double);

} // namespace

extern "C" {

KVR_API kvr_Result kvr_Rot3DQ_normalize(double *out, const double *q) {
    const double s = 1.0 / kvr_RawDouble_sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
    const double n[4] = {q[0] * s, q[1] * s, q[2] * s, q[3] * s};
    kvr_custom_memcpy(out, n, kQuaternionBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DQ_mult(double *out, const double *a, const double *b) {
    const double ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const double bx = b[0], by = b[1], bz = b[2], bw = b[3];
    // Each component in this exact order; the engines' results depend on it.
    const double p[4] = {
        ((bw * ax + bz * ay) - by * az) + bx * aw,
        ((-(bz * ax) + bw * ay) + az * bx) + by * aw,
        ((ax * by - ay * bx) + bw * az) + bz * aw,
        ((-(bx * ax) - ay * by) - bz * az) + bw * aw,
    };
    kvr_custom_memcpy(out, p, kQuaternionBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DQ_inv(double *out, const double *q) {
    const double c[4] = {-q[0], -q[1], -q[2], q[3]};
    kvr_custom_memcpy(out, c, kQuaternionBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DQ_setIdentity(double *q) {
    q[0] = 0.0;
    q[1] = 0.0;
    q[2] = 0.0;
    q[3] = 1.0;
    return KVR_OK;
}

} // extern "C"
