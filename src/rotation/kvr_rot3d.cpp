// Conversions between rotation matrices and quaternions.
#include "kelvor/kvr_rot3d.h"

#include "rotation/kvr_rot3d_inline.h"

namespace {

// Below this, a + t = 4w^2 or a - t = 4x^2 is too small to divide by: the
// rotation is (close to) a half turn about an axis in the YZ plane, so y or z
// is found from its own diagonal entry instead.
constexpr double kHalfTurnThreshold = 1e-8;

} // namespace

extern "C" {

KVR_API kvr_Result kvr_Rot3D_convR2Q(double *q, const double *R) {
    const double t = R[4] + R[8];
    const double a = R[0] + 1.0;
    double x, y, z, w;
    // For an exact half turn about an axis in the YZ plane t often rounds to a
    // tiny positive value; the w branch would then return almost no turn. A NaN
    // t fails both tests and takes the x branch.
    const bool wTooSmall = t > 0.0 && a + t < kHalfTurnThreshold;
    if (t > 0.0 && !wTooSmall) {
        w = kvr_raw::sqrt(a + t) * 0.5;
        const double k = 0.25 / w;
        x = (R[7] - R[5]) * k;
        y = (R[2] - R[6]) * k;
        z = (R[3] - R[1]) * k;
    } else if (wTooSmall || a - t < kHalfTurnThreshold) {
        if (R[4] >= R[8]) {
            y = kvr_raw::sqrt(((1.0 - R[0]) + R[4]) - R[8]) * 0.5;
            const double k = 0.25 / y;
            x = (R[1] + R[3]) * k;
            z = (R[5] + R[7]) * k;
            w = (R[2] - R[6]) * k;
        } else {
            z = kvr_raw::sqrt(((1.0 - R[0]) - R[4]) + R[8]) * 0.5;
            const double k = 0.25 / z;
            x = (R[2] + R[6]) * k;
            y = (R[5] + R[7]) * k;
            w = (R[3] - R[1]) * k;
        }
    } else {
        x = kvr_raw::sqrt(a - t) * 0.5;
        const double k = 0.25 / x;
        y = (R[1] + R[3]) * k;
        z = (R[2] + R[6]) * k;
        w = (R[7] - R[5]) * k;
    }
    q[0] = x;
    q[1] = y;
    q[2] = z;
    q[3] = w;
    return KVR_OK;
}

KVR_API kvr_Result kvr_Rot3D_convQ2R(double *R, const double *q) {
    kvr_rot::quaternionToMatrix(R, q);
    return KVR_OK;
}

} // extern "C"
