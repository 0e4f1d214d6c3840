// The rotation algebra's hot operations as inline functions, for the engines'
// inner loops; the exported kvr_Rot3D* functions are these same bodies. Each
// result is formed in full before it is stored, so `out` may be an operand,
// and every sum keeps its order: the engines' results depend on it.
#ifndef KVR_ROTATION_KVR_ROT3D_INLINE_H
#define KVR_ROTATION_KVR_ROT3D_INLINE_H

#include "core/kvr_raw_double_inline.h"

namespace kvr_rot {

// x x + y y + z z of a vector, summed in that order.
inline double squaredLength(const double *v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

inline double length(const double *v) { return kvr_raw::sqrt(squaredLength(v)); }

// a . b, summed in the same order.
inline double dot(const double *a, const double *b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

// a x b; `out` may be a or b.
inline void cross(double *out, const double *a, const double *b) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

inline void quaternionMult(double *out, const double *a, const double *b) {
    const double ax = a[0], ay = a[1], az = a[2], aw = a[3];
    const double bx = b[0], by = b[1], bz = b[2], bw = b[3];
    const double x = ((bw * ax + bz * ay) - by * az) + bx * aw;
    const double y = ((-(bz * ax) + bw * ay) + az * bx) + by * aw;
    const double z = ((ax * by - ay * bx) + bw * az) + bz * aw;
    const double w = ((-(bx * ax) - ay * by) - bz * az) + bw * aw;
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

inline void quaternionNormalize(double *out, const double *q) {
    const double s = 1.0 / kvr_raw::sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]);
    const double x = q[0] * s, y = q[1] * s, z = q[2] * s, w = q[3] * s;
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

inline void quaternionToMatrix(double *R, const double *q) {
    const double x = q[0];
    const double y = q[1];
    const double z = q[2];
    const double w = q[3];
    const double x2 = x * 2.0;
    const double y2 = y * 2.0;
    const double z2 = z * 2.0;
    R[0] = (1.0 - y2 * y) - z2 * z;
    R[1] = x2 * y - w * z2;
    R[2] = x2 * z + w * y2;
    R[3] = x2 * y + w * z2;
    R[4] = (1.0 - x2 * x) - z2 * z;
    R[5] = y2 * z - w * x2;
    R[6] = x2 * z - w * y2;
    R[7] = y2 * z + w * x2;
    R[8] = (1.0 - x2 * x) - y2 * y;
}

// Each element summed as ((0 + a0 b0) + a1 b1) + a2 b2: accumulated from +0.0,
// so an all-negative-zero row gives +0.
inline void matrixMult(double *out, const double *A, const double *B) {
    double m[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            s = s + A[3 * i + 0] * B[0 + j];
            s = s + A[3 * i + 1] * B[3 + j];
            s = s + A[3 * i + 2] * B[6 + j];
            m[3 * i + j] = s;
        }
    }
    for (int k = 0; k < 9; ++k) {
        out[k] = m[k];
    }
}

inline void matrixTranspose(double *out, const double *R) {
    const double t[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
    for (int k = 0; k < 9; ++k) {
        out[k] = t[k];
    }
}

inline void matrixVector(double *out, const double *R, const double *u) {
    double v[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;
        s = s + R[3 * i + 0] * u[0];
        s = s + R[3 * i + 1] * u[1];
        s = s + R[3 * i + 2] * u[2];
        v[i] = s;
    }
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

} // namespace kvr_rot

#endif // KVR_ROTATION_KVR_ROT3D_INLINE_H
