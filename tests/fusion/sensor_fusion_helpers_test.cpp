// Pure helpers of the fusion engine: angle convention, blend, batch average,
// measured attitude, gyroscope integration and the rotation vector.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fusion/kvr_sensor_fusion_internal.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

kelvor_SensorData S(int64_t ns, double x, double y, double z) { return kelvor_SensorData{ns, x, y, z}; }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Ry(a) Rx(b) Rz(c) in closed form, with the platform's sine and cosine.
std::array<double, 9> closedFormRot(double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double cc = std::cos(c), sc = std::sin(c);
    return {ca * cc + sa * sb * sc,  -ca * sc + sa * sb * cc, sa * cb, cb * sc, cb * cc, -sb,
            -sa * cc + ca * sb * sc, sa * sc + ca * sb * cc,  ca * cb};
}

// An engine record with caller-provided batches; no arena is involved.
struct Batches {
    std::unique_ptr<kvr_SensorFusion> engine = std::make_unique<kvr_SensorFusion>();
    std::array<std::vector<kelvor_SensorData>, 4> data;

    void set(int32_t kind, std::vector<kelvor_SensorData> samples, kelvor_SensorData last = {}) {
        data[kind] = std::move(samples);
        engine->sampleBuffer[kind] = data[kind].data();
        engine->sampleCount[kind] = (int32_t)data[kind].size();
        engine->lastSample[kind] = last;
    }
};

// The angle clamp of the fusion engine against the ±1 limit of the asin arguments.
TEST(SensorFusionClamp, ClampAndLimit) {
    struct Case {
        double x, clamped, limited;
    };
    const Case cases[] = {
        {0.25, 0.25, 0.25},
        {1.0, 1.0, 1.0},
        {-1.0, -1.0, -1.0},
        {1.0000000000000002, 1.0, 1.0},
        {-1.0000000000000002, -1.0, -1.0},
        {INFINITY, 1.0, 1.0},
        {-INFINITY, -1.0, -1.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kvr_SensorFusion_clamp(c.x), c.clamped) << c.x;
        EXPECT_EQ(kvr_raw::clampUnit(c.x), c.limited) << c.x;
    }
    // NaN: the angle clamp maps it to -1, the asin limit lets it through.
    EXPECT_EQ(kvr_SensorFusion_clamp(kNaN), -1.0);
    EXPECT_TRUE(std::isnan(kvr_raw::clampUnit(kNaN)));
}

TEST(SensorFusionRot, IsTheProductOfElementaryRotations) {
    const double a = 0.7, b = -0.4, c = 2.9;
    double R[9];
    kvr_SensorFusion_rot(R, a, b, c);
    const std::array<double, 9> closedForm = closedFormRot(a, b, c);
    // The bits of (Ry Rx) Rz, each entry summed left to right, with the
    // library's sine and cosine, from the independent model of
    // tools/gen_math_vectors.py: another order of the products rounds differently.
    const uint64_t productBits[9] = {
        0xBFE9AF4FA935AFCFULL, 0x3FAF06803CC5EE8CULL, 0x3FE2FCD60B856028ULL,
        0x3FCC34DCB6440F1BULL, 0xBFEC9E338E164B9AULL, 0x3FD8EC3AE92B676AULL,
        0x3FE1BC698C1B5D89ULL, 0x3FDC5F64817694F3ULL, 0x3FE68AFCEBC95D22ULL,
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(R[i], closedForm[i], 1e-15) << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(R[i]), productBits[i]) << i << ": " << R[i];
    }
}

TEST(SensorFusionAngles, ExtractionInvertsRot) {
    const double cases[][3] = {{0.3, -0.7, 1.1}, {-2.5, 0.2, -3.0}, {3.0, 1.2, 0.01}, {0, 0, 0}};
    for (const auto &abc : cases) {
        const std::array<double, 9> R = closedFormRot(abc[0], abc[1], abc[2]);
        double y, p, r;
        ASSERT_EQ(kvr_SensorFusion_extractAngles(&y, &p, &r, R.data()), KVR_OK);
        EXPECT_NEAR(y, abc[0], 1e-12);
        EXPECT_NEAR(p, abc[1], 1e-12);
        EXPECT_NEAR(r, abc[2], 1e-12);
    }
    // F[2] = F[8] = 0: the quotient is NaN, clamped to -1, so yaw is pi.
    const double up[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    double y, p, r;
    kvr_SensorFusion_extractAngles(&y, &p, &r, up);
    EXPECT_EQ(y, kvr_RawDouble_acos(-1.0));
    // The matrix is Rot(pi, pi/2, pi): the rest of the extraction copes.
    EXPECT_NEAR(p, kHalfPi, 1e-15);
    EXPECT_NEAR(r, kPi, 1e-15);
}

TEST(SensorFusionBlend, WeightsAndZeroSums) {
    // Across the half turn the difference is not wrapped: 3.1 + (-6.2) x 16 / 128.
    EXPECT_EQ(kvr_SensorFusion_blendAngle(3.1, -3.1, 128, 16), 2.325);
    // With weights that do not sum to a power of two, other arrangements of
    // the same blend round differently.
    EXPECT_EQ(kvr_SensorFusion_blendAngle(0.3, -3.0, 107, 7), 0.084112149532710317);
    EXPECT_EQ(kvr_SensorFusion_blendAngle(1.1, -3.0, 107, 7), 0.83177570093457942);
    EXPECT_EQ(kvr_SensorFusion_blendAngle(0.7, 2.2, 107, 7), 0.79813084112149524);
    // Without the gyroscope the measurement is taken, up to one rounding.
    EXPECT_DOUBLE_EQ(kvr_SensorFusion_blendAngle(0.9, -0.35, 16, 16), -0.35);
    EXPECT_DOUBLE_EQ(kvr_SensorFusion_blendAngle(0.9, -0.35, 112, 0), 0.9);
    // A zero weight sum keeps the propagated angle instead of dividing by zero.
    EXPECT_EQ(kvr_SensorFusion_blendAngle(0.9, -0.35, 0, 0), 0.9);
    EXPECT_EQ(kvr_SensorFusion_blendAngle(0.9, -0.35, 0, -5), 0.9);
}

TEST(SensorFusionAverage, BatchCases) {
    // Dyadic values and 1/64 s spacing keep the arithmetic exact.
    constexpr int64_t kStep = 15625000; // 1/64 s
    const kelvor_SensorData offset = S(0, 0.25, -0.5, 0.125);
    const kelvor_SensorData last = S(1000 * kStep, 1.0, 2.0, 4.0);
    const kelvor_SensorData a = S(1001 * kStep, 3.0, 6.0, -2.0);
    const kelvor_SensorData b = S(1002 * kStep, 5.0, 2.0, 0.5);
    const kelvor_SensorData atLast = S(last.timestamp, 3.0, 6.0, -2.0);                     // zero interval
    const kelvor_SensorData secondLater = S(atLast.timestamp + 1000000000, 7.0, -1.0, 3.0); // exactly 1 s
    const kelvor_SensorData tooLate = S(a.timestamp + 1000000001, 7.0, -1.0, 3.0);          // 1 s + 1 ns
    const kelvor_SensorData backwards = S(last.timestamp - 1000, 3.0, 6.0, -2.0);
    const kelvor_SensorData afterBackwards = S(backwards.timestamp + kStep, 5.0, 2.0, 0.5);

    // Offset-corrected midpoints (sensor axes): last-a (1.75, 4.5, 0.875),
    // a-b (3.75, 4.5, -0.875), atLast-secondLater (4.75, 3, 0.375); the
    // engine frame takes (x, y, z) as (-y, -x, -z).
    using V = std::array<double, 3>;

    struct Case {
        const char *name;
        std::vector<kelvor_SensorData> batch;
        V expected; // engine frame
    };
    const Case cases[] = {
        {"single sample, offset ignored", {S(5, 0.5, 9.7, 0.3)}, {-9.7, -0.5, -0.3}},
        {"two equal intervals", {a, b}, {-4.5, -2.75, 0.0}},
        {"no time passes: first sample", {atLast, S(last.timestamp, 5, 2, 0.5)}, {-6.0, -3.0, 2.0}},
        {"exactly one second counts", {atLast, secondLater}, {-3.0, -4.75, -0.375}},
        {"over one second is skipped", {a, tooLate}, {-4.5, -1.75, -0.875}},
        {"backwards is skipped", {backwards, afterBackwards}, {-4.5, -3.75, 0.875}},
    };
    for (const Case &c : cases) {
        Batches batches;
        batches.set(KVR_SENSOR_ACCELEROMETER, c.batch, last);
        batches.engine->offset[KVR_SENSOR_ACCELEROMETER] = offset;
        double out[3];
        ASSERT_EQ(kvr_SensorFusion_average(out, batches.engine.get(), KVR_SENSOR_ACCELEROMETER), KVR_OK);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name << ", component " << i;
    }
}

TEST(SensorFusionTilt, StatedGravityVectors) {
    struct Case {
        double g[3];
        double roll;
        double pitch;
    };
    const Case cases[] = {
        {{0, -9.8, 0}, -0.0, 0.0},    {{9.8, 0, 0}, -kHalfPi, 0.0},
        {{-9.8, 0, 0}, kHalfPi, 0.0}, {{0, 9.8, 0}, kPi, 0.0}, // gx = 0 takes the +pi side
        {{0, 0, 0}, kHalfPi, 0.0},                             // no gravity at all: no pitch
    };
    for (const Case &c : cases) {
        double roll, pitch;
        ASSERT_EQ(kvr_SensorFusion_measureTilt(&roll, &pitch, c.g), KVR_OK);
        EXPECT_TRUE(sameBits(roll, c.roll)) << c.g[0] << "," << c.g[1] << ": " << roll;
        EXPECT_EQ(pitch, c.pitch);
    }
    // Elsewhere the roll is atan2(-gx, -gy), in all four quadrants, and the
    // pitch asin(gz / |g|) with |g| = sqrt(26).
    const double quadrants[][3] = {{3, 4, 1}, {-3, 4, 1}, {3, -4, 1}, {-3, -4, -1}};
    for (const auto &g : quadrants) {
        double roll, pitch;
        kvr_SensorFusion_measureTilt(&roll, &pitch, g);
        EXPECT_NEAR(roll, std::atan2(-g[0], -g[1]), 1e-15) << g[0] << "," << g[1];
        EXPECT_NEAR(pitch, std::asin(g[2] / std::sqrt(26.0)), 1e-15) << g[0] << "," << g[1];
    }
}

TEST(SensorFusionTilt, GravityAlongZGivesAQuarterTurnNotNaN) {
    // The library's sqrt(9.2 * 9.2) comes out below 9.2, so gz / |g| is
    // beyond -1 by rounding.
    const double g[3] = {-0.0, -0.0, -9.2};
    ASSERT_LT(g[2] / kvr_rot::length(g), -1.0);
    double roll, pitch;
    kvr_SensorFusion_measureTilt(&roll, &pitch, g);
    EXPECT_EQ(pitch, kvr_RawDouble_asin(-1.0));
    const double up[3] = {0.0, 0.0, 9.2};
    kvr_SensorFusion_measureTilt(&roll, &pitch, up);
    EXPECT_EQ(pitch, kvr_RawDouble_asin(1.0));
}

TEST(SensorFusionHeading, Cases) {
    double hm;
    const double down[3] = {0, -9.8, 0};
    const double north[3] = {0, 0, 1};
    kvr_SensorFusion_measureHeading(&hm, down, north);
    EXPECT_EQ(hm, 0.0);

    // A field along +X: a quarter turn, negative since e x h points up, against u.
    const double east[3] = {1, 0, 0};
    kvr_SensorFusion_measureHeading(&hm, down, east);
    EXPECT_EQ(hm, -kvr_RawDouble_acos(0.0));
    const double west[3] = {-1, 0.5, 0}; // the vertical part does not count
    kvr_SensorFusion_measureHeading(&hm, down, west);
    EXPECT_EQ(hm, kvr_RawDouble_acos(0.0));

    // Gravity along Z: the engine's Z axis has no horizontal part and falls
    // back to (0, 0, 1); e . h is rounding noise, so hm is acos of almost 0.
    const double flat[3] = {0, 0, -9.8};
    const double field[3] = {0.3, -0.8, 0.2};
    kvr_SensorFusion_measureHeading(&hm, flat, field);
    EXPECT_NEAR(hm, kHalfPi, 1e-15);

    // No gravity: the projection uses (1, 0, 0), u falls back to (0, 0, 1).
    const double none[3] = {0, 0, 0};
    const double m[3] = {0, 0.6, 0.8};
    kvr_SensorFusion_measureHeading(&hm, none, m);
    EXPECT_NEAR(hm, std::acos(0.8), 1e-15);
}

TEST(SensorFusionGyro, TenthRadianIncrementAboutMinusZ) {
    // One interval of 0.1 s at 1 rad/s about sensor z, zero bias.
    Batches batches;
    batches.set(KVR_SENSOR_GYROSCOPE, {S(100000000, 0, 0, 1)}, S(0, 0, 0, 1));
    kvr_SensorFusion *e = batches.engine.get();
    ASSERT_EQ(kvr_SensorFusion_integrateGyro(e), KVR_OK);
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double expected[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(e->gyroIncrement[i], expected[i], 1e-15) << i;

    // The same 0.1 s in four intervals composes to the same rotation.
    batches.set(KVR_SENSOR_GYROSCOPE,
                {S(25000000, 0, 0, 1), S(50000000, 0, 0, 1), S(75000000, 0, 0, 1), S(100000000, 0, 0, 1)},
                S(0, 0, 0, 1));
    kvr_SensorFusion_integrateGyro(e);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(e->gyroIncrement[i], expected[i], 1e-15) << i;
}

TEST(SensorFusionGyro, MidpointRecordsAndBias) {
    // Dyadic rates: the midpoints are exact.
    Batches batches;
    batches.set(KVR_SENSOR_GYROSCOPE, {S(10000000, 0.75, 1.0, 1.25), S(30000000, 0.75, 1.0, 1.25)},
                S(0, 0.25, 0.5, 0.75));
    kvr_SensorFusion *e = batches.engine.get();
    // The bias changes the increment but never the records.
    e->offset[0] = S(0, 0.75, 1.0, 1.25);
    kvr_SensorFusion_integrateGyro(e);
    // (y, x, z) of the mean of each sample and its predecessor, then half the interval.
    using Record = std::array<double, 4>;
    const double *r0 = e->gyroMidpoints[0];
    const double *r1 = e->gyroMidpoints[1];
    EXPECT_EQ((Record{r0[0], r0[1], r0[2], r0[3]}), (Record{0.75, 0.5, 1.0, 0.005}));
    EXPECT_EQ((Record{r1[0], r1[1], r1[2], r1[3]}), (Record{1.0, 0.75, 1.25, 0.01}));

    // Samples equal to the bias: no rotation at all.
    batches.set(KVR_SENSOR_GYROSCOPE, {S(10000000, 0.75, 1.0, 1.25), S(20000000, 0.75, 1.0, 1.25)},
                S(0, 0.75, 1.0, 1.25));
    kvr_SensorFusion_integrateGyro(e);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(e->gyroIncrement[i], identity[i]) << i;
}

TEST(SensorFusionGyro, ClampedQuaternion) {
    double q[4];
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    kvr_SensorFusion_convR2QClamped(q, identity);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 1.0);

    // A half turn has W2 = 0: w is taken as 1 and the differences quartered.
    const double halfTurn[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    kvr_SensorFusion_convR2QClamped(q, halfTurn);
    EXPECT_EQ(q[3], 1.0);
    EXPECT_EQ(q[0], 0.0);

    // A quarter turn about X: (sin, 0, 0, cos) of an eighth turn.
    const double quarterX[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    kvr_SensorFusion_convR2QClamped(q, quarterX);
    EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(q[0], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);

    // Entries far from a rotation: x, y, z clamped, w limited to 1.
    const double wild[9] = {1.5, -9, 3, 9, 1.5, -9, -3, 9, 1.5};
    kvr_SensorFusion_convR2QClamped(q, wild);
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(q[1], 1.0);
    EXPECT_EQ(q[2], 1.0);
    EXPECT_EQ(q[3], 1.0);
}

TEST(SensorFusionGyro, RotationVector) {
    double v[3];
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    kvr_SensorFusion_rotationVector(v, identity);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 0.0);

    // Rz(t) gives (0, 0, -t): the angle's sign is reversed.
    const double t = 0.1;
    const double rz[9] = {
        kvr_RawDouble_cos(t), -kvr_RawDouble_sin(t), 0, kvr_RawDouble_sin(t), kvr_RawDouble_cos(t), 0, 0, 0, 1};
    kvr_SensorFusion_rotationVector(v, rz);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_NEAR(v[2], -t, 1e-15);

    // Near a half turn the clamped components give |q| above 1; the asin
    // argument is limited to 1, so the angle is a half turn, not NaN.
    const double nearHalf[9] = {-0.96, -0.2, 0.1, 0.2, -0.5, -0.4, -0.1, 0.4, 0.5};
    double q[4];
    kvr_SensorFusion_convR2QClamped(q, nearHalf);
    ASSERT_GT(kvr_rot::length(q), 1.0);
    kvr_SensorFusion_rotationVector(v, nearHalf);
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), kPi, 1e-14);
}

TEST(SensorFusionGyro, BiasMovesAgainstTheUnmeasuredRate) {
    // The gyroscope saw nothing over 10 ms, the blend turned by 0.01 rad about
    // one engine axis: the bias of the matching sensor component moves by
    // (0.01 / 0.01) / 256 so that the corrected rate shows that turn.
    struct Case {
        int axis;
        double expected[3];
    };
    const double g = 0.00390625;
    const Case cases[] = {
        {0, {0.0, g, 0.0}}, // engine X is sensor y
        {1, {g, 0.0, 0.0}}, // engine Y is sensor x
        {2, {0.0, 0.0, g}},
    };
    for (const Case &c : cases) {
        Batches batches;
        batches.set(KVR_SENSOR_GYROSCOPE, {S(10000000, 0, 0, 0)}, S(0, 0, 0, 0));
        kvr_SensorFusion *e = batches.engine.get();
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(e->gyroRotation, identity, sizeof identity);
        std::memcpy(e->gyroIncrement, identity, sizeof identity);
        std::memcpy(e->correction, identity, sizeof identity);
        const double t = 0.01, co = kvr_RawDouble_cos(t), si = kvr_RawDouble_sin(t);
        const double turns[3][9] = {
            {1, 0, 0, 0, co, -si, 0, si, co},
            {co, 0, si, 0, 1, 0, -si, 0, co},
            {co, -si, 0, si, co, 0, 0, 0, 1},
        };
        std::memcpy(e->fusedRotation, turns[c.axis], sizeof identity);
        ASSERT_EQ(kvr_SensorFusion_estimateBias(e), KVR_OK);
        EXPECT_NEAR(e->offset[0].x, c.expected[0], 1e-12) << c.axis;
        EXPECT_NEAR(e->offset[0].y, c.expected[1], 1e-12) << c.axis;
        EXPECT_NEAR(e->offset[0].z, c.expected[2], 1e-12) << c.axis;

        // The same turn already in the previous correction is no news.
        std::memcpy(e->correction, turns[c.axis], sizeof identity);
        e->offset[0] = S(0, 0, 0, 0);
        kvr_SensorFusion_estimateBias(e);
        EXPECT_NEAR(e->offset[0].x, 0.0, 1e-15) << c.axis;
        EXPECT_NEAR(e->offset[0].y, 0.0, 1e-15) << c.axis;
        EXPECT_NEAR(e->offset[0].z, 0.0, 1e-15) << c.axis;
    }
}

} // namespace
