// Quaternions (x, y, z, w), scalar last.
#include "kelvor/kvr_rot3d.h"

#include "rotation/kvr_rot3d_inline.h"

namespace {

// The result is formed in full before it is stored, so out may be an operand.
inline void store(double *out, const double *p) {
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
    out[3] = p[3];
}

} // namespace

extern "C" {

KVR_API kvr_Result kvr_Rot3DQ_normalize(double *out, const double *q) {
    kvr_rot::quaternionNormalize(out, q);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DQ_mult(double *out, const double *a, const double *b) {
    kvr_rot::quaternionMult(out, a, b);
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3DQ_inv(double *out, const double *q) {
    const double c[4] = {-q[0], -q[1], -q[2], q[3]};
    store(out, c);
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
