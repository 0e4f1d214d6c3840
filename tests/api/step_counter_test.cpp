// Step counters at the end of their range: an instance whose counters are set
// just below their largest values must go on giving the same output bits as
// one whose counters are small, and no counter may wrap or turn negative.
#include <limits>
#include <string>

#include "api/api_fixture.h"

namespace {

using kvr_test::sample;
using kvr_test::WorkBuffer;

constexpr int64_t kGyroNs = 5000000; // 200 Hz
// A frame covers 15 ms: frame 0 has gyro times 0, 5 and 10 ms, frame 1 has 15, 20 and 25 ms.
constexpr int kGyroPerFrame = 3;

// A phone turning slowly about two axes, one frame's samples per kind.
struct Frame {
    std::vector<kelvor_SensorData> gyro, accel, mag, rotvec;
};

// Depends on nothing but index, so two calls with the same index give equal data; the test feeds
// both instances this way. The last frame used, 629, ends at sample 1889, which is 9445000000 ns
// and needs the 64-bit arithmetic.
Frame frameAt(int index) {
    Frame f;
    for (int i = 0; i < kGyroPerFrame; ++i) {
        const int64_t t = (int64_t{index} * kGyroPerFrame + i) * kGyroNs;
        const double phase = static_cast<double>(t) * 1e-9;
        f.gyro.push_back(sample(t, 0.3 * std::sin(phase), 0.2 + 0.1 * std::cos(2 * phase), -0.05));
    }
    // The single samples share the time of the frame's last gyro sample, 25 ms for frame 1.
    const int64_t t = f.gyro.back().timestamp;
    const double phase = static_cast<double>(t) * 1e-9;
    f.accel.push_back(sample(t, 0.5 * std::sin(phase), 9.7, 1.0 * std::cos(phase)));
    f.mag.push_back(sample(t, 20.0 * std::cos(0.2 * phase), -30.0, 20.0 * std::sin(0.2 * phase)));
    f.rotvec.push_back(sample(t, 0.1, 0.2 * std::sin(phase), 0.3));
    return f;
}

// Holds a handle together with the memory it was initialised on. The destructor body finalizes the
// handle before the buffer member is destroyed, so the memory is still there for that call.
struct Instance {
    Instance() : buffer(static_cast<size_t>(kelvor_SensorFusion_getBufferSize())) {
        EXPECT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, static_cast<int32_t>(buffer.size)), KVR_OK);
    }
    ~Instance() { EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK); }
    // Hands over the kinds 0 to 3 before calc, so a step works on one whole frame. A failing
    // ASSERT returns from step, not from the test that called it.
    void step(const Frame &f) {
        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, f.gyro.data(), (int32_t)f.gyro.size(), 0), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, f.accel.data(), (int32_t)f.accel.size(), 1), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, f.mag.data(), (int32_t)f.mag.size(), 2), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, f.rotvec.data(), (int32_t)f.rotvec.size(), 3), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    }
    // Returned as a vector so that the test can compare nine elements with plain ==, without a
    // tolerance.
    std::vector<double> output(uint32_t kind) {
        std::vector<double> m(9);
        EXPECT_EQ(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, kind, m.data()), KVR_OK);
        return m;
    }
    kelvor_Instance &record() { return *handle.instance; }

    WorkBuffer buffer;
    kelvor_SensorFusion handle{nullptr};
};

TEST(StepCounters, SaturateWithoutChangingTheOutput) {
    constexpr int kWarmUp = 30;
    constexpr int kPastTheLimit = 600;
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Instance small, large;
        ASSERT_EQ(kelvor_SensorFusion_setMode(&small.handle, mode), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setMode(&large.handle, mode), KVR_OK);
        int frame = 0;
        // Both instances see the same frames first, so they hold equal state when the counters of
        // one are changed.
        for (; frame < kWarmUp; ++frame) {
            small.step(frameAt(frame));
            large.step(frameAt(frame));
        }
        // Near the top of each range. The second engine's frame number moves by
        // a whole number of rings, so that it keeps its place in the ring.
        kelvor_Instance &r = large.record();
        r.engine.stepCount = std::numeric_limits<int32_t>::max() - 5;
        const int32_t ringTop = std::numeric_limits<int32_t>::max() - (KVR_SENSOR_FUSION2_FRAME_COUNT - 1);
        // The old remainder, 0 to N - 1 for a ring of N, is added to 2^31 - N, so the sum stays
        // within int32_t. The place in the ring is kept because N divides 2^31, which holds for
        // powers of two: with N = 4, remainder 3 gives 2147483644 + 3 = 2147483647.
        r.engine.fusion2.frameCount = ringTop + r.engine.fusion2.frameCount % KVR_SENSOR_FUSION2_FRAME_COUNT;
        r.directStepCount = std::numeric_limits<uint32_t>::max() - 5;

        for (; frame < kWarmUp + kPastTheLimit; ++frame) {
            small.step(frameAt(frame));
            large.step(frameAt(frame));
            for (uint32_t kind = 0; kind < 4; ++kind) {
                ASSERT_EQ(large.output(kind), small.output(kind)) << "frame " << frame << ", output " << kind;
            }
            // A wrapped counter would turn negative, or small if unsigned, and fall below these
            // lower bounds.
            ASSERT_GE(r.engine.stepCount, std::numeric_limits<int32_t>::max() - 5);
            ASSERT_GE(r.engine.fusion2.frameCount, ringTop);
            // Stopping at the largest value would freeze the place in the ring while the small
            // counter moves on, so this counter has to drop back by whole rings.
            ASSERT_EQ(r.engine.fusion2.frameCount % KVR_SENSOR_FUSION2_FRAME_COUNT,
                      small.record().engine.fusion2.frameCount % KVR_SENSOR_FUSION2_FRAME_COUNT);
            ASSERT_GE(r.directStepCount, std::numeric_limits<uint32_t>::max() - 5);
        }
        // Modes 0 to 3 are expected to drive engine.stepCount to its limit, mode 4 directStepCount
        // instead.
        if (mode < 4) {
            EXPECT_EQ(r.engine.stepCount, std::numeric_limits<int32_t>::max());
            double a[3], b[3];
            ASSERT_EQ(kelvor_SensorFusion_outputRotationAngle(&large.handle, &a[0], &a[1], &a[2]), KVR_OK);
            ASSERT_EQ(kelvor_SensorFusion_outputRotationAngle(&small.handle, &b[0], &b[1], &b[2]), KVR_OK);
            // Copied into vectors because EXPECT_EQ on two arrays would compare their addresses.
            EXPECT_EQ(std::vector<double>(a, a + 3), std::vector<double>(b, b + 3));
        } else {
            EXPECT_EQ(r.directStepCount, std::numeric_limits<uint32_t>::max());
        }
    }
}

} // namespace
