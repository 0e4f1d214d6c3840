// The device quaternion of output kind 0: known poses of a still device in
// the fusion modes, known turns in the direct mode, half turns, and
// independence of the screen rotation.
#include <array>

#include "api/api_fixture.h"

namespace {

using kvr_test::constantBatch;
using kvr_test::InstanceTest;

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMs = 1000000;

using Quaternion = std::array<double, 4>; // x, y, z, w

Quaternion aboutAxis(double x, double y, double z, double angle) {
    const double s = std::sin(0.5 * angle);
    return {x * s, y * s, z * s, std::cos(0.5 * angle)};
}

// Hamilton product a b, scalar last.
Quaternion multiply(const Quaternion &a, const Quaternion &b) {
    return {
        a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
        a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// v rotated by q: q v q*.
std::array<double, 3> rotate(const Quaternion &q, const std::array<double, 3> &v) {
    const Quaternion p = multiply(multiply(q, {v[0], v[1], v[2], 0.0}), {-q[0], -q[1], -q[2], q[3]});
    return {p[0], p[1], p[2]};
}

// Angle between two orientations, rad.
double angleBetween(const Quaternion &a, const Quaternion &b) {
    const double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2.0 * std::acos(std::fmin(1.0, dot));
}

class DeviceQuaternionTest : public InstanceTest {
protected:
    Quaternion deviceQuaternion() {
        Quaternion q{-9, -9, -9, -9};
        EXPECT_EQ(kelvor_SensorFusion_outputDeviceQuaternion(&handle, q.data()), KVR_OK);
        return q;
    }

    // Frames of a device held still in `pose` (device axes to a world with z
    // up, y magnetic north): gravity and field as its sensors see them.
    void holdStill(const Quaternion &pose, int frames) {
        const Quaternion inverse{-pose[0], -pose[1], -pose[2], pose[3]};
        const std::array<double, 3> up = rotate(inverse, {0.0, 0.0, 9.81});
        const std::array<double, 3> field = rotate(inverse, {0.0, 22.5, -39.0});
        for (int frame = 0; frame < frames; ++frame) {
            const int64_t start = now;
            setBatch(KVR_SENSOR_GYROSCOPE, constantBatch(start, 4 * kMs, 4, 0.0, 0.0, 0.0));
            setBatch(KVR_SENSOR_ACCELEROMETER, constantBatch(start, 8 * kMs, 2, up[0], up[1], up[2]));
            setBatch(KVR_SENSOR_MAGNETIC_FIELD, constantBatch(start, 16 * kMs, 1, field[0], field[1], field[2]));
            ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
            now += 16 * kMs;
        }
    }

    int64_t now = 0;
};

// Upright in portrait, screen towards the viewer: device y up, the back (-z)
// facing the world's y.
const Quaternion kUpright = aboutAxis(1, 0, 0, kPi / 2);

// In the fusion modes the world has z up and y where the device's back faced
// at the start, whatever the compass says: a still device reads back the
// pose it holds with its heading taken off.
TEST_F(DeviceQuaternionTest, StillDeviceInTheFusionModes) {
    struct Case {
        const char *name;
        Quaternion pose;     // in a world with y magnetic north
        Quaternion expected; // in the library's world
    };
    const double tilt = 0.4, roll = -0.3, turn = 1.0;
    const Case cases[] = {
        {"upright", kUpright, kUpright},
        {"upright, looking up", multiply(kUpright, aboutAxis(1, 0, 0, tilt)),
         multiply(kUpright, aboutAxis(1, 0, 0, tilt))},
        {"upright, rolled", multiply(kUpright, aboutAxis(0, 0, 1, roll)), multiply(kUpright, aboutAxis(0, 0, 1, roll))},
        {"turned west, looking down", multiply(aboutAxis(0, 0, 1, turn), multiply(kUpright, aboutAxis(1, 0, 0, -tilt))),
         multiply(kUpright, aboutAxis(1, 0, 0, -tilt))},
        // Lying flat the back has no horizontal direction: y is then the
        // device's x axis (its right edge) at the start.
        {"flat, screen up, top north", aboutAxis(0, 0, 1, 0.0), aboutAxis(0, 0, 1, kPi / 2)},
        {"flat, screen down, top north", aboutAxis(0, 1, 0, kPi),
         multiply(aboutAxis(0, 0, 1, -kPi / 2), aboutAxis(0, 1, 0, kPi))},
    };
    for (uint32_t mode = 0; mode <= 3; ++mode) {
        for (const Case &c : cases) {
            ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, static_cast<int32_t>(buffer.size)), KVR_OK);
            ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
            holdStill(c.pose, 30);
            const Quaternion q = deviceQuaternion();
            EXPECT_LT(angleBetween(q, c.expected), 1e-6) << c.name << " in mode " << mode;
            EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
            EXPECT_GE(q[3], 0.0);
            // The device's up, seen in the world, is up.
            const std::array<double, 3> up =
                rotate(q, rotate({-c.pose[0], -c.pose[1], -c.pose[2], c.pose[3]}, {0, 0, 1}));
            EXPECT_NEAR(up[2], 1.0, 1e-9) << c.name << " in mode " << mode;
        }
    }
}

// The direct mode's world is the device itself at the first direct calc: a
// turn about one of the device's axes reads back as that turn, half turns
// included (where a conversion branching on the trace alone divides by zero),
// with w >= 0 also beyond a quarter turn either way, where the conversion
// takes a branch that finds w from the other components.
TEST_F(DeviceQuaternionTest, DirectModeTurns) {
    struct Case {
        const char *name;
        std::array<double, 3> axis;
        double rate; // rad/s, over 100 samples 10 ms apart
    };
    const Case cases[] = {
        {"about x", {1, 0, 0}, 0.5},
        {"about y", {0, 1, 0}, -0.7},
        {"about z", {0, 0, 1}, 0.9},
        {"half turn about x", {1, 0, 0}, kPi},
        {"half turn about y", {0, 1, 0}, kPi},
        {"half turn about z", {0, 0, 1}, kPi},
        {"143 degrees about x", {1, 0, 0}, 2.5},
        {"143 degrees back about x", {1, 0, 0}, -2.5},
        {"120 degrees back about y", {0, 1, 0}, -2.1},
        {"160 degrees back about z", {0, 0, 1}, -2.8},
        {"120 degrees back about a tilted axis", {0.6, 0, 0.8}, -2.1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, static_cast<int32_t>(buffer.size)), KVR_OK);
        const std::vector<kelvor_SensorData> first = {kvr_test::sample(0, 0, 0, 0)};
        setBatch(KVR_SENSOR_GYROSCOPE, first);
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK); // anchors at time 0
        EXPECT_EQ(deviceQuaternion(), (Quaternion{0, 0, 0, 1})) << c.name;
        setBatch(KVR_SENSOR_GYROSCOPE,
                 constantBatch(10 * kMs, 10 * kMs, 100, c.axis[0] * c.rate, c.axis[1] * c.rate, c.axis[2] * c.rate));
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
        const Quaternion q = deviceQuaternion();
        for (double component : q) {
            ASSERT_TRUE(std::isfinite(component)) << c.name;
        }
        EXPECT_LT(angleBetween(q, aboutAxis(c.axis[0], c.axis[1], c.axis[2], c.rate)), 1e-7) << c.name;
        EXPECT_GE(q[3], 0.0) << c.name;
    }
}

// The screen rotation is taken off: every setting gives the same bits.
TEST_F(DeviceQuaternionTest, ScreenRotationDoesNotApply) {
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 0), KVR_OK);
    holdStill(multiply(kUpright, aboutAxis(0.6, 0.0, 0.8, 0.5)), 15);
    for (uint32_t mode : {0u, 4u}) {
        ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
        holdStill(multiply(kUpright, aboutAxis(0.6, 0.0, 0.8, 0.5)), 2);
        const Quaternion reference = deviceQuaternion();
        for (uint32_t rotation = 0; rotation < 4; ++rotation) {
            ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, rotation), KVR_OK);
            EXPECT_EQ(deviceQuaternion(), reference) << "mode " << mode << ", screen rotation " << rotation;
        }
    }
}

TEST_F(DeviceQuaternionTest, NullQuaternionIsRefused) {
    EXPECT_EQ(kelvor_SensorFusion_outputDeviceQuaternion(&handle, nullptr), KVR_ERROR_PARAM);
    Quaternion q{5, 5, 5, 5};
    EXPECT_EQ(kelvor_SensorFusion_outputDeviceQuaternion(nullptr, q.data()), KVR_ERROR_PARAM);
    EXPECT_EQ(q, (Quaternion{5, 5, 5, 5}));
}

} // namespace
