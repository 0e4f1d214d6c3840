// Every mode end to end over a few hundred frames of a known motion at phone
// rates: the device, tilted, turns at a constant rate about the vertical. The
// output must stay a rotation and turn with the device.
#include "api/api_fixture.h"

namespace {

using kvr_test::InstanceTest;
using kvr_test::sample;

constexpr double kRate = 0.5;     // rad/s about the vertical
constexpr double kTilt = 0.6;     // rad about the device's x axis
constexpr double kGravity = 9.81; // m/s^2
constexpr int64_t kMs = 1000000;
constexpr int64_t kFrameNs = 16666667; // 60 frames per second

// Device-to-world orientation at time t: Rz(rate t) Rx(tilt), world z up.
struct Motion {
    static double yaw(int64_t t) { return kRate * static_cast<double>(t) * 1e-9; }

    static kelvor_SensorData gyroscope(int64_t t) {
        return sample(t, 0.0, kRate * std::sin(kTilt), kRate * std::cos(kTilt));
    }
    static kelvor_SensorData accelerometer(int64_t t) {
        return sample(t, 0.0, kGravity * std::sin(kTilt), kGravity * std::cos(kTilt));
    }
    // World field (0, 20, -40) microtesla seen in the device's axes.
    static kelvor_SensorData magneticField(int64_t t) {
        const double c = std::cos(yaw(t)), s = std::sin(yaw(t));
        const double wx = 20.0 * s, wy = 20.0 * c, wz = -40.0; // Rz(-yaw) applied
        const double ct = std::cos(kTilt), st = std::sin(kTilt);
        return sample(t, wx, ct * wy + st * wz, -st * wy + ct * wz); // Rx(tilt) transposed
    }
    // Vector part of qz(yaw) qx(tilt).
    static kelvor_SensorData rotationVector(int64_t t) {
        const double cz = std::cos(yaw(t) / 2), sz = std::sin(yaw(t) / 2);
        const double cx = std::cos(kTilt / 2), sx = std::sin(kTilt / 2);
        return sample(t, cz * sx, sz * sx, sz * cx);
    }
};

struct Stream {
    int64_t period;
    kelvor_SensorData (*make)(int64_t);
    uint32_t kind;
};

const Stream kStreams[] = {
    {5 * kMs, Motion::gyroscope, KVR_SENSOR_GYROSCOPE},
    {10 * kMs, Motion::accelerometer, KVR_SENSOR_ACCELEROMETER},
    {20 * kMs, Motion::magneticField, KVR_SENSOR_MAGNETIC_FIELD},
    {10 * kMs, Motion::rotationVector, KVR_SENSOR_ROTATION_VECTOR},
};

struct Frame {
    int64_t time;            // last gyroscope sample of the frame, ns
    std::vector<double> out; // output kind 0
    std::vector<double> tilt;
    std::vector<double> vector;
};

class EndToEndTest : public InstanceTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // Runs `count` frames, each handing in the samples of its 1/60 s.
    std::vector<Frame> run(int count) {
        std::vector<Frame> frames;
        for (int f = 1; f <= count; ++f) {
            const int64_t from = (f - 1) * kFrameNs, to = f * kFrameNs;
            for (const Stream &s : kStreams) {
                std::vector<kelvor_SensorData> batch;
                for (int64_t t = (from / s.period + 1) * s.period; t <= to; t += s.period) {
                    batch.push_back(s.make(t));
                }
                const kelvor_SensorData none{};
                EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, batch.empty() ? &none : batch.data(),
                                                            static_cast<int32_t>(batch.size()), s.kind),
                          KVR_OK);
            }
            EXPECT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
            frames.push_back({to / (5 * kMs) * (5 * kMs), output(0), output(1), output(3)});
        }
        return frames;
    }
};

TEST_P(EndToEndTest, OutputStaysARotationAndFollowsTheMotion) {
    const uint32_t mode = GetParam();
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
    const std::vector<Frame> frames = run(360);

    for (size_t f = 0; f < frames.size(); ++f) {
        ASSERT_LT(kvr_test::orthonormalityError(frames[f].out), 1e-9) << "frame " << f;
        ASSERT_NEAR(kvr_test::determinant(frames[f].out), 1.0, 1e-9) << "frame " << f;
        // The device keeps its tilt, so the gravity-only orientation stays put.
        ASSERT_LT(kvr_test::maxDifference(frames[f].tilt, frames.back().tilt), 1e-12) << "frame " << f;
    }

    // After a second of settling, the turn between two frames is the device's.
    const Frame &start = frames[60];
    double worst = 0.0;
    for (size_t f = 61; f < frames.size(); ++f) {
        const double expected = Motion::yaw(frames[f].time - start.time);
        if (expected > 3.0) {
            break; // the angle of a rotation folds back beyond a half turn
        }
        const double turned = kvr_test::rotationAngle(kvr_test::product(kvr_test::transpose(start.out), frames[f].out));
        worst = std::fmax(worst, std::fabs(turned - expected));
    }
    EXPECT_LT(worst, 0.005) << "mode " << mode;

    if (mode == KELVOR_MODE_DIRECT) {
        // The rotation vector gives the same turn, sample for sample.
        const Frame &last = frames[300];
        const double turned =
            kvr_test::rotationAngle(kvr_test::product(kvr_test::transpose(start.vector), last.vector));
        EXPECT_NEAR(turned,
                    Motion::yaw(300 * kFrameNs / (10 * kMs) * (10 * kMs) - 60 * kFrameNs / (10 * kMs) * (10 * kMs)),
                    1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEndTest, ::testing::Values(0u, 1u, 2u, 3u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             return "mode" + std::to_string(info.param);
                         });

} // namespace
