// 3x3 rotation matrices, row-major, acting on column vectors.
#include "kelvor/kvr_rot3d.h"

#include "kelvor/kvr_math.h"
#include "kelvor/kvr_memory.h"

namespace {

constexpr uint32_t kMatrixBytes = 9 * sizeof(double);
constexpr uint32_t kVectorBytes = 3 * sizeof(double);

// Euler get: a matrix entry computed with the library's square root can land
// one ulp beyond +-1, where asin has no value; a NaN would then stick in the
// engines for good (a device lying flat or held upright). NaN passes through.
double clampUnit(double v) {
    if (v > 1.0) {
        return 1.0;
    }
    if (v < -1.0) {
        return -1.0;
    }
    return v;
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_Rot3DR_mult(double *out, const double *A, const double *B) {
    double m[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Accumulated from +0.0, so an all-negative-zero row gives +0.
            double s = 0.0;
            s = s + A[3 * i + 0] * B[0 + j];
            s = s + A[3 * i + 1] * B[3 + j];
            s = s + A[3 * i + 2] * B[6 + j];
            m[3 * i + j] = s;
        }
    }
    kvr_custom_memcpy(out, m, kMatrixBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_setYXZ(double *R, double a1, double a2, double a3) {
    const double c1 = kvr_RawDouble_cos(a1);
    const double s1 = kvr_RawDouble_sin(a1);
    const double c2 = kvr_RawDouble_cos(a2);
    const double s2 = kvr_RawDouble_sin(a2);
    const double c3 = kvr_RawDouble_cos(a3);
    const double s3 = kvr_RawDouble_sin(a3);
    R[0] = c1 * c3 - (s2 * s1) * s3;
    R[1] = c1 * s3 + c3 * (s2 * s1);
    R[2] = -c2 * s1;
    R[3] = -c2 * s3;
    R[4] = c2 * c3;
    R[5] = s2;
    R[6] = s1 * c3 + (s2 * c1) * s3;
    R[7] = s1 * s3 - c3 * (s2 * c1);
    R[8] = c2 * c1;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_setZXY(double *R, double a1, double a2, double a3) {
    const double c1 = kvr_RawDouble_cos(a1);
    const double s1 = kvr_RawDouble_sin(a1);
    const double c2 = kvr_RawDouble_cos(a2);
    const double s2 = kvr_RawDouble_sin(a2);
    const double c3 = kvr_RawDouble_cos(a3);
    const double s3 = kvr_RawDouble_sin(a3);
    R[0] = (s2 * s3) * s1 + c3 * c1;
    R[1] = c2 * s1;
    R[2] = (s2 * c3) * s1 - s3 * c1;
    R[3] = c1 * (s2 * s3) - c3 * s1;
    R[4] = c2 * c1;
    R[5] = c1 * (s2 * c3) + s3 * s1;
    R[6] = c2 * s3;
    R[7] = -s2;
    R[8] = c2 * c3;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_getYXZ(double *a1, double *a2, double *a3, const double *R) {
    const double pitch = kvr_RawDouble_asin(clampUnit(R[5]));
    const double first = kvr_RawDouble_atan2(-R[2], R[8]);
    const double third = kvr_RawDouble_atan2(-R[3], R[4]);
    *a1 = first;
    *a2 = pitch;
    *a3 = third;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_getZXY(double *a1, double *a2, double *a3, const double *R) {
    const double pitch = kvr_RawDouble_asin(clampUnit(-R[7]));
    const double third = kvr_RawDouble_atan2(R[6], R[8]);
    const double first = kvr_RawDouble_atan2(R[1], R[4]);
    *a1 = first;
    *a2 = pitch;
    *a3 = third;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_inv(double *out, const double *R) {
    const double t[9] = {R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]};
    kvr_custom_memcpy(out, t, kMatrixBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_div(double *out, const double *A, const double *B) {
    double bt[9];
    kvr_Rot3DR_inv(bt, B);
    return kvr_Rot3DR_mult(out, A, bt);
}

KVR_API kvr_Result kvr_Rot3DR_setIdentity(double *R) {
    R[0] = 1.0;
    R[1] = 0.0;
    R[2] = 0.0;
    R[3] = 0.0;
    R[4] = 1.0;
    R[5] = 0.0;
    R[6] = 0.0;
    R[7] = 0.0;
    R[8] = 1.0;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_trans3DV(double *out, const double *R, const double *u) {
    double v[3];
    for (int i = 0; i < 3; ++i) {
        double s = 0.0;
        s = s + R[3 * i + 0] * u[0];
        s = s + R[3 * i + 1] * u[1];
        s = s + R[3 * i + 2] * u[2];
        v[i] = s;
    }
    kvr_custom_memcpy(out, v, kVectorBytes);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_det(double *out, const double *R) {
    const double positive = (R[0] * R[4]) * R[8] + (R[1] * R[5]) * R[6] + (R[2] * R[3]) * R[7];
    const double negative = R[2] * (R[4] * R[6]) + R[8] * (R[1] * R[3]) + R[5] * (R[0] * R[7]);
    *out = positive - negative;
    return KVR_OK;
}

} // extern "C"
