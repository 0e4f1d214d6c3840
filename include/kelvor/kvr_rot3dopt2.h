/* Rotation optimiser: estimates the rotation R that carries weighted vector
 * pairs onto each other (R from close to to). Observations are folded into a
 * fixed set of sums as they are added, so a solve costs the same whatever
 * their number. The estimate is ZXY Euler angles (type 0), YXZ Euler angles
 * (type 1, the default) or a quaternion (type 2).
 *
 * The record is plain data: the caller allocates it, writes the settings into
 * its fields directly (fixed only after init, which clears it), and may copy or
 * discard it at any time. No operation allocates or checks its pointers.
 * Plain C. */
#ifndef KELVOR_KVR_ROT3DOPT2_H
#define KELVOR_KVR_ROT3DOPT2_H

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Forms of the estimate held in param. */
#define KVR_ROT3DOPT2_TYPE_ZXY 0u        /* param[0..2]: angles about Y, X, Z (rad), matrix setZXY(p2, p1, p0) */
#define KVR_ROT3DOPT2_TYPE_YXZ 1u        /* param[0..2]: angles about Y, X, Z (rad), matrix setYXZ(p0, p1, p2) */
#define KVR_ROT3DOPT2_TYPE_QUATERNION 2u /* param: quaternion (x, y, z, w), scalar last */

typedef struct kvr_Rot3DOpt2 {
    kvr_Env *heap;         /* environment given to construct; stored only, never used */
    uint32_t status;       /* last Euler solve: 0 converged, 1 singular system or iteration limit */
    uint32_t type;         /* form of the estimate: 0 ZXY angles, 1 YXZ angles, 2 quaternion */
    uint32_t fixed[3];     /* Euler types: nonzero fixed[k] holds param[k] during a solve */
    int32_t maxIterations; /* iteration limit of a solve (default 10) */
    double damping;        /* Euler types: added to the normal matrix's diagonal (default 0) */
    double tolerance;      /* convergence threshold of both solvers (default 1e-12) */
    double param[4];       /* the estimate: angles in rad (types 0, 1; param[3] unused) or quaternion (type 2) */
    double sums[21];       /* accumulated weighted observation sums, layout by type */
} kvr_Rot3DOpt2;

/* Zero-fills the record, then type 1, ten iterations, tolerance 1e-12, heap = env. */
KVR_API kvr_Result kvr_construct_Rot3DOpt2(kvr_Rot3DOpt2 *opt, kvr_Env *env);
/* Owns nothing: does nothing. */
KVR_API kvr_Result kvr_destruct_Rot3DOpt2(kvr_Rot3DOpt2 *opt);
/* Clears status, fixed, param and sums; keeps heap, type and the settings. */
KVR_API kvr_Result kvr_Rot3DOpt2_init(kvr_Rot3DOpt2 *opt);
/* Adds one observation (from, to: three doubles each; weight: any double).
 * KVR_ERROR_STATE for a type above 2, nothing added. */
KVR_API kvr_Result kvr_Rot3DOpt2_add(kvr_Rot3DOpt2 *opt, const double *from, const double *to, double weight);
/* Refines param in place; KVR_ERROR_STATE for a type above 2, nothing changed. */
KVR_API kvr_Result kvr_Rot3DOpt2_calc(kvr_Rot3DOpt2 *opt);
/* Writes the estimate's rotation matrix (nine doubles, row-major);
 * KVR_ERROR_UNSUPPORTED for a type above 2, matrix untouched. */
KVR_API kvr_Result kvr_Rot3DOpt2_outputR(const kvr_Rot3DOpt2 *opt, double *matrix);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_ROT3DOPT2_H */
