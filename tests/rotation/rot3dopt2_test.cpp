// Rotation optimiser: record life cycle, observation sums, output and the
// Euler-angle solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kelvor/kvr_rot3d.h"
#include "kelvor/kvr_rot3dopt2.h"
#include "rotation/kvr_rot3dopt2_internal.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// Type is assigned last, after construct and init, so the record has the wanted type whatever
// those two calls leave in it. The null second argument becomes the record's heap. The status
// codes are not checked here; the life-cycle tests cover them.
kvr_Rot3DOpt2 makeRecord(uint32_t type) {
    kvr_Rot3DOpt2 opt;
    kvr_construct_Rot3DOpt2(&opt, nullptr);
    kvr_Rot3DOpt2_init(&opt);
    opt.type = type;
    return opt;
}

// The matrix the record's type makes of three angles.
void eulerMatrix(double *r, uint32_t type, const double *angles) {
    // Any type other than YXZ falls into the ZXY branch, so callers must pass only the two angle
    // types.
    if (type == KVR_ROT3DOPT2_TYPE_YXZ) {
        kvr_Rot3DR_setYXZ(r, angles[0], angles[1], angles[2]);
    } else {
        // The angles go in reversed, so that angles[k] stands for param[k] in both types.
        // OutputUsesTheTypesConvention pins the same order for the solver's own output.
        kvr_Rot3DR_setZXY(r, angles[2], angles[1], angles[0]);
    }
}

// Noiseless observations to = R from for four non-parallel directions.
void addRotationObservations(kvr_Rot3DOpt2 *opt, const double *r) {
    // The lengths differ (1, 2, 1.3 and about 1.15). The angle types normalise both vectors when
    // adding, so length must not influence the solved angles.
    const double froms[4][3] = {{1.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.3, -0.4, 1.2}, {-1.0, 0.5, 0.25}};
    for (const auto &from : froms) {
        double to[3];
        kvr_Rot3DR_trans3DV(to, r, from);
        // A failed ASSERT leaves only this helper; the calling test runs on with fewer
        // observations. ASSERT also requires the enclosing function to return void.
        ASSERT_EQ(kvr_Rot3DOpt2_add(opt, from, to, 1.0), KVR_OK);
    }
}

// A tolerance of 0.0 demands equal values but still accepts -0.0 for 0.0, which sameBits would
// not.
void expectMatrixNear(const double *actual, const double *expected, double tolerance) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "entry " << i;
    }
}

// Stricter than ==: it tells -0.0 from 0.0 and exposes a difference in the last bit, so the
// compared results must come from identical arithmetic.
bool sameBits(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

// Deterministic angles in [-1, 1].
struct Angles {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    double next() {
        // Unsigned arithmetic wraps modulo 2^64, which is what keeps the sequence the same on
        // every run.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, which a double holds exactly. Dividing by 2^52 gives [0, 2),
        // and subtracting 1 gives [-1, 1): the largest value is 1 - 2^-52.
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

TEST(Rot3DOpt2, ConstructSetsDefaultsAndOutputsIdentity) {
    kvr_Rot3DOpt2 opt;
    // The non-zero fill makes a field that construct forgets to set show up in the checks below,
    // where zeroed memory would hide it.
    std::memset(&opt, 0xA5, sizeof(opt));
    kvr_Env env;
    ASSERT_EQ(kvr_construct_Rot3DOpt2(&opt, &env), KVR_OK);
    EXPECT_EQ(opt.heap, &env);
    EXPECT_EQ(opt.type, 1u);
    EXPECT_EQ(opt.maxIterations, 10);
    EXPECT_EQ(opt.tolerance, 1e-12);
    EXPECT_EQ(opt.damping, 0.0);
    EXPECT_EQ(opt.status, 0u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(opt.fixed[k], 0u);
    for (double p : opt.param) EXPECT_EQ(p, 0.0);
    for (double s : opt.sums) EXPECT_EQ(s, 0.0);

    double r[9];
    ASSERT_EQ(kvr_Rot3DOpt2_outputR(&opt, r), KVR_OK);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Zero angles give sines of 0 and cosines of 1, so the identity is expected without rounding
    // error.
    expectMatrixNear(r, identity, 0.0);
    EXPECT_EQ(kvr_destruct_Rot3DOpt2(&opt), KVR_OK);
}

TEST(Rot3DOpt2, InitClearsStateButKeepsSettings) {
    kvr_Rot3DOpt2 opt = makeRecord(KVR_ROT3DOPT2_TYPE_ZXY);
    opt.damping = 0.001;
    opt.maxIterations = 7;
    opt.tolerance = 1e-9;
    // Init clears the fixed flags together with the angles and sums, but keeps damping, iteration
    // limit and tolerance. Whoever reuses a record must therefore set the flags again after init.
    opt.fixed[2] = 1;
    double r[9];
    const double angles[3] = {0.2, -0.3, 0.4};
    eulerMatrix(r, opt.type, angles);
    addRotationObservations(&opt, r);
    kvr_Rot3DOpt2_calc(&opt);
    // Set by hand, so that the check for a cleared status does not depend on how the solve above
    // ended.
    opt.status = 1;

    ASSERT_EQ(kvr_Rot3DOpt2_init(&opt), KVR_OK);
    EXPECT_EQ(opt.status, 0u);
    EXPECT_EQ(opt.type, 0u);
    EXPECT_EQ(opt.damping, 0.001);
    EXPECT_EQ(opt.maxIterations, 7);
    EXPECT_EQ(opt.tolerance, 1e-9);
    EXPECT_EQ(opt.heap, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(opt.fixed[k], 0u);
    for (double p : opt.param) EXPECT_EQ(p, 0.0);
    for (double s : opt.sums) EXPECT_EQ(s, 0.0);
}

TEST(Rot3DOpt2, AddFillsOnlyTheTypesLayout) {
    // from = (2, 0, 0), to = (0, 0, 5), weight 3: the angle types normalise
    // both vectors, the quaternion type takes them as they are.
    struct Case {
        uint32_t type;
        int index[2];
        double value[2];
    };
    const Case cases[] = {
        {KVR_ROT3DOPT2_TYPE_ZXY, {5, 8}, {3.0, 3.0}},
        {KVR_ROT3DOPT2_TYPE_YXZ, {5, 8}, {3.0, 3.0}},
        {KVR_ROT3DOPT2_TYPE_QUATERNION, {6, 13}, {12.0, 30.0}},
    };
    const double from[3] = {2.0, 0.0, 0.0};
    const double to[3] = {0.0, 0.0, 5.0};
    for (const Case &c : cases) {
        kvr_Rot3DOpt2 opt = makeRecord(c.type);
        ASSERT_EQ(kvr_Rot3DOpt2_add(&opt, from, to, 3.0), KVR_OK);
        double expected[21] = {};
        // For the angle types the unit vectors are f = (1, 0, 0) and t = (0, 0, 1). S22 is the
        // last of the six S entries, index 5, and M02 sits at 6 + 3 * 0 + 2 = 8; both equal the
        // weight 3. The quaternion type keeps the lengths: f0 f0 gives 3 * 2 * 2 = 12 at index 6,
        // and f0 t2 gives 3 * 2 * 5 = 30 at index 13.
        expected[c.index[0]] = c.value[0];
        expected[c.index[1]] = c.value[1];
        // Checking the full array, not just the two filled entries, proves that neither layout
        // writes into the other's slots.
        for (int i = 0; i < 21; ++i) EXPECT_EQ(opt.sums[i], expected[i]) << "type " << c.type << " sums[" << i << "]";
    }
}

TEST(Rot3DOpt2, AddAccumulatesEveryEntryOfItsLayout) {
    // Types 0/1: S = sum w t t^T in 0..5, M = sum w f t^T in 6..14; type 2:
    // A = sum w f f^T and B = sum w f t^T in the interleaved layout.
    const double f[3] = {1.0, 2.0, 3.0};
    const double t[3] = {4.0, 5.0, 6.0};
    kvr_Rot3DOpt2 q = makeRecord(KVR_ROT3DOPT2_TYPE_QUATERNION);
    kvr_Rot3DOpt2_add(&q, f, t, 2.0);
    kvr_Rot3DOpt2_add(&q, f, t, -1.0); // a negative weight subtracts
    // The weights 2 and -1 leave one plain copy of the products. From index 6 the order is f0f0,
    // f1f1, f2f2, f0f1, f0f2, then f0 times t, then f1f2, then f1 times t and f2 times t. Entries
    // 0 to 5 stay unused by this type.
    const double quaternionSums[21] = {0, 0, 0, 0, 0, 0, 1, 4, 9, 2, 3, 4, 5, 6, 6, 8, 10, 12, 12, 15, 18};
    EXPECT_TRUE(sameBits(q.sums, quaternionSums, sizeof(quaternionSums)));

    const double unitF[3] = {0.0, 0.0, -2.0};
    const double unitT[3] = {0.0, 4.0, 0.0};
    kvr_Rot3DOpt2 e = makeRecord(KVR_ROT3DOPT2_TYPE_YXZ);
    kvr_Rot3DOpt2_add(&e, unitF, unitT, 0.5);
    kvr_Rot3DOpt2_add(&e, unitF, unitT, 0.5);
    double angleSums[21] = {};
    angleSums[3] = 1.0;              // S11
    angleSums[6 + 3 * 2 + 1] = -1.0; // M21
    // Some products here are -0.0, such as -1 * 0, yet adding them to a sum of +0.0 gives +0.0.
    // The bitwise comparison therefore holds only if add accumulates onto the cleared sums instead
    // of overwriting them.
    EXPECT_TRUE(sameBits(e.sums, angleSums, sizeof(angleSums)));
}

TEST(Rot3DOpt2, UnknownTypeIsRefusedWithoutChange) {
    kvr_Rot3DOpt2 opt = makeRecord(3);
    // A non-zero angle makes an unwanted reset of the record visible in the comparison with the
    // copy.
    opt.param[0] = 0.25;
    const kvr_Rot3DOpt2 before = opt;
    const double from[3] = {1.0, 0.0, 0.0};
    const double to[3] = {0.0, 1.0, 0.0};
    EXPECT_EQ(kvr_Rot3DOpt2_add(&opt, from, to, 1.0), KVR_ERROR_STATE);
    EXPECT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_ERROR_STATE);
    EXPECT_TRUE(sameBits(&opt, &before, sizeof(opt)));

    // Distinct non-zero entries reveal even a partial write. Note that output reports an unknown
    // type with a different code than add and calc do.
    double matrix[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const double untouched[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(kvr_Rot3DOpt2_outputR(&opt, matrix), KVR_ERROR_UNSUPPORTED);
    EXPECT_TRUE(sameBits(matrix, untouched, sizeof(matrix)));
}

TEST(Rot3DOpt2, OutputUsesTheTypesConvention) {
    const double a = 0.3, b = -0.7, c = 1.1;
    double expected[3][9];
    kvr_Rot3DR_setZXY(expected[0], c, b, a);
    kvr_Rot3DR_setYXZ(expected[1], a, b, c);
    // The squared length is 0.01 + 0.04 + 0.09 + 0.81 = 0.95, not 1. The same raw values go to
    // both conversions, so an extra normalising step on one side that alters a bit would fail the
    // test.
    const double quaternion[4] = {0.1, -0.2, 0.3, 0.9};
    kvr_Rot3D_convQ2R(expected[2], quaternion);
    for (uint32_t type = 0; type < 3; ++type) {
        kvr_Rot3DOpt2 opt = makeRecord(type);
        if (type == KVR_ROT3DOPT2_TYPE_QUATERNION) {
            std::memcpy(opt.param, quaternion, sizeof(quaternion));
        } else {
            opt.param[0] = a;
            opt.param[1] = b;
            opt.param[2] = c;
        }
        double r[9];
        ASSERT_EQ(kvr_Rot3DOpt2_outputR(&opt, r), KVR_OK);
        EXPECT_TRUE(sameBits(r, expected[type], sizeof(r))) << "type " << type;
    }
}

TEST(Rot3DOpt2Forms, CoefficientsFollowTheOrderOfS) {
    // (u.x)^2 and (u.x)(e.x) in the order x0^2, x0x1, x0x2, x1^2, x1x2, x2^2,
    // added to what is already there.
    const double u[3] = {1.0, 2.0, 3.0};
    const double e[3] = {4.0, 5.0, 6.0};
    double c[6] = {100, 100, 100, 100, 100, 100};
    kvr_Rot3DOpt2_addSquareForm(c, u);
    // Each mixed coefficient stands for two equal terms, hence the factor 2: x0x1 gets 2 * 1 * 2 =
    // 4, while x1^2 gets 2 * 2 = 4. With that doubling, multiplying the coefficients entry by
    // entry with S and summing yields sum w (u.t)^2, although S stores each mixed entry once.
    const double square[6] = {101, 104, 106, 104, 112, 109};
    EXPECT_TRUE(sameBits(c, square, sizeof(c)));
    double p[6] = {};
    kvr_Rot3DOpt2_addProductForm(p, u, e);
    // Swapping the arguments must give the same form, so the expected values are twice a single
    // product: x0x1 has 1 * 5 + 2 * 4 = 13 per call, 26 in total.
    kvr_Rot3DOpt2_addProductForm(p, e, u);
    const double product[6] = {8, 26, 36, 20, 54, 36};
    EXPECT_TRUE(sameBits(p, product, sizeof(p)));
}

// --- Euler-angle solver ---------------------------------------------------

TEST(Rot3DOpt2Euler, EmptyProblemDependsOnDamping) {
    // With no observations N = damping * I: det 0 and 1e-9 are singular
    // (below 1e-8), 1e-6 is not and gives a zero step.
    struct Case {
        double damping;
        uint32_t status;
    };
    const Case cases[] = {{0.0, 1u}, {0.001, 1u}, {0.01, 0u}};
    for (uint32_t type = 0; type < 2; ++type) {
        for (const Case &c : cases) {
            kvr_Rot3DOpt2 opt = makeRecord(type);
            opt.damping = c.damping;
            // The 5.0 lies beyond pi on purpose: neither the singular exit nor the zero step may
            // wrap an angle into a standard range.
            const double start[4] = {0.3, -0.2, 5.0, 0.0};
            std::memcpy(opt.param, start, sizeof(start));
            ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
            EXPECT_EQ(opt.status, c.status) << "type " << type << " damping " << c.damping;
            EXPECT_TRUE(sameBits(opt.param, start, sizeof(start))) << "type " << type << " damping " << c.damping;
        }
    }
}

TEST(Rot3DOpt2Euler, IterationLimitBelowOne) {
    struct Case {
        int32_t maxIterations;
        uint32_t status;
    };
    // Neither limit takes a step, but they report differently: 0 counts as running into the limit,
    // a negative limit as status 0. Status 0 alone is thus no proof that the angles were solved
    // for.
    const Case cases[] = {{0, 1u}, {-1, 0u}};
    double r[9];
    const double angles[3] = {0.5, 0.1, -0.4};
    for (uint32_t type = 0; type < 2; ++type) {
        for (const Case &c : cases) {
            kvr_Rot3DOpt2 opt = makeRecord(type);
            eulerMatrix(r, type, angles);
            addRotationObservations(&opt, r);
            opt.maxIterations = c.maxIterations;
            // A value calc does not report in these tests shows that the status is written even
            // when no iteration runs.
            opt.status = 5;
            ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
            EXPECT_EQ(opt.status, c.status) << "maxIterations " << c.maxIterations;
            for (double p : opt.param) EXPECT_EQ(p, 0.0);
        }
    }
}

TEST(Rot3DOpt2Euler, RecoversRandomRotations) {
    // Declared outside the type loop, so the second type gets fresh angles. They stay within 1
    // rad, clear of a middle angle of a quarter turn, where the outer two angles are no longer
    // unique and comparing angle by angle would fail.
    Angles random;
    for (uint32_t type = 0; type < 2; ++type) {
        for (int trial = 0; trial < 20; ++trial) {
            const double angles[3] = {random.next(), random.next(), random.next()};
            double r[9];
            eulerMatrix(r, type, angles);
            kvr_Rot3DOpt2 opt = makeRecord(type);
            addRotationObservations(&opt, r);
            ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
            EXPECT_EQ(opt.status, 0u) << "type " << type << " trial " << trial;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(opt.param[k], angles[k], 1e-12) << "type " << type << " k " << k;
            double solved[9];
            kvr_Rot3DOpt2_outputR(&opt, solved);
            expectMatrixNear(solved, r, 1e-12);
        }
    }
}

TEST(Rot3DOpt2Euler, QuarterTurnAboutZ) {
    const double froms[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double tos[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (uint32_t type = 0; type < 2; ++type) {
        kvr_Rot3DOpt2 opt = makeRecord(type);
        for (int i = 0; i < 3; ++i) kvr_Rot3DOpt2_add(&opt, froms[i], tos[i], 1.0);
        ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
        EXPECT_EQ(opt.status, 0u) << "type " << type;
        EXPECT_NEAR(opt.param[0], 0.0, 1e-15) << "type " << type;
        EXPECT_NEAR(opt.param[1], 0.0, 1e-15) << "type " << type;
        // The observations turn x to y and y to -x, a positive quarter turn about z, yet the angle
        // comes out negative: param[2] counts against the from-to rotation.
        EXPECT_NEAR(opt.param[2], -kHalfPi, 1e-15) << "type " << type;
        // The angle types use three parameters; the fourth belongs to the quaternion and must stay
        // untouched.
        EXPECT_EQ(opt.param[3], 0.0);
    }
}

TEST(Rot3DOpt2Euler, FixedAngleWithoutDampingIsSingular) {
    double r[9];
    const double angles[3] = {0.5, 0.1, -0.4};
    for (uint32_t type = 0; type < 2; ++type) {
        for (int k = 0; k < 3; ++k) {
            kvr_Rot3DOpt2 opt = makeRecord(type);
            eulerMatrix(r, type, angles);
            addRotationObservations(&opt, r);
            opt.fixed[k] = 1;
            // A singular system is not an error return: calc still gives KVR_OK and only status
            // tells. The two free angles also keep their start values.
            ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
            EXPECT_EQ(opt.status, 1u) << "type " << type << " fixed " << k;
            for (double p : opt.param) EXPECT_EQ(p, 0.0) << "type " << type << " fixed " << k;
        }
    }
}

TEST(Rot3DOpt2Euler, FixedAngleWithDampingKeepsItsValue) {
    double r[9];
    const double angles[3] = {0.5, 0.1, -0.4};
    const double start[3] = {0.2, 0.05, -0.1};
    for (uint32_t type = 0; type < 2; ++type) {
        kvr_Rot3DOpt2 opt = makeRecord(type);
        eulerMatrix(r, type, angles);
        addRotationObservations(&opt, r);
        // Damping is what makes the system solvable with a fixed angle; the test before this one
        // shows the same setup failing without it.
        opt.damping = 0.001;
        opt.fixed[1] = 1;
        std::memcpy(opt.param, start, sizeof(start));
        ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
        // The start value 0.05 is off the true 0.1, so an ignored flag would move it. Since it
        // stays wrong, the free angles cannot be expected to reach their true values, and the test
        // asks only that they move.
        EXPECT_TRUE(sameBits(&opt.param[1], &start[1], sizeof(double))) << "type " << type;
        EXPECT_NE(opt.param[0], start[0]) << "type " << type;
        EXPECT_NE(opt.param[2], start[2]) << "type " << type;
    }
}

TEST(Rot3DOpt2Euler, StepMeasureUsesTheSignedNewAngle) {
    // One iteration from 1e-3 short of the solution: the step is about 1e-3,
    // measured against the new angle only when that is above 1. With the
    // tolerance between the two candidates, a single iteration converges
    // (status 0) at +5 rad and runs into the limit (status 1) at -5 rad.
    struct Case {
        double start;
        double step;
        uint32_t status;
    };
    // At +5 the step is measured as 1e-3 / 5.001, about 2e-4, below the tolerance of 5e-4. At -5
    // the new angle is not above 1, so the step counts in full as 1e-3, above the tolerance.
    const Case cases[] = {{5.0, 1e-3, 0u}, {-5.0, -1e-3, 1u}};
    for (const Case &c : cases) {
        const double angles[3] = {c.start + c.step, 0.0, 0.0};
        double r[9];
        eulerMatrix(r, KVR_ROT3DOPT2_TYPE_YXZ, angles);
        kvr_Rot3DOpt2 opt = makeRecord(KVR_ROT3DOPT2_TYPE_YXZ);
        addRotationObservations(&opt, r);
        opt.param[0] = c.start;
        opt.maxIterations = 1;
        opt.tolerance = 5e-4;
        ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
        EXPECT_NEAR(opt.param[0] - c.start, c.step, 1e-5);
        EXPECT_EQ(opt.status, c.status) << "start " << c.start;
    }
}

// Solves the symmetric 3x3 system n d = g by Cramer's rule.
void solve3(double *d, const double n[3][3], const double *g) {
    auto det3 = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    // Must not be zero, as there is no check. The only caller has positive weights and adds
    // positive damping to the diagonal, which makes the matrix positive definite.
    const double det = det3(n);
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        std::memcpy(m, n, sizeof(m));
        // Column k is replaced by g in a fresh copy. With n = diag(2, 4, 5) and g = (2, 8, 5), k =
        // 1 gives 80 / 40 = 2, which is 8 / 4.
        for (int i = 0; i < 3; ++i) m[i][k] = g[i];
        d[k] = det3(m) / det;
    }
}

TEST(Rot3DOpt2Euler, FirstStepIsTheDampedGaussNewtonStep) {
    // Reference step from a Jacobian by central differences of the rotation
    // algebra's matrices: catches a wrong entry in any derivative matrix,
    // which the converged result alone would not show.
    const double froms[4][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.6, -0.8, 0.0}, {0.0, 0.6, 0.8}};
    const double weights[4] = {1.0, 0.5, 2.0, 0.25};
    const double target[3] = {0.9, -0.7, 1.3};
    const double start[3] = {0.4, -0.2, 0.6};
    // With this h the difference quotient's truncation error is around 1e-12 and its rounding
    // error around 1e-10, both well under the 1e-8 allowed for the step.
    const double h = 1e-6;
    for (uint32_t type = 0; type < 2; ++type) {
        double r[9];
        eulerMatrix(r, type, target);
        kvr_Rot3DOpt2 opt = makeRecord(type);
        opt.damping = 0.05;
        opt.maxIterations = 1;
        std::memcpy(opt.param, start, sizeof(start));
        double tos[4][3];
        for (int i = 0; i < 4; ++i) {
            kvr_Rot3DR_trans3DV(tos[i], r, froms[i]);
            // The from vectors have unit length, so the normalising inside add does not separate
            // the solver's sums from the reference below, which uses the vectors as they are.
            kvr_Rot3DOpt2_add(&opt, froms[i], tos[i], weights[i]);
        }
        // residual P t - f with P the transpose of the start's matrix
        double p[9];
        eulerMatrix(p, type, start);
        double dp[3][9];
        for (int k = 0; k < 3; ++k) {
            double plus[3], minus[3], mp[9], mm[9];
            std::memcpy(plus, start, sizeof(plus));
            std::memcpy(minus, start, sizeof(minus));
            plus[k] += h;
            minus[k] -= h;
            eulerMatrix(mp, type, plus);
            eulerMatrix(mm, type, minus);
            for (int i = 0; i < 9; ++i) dp[k][i] = (mp[i] - mm[i]) / (2 * h);
        }
        double n[3][3] = {};
        double g[3] = {};
        for (int o = 0; o < 4; ++o) {
            const double *t = tos[o];
            double residual[3], jac[3][3]; // jac[component][k]
            for (int c = 0; c < 3; ++c) {
                // The matrix is stored by rows, so the stride of 3 reads column c, which applies
                // the transpose without forming it.
                residual[c] = p[c] * t[0] + p[3 + c] * t[1] + p[6 + c] * t[2] - froms[o][c];
                for (int k = 0; k < 3; ++k) jac[c][k] = dp[k][c] * t[0] + dp[k][3 + c] * t[1] + dp[k][6 + c] * t[2];
            }
            for (int k = 0; k < 3; ++k) {
                // The minus sign belongs to the right-hand side of N d = g, so that adding d to
                // the start angles reduces the weighted squared residual.
                for (int c = 0; c < 3; ++c) g[k] -= weights[o] * jac[c][k] * residual[c];
                for (int l = 0; l < 3; ++l) {
                    for (int c = 0; c < 3; ++c) n[k][l] += weights[o] * jac[c][k] * jac[c][l];
                }
            }
        }
        for (int k = 0; k < 3; ++k) n[k][k] += opt.damping;
        double d[3];
        solve3(d, n, g);
        ASSERT_EQ(kvr_Rot3DOpt2_calc(&opt), KVR_OK);
        for (int k = 0; k < 3; ++k) {
            // Guards the next check: a step near zero would agree with a solver that does nothing.
            EXPECT_GT(std::abs(d[k]), 1e-3) << "type " << type << " k " << k;
            EXPECT_NEAR(opt.param[k] - start[k], d[k], 1e-8) << "type " << type << " k " << k;
        }
    }
}

TEST(Rot3DOpt2Euler, SecondSolveContinuesFromTheFirst) {
    double r[9];
    const double angles[3] = {0.8, -0.6, 0.9};
    kvr_Rot3DOpt2 opt = makeRecord(KVR_ROT3DOPT2_TYPE_YXZ);
    eulerMatrix(r, opt.type, angles);
    addRotationObservations(&opt, r);
    opt.maxIterations = 1;
    kvr_Rot3DOpt2_calc(&opt);
    // One step from zero cannot get 0.8 rad right to the default tolerance, so the limit is
    // reported while the improved angles stay in the record.
    EXPECT_EQ(opt.status, 1u);
    const double afterOne = opt.param[0];
    opt.maxIterations = 10;
    // No observation is added again: a solve leaves the sums usable, and the status of the first
    // call is replaced.
    kvr_Rot3DOpt2_calc(&opt);
    EXPECT_EQ(opt.status, 0u);
    EXPECT_NE(afterOne, opt.param[0]);
    EXPECT_NEAR(opt.param[0], angles[0], 1e-12);
}

} // namespace
