// Rotation algebra: stated results, the half-turn quaternions, Euler round
// trips, aliasing of outputs and the algebraic properties the engines rely on.
#include "kelvor/kvr_rot3d.h"

#include "kelvor/kvr_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

// Comparing bit patterns tells -0.0 from +0.0, which == treats as equal, and shows a difference in
// the last place that a tolerance would hide.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// The double nearest to pi/2; the clamping test compares pitches with it bit for bit, so no digit
// may be dropped.
constexpr double kHalfPi = 1.5707963267948966;

// EXPECT, not ASSERT: a mismatch is recorded and the remaining entries are still compared. Callers
// in loops look at HasFailure() afterwards to stop.
void expectBitsEqual(const double *got, const double *want, int n, const char *what) {
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(bits(got[i]), bits(want[i])) << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    }
}

void expectNear(const double *got, const double *want, int n, double tol, const char *what) {
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
    }
}

// Host-side elementary rotations, to check the Euler conventions up to rounding.
void rx(double *m, double t) {
    const double c = std::cos(t), s = std::sin(t);
    // Row-major and acting on column vectors: at t = pi/2 the second column is (0, 0, 1), so y
    // turns to z.
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    for (int i = 0; i < 9; ++i) m[i] = r[i];
}
void ry(double *m, double t) {
    const double c = std::cos(t), s = std::sin(t);
    // The minus sits below the diagonal here, unlike in rx and rz, because a positive turn about y
    // takes z to x: at t = pi/2 the third column is (1, 0, 0).
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; ++i) m[i] = r[i];
}
void rz(double *m, double t) {
    const double c = std::cos(t), s = std::sin(t);
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) m[i] = r[i];
}

// Four independent normal values have no preferred direction, so dividing by their length gives
// rotations spread evenly. The braces evaluate the four draws from left to right, which keeps the
// sequence fixed for a given seed.
void randomUnitQuaternion(std::mt19937_64 &rng, double *q) {
    std::normal_distribution<double> n(0.0, 1.0);
    const double v[4] = {n(rng), n(rng), n(rng), n(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    for (int i = 0; i < 4; ++i) q[i] = v[i] / len;
}

// q and -q are the same rotation.
void expectSameRotation(const double *got, const double *want, double tol, const char *what) {
    const double dot = got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3];
    // A negative dot product means that the two quaternions lie in opposite halves, so the
    // expected one is flipped before comparing: (0, 0, 0, -1) against (0, 0, 0, 1) has dot -1 and
    // passes.
    const double sign = dot < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got[i], sign * want[i], tol) << what << " [" << i << "]";
    }
}

TEST(Rot3DConv, ExactMatricesToQuaternions) {
    const struct {
        const char *name;
        double R[9];
        double q[4];
    } cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"half turn X", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        // t = 0 and a = 0: the x branch would divide by zero here
        {"half turn Y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {"half turn Z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
        {"cyclic permutation", {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0.5, 0.5, 0.5, 0.5}},
        {"quarter turn X", {1, 0, 0, 0, 0, -1, 0, 1, 0}, {0.7071067811865476, 0, 0, 0.7071067811865476}},
    };
    // The cyclic permutation sends x to y, y to z and z to x, a third of a turn about (1, 1, 1);
    // its trace is 0 and all four components are exactly 0.5.
    for (const auto &c : cases) {
        double q[4];
        kvr_Rot3D_convR2Q(q, c.R);
        // The first component marks the quarter turn, the one case allowed a tolerance. The others
        // must match in every bit, so a zero component has to come out as +0.
        if (c.q[0] == 0.7071067811865476) {
            expectNear(q, c.q, 4, 1e-15, c.name); // through the library's inexact sqrt
        } else {
            expectBitsEqual(q, c.q, 4, c.name);
        }
    }
}

// Rotations within 1e-9 of a half turn about each axis: every branch near its
// edge gives the quaternion back, never a NaN.
TEST(Rot3DConv, NearHalfTurnsKeepTheirQuaternion) {
    const double e = 1e-9;
    const double near[][4] = {
        {1, e, -e, 2 * e}, {e, 1, 2 * e, -e}, {-e, 2 * e, 1, e}, {e, 1, -e, 0},
        {0, 1, e, 0},      {0, e, 1, 0},      {0, 1, 1e-5, 0},   {0, 0.6, 0.8, 1e-12},
    };
    // The rows are not of unit length, so each is normalised first. They put the largest component
    // on x, y or z in turn, with the others tiny, exactly zero or, in the last row, comparable.
    for (const auto &raw : near) {
        double q[4], R[9], back[4];
        const double len = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2] + raw[3] * raw[3]);
        for (int i = 0; i < 4; ++i) q[i] = raw[i] / len;
        kvr_Rot3D_convQ2R(R, q);
        kvr_Rot3D_convR2Q(back, R);
        // ASSERT ends the test at the first NaN, before the sign is chosen from a dot product that
        // would be NaN as well.
        for (double v : back) ASSERT_FALSE(std::isnan(v));
        expectSameRotation(back, q, 1e-12, "near half turn");
    }
}

// Exact half turns about axes in the YZ plane: R0 + 1 is (about) 0 and
// R4 + R8 rounds to a tiny value of either sign. A tiny positive one must not
// take the w branch, which reads such a half turn as (0, 0, 0, ~5e-9).
TEST(Rot3DConv, HalfTurnsAboutAxesInTheYZPlane) {
    for (int i = 0; i < 720; ++i) {
        // Half-degree steps around the whole circle. The shift of 1e-3 rad keeps the axis off
        // exact y and z, where the rounding that this test is after would hardly show.
        const double angle = 2.0 * M_PI * i / 720.0 + 1e-3;
        // With x = w = 0, R4 = 1 - 2z² and R8 = 1 - 2y², so their sum is 2 - 2(y² + z²): zero but
        // for rounding, with a sign that varies with the angle.
        const double q[4] = {0.0, std::cos(angle), std::sin(angle), 0.0};
        double R[9], back[4], R2[9];
        kvr_Rot3D_convQ2R(R, q);
        kvr_Rot3D_convR2Q(back, R);
        expectSameRotation(back, q, 1e-12, "half turn in the YZ plane");
        kvr_Rot3D_convQ2R(R2, back);
        expectNear(R2, R, 9, 1e-12, "its matrix");
        // Stops at the first failing angle and reports the sum whose sign decides the branch,
        // instead of repeating the failure for up to 720 angles.
        if (HasFailure()) {
            ADD_FAILURE() << "angle " << angle << ", R4 + R8 = " << R[4] + R[8];
            return;
        }
    }
}

TEST(Rot3DConv, RoundTripsOverRandomRotations) {
    std::mt19937_64 rng(1);
    for (int i = 0; i < 5000; ++i) {
        double q[4], R[9], back[4], R2[9];
        randomUnitQuaternion(rng, q);
        kvr_Rot3D_convQ2R(R, q);
        kvr_Rot3D_convR2Q(back, R);
        // near the half-turn threshold the x branch divides by x ~ 5e-5
        expectSameRotation(back, q, 1e-11, "R2Q(Q2R(q))");
        // The way back to a matrix needs no sign handling: its entries are built from products of
        // two components, which are the same for q and -q.
        kvr_Rot3D_convQ2R(R2, back);
        expectNear(R2, R, 9, 1e-11, "Q2R(R2Q(R))");
        if (HasFailure()) return;
    }
}

TEST(Rot3DConv, QuaternionToMatrix) {
    // (0, 0, sin 0.05, cos 0.05) is Rz(0.1); the entries off the XY block are exact.
    const double q[4] = {0, 0, std::sin(0.05), std::cos(0.05)};
    double R[9], want[9];
    kvr_Rot3D_convQ2R(R, q);
    rz(want, 0.1);
    expectNear(R, want, 9, 1e-16, "Rz(0.1)");
    // For a turn about z these five entries involve only products with zero, so they are compared
    // by bits, while the XY block gets a tolerance for the half-angle products.
    const double exact[5] = {R[2], R[5], R[6], R[7], R[8]};
    const double zeros[5] = {0, 0, 0, 0, 1};
    expectBitsEqual(exact, zeros, 5, "Rz(0.1) outer entries");

    // Not normalised first: (0, 0, 0, 2) still gives the identity, (1, 0, 0, 1) does not.
    const double doubled[4] = {0, 0, 0, 2};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    kvr_Rot3D_convQ2R(R, doubled);
    expectBitsEqual(R, identity, 9, "scaled identity");
    const double unnormalised[4] = {1, 0, 0, 1};
    const double stretched[9] = {1, 0, 0, 0, -1, -2, 0, 2, -1};
    // With x = w = 1, R4 = 1 - 2·1 = -1 and R5 = -2·1·1 = -2. Normalised first, the same input
    // would be a quarter turn about x with R4 = 0 and R5 = -1.
    kvr_Rot3D_convQ2R(R, unnormalised);
    expectBitsEqual(R, stretched, 9, "unnormalised");
}

TEST(Rot3DEuler, ConventionsMatchElementaryRotations) {
    const double angles[][3] = {{0.3, -0.7, 1.1}, {-2.9, 1.2, 0.4}, {1.0, 0.0, -3.0}};
    for (const auto &a : angles) {
        double A[9], B[9], C[9], AB[9], want[9], R[9];
        // setYXZ(a1, a2, a3) is Ry(-a1) Rx(-a2) Rz(-a3): the factors stand in the order of the
        // name and each angle enters with its sign reversed.
        ry(A, -a[0]);
        rx(B, -a[1]);
        rz(C, -a[2]);
        kvr_Rot3DR_mult(AB, A, B);
        kvr_Rot3DR_mult(want, AB, C);
        kvr_Rot3DR_setYXZ(R, a[0], a[1], a[2]);
        expectNear(R, want, 9, 1e-15, "YXZ");

        // B still holds Rx(-a[1]), since x is the middle axis in both orders; only the outer
        // factors are rebuilt, giving Rz(-a1) Rx(-a2) Ry(-a3).
        rz(A, -a[0]);
        ry(C, -a[2]);
        kvr_Rot3DR_mult(AB, A, B);
        kvr_Rot3DR_mult(want, AB, C);
        kvr_Rot3DR_setZXY(R, a[0], a[1], a[2]);
        expectNear(R, want, 9, 1e-15, "ZXY");
    }
}

TEST(Rot3DEuler, StatedValues) {
    // One angle about Z only: R1 = sin 0.1, R3 = -sin 0.1 to the bit.
    double R[9];
    kvr_Rot3DR_setYXZ(R, 0, 0, 0.1);
    // The expected value comes from the library's own sine, because a bit comparison with the
    // host's std::sin could fail on a last-place rounding difference.
    EXPECT_EQ(bits(R[1]), bits(kvr_RawDouble_sin(0.1)));
    EXPECT_EQ(bits(R[3]), bits(-kvr_RawDouble_sin(0.1)));
    EXPECT_EQ(bits(R[0]), bits(kvr_RawDouble_cos(0.1)));

    using Set = kvr_Result (*)(double *, double, double, double);
    using Get = kvr_Result (*)(double *, double *, double *, const double *);
    const struct {
        const char *name;
        Set set;
        Get get;
    } orders[] = {{"YXZ", kvr_Rot3DR_setYXZ, kvr_Rot3DR_getYXZ}, {"ZXY", kvr_Rot3DR_setZXY, kvr_Rot3DR_getZXY}};
    for (const auto &o : orders) {
        double a1, a2, a3;
        o.set(R, 0.3, -0.7, 1.1);
        o.get(&a1, &a2, &a3, R);
        EXPECT_NEAR(a1, 0.3, 1e-15) << o.name;
        EXPECT_NEAR(a2, -0.7, 1e-15) << o.name;
        EXPECT_NEAR(a3, 1.1, 1e-15) << o.name;
    }
}

TEST(Rot3DEuler, RoundTripsOverRandomAngles) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> full(-3.1, 3.1);
    // The middle angle must stay inside +-pi/2, or the getter returns the other triple for the
    // same rotation: a pitch of 2.0 would come back as pi - 2 = 1.14 with the outer angles shifted
    // by pi. Stopping at 1.5 also keeps its cosine above 0.07, so the outer angles remain well
    // determined.
    std::uniform_real_distribution<double> pitch(-1.5, 1.5);
    for (int i = 0; i < 5000; ++i) {
        const double b1 = full(rng), b2 = pitch(rng), b3 = full(rng);
        double R[9], a1, a2, a3;
        kvr_Rot3DR_setYXZ(R, b1, b2, b3);
        kvr_Rot3DR_getYXZ(&a1, &a2, &a3, R);
        ASSERT_NEAR(a1, b1, 1e-13);
        ASSERT_NEAR(a2, b2, 1e-13);
        ASSERT_NEAR(a3, b3, 1e-13);
        kvr_Rot3DR_setZXY(R, b1, b2, b3);
        kvr_Rot3DR_getZXY(&a1, &a2, &a3, R);
        ASSERT_NEAR(a1, b1, 1e-13);
        ASSERT_NEAR(a2, b2, 1e-13);
        ASSERT_NEAR(a3, b3, 1e-13);
    }
}

// An entry one ulp beyond +-1 (the library's square root is not correctly
// rounded) must give +-pi/2, not a NaN; a NaN entry still gives NaN.
TEST(Rot3DEuler, PitchEntryBeyondUnitIsClamped) {
    // 1 + 2^-52, the next double above 1; an arcsine of it without clamping would be NaN.
    const double above = 1.0000000000000002;
    const struct {
        double entry;
        double pitch; // NaN for "NaN"
    } cases[] = {{above, kHalfPi}, {-above, -kHalfPi}, {1.5, kHalfPi}, {1.0, kHalfPi}, {NAN, NAN}};
    for (const auto &c : cases) {
        double a1, a2, a3;
        // Not a rotation: only the pitch entries matter. R7 is the negative of R5, so both getters
        // see c.entry and must give the same pitch.
        double R[9] = {1, 0, 0, 0, 0, c.entry, 0, -c.entry, 0};
        kvr_Rot3DR_getYXZ(&a1, &a2, &a3, R); // pitch from R5
        // NaN is tested as a class and not by bits, since its sign and payload are not part of
        // what is required.
        if (std::isnan(c.pitch)) {
            EXPECT_TRUE(std::isnan(a2));
        } else {
            EXPECT_EQ(bits(a2), bits(c.pitch)) << c.entry;
        }
        kvr_Rot3DR_getZXY(&a1, &a2, &a3, R); // pitch from -R7
        if (std::isnan(c.pitch)) {
            EXPECT_TRUE(std::isnan(a2));
        } else {
            EXPECT_EQ(bits(a2), bits(c.pitch)) << c.entry;
        }
    }
}

TEST(Rot3DR, ProductsSumFromPositiveZero) {
    // Three negative-zero products: an accumulation that starts from the first
    // product would give -0.
    const double minusOnes[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    const double zeros[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double out[9], v[3];
    kvr_Rot3DR_mult(out, minusOnes, zeros);
    // Only the bit comparison can see the difference: -0 + -0 + -0 is -0, +0 + -0 is +0, and the
    // two compare equal as numbers.
    expectBitsEqual(out, zeros, 9, "mult");
    kvr_Rot3DR_trans3DV(v, minusOnes, zeros);
    expectBitsEqual(v, zeros, 3, "trans3DV");
}

TEST(Rot3DR, OutputsMayAliasInputs) {
    double A[9], B[9];
    kvr_Rot3DR_setYXZ(A, 0.3, -0.7, 1.1);
    kvr_Rot3DR_setZXY(B, -1.2, 0.4, 2.0);
    double want[9], got[9];

    // The reference is always computed into a separate array. An in-place product that stored
    // entry 0 at once would then read it back as an input for entries 1 and 2.
    kvr_Rot3DR_mult(want, A, B);
    for (int i = 0; i < 9; ++i) got[i] = A[i];
    kvr_Rot3DR_mult(got, got, B);
    expectBitsEqual(got, want, 9, "mult out=A");
    for (int i = 0; i < 9; ++i) got[i] = B[i];
    kvr_Rot3DR_mult(got, A, got);
    expectBitsEqual(got, want, 9, "mult out=B");
    for (int i = 0; i < 9; ++i) got[i] = A[i];
    // All three arguments are the same array, the strictest case: no input survives once the
    // output is written.
    kvr_Rot3DR_mult(got, got, got);
    kvr_Rot3DR_mult(want, A, A);
    expectBitsEqual(got, want, 9, "mult out=A=B");

    kvr_Rot3DR_div(want, A, B);
    for (int i = 0; i < 9; ++i) got[i] = A[i];
    kvr_Rot3DR_div(got, got, B);
    expectBitsEqual(got, want, 9, "div out=A");
    for (int i = 0; i < 9; ++i) got[i] = B[i];
    kvr_Rot3DR_div(got, A, got);
    expectBitsEqual(got, want, 9, "div out=B");

    kvr_Rot3DR_inv(want, A);
    for (int i = 0; i < 9; ++i) got[i] = A[i];
    kvr_Rot3DR_inv(got, got);
    expectBitsEqual(got, want, 9, "inv");

    const double u[3] = {0.25, -1.5, 3.0};
    double vWant[3], vGot[3] = {u[0], u[1], u[2]};
    kvr_Rot3DR_trans3DV(vWant, A, u);
    kvr_Rot3DR_trans3DV(vGot, A, vGot);
    expectBitsEqual(vGot, vWant, 3, "trans3DV");
}

TEST(Rot3DR, InverseDivisionAndDeterminant) {
    double A[9], B[9], AB[9], out[9], d;
    kvr_Rot3DR_setYXZ(A, 0.3, -0.7, 1.1);
    kvr_Rot3DR_setZXY(B, -1.2, 0.4, 2.0);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    kvr_Rot3DR_div(out, A, A);
    expectNear(out, identity, 9, 1e-15, "A / A");
    kvr_Rot3DR_inv(out, A);
    // For a rotation the transpose is the inverse, and the bit comparison requires a plain copy of
    // entries without arithmetic.
    const double transposed[9] = {A[0], A[3], A[6], A[1], A[4], A[7], A[2], A[5], A[8]};
    expectBitsEqual(out, transposed, 9, "inv is the transpose");
    // div(A, B) is mult(A, transpose(B)) to the bit
    double viaMult[9];
    kvr_Rot3DR_inv(out, B);
    kvr_Rot3DR_mult(viaMult, A, out);
    kvr_Rot3DR_div(out, A, B);
    expectBitsEqual(out, viaMult, 9, "div");

    kvr_Rot3DR_setIdentity(out);
    expectBitsEqual(out, identity, 9, "setIdentity");
    kvr_Rot3DR_det(&d, identity);
    EXPECT_EQ(d, 1.0);
    const double permutation[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    kvr_Rot3DR_det(&d, permutation);
    EXPECT_EQ(d, 1.0);
    const double reflection[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    kvr_Rot3DR_det(&d, reflection);
    EXPECT_EQ(d, -1.0);
    // 2(0.5·3 + 2·7) + 3(4·3 + 2·1) + (4·7 - 0.5·1) = 31 + 42 + 27.5 = 100.5. Every term is exact
    // in binary, hence the exact comparison; unlike a rotation, this matrix exercises all the
    // cofactors with their signs.
    const double general[9] = {2, -3, 1, 4, 0.5, -2, 1, 7, 3};
    kvr_Rot3DR_det(&d, general);
    EXPECT_EQ(d, 100.5);

    // det of products of rotations stays 1
    kvr_Rot3DR_mult(AB, A, B);
    // A hundred further in-place products, alternately from the right and the left, let rounding
    // errors build up before the determinant is checked.
    for (int i = 0; i < 50; ++i) {
        kvr_Rot3DR_mult(AB, AB, A);
        kvr_Rot3DR_mult(AB, B, AB);
    }
    kvr_Rot3DR_det(&d, AB);
    EXPECT_NEAR(d, 1.0, 1e-13);
}

TEST(Rot3DQ, IdentityInverseAndAliasing) {
    double id[4];
    kvr_Rot3DQ_setIdentity(id);
    const double unit[4] = {0, 0, 0, 1};
    expectBitsEqual(id, unit, 4, "setIdentity");

    // Deliberately not of unit length (its squares sum to 0.79), so the check below shows that inv
    // only negates x, y and z and does not divide by the squared length.
    const double q[4] = {0.1, -0.7, 0.2, -0.5};
    double out[4];
    kvr_Rot3DQ_mult(out, id, q);
    expectBitsEqual(out, q, 4, "1 q");
    kvr_Rot3DQ_mult(out, q, id);
    expectBitsEqual(out, q, 4, "q 1");

    kvr_Rot3DQ_inv(out, q);
    const double conj[4] = {-0.1, 0.7, -0.2, -0.5};
    expectBitsEqual(out, conj, 4, "inv");
    kvr_Rot3DQ_inv(out, out);
    expectBitsEqual(out, q, 4, "inv in place");

    const double b[4] = {0.3, 0.4, -0.1, 0.85};
    double want[4], got[4];
    kvr_Rot3DQ_mult(want, q, b);
    for (int i = 0; i < 4; ++i) got[i] = q[i];
    kvr_Rot3DQ_mult(got, got, b);
    expectBitsEqual(got, want, 4, "mult out=a");
    for (int i = 0; i < 4; ++i) got[i] = b[i];
    kvr_Rot3DQ_mult(got, q, got);
    expectBitsEqual(got, want, 4, "mult out=b");

    kvr_Rot3DQ_normalize(want, q);
    for (int i = 0; i < 4; ++i) got[i] = q[i];
    kvr_Rot3DQ_normalize(got, got);
    expectBitsEqual(got, want, 4, "normalize in place");
}

TEST(Rot3DQ, HamiltonProductIsTheMatrixProduct) {
    // i j = k, j k = i, k i = j: the Hamilton convention, exact
    const double i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0}, k[4] = {0, 0, 1, 0};
    double out[4];
    kvr_Rot3DQ_mult(out, i, j);
    expectBitsEqual(out, k, 4, "ij");
    kvr_Rot3DQ_mult(out, j, k);
    expectBitsEqual(out, i, 4, "jk");
    kvr_Rot3DQ_mult(out, k, i);
    expectBitsEqual(out, j, 4, "ki");

    std::mt19937_64 rng(4);
    for (int n = 0; n < 2000; ++n) {
        double a[4], b[4], ab[4], Ra[9], Rb[9], Rab[9], want[9];
        randomUnitQuaternion(rng, a);
        randomUnitQuaternion(rng, b);
        // The order is preserved: a b corresponds to Ra Rb, so b acts first on a column vector.
        // Swapped factors would fail here for nearly every random pair.
        kvr_Rot3DQ_mult(ab, a, b);
        kvr_Rot3D_convQ2R(Rab, ab);
        kvr_Rot3D_convQ2R(Ra, a);
        kvr_Rot3D_convQ2R(Rb, b);
        kvr_Rot3DR_mult(want, Ra, Rb);
        expectNear(Rab, want, 9, 1e-14, "Q2R(a b)");
        if (HasFailure()) return;
    }
}

TEST(Rot3DQ, Normalize) {
    const double twice[4] = {0, 0, 0, 2};
    const double unit[4] = {0, 0, 0, 1};
    double out[4];
    kvr_Rot3DQ_normalize(out, twice);
    expectBitsEqual(out, unit, 4, "(0,0,0,2)"); // sqrt(4) is exactly 2
    const double q[4] = {1, -2, 3, -4};
    kvr_Rot3DQ_normalize(out, q);
    const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
    EXPECT_NEAR(len, 1.0, 1e-15);
    // The squares sum to 1 + 4 + 9 + 16 = 30, so x must be 1/sqrt(30). The length check alone
    // would accept any unit quaternion.
    EXPECT_NEAR(out[0] * std::sqrt(30.0), 1.0, 1e-15);
}

} // namespace
