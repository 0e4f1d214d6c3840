// Euler-angle solver: damped Gauss-Newton on the three angles, working from
// the observation sums alone. Every product and sum below keeps the grouping
// and order it is written in: the results are reproducible to the bit.
#include <cstdint>

#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

// Below this |det| the normal matrix counts as singular (absolute threshold).
constexpr double kSingularDeterminant = 1e-8;

// Residual matrix P = R^T and its derivatives D_k with respect to param[k].
struct EulerJacobian {
    double p[9];
    double d[3][9];
};

struct Trig {
    double c1, s1, c2, s2, c3, s3;
};

Trig trigOf(double a1, double a2, double a3) {
    Trig t;
    kvr_raw::cosSin(a3, &t.c3, &t.s3);
    kvr_raw::cosSin(a2, &t.c2, &t.s2);
    kvr_raw::cosSin(a1, &t.c1, &t.s1);
    return t;
}

// out = r^T for a separate out: unlike the rotation algebra's transpose, no
// temporary is needed, and the solver forms four per iteration.
void transposeInto(double *out, const double *r) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            out[3 * i + j] = r[3 * j + i];
        }
    }
}

// The YXZ rotation of (a1, a2, a3) = (param[0], param[1], param[2]) and its
// entry-wise derivatives, each differentiated factor replaced where it stands
// (cos t -> (-sin t), sin t -> cos t); entries with no surviving term are +0.0.
void jacobianYXZ(EulerJacobian *out, const double *param) {
    const Trig t = trigOf(param[0], param[1], param[2]);
    const double c1 = t.c1, s1 = t.s1, c2 = t.c2, s2 = t.s2, c3 = t.c3, s3 = t.s3;
    const double r[9] = {
        c1 * c3 - (s2 * s1) * s3, c1 * s3 + c3 * (s2 * s1), -(c2 * s1), -(c2 * s3), c2 * c3, s2,
        s1 * c3 + (s2 * c1) * s3, s1 * s3 - c3 * (s2 * c1), c2 * c1,
    };
    const double r0[9] = {
        // d/d a1
        (-s1) * c3 - (s2 * c1) * s3, (-s1) * s3 + c3 * (s2 * c1), -(c2 * c1), 0.0, 0.0, 0.0,
        c1 * c3 + (s2 * (-s1)) * s3, c1 * s3 - c3 * (s2 * (-s1)), c2 * (-s1),
    };
    const double r1[9] = {
        // d/d a2
        -((c2 * s1) * s3), c3 * (c2 * s1),    -((-s2) * s1), -((-s2) * s3), (-s2) * c3, c2,
        (c2 * c1) * s3,    -(c3 * (c2 * c1)), (-s2) * c1,
    };
    const double r2[9] = {
        // d/d a3
        c1 * (-s3) - (s2 * s1) * c3, c1 * c3 + (-s3) * (s2 * s1), 0.0, -(c2 * c3), c2 * (-s3), 0.0,
        s1 * (-s3) + (s2 * c1) * c3, s1 * c3 - (-s3) * (s2 * c1), 0.0,
    };
    transposeInto(out->p, r);
    transposeInto(out->d[0], r0);
    transposeInto(out->d[1], r1);
    transposeInto(out->d[2], r2);
}

// The ZXY rotation of (a1, a2, a3) = (param[2], param[1], param[0]) and its
// derivatives with respect to param[0] (a3), param[1] (a2) and param[2] (a1),
// formed the same way.
void jacobianZXY(EulerJacobian *out, const double *param) {
    const Trig t = trigOf(param[2], param[1], param[0]);
    const double c1 = t.c1, s1 = t.s1, c2 = t.c2, s2 = t.s2, c3 = t.c3, s3 = t.s3;
    const double r[9] = {
        (s2 * s3) * s1 + c3 * c1,
        c2 * s1,
        (s2 * c3) * s1 - s3 * c1,
        c1 * (s2 * s3) - c3 * s1,
        c2 * c1,
        c1 * (s2 * c3) + s3 * s1,
        c2 * s3,
        -s2,
        c2 * c3,
    };
    const double r0[9] = {
        // d/d a3
        (s2 * c3) * s1 + (-s3) * c1,
        0.0,
        (s2 * (-s3)) * s1 - c3 * c1,
        c1 * (s2 * c3) - (-s3) * s1,
        0.0,
        c1 * (s2 * (-s3)) + c3 * s1,
        c2 * c3,
        0.0,
        c2 * (-s3),
    };
    const double r1[9] = {
        // d/d a2
        (c2 * s3) * s1, (-s2) * s1, (c2 * c3) * s1, c1 * (c2 * s3), (-s2) * c1, c1 * (c2 * c3),
        (-s2) * s3,     -c2,        (-s2) * c3,
    };
    const double r2[9] = {
        // d/d a1
        (s2 * s3) * c1 + c3 * (-s1),
        c2 * c1,
        (s2 * c3) * c1 - s3 * (-s1),
        (-s1) * (s2 * s3) - c3 * c1,
        c2 * (-s1),
        (-s1) * (s2 * c3) + s3 * c1,
        0.0,
        0.0,
        0.0,
    };
    transposeInto(out->p, r);
    transposeInto(out->d[0], r0);
    transposeInto(out->d[1], r1);
    transposeInto(out->d[2], r2);
}

// The coefficient vectors of the quadratic forms; the exported helpers below
// are these same bodies.
inline void squareForm(double *coefficients, const double *u) {
    const double p01 = u[0] * u[1];
    const double p02 = u[0] * u[2];
    const double p12 = u[1] * u[2];
    coefficients[0] += u[0] * u[0];
    coefficients[1] += p01 + p01;
    coefficients[2] += p02 + p02;
    coefficients[3] += u[1] * u[1];
    coefficients[4] += p12 + p12;
    coefficients[5] += u[2] * u[2];
}

inline void productForm(double *coefficients, const double *u, const double *e) {
    coefficients[0] += u[0] * e[0];
    coefficients[1] += u[0] * e[1] + u[1] * e[0];
    coefficients[2] += u[0] * e[2] + u[2] * e[0];
    coefficients[3] += u[1] * e[1];
    coefficients[4] += u[1] * e[2] + u[2] * e[1];
    coefficients[5] += u[2] * e[2];
}

using kvr_raw::Pair;

// productForm with two forms side by side, one per lane.
inline void productFormPair(Pair *c, const Pair *u, const Pair *e) {
    c[0] += u[0] * e[0];
    c[1] += u[0] * e[1] + u[1] * e[0];
    c[2] += u[0] * e[2] + u[2] * e[0];
    c[3] += u[1] * e[1];
    c[4] += u[1] * e[2] + u[2] * e[1];
    c[5] += u[2] * e[2];
}

inline Pair dotSixPair(const Pair *c, const double *sums) {
    Pair total = kvr_raw::splat(0.0);
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        total += c[i] * sums[i];
    }
    return total;
}

// Normal matrix, upper triangle (00, 01, 02, 11, 12, 22):
// N_kl = sum w (D_k t).(D_l t), one quadratic form per row of the D's.
void normalMatrix(double *n, const EulerJacobian &jac, const double *sums) {
    // Two entries at a time, one per lane. (u.x)^2's coefficients equal those
    // of the product form of u with itself bit for bit (u0 u1 + u1 u0 is
    // p01 + p01), so every entry is a sum of product forms.
    static constexpr int kPairs[3][2][2] = {{{0, 0}, {0, 1}}, {{0, 2}, {1, 1}}, {{1, 2}, {2, 2}}};
#pragma GCC unroll 3
    for (int q = 0; q < 3; ++q) {
        const double *uA = jac.d[kPairs[q][0][0]], *eA = jac.d[kPairs[q][0][1]];
        const double *uB = jac.d[kPairs[q][1][0]], *eB = jac.d[kPairs[q][1][1]];
        Pair c[6];
        for (Pair &v : c) v = kvr_raw::splat(0.0);
#pragma GCC unroll 3
        for (int row = 0; row < 3; ++row) {
            const Pair u[3] = {kvr_raw::pair(uA[3 * row], uB[3 * row]), kvr_raw::pair(uA[3 * row + 1], uB[3 * row + 1]),
                               kvr_raw::pair(uA[3 * row + 2], uB[3 * row + 2])};
            const Pair e[3] = {kvr_raw::pair(eA[3 * row], eB[3 * row]), kvr_raw::pair(eA[3 * row + 1], eB[3 * row + 1]),
                               kvr_raw::pair(eA[3 * row + 2], eB[3 * row + 2])};
            productFormPair(c, u, e);
        }
        const Pair total = dotSixPair(c, sums);
        n[2 * q] = total[0];
        n[2 * q + 1] = total[1];
    }
}

// g_k = sum w (f - P t).(D_k t), the negative gradient; g_0 and g_1 as one
// pair, g_2 alone in both lanes of another.
void rightSide(double *g, const EulerJacobian &jac, const double *sums) {
    const double *m = &sums[6];
    static constexpr int kLanes[2][2] = {{0, 1}, {2, 2}};
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
        const double *dA = jac.d[kLanes[q][0]], *dB = jac.d[kLanes[q][1]];
        Pair target = kvr_raw::splat(0.0);
#pragma GCC unroll 9
        for (int i = 0; i < 9; ++i) {
            target += m[i] * kvr_raw::pair(dA[i], dB[i]);
        }
        Pair c[6];
        for (Pair &v : c) v = kvr_raw::splat(0.0);
#pragma GCC unroll 3
        for (int row = 0; row < 3; ++row) {
            const double *p = &jac.p[3 * row];
            const Pair u[3] = {kvr_raw::splat(p[0]), kvr_raw::splat(p[1]), kvr_raw::splat(p[2])};
            const Pair e[3] = {kvr_raw::pair(dA[3 * row], dB[3 * row]), kvr_raw::pair(dA[3 * row + 1], dB[3 * row + 1]),
                               kvr_raw::pair(dA[3 * row + 2], dB[3 * row + 2])};
            productFormPair(c, u, e);
        }
        const Pair r = target - dotSixPair(c, sums);
        g[kLanes[q][0]] = r[0];
        g[kLanes[q][1]] = r[1];
    }
}

double determinant(const double *n) {
    const double n00 = n[0], n01 = n[1], n02 = n[2], n11 = n[3], n12 = n[4], n22 = n[5];
    return ((((n00 * n11) * n22 + ((2.0 * n01) * n12) * n02) - (n00 * n12) * n12) - (n11 * n02) * n02) -
           (n22 * n01) * n01;
}

// Closed-form solve by the cofactors of the symmetric N.
void solveStep(double *d, const double *n, const double *g, double det) {
    const double n00 = n[0], n01 = n[1], n02 = n[2], n11 = n[3], n12 = n[4], n22 = n[5];
    const double c00 = n11 * n22 - n12 * n12;
    const double c01 = n12 * n02 - n22 * n01;
    const double c02 = n01 * n12 - n11 * n02;
    const double c11 = n00 * n22 - n02 * n02;
    const double c12 = n01 * n02 - n00 * n12;
    const double c22 = n00 * n11 - n01 * n01;
    const double s = 1.0 / det;
    d[0] = ((c00 * g[0] + c01 * g[1]) + c02 * g[2]) * s;
    d[1] = ((c01 * g[0] + c11 * g[1]) + c12 * g[2]) * s;
    d[2] = ((c02 * g[0] + c12 * g[1]) + c22 * g[2]) * s;
}

// Applies the step and returns its measure: the largest |d_k| relative to the
// new angle when that exceeds 1 (signed: a negative angle counts as 1).
double applyStep(double *param, const double *d) {
    double measure = 0.0;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        param[k] += d[k];
        const double scale = param[k] > 1.0 ? param[k] : 1.0;
        const double candidate = kvr_raw::magnitude(d[k]) / scale;
        if (candidate > measure) {
            measure = candidate;
        }
    }
    return measure;
}

} // namespace

extern "C" void kvr_Rot3DOpt2_addSquareForm(double *coefficients, const double *u) { squareForm(coefficients, u); }

extern "C" void kvr_Rot3DOpt2_addProductForm(double *coefficients, const double *u, const double *e) {
    productForm(coefficients, u, e);
}

extern "C" kvr_Result kvr_Rot3DOpt2_solveEuler(kvr_Rot3DOpt2 *opt) {
    opt->status = 0;
    int32_t n = 0;
    while (n < opt->maxIterations) {
        EulerJacobian jac;
        if (opt->type == KVR_ROT3DOPT2_TYPE_YXZ) {
            jacobianYXZ(&jac, opt->param);
        } else {
            jacobianZXY(&jac, opt->param);
        }
        // A fixed angle has no derivative: its row and column of N vanish.
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            if (opt->fixed[k] != 0) {
                for (double &v : jac.d[k]) {
                    v = 0.0;
                }
            }
        }
        double normal[6];
        double g[3];
        normalMatrix(normal, jac, opt->sums);
        rightSide(g, jac, opt->sums);
        normal[0] += opt->damping;
        normal[3] += opt->damping;
        normal[5] += opt->damping;

        const double det = determinant(normal);
        if (kvr_raw::magnitude(det) < kSingularDeterminant) {
            opt->status = 1;
            break;
        }
        double d[3];
        solveStep(d, normal, g, det);
        if (applyStep(opt->param, d) < opt->tolerance) {
            break;
        }
        ++n;
    }
    if (n == opt->maxIterations) {
        opt->status = 1;
    }
    return KVR_OK;
}
