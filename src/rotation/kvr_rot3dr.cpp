// 3x3 rotation matrices, row-major, acting on column vectors.
#include "kelvor/kvr_rot3d.h"

#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3d_inline.h"

extern "C" {

KVR_API kvr_Result kvr_Rot3DR_mult(double *out, const double *A, const double *B) {
    kvr_rot::matrixMult(out, A, B);
    return KVR_OK;
}

// Product of right-handed turns about y by -a1, x by -a2 and z by -a3, so a column vector meets
// the z turn first. With a1 a quarter turn and the others 0, R[6] is 1 and x goes to +z.
KVR_API kvr_Result kvr_Rot3DR_setYXZ(double *R, double a1, double a2, double a3) {
    double c1, s1, c2, s2, c3, s3;
    kvr_raw::cosSin(a1, &c1, &s1);
    kvr_raw::cosSin(a2, &c2, &s2);
    kvr_raw::cosSin(a3, &c3, &s3);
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

// Same negated angles in the order z, x, y, with the a3 turn about y applied first.
KVR_API kvr_Result kvr_Rot3DR_setZXY(double *R, double a1, double a2, double a3) {
    double c1, s1, c2, s2, c3, s3;
    kvr_raw::cosSin(a1, &c1, &s1);
    kvr_raw::cosSin(a2, &c2, &s2);
    kvr_raw::cosSin(a3, &c3, &s3);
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

// Undoes setYXZ: the factor c2 cancels in -R[2]/R[8] and -R[3]/R[4] while it is positive, so a2
// must lie within a quarter turn either way. At +90 degrees those entries vanish and R fixes only
// a1 + a3.
KVR_API kvr_Result kvr_Rot3DR_getYXZ(double *a1, double *a2, double *a3, const double *R) {
    // Clamped: a NaN pitch would stick in the engines for good (a device lying
    // flat or held upright).
    const double pitch = kvr_raw::asin(kvr_raw::clampUnit(R[5]));
    // The two arc tangents as one pair.
    const kvr_raw::Pair angles = kvr_raw::atan2(kvr_raw::pair(-R[2], -R[3]), kvr_raw::pair(R[8], R[4]));
    const double first = angles[0];
    const double third = angles[1];
    *a1 = first;
    *a2 = pitch;
    *a3 = third;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_getZXY(double *a1, double *a2, double *a3, const double *R) {
    const double pitch = kvr_raw::asin(kvr_raw::clampUnit(-R[7]));
    const kvr_raw::Pair angles = kvr_raw::atan2(kvr_raw::pair(R[6], R[1]), kvr_raw::pair(R[8], R[4]));
    // Lanes are swapped against getYXZ: R[6] and R[8] carry a3, R[1] and R[4] carry a1.
    const double third = angles[0];
    const double first = angles[1];
    *a1 = first;
    *a2 = pitch;
    *a3 = third;
    return KVR_OK;
}

// The transpose is the inverse only for an orthonormal R: 2I comes back as 2I, not I/2.
KVR_API kvr_Result kvr_Rot3DR_inv(double *out, const double *R) {
    kvr_rot::matrixTranspose(out, R);
    return KVR_OK;
}

// For a rotation B, the result times B gives A back.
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
    kvr_rot::matrixVector(out, R, u);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DR_det(double *out, const double *R) {
    // Sarrus' rule: a rotation gives +1, the x/y exchange -1 through R[8] * (R[1] * R[3]).
    const double positive = (R[0] * R[4]) * R[8] + (R[1] * R[5]) * R[6] + (R[2] * R[3]) * R[7];
    const double negative = R[2] * (R[4] * R[6]) + R[8] * (R[1] * R[3]) + R[5] * (R[0] * R[7]);
    *out = positive - negative;
    return KVR_OK;
}

} // extern "C"
