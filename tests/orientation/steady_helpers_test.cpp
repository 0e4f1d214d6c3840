// The estimator's pure helpers against closed forms computed with the
// platform's math.
#include <cmath>

#include <gtest/gtest.h>

#include "orientation/kvr_steady_helpers.h"

namespace {

TEST(SteadyHelpers, StepQuaternionIsTheRotationAboutTheRateAxis) {
    struct Case {
        double rate[3];
        double seconds;
    };
    // Zero, the usual small steps (series) and steps beyond the series' range.
    const Case cases[] = {
        {{0, 0, 0}, 0.005},   {{0, 0, 1}, 0.01}, {{0.3, -0.4, 1.2}, 0.005},
        {{-2, 5, 0.5}, 0.02}, {{20, 0, 0}, 0.1}, {{-3, 17, 25}, 0.1},
    };
    for (const Case &c : cases) {
        double q[4];
        kvr_steady::stepQuaternion(q, c.rate, c.seconds);
        const double norm = std::sqrt(c.rate[0] * c.rate[0] + c.rate[1] * c.rate[1] + c.rate[2] * c.rate[2]);
        const double half = norm * c.seconds / 2;
        for (int i = 0; i < 3; ++i) {
            const double expected = norm > 0 ? c.rate[i] / norm * std::sin(half) : 0.0;
            EXPECT_NEAR(q[i], expected, 1e-15) << "rate " << c.rate[0] << " " << c.rate[1] << " " << c.rate[2];
        }
        EXPECT_NEAR(q[3], std::cos(half), 1e-15);
    }
}

TEST(SteadyHelpers, MultiplyIsTheHamiltonProductWithTheScalarProductsBits) {
    // The basis units' products, then quaternions with every sign of zero
    // and magnitudes far apart, against the rotation library's scalar
    // product bit for bit (the estimator's digest is recorded with it).
    const double i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0};
    double k[4];
    kvr_steady::multiply(k, i, j);
    EXPECT_EQ(k[0], 0.0);
    EXPECT_EQ(k[1], 0.0);
    EXPECT_EQ(k[2], 1.0);
    EXPECT_EQ(k[3], 0.0);
    const double quaternions[][4] = {
        {0.1, -0.7, 0.3, 0.64},      {-0.0, 0.0, -0.0, 1.0},    {0.0, -0.0, 0.0, -1.0},
        {1e-9, 0.5, -1e-300, 0.866}, {-0.25, -0.25, 0.9, -0.2}, {3.0, -2.0, 7.5, 0.125},
    };
    for (const auto &a : quaternions) {
        for (const auto &b : quaternions) {
            double paired[4], scalar[4];
            kvr_steady::multiply(paired, a, b);
            kvr_rot::quaternionMult(scalar, a, b);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(std::signbit(paired[c]), std::signbit(scalar[c]));
                EXPECT_EQ(paired[c], scalar[c]) << "component " << c;
            }
        }
    }
}

TEST(SteadyHelpers, LevelQuaternionTurnsTheVectorUp) {
    const double ups[][3] = {{0, 0, 1}, {0.6, 0, 0.8}, {0, -0.6, 0.8}, {0.48, 0.6, -0.64}, {1, 0, 0}, {0, 0, -1}};
    for (const auto &u : ups) {
        double q[4];
        kvr_steady::levelQuaternion(q, u);
        double r[3];
        kvr_steady::rotate(r, q, u);
        EXPECT_NEAR(r[0], 0.0, 1e-12);
        EXPECT_NEAR(r[1], 0.0, 1e-12);
        EXPECT_NEAR(r[2], 1.0, 1e-12);
        // The shortest such rotation has no part about z.
        EXPECT_EQ(q[2], 0.0);
    }
}

TEST(SteadyHelpers, RotateAndRotateInverseUndoEachOther) {
    // Rotation by 90 degrees about z: x goes to y.
    const double s = std::sqrt(0.5);
    const double q[4] = {0, 0, s, s};
    const double x[3] = {1, 0, 0};
    double r[3], back[3];
    kvr_steady::rotate(r, q, x);
    EXPECT_NEAR(r[0], 0.0, 1e-15);
    EXPECT_NEAR(r[1], 1.0, 1e-15);
    kvr_steady::rotateInverse(back, q, r);
    EXPECT_NEAR(back[0], 1.0, 1e-15);
    EXPECT_NEAR(back[1], 0.0, 1e-15);
}

TEST(SteadyHelpers, AngleAndLengthNearTheAxisAndAwayFromIt) {
    // Inside the series' ranges (|y| up to x / 64, x / 16 and x / 4, their
    // edges included, and just beyond the shorter ones) and beyond them in
    // every quadrant.
    const double cases[][2] = {{1, 0},     {64, 1},   {64, -1.001}, {16, -1},    {16, 1.001},
                               {40, 0.5},  {40, -4},  {3, 0.3},     {4, 1},      {4, -1.01},
                               {0.5, 0.4}, {-2, 0.1}, {0, -3},      {-1, -1e-3}, {1e-3, 1}};
    for (const auto &c : cases) {
        double length;
        const double angle = kvr_steady::angleAndLength(c[0], c[1], &length);
        // The series to a few units in the last place of angles up to 0.25.
        const double exact = std::atan2(c[1], c[0]);
        EXPECT_NEAR(angle, exact, std::fabs(exact) <= 0.25 ? 3e-16 * std::fabs(exact) : 1e-15) << c[0] << " " << c[1];
        EXPECT_NEAR(length, std::hypot(c[0], c[1]), 3e-16 * std::hypot(c[0], c[1])) << c[0] << " " << c[1];
    }
}

TEST(SteadyHelpers, RootOfSquareIsWithinTwoUnitsInTheLastPlace) {
    // Gravity's square, the extremes of the accepted values' squares, powers
    // of four (exact roots) and the tiny squares taken as 0.
    const double squares[] = {96.17038, 1.0, 4.0, 0.25, 2.0, 3e200, 1e-300, 7.3e-12, 1e150, 0.0, 1e-310};
    for (const double square : squares) {
        const double root = kvr_steady::rootOfSquare(square);
        if (square < 1e-300) {
            EXPECT_EQ(root, 0.0) << square;
            continue;
        }
        const double exact = std::sqrt(square);
        EXPECT_NEAR(root, exact, 2.0 * std::ldexp(1.0, std::ilogb(exact) - 52)) << square;
    }
    EXPECT_EQ(kvr_steady::rootOfSquare(4.0), 2.0);
}

TEST(SteadyHelpers, WrapAngleAndIntervals) {
    const double pi = 3.141592653589793;
    const double cases[][2] = {{0, 0}, {pi, pi}, {-pi, pi}, {1.5 * pi, -0.5 * pi}, {-1.5 * pi, 0.5 * pi}};
    for (const auto &c : cases) EXPECT_NEAR(kvr_steady::wrapAngle(c[0]), c[1], 1e-15) << c[0];
    EXPECT_DOUBLE_EQ(kvr_steady::secondsBetween(1000, 5001000), 0.005);
    EXPECT_DOUBLE_EQ(kvr_steady::secondsBetween(5001000, 1000), -0.005);
    // Far-apart stamps wrap instead of overflowing.
    EXPECT_LT(kvr_steady::secondsBetween(INT64_MIN, INT64_MAX), 0.0);
}

TEST(SteadyHelpers, LowPassStartsFromTheDataAndHasTheGivenDelay) {
    kvr_SteadyLowPass filter{};
    const double first[3] = {1, 2, 3};
    kvr_steady::lowPassUpdate(&filter, first, 0.0, 3.0);
    EXPECT_EQ(filter.stage2[0], 1.0);
    EXPECT_EQ(filter.stage2[2], 3.0);

    // A ramp through a filter of delay T lags it by T once settled.
    kvr_SteadyLowPass ramp{};
    const double dt = 0.01, timeConstant = 2.0;
    double t = 0;
    for (int i = 0; i < 3000; ++i, t += dt) {
        const double v[3] = {t, 0, 0};
        kvr_steady::lowPassUpdate(&ramp, v, dt, timeConstant);
    }
    t -= dt;
    EXPECT_EQ(ramp.settled, 1u);
    EXPECT_NEAR(t - ramp.stage2[0], timeConstant, 0.02);
}

} // namespace
