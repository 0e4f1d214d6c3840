/* Rotation algebra on plain double arrays.
 *
 * Matrix: double[9], row-major (entry (i, j) at 3i + j), acting on column
 *         vectors: u' = R u.
 * Quaternion: double[4] as (x, y, z, w), scalar last; identity (0, 0, 0, 1).
 *         The matrix of q1 q2 is the matrix of q1 times the matrix of q2.
 * Vector: double[3]. Angles: radians.
 *
 * Every operation takes its output first, returns KVR_OK and checks no
 * pointer. Operations marked "alias-safe" compute the whole result before
 * writing it, so the output may be one of the inputs. Plain C. */
#ifndef KELVOR_KVR_ROT3D_H
#define KELVOR_KVR_ROT3D_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Quaternion of a rotation matrix; a half turn gives the quaternion with a
 * non-negative axis component it is found from. */
KVR_API kvr_Result kvr_Rot3D_convR2Q(double *q, const double *R);
/* Matrix of a quaternion, which is not normalised first. */
KVR_API kvr_Result kvr_Rot3D_convQ2R(double *R, const double *q);

/* out = A B; alias-safe. */
KVR_API kvr_Result kvr_Rot3DR_mult(double *out, const double *A, const double *B);
/* R = Ry(-a1) Rx(-a2) Rz(-a3). */
KVR_API kvr_Result kvr_Rot3DR_setYXZ(double *R, double a1, double a2, double a3);
/* R = Rz(-a1) Rx(-a2) Ry(-a3). */
KVR_API kvr_Result kvr_Rot3DR_setZXY(double *R, double a1, double a2, double a3);
/* Angles with kvr_Rot3DR_setYXZ(R, a1, a2, a3) == R; a2 in [-pi/2, pi/2]. */
KVR_API kvr_Result kvr_Rot3DR_getYXZ(double *a1, double *a2, double *a3, const double *R);
/* Angles with kvr_Rot3DR_setZXY(R, a1, a2, a3) == R; a2 in [-pi/2, pi/2]. */
KVR_API kvr_Result kvr_Rot3DR_getZXY(double *a1, double *a2, double *a3, const double *R);
/* out = transpose of R; alias-safe. */
KVR_API kvr_Result kvr_Rot3DR_inv(double *out, const double *R);
/* out = A transpose(B); alias-safe. */
KVR_API kvr_Result kvr_Rot3DR_div(double *out, const double *A, const double *B);
KVR_API kvr_Result kvr_Rot3DR_setIdentity(double *R);
/* out = R u (vectors of 3); alias-safe. */
KVR_API kvr_Result kvr_Rot3DR_trans3DV(double *out, const double *R, const double *u);
KVR_API kvr_Result kvr_Rot3DR_det(double *out, const double *R);

/* out = q / |q|; the zero quaternion is not guarded. */
KVR_API kvr_Result kvr_Rot3DQ_normalize(double *out, const double *q);
/* out = a b (Hamilton product); alias-safe. */
KVR_API kvr_Result kvr_Rot3DQ_mult(double *out, const double *a, const double *b);
/* out = conjugate (-x, -y, -z, w), not divided by the squared length. */
KVR_API kvr_Result kvr_Rot3DQ_inv(double *out, const double *q);
KVR_API kvr_Result kvr_Rot3DQ_setIdentity(double *q);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_ROT3D_H */
