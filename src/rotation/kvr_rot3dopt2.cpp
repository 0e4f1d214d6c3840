// Rotation optimiser front end: record life cycle, observation sums, solve
// dispatch and output.
#include "kelvor/kvr_rot3dopt2.h"

#include "core/kvr_raw_double_pair.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "rotation/kvr_rot3d_inline.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

constexpr uint32_t kTypeZXY = KVR_ROT3DOPT2_TYPE_ZXY;
constexpr uint32_t kTypeYXZ = KVR_ROT3DOPT2_TYPE_YXZ;
constexpr uint32_t kTypeQuaternion = KVR_ROT3DOPT2_TYPE_QUATERNION;

// a / |a| and b / |b|, each length summed x, y, z in that order; the two
// square roots as one pair. A zero vector is not guarded: it poisons the sums
// until the next init.
void unitVectors(double *outA, const double *a, double *outB, const double *b) {
    const kvr_raw::Pair length = kvr_raw::sqrt(kvr_raw::pair(kvr_rot::squaredLength(a), kvr_rot::squaredLength(b)));
    for (int i = 0; i < 3; ++i) {
        outA[i] = a[i] / length[0];
        outB[i] = b[i] / length[1];
    }
}

// Euler types: S = sum w t t^T (upper triangle) in sums[0..5], M = sum w f t^T
// row-major in sums[6..14], from the unit vectors f and t.
void addUnitObservation(double *sums, const double *f, const double *t, double weight) {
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

void addAngleObservation(double *sums, const double *from, const double *to, double weight) {
    double f[3];
    double t[3];
    unitVectors(f, from, t, to);
    addUnitObservation(sums, f, t, weight);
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

} // namespace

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

extern "C" void kvr_Rot3DOpt2_addEach(kvr_Rot3DOpt2 *opt, int32_t count, const double *const *from,
                                      const double *const *to, const double *weight) {
    if (opt->type != kTypeZXY && opt->type != kTypeYXZ) {
        for (int32_t i = 0; i < count; ++i) kvr_Rot3DOpt2_add(opt, from[i], to[i], weight[i]);
        return;
    }
    // The unit vectors of two observations at a time, so that their square
    // roots overlap; then the sums in the order of the observations.
    for (int32_t first = 0; first < count; first += 2) {
        const int32_t n = count - first < 2 ? count - first : 2;
        double f[2][3], t[2][3];
        if (n == 2) {
            const double *v[4] = {from[first], to[first], from[first + 1], to[first + 1]};
            const kvr_raw::Quad length = kvr_raw::sqrt(
                kvr_raw::Quad{{kvr_raw::pair(kvr_rot::squaredLength(v[0]), kvr_rot::squaredLength(v[1])),
                               kvr_raw::pair(kvr_rot::squaredLength(v[2]), kvr_rot::squaredLength(v[3]))}});
            for (int i = 0; i < 3; ++i) {
                f[0][i] = v[0][i] / length.half[0][0];
                t[0][i] = v[1][i] / length.half[0][1];
                f[1][i] = v[2][i] / length.half[1][0];
                t[1][i] = v[3][i] / length.half[1][1];
            }
        } else {
            unitVectors(f[0], from[first], t[0], to[first]);
        }
        for (int32_t i = 0; i < n; ++i) addUnitObservation(opt->sums, f[i], t[i], weight[first + i]);
    }
}
