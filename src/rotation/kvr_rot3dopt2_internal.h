/* Internal solvers of the rotation optimiser. Not exported; non-static so the
 * tests reach them through the static archive. */
#ifndef KVR_SRC_ROTATION_KVR_ROT3DOPT2_INTERNAL_H
#define KVR_SRC_ROTATION_KVR_ROT3DOPT2_INTERNAL_H

#include "kelvor/kvr_rot3dopt2.h"

KVR_EXTERN_C_BEGIN

/* Damped Gauss-Newton iteration on the three angles of a type 0 or 1 record.
 * Always KVR_OK; the outcome is in status and param. */
kvr_Result kvr_Rot3DOpt2_solveEuler(kvr_Rot3DOpt2 *opt);

/* Constrained Newton iteration on the quaternion of a type 2 record; prints
 * one diagnostic line per iteration. Always KVR_OK. */
kvr_Result kvr_Rot3DOpt2_solveQuaternion(kvr_Rot3DOpt2 *opt);

/* Quadratic forms in three variables as six coefficients, in the order
 * x0^2, x0 x1, x0 x2, x1^2, x1 x2, x2^2 (the order of sums[0..5]). */
/* coefficients += those of (u.x)^2 */
void kvr_Rot3DOpt2_addSquareForm(double *coefficients, const double *u);
/* coefficients += those of (u.x)(e.x) */
void kvr_Rot3DOpt2_addProductForm(double *coefficients, const double *u, const double *e);

/* kvr_Rot3DOpt2_add of `count` observations in order (from[i], to[i],
 * weight[i]), with the same sums; the Euler types form the unit vectors of two
 * observations at a time. */
void kvr_Rot3DOpt2_addEach(kvr_Rot3DOpt2 *opt, int32_t count, const double *const *from, const double *const *to,
                           const double *weight);

KVR_EXTERN_C_END

#endif /* KVR_SRC_ROTATION_KVR_ROT3DOPT2_INTERNAL_H */
