// Quaternion solver: Newton iteration on the four components and one
// multiplier for the unit-length condition, a 5x5 system factorised as L D L^T
// without pivoting. The objective is f(q) = 1/2 tr(R A R^T) - tr(R B) with
// R = R(q) the unnormalised quaternion matrix; its derivatives are exact.
// Every product and sum keeps the grouping and order it is written in: the
// results (and the printed lines) are reproducible to the bit.
#include <stdio.h>

#include <cstdint>

#include "core/kvr_raw_double_inline.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

// Below this squared length the start is no usable quaternion: w becomes 1.
constexpr double kNearZeroStart = 1e-8;
// A pivot below this magnitude ends the factorisation; the step is then formed
// from what was reached.
constexpr double kTinyPivot = 1e-16;
constexpr int kUnknowns = 5;

// R_k = dR/dq_k, linear in q = (x, y, z, w).
void firstDerivatives(double rk[4][9], const double *q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double dx[9] = {0.0, 2.0 * y, 2.0 * z, 2.0 * y, -4.0 * x, -2.0 * w, 2.0 * z, 2.0 * w, -4.0 * x};
    const double dy[9] = {-4.0 * y, 2.0 * x, 2.0 * w, 2.0 * x, 0.0, 2.0 * z, -2.0 * w, 2.0 * z, -4.0 * y};
    const double dz[9] = {-4.0 * z, -2.0 * w, 2.0 * x, 2.0 * w, -4.0 * z, 2.0 * y, 2.0 * x, 2.0 * y, 0.0};
    const double dw[9] = {0.0, -2.0 * z, 2.0 * y, 2.0 * z, 0.0, -2.0 * x, -2.0 * y, 2.0 * x, 0.0};
    kvr_custom_memcpy(rk[0], dx, sizeof(dx));
    kvr_custom_memcpy(rk[1], dy, sizeof(dy));
    kvr_custom_memcpy(rk[2], dz, sizeof(dz));
    kvr_custom_memcpy(rk[3], dw, sizeof(dw));
}

// R_kl = d^2 R / dq_k dq_l, constant; symmetric in k and l.
constexpr double kSecondDerivatives[4][4][9] = {
    {
        {0, 0, 0, 0, -4, 0, 0, 0, -4}, // xx
        {0, 2, 0, 2, 0, 0, 0, 0, 0},   // xy
        {0, 0, 2, 0, 0, 0, 2, 0, 0},   // xz
        {0, 0, 0, 0, 0, -2, 0, 2, 0},  // xw
    },
    {
        {0, 2, 0, 2, 0, 0, 0, 0, 0},   // yx
        {-4, 0, 0, 0, 0, 0, 0, 0, -4}, // yy
        {0, 0, 0, 0, 0, 2, 0, 2, 0},   // yz
        {0, 0, 2, 0, 0, 0, -2, 0, 0},  // yw
    },
    {
        {0, 0, 2, 0, 0, 0, 2, 0, 0},   // zx
        {0, 0, 0, 0, 0, 2, 0, 2, 0},   // zy
        {-4, 0, 0, 0, -4, 0, 0, 0, 0}, // zz
        {0, -2, 0, 2, 0, 0, 0, 0, 0},  // zw
    },
    {
        {0, 0, 0, 0, 0, -2, 0, 2, 0}, // wx
        {0, 0, 2, 0, 0, 0, -2, 0, 0}, // wy
        {0, -2, 0, 2, 0, 0, 0, 0, 0}, // wz
        {0, 0, 0, 0, 0, 0, 0, 0, 0},  // ww
    },
};

// Row-major sum of X[i] Y[i]: tr(X Y^T).
double frob(const double *x, const double *y) {
    double total = 0.0;
    for (int i = 0; i < 9; ++i) {
        total += x[i] * y[i];
    }
    return total;
}

// tr(X B), over i then j.
double traceOfProduct(const double *x, const double *b) {
    double total = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            total += x[3 * i + j] * b[3 * j + i];
        }
    }
    return total;
}

double squaredLength(const double *q) { return ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3]; }

// Upper triangle of K (Hessian of f, then the constraint column) and the right
// side r = -(gradient of the Lagrangian), with mu the multiplier. K and r must
// be zero on entry.
void newtonSystem(double *k, double *r, const double *q, double mu, const double *sums) {
    const double a[9] = {sums[6], sums[9], sums[10], sums[9], sums[7], sums[14], sums[10], sums[14], sums[8]};
    const double b[9] = {sums[11], sums[12], sums[13], sums[15], sums[16], sums[17], sums[18], sums[19], sums[20]};
    double rotation[9];
    kvr_Rot3D_convQ2R(rotation, q);
    double rk[4][9];
    double uk[4][9];
    firstDerivatives(rk, q);
    for (int i = 0; i < 4; ++i) {
        kvr_Rot3DR_mult(uk[i], rk[i], a);
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) {
            double rijA[9];
            kvr_Rot3DR_mult(rijA, kSecondDerivatives[i][j], a);
            k[kUnknowns * i + j] =
                (frob(rijA, rotation) + frob(uk[i], rk[j])) - traceOfProduct(kSecondDerivatives[i][j], b);
        }
        k[kUnknowns * i + 4] = 2.0 * q[i];
    }
    for (int i = 0; i < 4; ++i) {
        const double gradient = frob(uk[i], rotation) - traceOfProduct(rk[i], b);
        r[i] = -gradient - (2.0 * mu) * q[i];
    }
    r[4] = -((((q[2] * q[2] + q[1] * q[1]) + q[0] * q[0]) + q[3] * q[3]) - 1.0);
}

// L D L^T in place: reads the upper triangle, writes L below the diagonal and
// D on it. Returns the index of the first pivot below kTinyPivot, or
// kUnknowns when all passed.
int factorise(double *k) {
    for (int j = 0; j < kUnknowns; ++j) {
        double sum = 0.0;
        for (int m = 0; m < j; ++m) {
            const double ljm = k[kUnknowns * j + m];
            sum += (ljm * ljm) * k[kUnknowns * m + m];
        }
        const double pivot = k[kUnknowns * j + j] - sum;
        k[kUnknowns * j + j] = pivot;
        if (kvr_raw::magnitude(pivot) < kTinyPivot) {
            return j;
        }
        for (int i = j + 1; i < kUnknowns; ++i) {
            double cross = 0.0;
            for (int m = 0; m < j; ++m) {
                cross += (k[kUnknowns * m + m] * k[kUnknowns * j + m]) * k[kUnknowns * i + m];
            }
            k[kUnknowns * i + j] = (k[kUnknowns * j + i] - cross) / pivot;
        }
    }
    return kUnknowns;
}

// Solves K s = r. On a failed pivot j the step is the scaled values before j
// and the forward-substituted ones from j on, without back substitution; the
// entries of L the factorisation did not reach are still the cleared zeros.
void solveSystem(double *s, double *k, const double *r) {
    const int reached = factorise(k);
    double y[kUnknowns];
    for (int i = 0; i < kUnknowns; ++i) {
        double sum = 0.0;
        for (int m = 0; m < i; ++m) {
            sum += k[kUnknowns * i + m] * y[m];
        }
        y[i] = r[i] - sum;
    }
    for (int i = 0; i < kUnknowns; ++i) {
        s[i] = i < reached ? y[i] / k[kUnknowns * i + i] : y[i];
    }
    if (reached < kUnknowns) {
        return;
    }
    for (int i = kUnknowns - 2; i >= 0; --i) {
        double sum = 0.0;
        for (int m = i + 1; m < kUnknowns; ++m) {
            sum += k[kUnknowns * m + i] * s[m];
        }
        s[i] = s[i] - sum;
    }
}

// q += s[0..3] and returns the largest |s_k| (a later equal value replacing an
// earlier one).
double applyStep(double *q, const double *s) {
    double largest = 0.0;
    for (int i = 0; i < 4; ++i) {
        q[i] += s[i];
        const double size = kvr_raw::magnitude(s[i]);
        if (size >= largest) {
            largest = size;
        }
    }
    return largest;
}

} // namespace

extern "C" kvr_Result kvr_Rot3DOpt2_solveQuaternion(kvr_Rot3DOpt2 *opt) {
    double q[4];
    kvr_custom_memcpy(q, opt->param, sizeof(q));
    if (squaredLength(q) < kNearZeroStart) {
        q[3] = 1.0;
    }
    double mu = 1.0;
    if (opt->maxIterations >= 1) {
        int32_t n = 0;
        for (;;) {
            double k[kUnknowns * kUnknowns];
            double r[kUnknowns];
            double s[kUnknowns];
            kvr_custom_memset(k, 0, sizeof(k));
            kvr_custom_memset(r, 0, sizeof(r));
            newtonSystem(k, r, q, mu, opt->sums);
            solveSystem(s, k, r);
            const double stepSize = applyStep(q, s);
            // the multiplier moves against its solved step
            mu -= s[4];
            // a quaternion shorter than unit length adds nothing to the measure
            double measure = squaredLength(q) - 1.0;
            if (!(stepSize < measure)) {
                measure = stepSize;
            }
            printf("%lf, %lf, %lf, %lf, %e/ maxv:%e\n", q[0], q[1], q[2], q[3], mu, measure);
            if (measure < opt->tolerance) {
                break;
            }
            ++n;
            if (n == opt->maxIterations) {
                break;
            }
        }
    }
    kvr_custom_memcpy(opt->param, q, sizeof(q));
    kvr_Rot3DQ_normalize(opt->param, opt->param);
    return KVR_OK;
}
