// calc hands the frame's batches to the estimator in one order across kinds:
// each time the kind whose next sample has the earliest stamp, equal stamps
// going gyroscope, accelerometer, magnetic field, and a batch out of order
// merged by the same rule. Checked against a model of that rule that drives
// the estimator's steps directly: every output bit must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "kelvor/orientation.h"
#include "orientation/kvr_steady_estimator.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
constexpr int kKinds = 3;

struct MergeCase {
    const char *name;
    std::vector<int64_t> stamps[kKinds]; // gyroscope, accelerometer, field
};

// Values that make the order matter: the gyroscope turns between the other
// samples, so each accelerometer and field sample lands in another frame.
kelvor_SensorData sample(uint32_t kind, int64_t stamp, int index) {
    const double i = static_cast<double>(index);
    switch (kind) {
    case KVR_SENSOR_GYROSCOPE:
        return {stamp, 0.3 + 0.1 * i, -0.2, 0.5 - 0.05 * i};
    case KVR_SENSOR_ACCELEROMETER:
        return {stamp, 0.5 + 0.2 * i, 1.0, 9.6};
    default:
        return {stamp, 5.0, 20.0 - i, -40.0};
    }
}

std::vector<kelvor_SensorData> batchOf(const MergeCase &c, uint32_t kind, int64_t shift) {
    std::vector<kelvor_SensorData> batch;
    for (size_t i = 0; i < c.stamps[kind].size(); ++i) {
        const auto stamp =
            static_cast<int64_t>(static_cast<uint64_t>(c.stamps[kind][i]) + static_cast<uint64_t>(shift));
        batch.push_back(sample(kind, stamp, static_cast<int>(i)));
    }
    return batch;
}

// The rule, written out: the earliest head wins, the lower kind on a tie.
void modelFrame(kvr_SteadyEstimator *estimator, const std::vector<kelvor_SensorData> (&batches)[kKinds]) {
    size_t next[kKinds] = {0, 0, 0};
    for (;;) {
        int kind = -1;
        for (int k = 0; k < kKinds; ++k) {
            if (next[k] == batches[k].size()) continue;
            if (kind < 0 || batches[k][next[k]].timestamp < batches[kind][next[kind]].timestamp) kind = k;
        }
        if (kind < 0) break;
        const kelvor_SensorData *s = &batches[kind][next[kind]++];
        if (kind == KVR_SENSOR_GYROSCOPE) kvr_SteadyEstimator_gyroscope(estimator, s);
        if (kind == KVR_SENSOR_ACCELEROMETER) kvr_SteadyEstimator_accelerometer(estimator, s);
        if (kind == KVR_SENSOR_MAGNETIC_FIELD) kvr_SteadyEstimator_magneticField(estimator, s);
    }
    kvr_SteadyEstimator_endFrame(estimator);
}

TEST(OrientationMerge, TakesTheEarliestStampFirstAndTheLowerKindOnATie) {
    const MergeCase cases[] = {
        {"interleaved, ties across all kinds", {{0, 5 * kMs, 10 * kMs, 15 * kMs}, {5 * kMs, 10 * kMs}, {10 * kMs}}},
        {"batches out of order",
         {{0, 10 * kMs, 4 * kMs, 16 * kMs, 12 * kMs}, {7 * kMs, 3 * kMs, 12 * kMs}, {11 * kMs, 2 * kMs}}},
        {"one kind before the others", {{20 * kMs, 21 * kMs}, {1 * kMs, 2 * kMs, 3 * kMs}, {4 * kMs}}},
        {"an empty batch", {{0, 5 * kMs, 10 * kMs}, {}, {3 * kMs, 8 * kMs}}},
        {"the extreme stamps", {{kEarliest, 0, kLatest}, {kLatest, kEarliest, 0}, {0, kLatest}}},
    };
    const int32_t size = kelvor_Orientation_getBufferSize();
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        void *buffer = std::aligned_alloc(16, static_cast<size_t>(size));
        kelvor_Orientation handle{nullptr};
        ASSERT_EQ(kelvor_Orientation_initialize(&handle, buffer, size), KVR_OK);
        kvr_SteadyEstimator model;
        kvr_SteadyEstimator_reset(&model, &kelvor_Orientation_defaultSettings);
        // Several frames, so that the later ones start from a state the
        // earlier order made.
        for (int frame = 0; frame < 4; ++frame) {
            std::vector<kelvor_SensorData> batches[kKinds];
            for (uint32_t kind = 0; kind < kKinds; ++kind) {
                batches[kind] = batchOf(c, kind, frame * 25 * kMs);
                const kelvor_SensorData none{};
                const kelvor_SensorData *data = batches[kind].empty() ? &none : batches[kind].data();
                ASSERT_EQ(
                    kelvor_Orientation_setSensorData(&handle, data, static_cast<int32_t>(batches[kind].size()), kind),
                    KVR_OK);
            }
            ASSERT_EQ(kelvor_Orientation_calc(&handle), KVR_OK);
            modelFrame(&model, batches);

            double q[4];
            ASSERT_EQ(kelvor_Orientation_outputQuaternion(&handle, q), KVR_OK);
            EXPECT_EQ(std::memcmp(q, model.orientation, sizeof q), 0) << "frame " << frame;
            kelvor_OrientationStatus status, expected;
            ASSERT_EQ(kelvor_Orientation_getStatus(&handle, &status), KVR_OK);
            kvr_SteadyEstimator_status(&model, &expected);
            EXPECT_EQ(std::memcmp(&status, &expected, sizeof status), 0) << "frame " << frame;
        }
        EXPECT_EQ(kelvor_Orientation_finalize(&handle), KVR_OK);
        std::free(buffer);
    }
}

} // namespace
