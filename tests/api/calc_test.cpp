// The calculation entry and the outputs: the direct mode's integration and
// rotation-vector conversion, the tilt from gravity, the output kinds and the
// screen rotations.
#include <limits>

#include "api/api_fixture.h"
#include "api/kelvor_sensor_fusion_internal.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"

namespace {

using kvr_test::constantBatch;
using kvr_test::InstanceTest;
using kvr_test::maxDifference;
using kvr_test::rotationZ;
using kvr_test::sample;

constexpr int64_t kMs = 1000000;
const std::vector<double> kXy = {0, 1, 0, 1, 0, 0, 0, 0, 1};
const std::vector<double> kYz = {1, 0, 0, 0, 0, 1, 0, 1, 0};

std::vector<double> quaternionMatrix(double x, double y, double z, double w) {
    const double q[4] = {x, y, z, w};
    std::vector<double> m(9);
    kvr_Rot3D_convQ2R(m.data(), q);
    return m;
}

std::vector<double> fromVector(std::vector<double> v) {
    std::vector<double> m(9);
    rotationMatrixFromVector(m.data(), v.data(), static_cast<int32_t>(v.size()));
    return m;
}

TEST(RotationMatrixFromVector, ScalarPartRule) {
    // Inside the unit ball w is derived, subtracting in the stated order.
    const double x = 0.1, y = -0.3, z = 0.2;
    EXPECT_EQ(fromVector({x, y, z}), quaternionMatrix(x, y, z, kvr_RawDouble_sqrt(((1.0 - x * x) - y * y) - z * z)));
    EXPECT_EQ(fromVector({0, 0, 0}), kvr_test::identity());
    // On and beyond the unit sphere w = 0; the quaternion is not normalised.
    EXPECT_EQ(fromVector({1, 0, 0}), quaternionMatrix(1, 0, 0, 0));
    EXPECT_EQ(fromVector({0.6, 0.8, 0.1}), quaternionMatrix(0.6, 0.8, 0.1, 0.0));
    // With four values the fourth is w, whatever the first three.
    EXPECT_EQ(fromVector({0.6, 0.8, 0.1, 0.5}), quaternionMatrix(0.6, 0.8, 0.1, 0.5));
}

class DirectModeTest : public InstanceTest {
protected:
    void calc() { ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK); }
};

TEST_F(DirectModeTest, FirstStepWithoutBatchesLeavesIdentity) {
    calc();
    EXPECT_EQ(instance().directStepCount, 1u);
    for (uint32_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(output(kind), kvr_test::identity()) << kind;
    }
}

// One sample of 1 rad/s about z over 10 ms: the increment R(q), conjugated by
// the x/y exchange, is the rotation by -0.01 rad about z.
TEST_F(DirectModeTest, OneSampleTurnsByTheOppositeAngleAboutZ) {
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(0, 0, 0, 1)});
    calc();
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(10 * kMs, 0, 0, 1)});
    calc();
    const std::vector<double> m = quaternionMatrix(0, 0, kvr_RawDouble_sin(0.005), kvr_RawDouble_cos(0.005));
    // The exchanges only permute entries, so the result is exact.
    const std::vector<double> expected = {m[4], m[3], m[5], m[1], m[0], m[2], m[7], m[6], m[8]};
    EXPECT_EQ(output(0), expected);
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.01)), 1e-15);
}

// A constant rate across batches: each step turns by the time from the
// previous step's last sample, the first step's anchor being record 0.
TEST_F(DirectModeTest, ConstantRateAcrossBatches) {
    int64_t t = 0;
    for (int step = 0; step < 20; ++step) {
        setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(t, 10 * kMs, 4, 0, 0, 1));
        t += 40 * kMs;
        calc();
        const double turned = step == 0 ? 0.0 : (t - 10 * kMs) * 1e-9;
        EXPECT_LT(maxDifference(output(0), rotationZ(-turned)), 1e-12) << "step " << step;
    }
    EXPECT_EQ(instance().directStepCount, 20u);
    EXPECT_EQ(instance().lastSample[0].timestamp, t - 10 * kMs);
}

TEST_F(DirectModeTest, FirstStepAnchorsOnTheFirstRecord) {
    setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(0, 10 * kMs, 3, 0, 0, 1));
    calc();
    EXPECT_EQ(output(0), kvr_test::identity());
    EXPECT_EQ(instance().lastSample[0].timestamp, 0);
    // The next step's first interval spans the whole first batch: 30 ms, then 10 and 10.
    setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(30 * kMs, 10 * kMs, 3, 0, 0, 1));
    calc();
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.05)), 1e-12);
}

// Without a new batch the same samples are integrated again, the first one
// measured back from the batch's last: a negative interval.
TEST_F(DirectModeTest, RepeatedBatchStartsWithANegativeInterval) {
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(0, 0, 0, 1)});
    calc();
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(10 * kMs, 0, 0, 1), sample(20 * kMs, 0, 0, 2)});
    calc();
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.03)), 1e-12);
    calc(); // -10 ms at 1 rad/s, then 10 ms at 2 rad/s
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.04)), 1e-12);
}

TEST_F(DirectModeTest, GyroscopeOffsetIsSubtracted) {
    const kelvor_SensorData offset{123456, 0.1, -0.2, 0.5};
    ASSERT_EQ(kelvor_SensorFusion_setOffset(&handle, &offset, KVR_SENSOR_GYROSCOPE), KVR_OK);
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(0, 0.1, -0.2, 1.5)});
    calc();
    setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(10 * kMs, 10 * kMs, 5, 0.1, -0.2, 1.5));
    calc();
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.05)), 1e-12);
}

// A general rate: the matrix stays a rotation, and an exact reversal of the
// motion brings it back.
TEST_F(DirectModeTest, ReversedMotionReturnsToTheStart) {
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(0, 0.3, -1.2, 0.7)});
    calc();
    setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(5 * kMs, 5 * kMs, 100, 0.3, -1.2, 0.7));
    calc();
    const std::vector<double> turned = output(0);
    EXPECT_LT(kvr_test::orthonormalityError(turned), 1e-13);
    EXPECT_NEAR(kvr_test::determinant(turned), 1.0, 1e-13);
    EXPECT_NEAR(kvr_test::rotationAngle(turned), 0.5 * std::sqrt(0.09 + 1.44 + 0.49), 1e-12);
    setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(505 * kMs, 5 * kMs, 100, -0.3, 1.2, -0.7));
    calc();
    EXPECT_LT(maxDifference(output(0), kvr_test::identity()), 1e-13);
}

TEST_F(DirectModeTest, RotationVectorUsesTheLastSample) {
    setBatch(KVR_SENSOR_ROTATION_VECTOR, {sample(0, 0.5, 0.5, 0.5), sample(1, 0, 0, std::sin(0.2))});
    calc();
    EXPECT_LT(maxDifference(output(3), kvr_test::product(rotationZ(0.4), kXy)), 1e-15);

    // Beyond unit length: w = 0. Multiplying by the exchange swaps columns 0 and 1.
    setBatch(KVR_SENSOR_ROTATION_VECTOR, {sample(2, 0.6, 0.8, 0.1)});
    calc();
    const std::vector<double> m = quaternionMatrix(0.6, 0.8, 0.1, 0.0);
    EXPECT_EQ(output(3), (std::vector<double>{m[1], m[0], m[2], m[4], m[3], m[5], m[7], m[6], m[8]}));

    // An empty batch keeps the last matrix.
    const kelvor_SensorData unused{};
    ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, &unused, 0, KVR_SENSOR_ROTATION_VECTOR), KVR_OK);
    calc();
    EXPECT_EQ(output(3), (std::vector<double>{m[1], m[0], m[2], m[4], m[3], m[5], m[7], m[6], m[8]}));
}

// Leaving the direct mode keeps its state; on return the first sample is
// measured from the one stored when the direct mode was last used.
TEST_F(DirectModeTest, ReturningToTheDirectModeContinuesTheIntegration) {
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(0, 0, 0, 1)});
    calc();
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(10 * kMs, 0, 0, 1)});
    calc();
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 0), KVR_OK);
    for (int frame = 0; frame < 8; ++frame) {
        setBatch(KVR_SENSOR_GYROSCOPE, constantBatch((20 + 10 * frame) * kMs, 5 * kMs, 2, 0, 0, 1));
        setBatch(KVR_SENSOR_ACCELEROMETER, {sample((20 + 10 * frame) * kMs, 0.0, 9.8, 0.1)});
        EXPECT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    }
    EXPECT_EQ(instance().directStepCount, 2u);
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 4), KVR_OK);
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.01)), 1e-12);
    setBatch(KVR_SENSOR_GYROSCOPE, {sample(110 * kMs, 0, 0, 1)});
    calc();
    EXPECT_EQ(instance().directStepCount, 3u);
    EXPECT_LT(maxDifference(output(0), rotationZ(-0.11)), 1e-12);
}

class TiltTest : public InstanceTest {};

// Tilt of a general gravity direction: the inverse of the ZXY matrix of the
// heading and pitch, turned by the x/y exchange.
TEST_F(TiltTest, GravityDirectionGivesHeadingAndPitch) {
    const double ax = 3.0, ay = 4.0, az = 12.0; // length 13
    setBatch(KVR_SENSOR_ACCELEROMETER, {sample(0, 1, 1, 1), sample(1, ax, ay, az)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    const double heading = std::atan2(-ax / 13, -ay / 13), pitch = std::asin(az / 13);
    std::vector<double> zxy(9);
    kvr_Rot3DR_setZXY(zxy.data(), heading, pitch, 0.0);
    EXPECT_LT(maxDifference(output(1), kvr_test::product(kvr_test::transpose(zxy), kXy)), 1e-14);
    // Screen rotation 2 is the exchange itself, so it cancels.
    ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, 2), KVR_OK);
    EXPECT_LT(maxDifference(output(1), kvr_test::transpose(zxy)), 1e-14);
    // Only the direction counts.
    setBatch(KVR_SENSOR_ACCELEROMETER, {sample(2, ax * 1e3, ay * 1e3, az * 1e3)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    EXPECT_LT(maxDifference(output(1), kvr_test::transpose(zxy)), 1e-14);
}

// Gravity exactly along the device's z axis: the normalised z rounds to
// 1.0000000000000002 for some magnitudes (1e-3 and 1e6 among these), which
// must still give a pitch of a quarter turn, not NaN.
TEST_F(TiltTest, GravityAlongZStaysFinite) {
    const double values[] = {9.81, -9.81, 9.80665, 1.0, 7.0, 1e-3, 1e6, -1e6, -0.3};
    for (double z : values) {
        setBatch(KVR_SENSOR_ACCELEROMETER, {sample(0, 0.0, 0.0, z)});
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
        const std::vector<double> tilt = output(1);
        for (double v : tilt) {
            ASSERT_TRUE(std::isfinite(v)) << "z = " << z;
        }
        EXPECT_LT(kvr_test::orthonormalityError(tilt), 1e-14) << "z = " << z;
        EXPECT_NEAR(std::fabs(tilt[6]), 1.0, 1e-12) << "z = " << z;
    }
    // Above 1 the pitch is exactly that of a normalised 1.
    setBatch(KVR_SENSOR_ACCELEROMETER, {sample(0, 0.0, 0.0, 1e6)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    const std::vector<double> above = output(1);
    setBatch(KVR_SENSOR_ACCELEROMETER, {sample(0, 0.0, 0.0, 1.0)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    EXPECT_EQ(output(1), above);
}

// A zero sample: its squared length is taken as 1, so pitch is 0 and the
// heading is what atan2 gives for two negative zeros.
TEST_F(TiltTest, ZeroSampleUsesItsValuesUnscaled) {
    setBatch(KVR_SENSOR_ACCELEROMETER, {sample(0, 0.0, 0.0, 0.0)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    std::vector<double> expected(9);
    kvr_Rot3DR_setZXY(expected.data(), kvr_RawDouble_atan2(-0.0, -0.0), 0.0, 0.0);
    kvr_Rot3DR_inv(expected.data(), expected.data());
    EXPECT_EQ(output(1), kvr_test::product(expected, kXy));
}

TEST_F(TiltTest, RunsInEveryModeAndKeepsItsValueWithoutSamples) {
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u}) {
        ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
        const double ay = 9.0 + mode;
        setBatch(KVR_SENSOR_ACCELEROMETER, {sample(mode * kMs, 0.0, ay, ay)}); // 45 degrees
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
        const std::vector<double> tilt = output(1);
        EXPECT_NEAR(tilt[8], std::sqrt(0.5), 1e-15) << "mode " << mode;
        const kelvor_SensorData unused{};
        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, &unused, 0, KVR_SENSOR_ACCELEROMETER), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
        EXPECT_EQ(output(1), tilt) << "mode " << mode;
    }
}

class OutputTest : public InstanceTest {};

// Kinds 2 and above 3 yield the screen matrix of every rotation.
TEST_F(OutputTest, IdentityAndUnknownKindsYieldTheScreenMatrix) {
    const std::vector<double> screens[4] = {
        {0, 1, 0, -1, 0, 0, 0, 0, 1}, kvr_test::identity(), kXy, {-1, 0, 0, 0, -1, 0, 0, 0, 1}};
    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
        ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, rotation), KVR_OK);
        for (uint32_t kind : {2u, 4u, 7u, 0xFFFFFFFFu}) {
            EXPECT_EQ(output(kind), screens[rotation]) << "rotation " << rotation << " kind " << kind;
        }
    }
}

TEST_F(OutputTest, ScreenRotationActsOnColumns) {
    setBatch(KVR_SENSOR_ROTATION_VECTOR, {sample(0, 0.1, 0.2, 0.3)});
    ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    const std::vector<double> m = output(3);
    ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, 0), KVR_OK);
    EXPECT_EQ(output(3), (std::vector<double>{-m[1], m[0], m[2], -m[4], m[3], m[5], -m[7], m[6], m[8]}));
    ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, 3), KVR_OK);
    EXPECT_EQ(output(3), (std::vector<double>{-m[0], -m[1], m[2], -m[3], -m[4], m[5], -m[6], -m[7], m[8]}));
}

TEST_F(OutputTest, FusionModesUseTheEnginesOrientation) {
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 0), KVR_OK);
    for (int frame = 0; frame < 15; ++frame) {
        setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(frame * 20 * kMs, 5 * kMs, 4, 0.2, 0.1, -0.3));
        setBatch(KVR_SENSOR_ACCELEROMETER, {sample(frame * 20 * kMs, 1.0, 9.0, 3.0)});
        setBatch(KVR_SENSOR_MAGNETIC_FIELD, {sample(frame * 20 * kMs, 20.0, -5.0, -40.0)});
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    }
    std::vector<double> engine(9);
    ASSERT_EQ(kvr_SensorFusion_outputRotationMatrix3x3(&instance().engine, engine.data()), KVR_OK);
    EXPECT_EQ(output(0), engine);
    EXPECT_NE(engine, kvr_test::identity());
    // Kind 3 is the y/z exchange times the engine's orientation: rows 1 and 2 swapped.
    EXPECT_EQ(output(3), (std::vector<double>{engine[0], engine[1], engine[2], engine[6], engine[7], engine[8],
                                              engine[3], engine[4], engine[5]}));

    double yaw = 9, pitch = 9, roll = 9, y2, p2, r2;
    ASSERT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll), KVR_OK);
    ASSERT_EQ(kvr_SensorFusion_outputRotationAngle(&instance().engine, &y2, &p2, &r2), KVR_OK);
    EXPECT_EQ(yaw, y2);
    EXPECT_EQ(pitch, p2);
    EXPECT_EQ(roll, r2);
    EXPECT_NE(yaw, 0.0);
    // The angles ignore the screen rotation.
    ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, 0), KVR_OK);
    ASSERT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &y2, &p2, &r2), KVR_OK);
    EXPECT_EQ(yaw, y2);
}

TEST_F(OutputTest, AngleOutputRefusals) {
    double a = 3, b = 3, c = 3;
    EXPECT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &a, &b, &c), KVR_ERROR_STATE);
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 1), KVR_OK);
    EXPECT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, nullptr, &b, &c), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &a, nullptr, &c), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &a, &b, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(a + b + c, 9.0);
}

} // namespace
