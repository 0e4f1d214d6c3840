// The device quaternion against the true orientation of the replay tool's
// simulated panorama session: the simulated phone starts upright and still,
// its back facing north, so the fusion modes' world is the truth's own
// (x east, y north, z up), and the direct mode's is the starting pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frames.h"
#include "kelvor/sensor_fusion.h"
#include "simulator.h"

namespace {

using namespace kvr_replay;

struct Errors {
    double median, largest; // degrees
};

Errors replayAgainstTruth(const Recording &rec, uint32_t mode, uint32_t rotation) {
    std::vector<unsigned char> buffer(static_cast<size_t>(kelvor_SensorFusion_getBufferSize()) + 16);
    void *aligned = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t{15});
    kelvor_SensorFusion handle{nullptr};
    EXPECT_EQ(kelvor_SensorFusion_initialize(&handle, aligned, kelvor_SensorFusion_getBufferSize()), KVR_OK);
    EXPECT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
    EXPECT_EQ(kelvor_SensorFusion_setRotation(&handle, rotation), KVR_OK);

    const Quat startPose = simulatedOrientation("panorama", 0.0);
    std::vector<double> errors;
    kelvor_SensorData batch[kBatchMax];
    int64_t newestGyroscope = rec.firstTime();
    for (const FrameSpan &frame : planFrames(rec, 60.0)) {
        for (int kind = 0; kind < kKindCount; ++kind) {
            for (size_t i = 0; i < frame.count[kind]; ++i) {
                const Sample &s = rec.sensor[kind][frame.begin[kind] + i];
                batch[i] = kelvor_SensorData{s.t, s.v[0], s.v[1], s.v[2]};
                if (kind == kGyro) newestGyroscope = s.t;
            }
            EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, batch, static_cast<int32_t>(frame.count[kind]),
                                                        static_cast<uint32_t>(kind)),
                      KVR_OK);
        }
        EXPECT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
        double q[4];
        EXPECT_EQ(kelvor_SensorFusion_outputDeviceQuaternion(&handle, q), KVR_OK);

        // The output belongs to the newest gyroscope sample.
        Quat truth = simulatedOrientation("panorama", static_cast<double>(newestGyroscope - rec.firstTime()) * 1e-9);
        if (mode == KELVOR_MODE_DIRECT) {
            truth = qmul(qconj(startPose), truth);
        }
        errors.push_back(angleDeg(qmul(qconj(truth), Quat{q[3], q[0], q[1], q[2]})));
    }
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
    std::sort(errors.begin(), errors.end());
    return {errors[errors.size() / 2], errors.back()};
}

// Exact sensors, a minute of pans, tilts, fast turns and a lean. The fusion
// modes stay within a few degrees (their tilt follows the hand's small
// accelerations); the direct mode integrates the exact rates.
TEST(DeviceQuaternionTruth, SimulatedPanoramaInEveryMode) {
    SimulatorOptions options;
    options.durationSeconds = 60.0;
    options.clean = true;
    const Recording rec = simulate(options);
    struct Case {
        uint32_t mode, rotation;
        double median, largest; // degrees
    };
    const Case cases[] = {
        {0, 1, 5.0, 10.0}, {1, 0, 5.0, 10.0}, {2, 3, 5.0, 15.0}, {3, 2, 5.0, 10.0}, {4, 0, 0.2, 0.5},
    };
    for (const Case &c : cases) {
        const Errors e = replayAgainstTruth(rec, c.mode, c.rotation);
        EXPECT_LT(e.median, c.median) << "mode " << c.mode;
        EXPECT_LT(e.largest, c.largest) << "mode " << c.mode;
    }
}

} // namespace
