// Rotation optimiser front end: record life cycle, observation sums, solve
// dispatch and output.
#include "kelvor/kvr_rot3dopt2.h"

#include "core/kvr_raw_double_pair.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

constexpr uint32_t kTypeZXY = KVR_ROT3DOPT2_TYPE_ZXY;
constexpr uint32_t kTypeYXZ = KVR_ROT3DOPT2_TYPE_YXZ;
constexpr uint32_t kTypeQuaternion = KVR_ROT3DOPT2_TYPE_QUATERNION;

// a / |a| and b / |b|, each length summed x, y, z in that order; the two
// square roots as one pair. A zero vector is not guarded: it poisons the sums
// until the next init.
void unitVectors(double *outA, const double *a, double *outB, const double *b) {
    const kvr_raw::Pair length = kvr_raw::sqrt(
        kvr_raw::pair((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2], (b[0] * b[0] + b[1] * b[1]) + b[2] * b[2]));
    for (int i = 0; i < 3; ++i) {
        outA[i] = a[i] / length[0];
        outB[i] = b[i] / length[1];
    }
}

// Euler types: S = sum w t t^T (upper triangle) in sums[0..5], M = sum w f t^T
// row-major in sums[6..14].
void addAngleObservation(double *sums, const double *from, const double *to, double weight) {
    double f[3];
    double t[3];
    unitVectors(f, from, t, to);
    int index = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            sums[index++] += (weight * t[i]) * t[j];
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            sums[6 + 3 * i + j] += (weight * f[i]) * t[j];
        }
    }
}

// Quaternion type, vectors as given: A = sum w f f^T in 6..10 and 14,
// B = sum w f t^T rows at 11, 15 and 18.
void addQuaternionObservation(double *sums, const double *f, const double *t, double weight) {
    sums[6] += (weight * f[0]) * f[0];
    sums[7] += (weight * f[1]) * f[1];
    sums[8] += (weight * f[2]) * f[2];
    sums[9] += (weight * f[0]) * f[1];
    sums[10] += (weight * f[0]) * f[2];
    sums[11] += (weight * f[0]) * t[0];
    sums[12] += (weight * f[0]) * t[1];
    sums[13] += (weight * f[0]) * t[2];
    sums[14] += (weight * f[1]) * f[2];
    sums[15] += (weight * f[1]) * t[0];
    sums[16] += (weight * f[1]) * t[1];
    sums[17] += (weight * f[1]) * t[2];
    sums[18] += (weight * f[2]) * t[0];
    sums[19] += (weight * f[2]) * t[1];
    sums[20] += (weight * f[2]) * t[2];
}

}  // namespace

extern "C" kvr_Result kvr_construct_Rot3DOpt2(kvr_Rot3DOpt2 *opt, kvr_Env *env) {
    kvr_custom_memset(opt, 0, sizeof(*opt));
    opt->type = kTypeYXZ;
    opt->maxIterations = 10;
    opt->heap = env;
    opt->tolerance = 1e-12;
    return KVR_OK;
}

extern "C" kvr_Result kvr_destruct_Rot3DOpt2(kvr_Rot3DOpt2 *opt) {
    (void)opt;
    return KVR_OK;
}

extern "C" kvr_Result kvr_Rot3DOpt2_init(kvr_Rot3DOpt2 *opt) {
    kvr_destruct_Rot3DOpt2(opt);
    opt->status = 0;
    kvr_custom_memset(opt->fixed, 0, sizeof(opt->fixed));
    kvr_custom_memset(opt->param, 0, sizeof(opt->param));
    kvr_custom_memset(opt->sums, 0, sizeof(opt->sums));
    return KVR_OK;
}

extern "C" kvr_Result kvr_Rot3DOpt2_add(kvr_Rot3DOpt2 *opt, const double *from, const double *to, double weight) {
    if (opt->type == kTypeZXY || opt->type == kTypeYXZ) {
        addAngleObservation(opt->sums, from, to, weight);
        return KVR_OK;
    }
    if (opt->type == kTypeQuaternion) {
        addQuaternionObservation(opt->sums, from, to, weight);
        return KVR_OK;
    }
    return KVR_ERROR_STATE;
}

extern "C" kvr_Result kvr_Rot3DOpt2_calc(kvr_Rot3DOpt2 *opt) {
    if (opt->type == kTypeZXY || opt->type == kTypeYXZ) {
        return kvr_Rot3DOpt2_solveEuler(opt);
    }
    if (opt->type == kTypeQuaternion) {
        return kvr_Rot3DOpt2_solveQuaternion(opt);
    }
    return KVR_ERROR_STATE;
}

extern "C" kvr_Result kvr_Rot3DOpt2_outputR(const kvr_Rot3DOpt2 *opt, double *matrix) {
    const double *p = opt->param;
    switch (opt->type) {
    case kTypeYXZ:
        return kvr_Rot3DR_setYXZ(matrix, p[0], p[1], p[2]);
    case kTypeZXY:
        // the same three angles, in the order setZXY takes them
        return kvr_Rot3DR_setZXY(matrix, p[2], p[1], p[0]);
    case kTypeQuaternion:
        return kvr_Rot3D_convQ2R(matrix, p);
    default:
        return KVR_ERROR_UNSUPPORTED;
    }
}
