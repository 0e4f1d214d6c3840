// The public calls of the steady estimator: lifecycle, refused calls (each
// checked against a snapshot of the whole work buffer), bad input and its
// recovery, and the output matrix's convention against the fusion modes'.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/orientation.h"
#include "kelvor/sensor_fusion.h"
#include "orientation/kvr_steady_estimator.h"
#include "steady_fixture.h"

namespace {

using steady_test::Estimator;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::viewerPose;
using steady_test::World;

std::vector<uint8_t> snapshot(const kelvor_Orientation &h) {
    const auto *p = reinterpret_cast<const uint8_t *>(h.instance);
    return std::vector<uint8_t>(p, p + kelvor_Orientation_getBufferSize());
}

TEST(OrientationInterface, Lifecycle) {
    const int32_t size = kelvor_Orientation_getBufferSize();
    EXPECT_EQ(size % 16, 0);
    auto *buffer = static_cast<uint8_t *>(std::aligned_alloc(16, static_cast<size_t>(size) + 16));
    kelvor_Orientation h{reinterpret_cast<kelvor_OrientationInstance *>(buffer)};

    EXPECT_EQ(kelvor_Orientation_initialize(nullptr, buffer, size), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_initialize(&h, nullptr, size), KVR_ERROR_GENERAL);
    EXPECT_EQ(h.instance, nullptr); // cleared first
    EXPECT_EQ(kelvor_Orientation_initialize(&h, buffer, size - 1), KVR_ERROR_GENERAL);
    EXPECT_EQ(kelvor_Orientation_initialize(&h, buffer + 8, size), KVR_ERROR_GENERAL);
    EXPECT_EQ(kelvor_Orientation_calc(&h), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_finalize(&h), KVR_ERROR_GENERAL);

    ASSERT_EQ(kelvor_Orientation_initialize(&h, buffer, size), KVR_OK);
    kelvor_OrientationSettings s;
    ASSERT_EQ(kelvor_Orientation_getSettings(&h, &s), KVR_OK);
    EXPECT_EQ(std::memcmp(&s, &kelvor_Orientation_defaultSettings, sizeof s), 0);
    // Before any sample: the identity orientation, which in the fusion modes'
    // convention is the device lying flat, screen up, top to the north.
    double m[9];
    ASSERT_EQ(kelvor_Orientation_outputRotationMatrix3x3(&h, m), KVR_OK);
    const double flat[9] = {0, -1, 0, 0, 0, 1, -1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], flat[i]) << i;
    kelvor_OrientationStatus st;
    ASSERT_EQ(kelvor_Orientation_getStatus(&h, &st), KVR_OK);
    EXPECT_EQ(st.headingValid, 0);
    EXPECT_EQ(st.timestamp, 0);

    EXPECT_EQ(kelvor_Orientation_finalize(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_finalize(&h), KVR_OK);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(kelvor_Orientation_finalize(&h), KVR_ERROR_GENERAL);
    EXPECT_EQ(kelvor_Orientation_getStatus(&h, &st), KVR_ERROR_PARAM);
    std::free(buffer);
}

// A copy of the handle taken before finalize still points into the buffer,
// which finalize zero-filled: every call through it is refused and writes nothing.
TEST(OrientationInterface, StaleCopyOfAFinalisedHandleIsRefused) {
    const int32_t size = kelvor_Orientation_getBufferSize();
    auto *buffer = static_cast<uint8_t *>(std::aligned_alloc(16, static_cast<size_t>(size)));
    kelvor_Orientation h{};
    ASSERT_EQ(kelvor_Orientation_initialize(&h, buffer, size), KVR_OK);
    kelvor_Orientation stale = h;
    ASSERT_EQ(kelvor_Orientation_finalize(&h), KVR_OK);
    const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
    ASSERT_EQ(std::memcmp(buffer, zeros.data(), zeros.size()), 0);

    const kelvor_SensorData sample{1000000, 0.1, 0.2, 9.8};
    const kelvor_OrientationSettings s = kelvor_Orientation_defaultSettings;
    kelvor_OrientationSettings settingsOut;
    kelvor_OrientationStatus status;
    double out[9];
    EXPECT_EQ(kelvor_Orientation_setSensorData(&stale, &sample, 1, 1), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_calc(&stale), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_reset(&stale), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSettings(&stale, &s), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_getSettings(&stale, &settingsOut), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setRotation(&stale, 2), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputRotationMatrix3x3(&stale, out), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&stale, 0, out), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputQuaternion(&stale, out), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_getStatus(&stale, &status), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_finalize(&stale), KVR_ERROR_GENERAL);
    EXPECT_EQ(std::memcmp(buffer, zeros.data(), zeros.size()), 0);
    std::free(buffer);
}

TEST(OrientationInterface, RefusedCallsChangeNothing) {
    Estimator e;
    World w;
    w.orientation = [](double) { return viewerPose(0.4); };
    e.run(w, 0.0, 2.0);
    kelvor_Orientation *h = &e.handle;
    const kelvor_SensorData good{5000000000, 0.1, 0.2, 0.3};
    const kelvor_SensorData badValues[] = {
        {5000000000, NAN, 0, 0},
        {5000000000, 0, INFINITY, 0},
        {5000000000, 0, 0, -INFINITY},
        {5000000000, 1.5e100, 0, 0},
        {5000000000, 0, 0, -1.5e100},
        // A NaN with its sign bit set, and the first double beyond the limit.
        {5000000000, 0, -NAN, 0},
        {5000000000, 0, 0, std::nextafter(-1e100, -INFINITY)},
    };
    const kelvor_OrientationSettings s = kelvor_Orientation_defaultSettings;
    auto withSetting = [](void (*change)(kelvor_OrientationSettings &)) {
        kelvor_OrientationSettings t = kelvor_Orientation_defaultSettings;
        change(t);
        return t;
    };
    const kelvor_OrientationSettings badSettings[] = {
        withSetting([](kelvor_OrientationSettings &t) { t.tiltTimeConstant = 0; }),
        withSetting([](kelvor_OrientationSettings &t) { t.tiltTimeConstant = NAN; }),
        withSetting([](kelvor_OrientationSettings &t) { t.accelerometerRejection = -1; }),
        withSetting([](kelvor_OrientationSettings &t) { t.useMagnetometer = 2; }),
        withSetting([](kelvor_OrientationSettings &t) { t.magneticRejection = -1; }),
        withSetting([](kelvor_OrientationSettings &t) { t.headingTimeConstant = INFINITY; }),
        withSetting([](kelvor_OrientationSettings &t) { t.headingStartTime = -1; }),
        withSetting([](kelvor_OrientationSettings &t) { t.magneticNormThreshold = 0; }),
        withSetting([](kelvor_OrientationSettings &t) { t.magneticDipThreshold = -0.1; }),
        withSetting([](kelvor_OrientationSettings &t) { t.magneticNewFieldTime = 0; }),
        withSetting([](kelvor_OrientationSettings &t) { t.restTime = 0; }),
        withSetting([](kelvor_OrientationSettings &t) { t.motionBiasTimeConstant = -5; }),
        withSetting([](kelvor_OrientationSettings &t) { t.biasLimit = -1; }),
        withSetting([](kelvor_OrientationSettings &t) { t.gyroscopeRange = 0; }),
        withSetting([](kelvor_OrientationSettings &t) { t.maxSampleInterval = 11; }),
        withSetting([](kelvor_OrientationSettings &t) { t.predictionHorizon = 2; }),
    };

    const std::vector<uint8_t> before = snapshot(e.handle);
    for (const kelvor_SensorData &bad : badValues) {
        const kelvor_SensorData batch[3] = {good, bad, good};
        for (uint32_t kind = 0; kind < 4; ++kind)
            EXPECT_EQ(kelvor_Orientation_setSensorData(h, batch, 3, kind), KVR_ERROR_PARAM);
    }
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, &good, 1, 4), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, &good, -1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, &good, 513, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, nullptr, 1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, nullptr, 0, 4), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSensorData(nullptr, &good, 1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setRotation(h, 4), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_setSettings(h, nullptr), KVR_ERROR_PARAM);
    for (const kelvor_OrientationSettings &bad : badSettings)
        EXPECT_EQ(kelvor_Orientation_setSettings(h, &bad), KVR_ERROR_PARAM);
    double m[9];
    EXPECT_EQ(kelvor_Orientation_outputRotationMatrix3x3(h, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(h, 0, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputQuaternion(h, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_getStatus(h, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_getSettings(h, nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_Orientation_outputRotationMatrix3x3(nullptr, m), KVR_ERROR_PARAM);
    EXPECT_TRUE(snapshot(e.handle) == before);

    // The limits themselves are accepted.
    const kelvor_SensorData edge{5000000000, 1e100, -1e100, 0};
    EXPECT_EQ(kelvor_Orientation_setSensorData(h, &edge, 1, 0), KVR_OK);
    EXPECT_EQ(kelvor_Orientation_setSettings(h, &s), KVR_OK);
}

// A null pointer with a count of 0 is how C and C++ hand over an empty batch
// (data() of an empty vector): like any empty batch it replaces the kind's
// pending batch, of every kind.
TEST(OrientationInterface, NullSamplesWithCountZeroAreAnEmptyBatch) {
    World w;
    w.orientation = [](double) { return viewerPose(0.4); };
    for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        SCOPED_TRACE(kind);
        Estimator e;
        e.run(w, 0.0, 2.0);
        const kelvor_OrientationStatus before = e.status();
        const Quat q = e.quaternion();
        const kelvor_SensorData pending[] = {{before.timestamp + 5000000, 0.5, 0.5, 9.0},
                                             {before.timestamp + 10000000, 0.5, 0.5, 9.0}};
        ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, pending, 2, kind), KVR_OK);
        const std::vector<kelvor_SensorData> none;
        EXPECT_EQ(kelvor_Orientation_setSensorData(&e.handle, none.data(), 0, kind), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, pending, 2, kind), KVR_OK);
        EXPECT_EQ(kelvor_Orientation_setSensorData(&e.handle, nullptr, 0, kind), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
        // Nothing pending was taken.
        EXPECT_EQ(e.status().timestamp, before.timestamp);
        EXPECT_EQ(e.status().ignoredSamples, before.ignoredSamples);
        const Quat after = e.quaternion();
        EXPECT_TRUE(after.x == q.x && after.y == q.y && after.z == q.z && after.w == q.w);
    }
}

// A kind's clock that goes back is followed from the eighth sample that has
// gone back with the ones before it, each advancing on the one before.
constexpr uint32_t kRestartRun = 8;

// The world of the recovery test: a device turning slowly.
World turning() {
    World w;
    w.orientation = [](double t) { return viewerPose(0.3 + 0.2 * std::sin(0.5 * t)); };
    return w;
}

TEST(OrientationInterface, RecoversFromAbsurdSamplesAndBrokenTimestamps) {
    // Finite values far beyond any sensor (accepted by setSensorData, ignored
    // by calc), stamps that repeat, go back or jump a second, a clock that
    // restarts, in the middle of a session: the state never turns NaN, the
    // orientation comes back, and exactly the samples the clock rule leaves
    // out are counted as ignored.
    struct Case {
        const char *name;
        uint32_t kind;
        double value;
        int64_t stampShift; // added to the stamps of the 20 bad samples
        int64_t clockJump;  // added to every stamp after them
        uint32_t ignored;   // by the end
    };
    constexpr int64_t kSecond = 1000000000;
    constexpr uint32_t kRestart = kRestartRun - 1; // ignored before a clock restarts
    const Case cases[] = {
        {"gyroscope 1e50", 0, 1e50, 0, 0, 20},
        {"gyroscope 1e99", 0, 1e99, 0, 0, 20},
        {"accelerometer 1e60", 1, 1e60, 0, 0, 20},
        {"magnetic field 1e90", 2, 1e90, 0, 0, 20},
        {"gyroscope 100 rad/s", 0, 100, 0, 0, 20},
        // The first repeats the newest gyroscope stamp.
        {"repeated stamp", 0, 0.1, -5000000, 0, 1},
        // 20 samples 10 s back are a restart; the session's clock then
        // comes back as a jump forward.
        {"stamp 10 s back", 0, 0.1, -10 * kSecond, 0, kRestart},
        // The session's own stamps then go back, consistently: a restart.
        {"stamp a second ahead", 1, 9.8, kSecond, 0, kRestart},
        {"a lost second of gyroscope", 0, 0.1, kSecond, 0, kRestart},
        // Every kind's clock restarts 10 s back and goes on.
        {"clock restarts 10 s back", 0, 0.1, -10 * kSecond, -10 * kSecond, 3 * kRestart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const World w = turning();
        Estimator e;
        e.run(w, 0.0, 10.0);
        const int64_t last = e.status().timestamp;
        std::vector<kelvor_SensorData> bad;
        for (int i = 1; i <= 20; ++i) bad.push_back({last + i * 5000000 + c.stampShift, c.value, -c.value, c.value});
        ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, bad.data(), 20, c.kind), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
        const Quat q = e.quaternion();
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        e.clockOffset = c.clockJump;
        e.run(w, 10.2, 40.0);
        EXPECT_LT(steady_test::angleDeg(e.quaternion(), w.orientation(40.0)), 1.0);
        const kelvor_OrientationStatus st = e.status();
        EXPECT_TRUE(std::isfinite(st.gyroscopeBias[0]) && std::isfinite(st.secondsSinceHeadingCorrection));
        EXPECT_EQ(st.ignoredSamples, c.ignored);
    }
}

// The gyroscope alone, turning at 1 rad/s about z for 200 intervals of 5 ms,
// with stale stamps among the samples: they are ignored, and the turn comes
// to 1 rad, no more and no less.
TEST(OrientationInterface, StaleStampsStretchNoInterval) {
    struct Case {
        const char *name;
        int64_t stale[3]; // ns before the good sample they follow; -1: none
        uint32_t ignored;
    };
    const Case cases[] = {
        {"one stamp 1 s back", {1000000000, -1, -1}, 1},
        {"one stamp 20 ms back", {20000000, -1, -1}, 1},
        {"a repeated stamp", {0, -1, -1}, 1},
        {"three stamps back, advancing", {30000000, 25000000, 20000000}, 3},
        {"three stamps back, in disorder", {3000000000, 7000000, 1000000000}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Estimator e;
        e.settings([](kelvor_OrientationSettings &s) { s.useMagnetometer = 0; });
        const int64_t start = 1000000000, period = 5000000;
        std::vector<kelvor_SensorData> batch;
        for (int k = 0; k <= 200; ++k) {
            const int64_t t = start + k * period;
            batch.push_back({t, 0, 0, 1});
            if (k == 100) {
                for (int64_t back : c.stale) {
                    if (back >= 0) batch.push_back({t - back, 0, 0, 1});
                }
            }
        }
        for (size_t i = 0; i < batch.size(); i += 64) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(64, batch.size() - i));
            ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &batch[i], n, KVR_SENSOR_GYROSCOPE), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
        }
        const Quat q = e.quaternion();
        EXPECT_NEAR(2.0 * std::atan2(q.z, q.w), 1.0, 1e-12);
        EXPECT_EQ(e.status().ignoredSamples, c.ignored);
    }
}

// A gyroscope clock that restarts 10 s back in the middle of a 1 rad/s turn
// is followed: after the samples the restart rule ignores, the turn goes on.
TEST(OrientationInterface, FollowsAGyroscopeClockThatRestarts) {
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) { s.useMagnetometer = 0; });
    const int64_t period = 5000000;
    std::vector<kelvor_SensorData> before, after;
    for (int k = 0; k <= 200; ++k) before.push_back({11000000000 + k * period, 0, 0, 1});
    for (int k = 0; k <= 200; ++k) after.push_back({1000000000 + k * period, 0, 0, 1});
    for (const auto *batch : {&before, &after}) {
        for (size_t i = 0; i < batch->size(); i += 67) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(67, batch->size() - i));
            ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &(*batch)[i], n, KVR_SENSOR_GYROSCOPE), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
        }
    }
    // 200 intervals before; after, the restart's sample anchors the new clock.
    const Quat q = e.quaternion();
    EXPECT_NEAR(2.0 * std::atan2(q.z, q.w), 1.0 + (200 - (kRestartRun - 1)) * 0.005, 1e-12);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.ignoredSamples, kRestartRun - 1);
    EXPECT_EQ(st.timestamp, after.back().timestamp);
    // The status's clock goes back with the restart: no field sample, so the
    // seconds since the start, the restart's lost stretch left out.
    EXPECT_NEAR(st.secondsSinceHeadingCorrection, (200 + 200 - (kRestartRun - 1)) * 0.005, 1e-9);
}

// A batch that arrives a frame late (its kind's own order intact) must not
// take the status back in time.
TEST(OrientationInterface, ALateBatchDoesNotTakeTheStatusBack) {
    const World w = turning();
    Estimator e;
    e.run(w, 0.0, 10.0);
    const int64_t start = Estimator::toNs(10.0);
    auto batchOf = [&](uint32_t kind, int64_t from, int64_t to, int64_t period) {
        std::vector<kelvor_SensorData> batch;
        for (int64_t t = from; t < to; t += period) {
            const double at = Estimator::toSeconds(t);
            const Vec v = kind == 0   ? steady_test::gyroAt(w, at)
                          : kind == 1 ? steady_test::accelAt(w, at)
                                      : steady_test::fieldAt(w, at);
            batch.push_back({t, v.x, v.y, v.z});
        }
        ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, batch.data(), static_cast<int32_t>(batch.size()), kind),
                  KVR_OK);
    };
    // The gyroscope and the field up to 10.1 s; the accelerometer's samples
    // of that stretch come with the next frame.
    batchOf(0, start + 1000000, start + 100000000, 5000000);
    batchOf(2, start + 3000000, start + 100000000, 20000000);
    ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
    const kelvor_OrientationStatus before = e.status();
    batchOf(1, start + 2000000, start + 60000000, 10000000);
    ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
    const kelvor_OrientationStatus after = e.status();
    EXPECT_EQ(before.timestamp, start + 96000000);
    EXPECT_EQ(after.timestamp, before.timestamp);
    EXPECT_EQ(after.secondsSinceHeadingCorrection, before.secondsSinceHeadingCorrection);
    EXPECT_GE(after.secondsSinceHeadingCorrection, 0.0);
    EXPECT_EQ(after.ignoredSamples, 0u);
}

TEST(OrientationInterface, ResetDropsThePendingBatches) {
    Estimator e;
    e.run(turning(), 0.0, 2.0);
    const int64_t t = e.status().timestamp;
    const kelvor_SensorData gyro[2] = {{t + 5000000, 1, 2, 3}, {t + 10000000, 1, 2, 3}};
    const kelvor_SensorData accel{t + 6000000, 3, 0, 9};
    const kelvor_SensorData field{t + 7000000, 10, 20, -40};
    ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, gyro, 2, KVR_SENSOR_GYROSCOPE), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &accel, 1, KVR_SENSOR_ACCELEROMETER), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &field, 1, KVR_SENSOR_MAGNETIC_FIELD), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_reset(&e.handle), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
    const Quat q = e.quaternion();
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_EQ(q.z, 0.0);
    EXPECT_EQ(q.w, 1.0);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.timestamp, 0);
    EXPECT_EQ(st.headingValid, 0);
}

TEST(OrientationInterface, EqualStampsAreTakenGyroscopeAccelerometerField) {
    // Every kind sampled at the same instants while the device turns and the
    // field swings, four instants a frame. calc must give the bits of the
    // estimator's steps taken instant by instant in the documented order,
    // then the frame's end; and the order must matter here: the reverse
    // order gives other bits.
    World w = turning();
    w.field = [](double t) { return Vec{10 * std::sin(t), 22, -40}; };
    auto sampleOf = [&](uint32_t kind, int64_t t) {
        const double at = Estimator::toSeconds(t);
        const Vec v = kind == 0   ? steady_test::gyroAt(w, at)
                      : kind == 1 ? steady_test::accelAt(w, at)
                                  : steady_test::fieldAt(w, at);
        return kelvor_SensorData{t, v.x, v.y, v.z};
    };
    using Step = void (*)(kvr_SteadyEstimator *, const kelvor_SensorData *);
    const Step steps[3] = {kvr_SteadyEstimator_gyroscope, kvr_SteadyEstimator_accelerometer,
                           kvr_SteadyEstimator_magneticField};
    constexpr int64_t kPeriod = 10000000;
    Estimator framed;
    kvr_SteadyEstimator documented, reversed;
    kvr_SteadyEstimator_reset(&documented, &kelvor_Orientation_defaultSettings);
    kvr_SteadyEstimator_reset(&reversed, &kelvor_Orientation_defaultSettings);
    for (int frame = 0; frame < 300; ++frame) {
        std::vector<kelvor_SensorData> batch[3];
        for (int i = 0; i < 4; ++i) {
            const int64_t t = Estimator::toNs(0.0) + (4 * frame + i) * kPeriod;
            for (uint32_t kind = 0; kind < 3; ++kind) {
                batch[kind].push_back(sampleOf(kind, t));
            }
            for (uint32_t kind = 0; kind < 3; ++kind) {
                steps[kind](&documented, &batch[kind].back());
            }
            for (uint32_t kind = 3; kind-- > 0;) {
                steps[kind](&reversed, &batch[kind].back());
            }
        }
        kvr_SteadyEstimator_endFrame(&documented);
        kvr_SteadyEstimator_endFrame(&reversed);
        for (uint32_t kind = 0; kind < 3; ++kind) {
            ASSERT_EQ(kelvor_Orientation_setSensorData(&framed.handle, batch[kind].data(), 4, kind), KVR_OK);
        }
        ASSERT_EQ(kelvor_Orientation_calc(&framed.handle), KVR_OK);
    }
    const Quat a = framed.quaternion();
    const double *b = documented.orientation, *c = reversed.orientation;
    EXPECT_EQ(a.x, b[0]);
    EXPECT_EQ(a.y, b[1]);
    EXPECT_EQ(a.z, b[2]);
    EXPECT_EQ(a.w, b[3]);
    EXPECT_FALSE(c[0] == b[0] && c[1] == b[1] && c[2] == b[2] && c[3] == b[3]);
}

TEST(OrientationInterface, MatrixFollowsTheFusionModesConvention) {
    // A device held still, facing north: mode 0 settles on the measured tilt,
    // and its output kind 0 must then agree with the steady estimator's
    // matrix, in two poses and under every screen rotation. (Held still, mode
    // 0 keeps its starting heading, so the poses face north.)
    const Quat poses[] = {viewerPose(0.0), steady_test::mul(viewerPose(0.0), steady_test::axisAngle(0, 0, 1, 0.5))};
    for (int p = 0; p < 8; ++p) {
        const uint32_t rotation = static_cast<uint32_t>(p % 4);
        SCOPED_TRACE(p);
        const Quat pose = poses[p / 4];
        World w;
        w.orientation = [pose](double) { return pose; };
        Estimator steady;
        ASSERT_EQ(kelvor_Orientation_setRotation(&steady.handle, rotation), KVR_OK);
        std::vector<uint8_t> buffer(KELVOR_SENSOR_FUSION_BUFFER_SIZE + 16);
        void *aligned = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
        kelvor_SensorFusion fusion{nullptr};
        ASSERT_EQ(kelvor_SensorFusion_initialize(&fusion, aligned, KELVOR_SENSOR_FUSION_BUFFER_SIZE), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setMode(&fusion, 0), KVR_OK);
        ASSERT_EQ(kelvor_SensorFusion_setRotation(&fusion, rotation), KVR_OK);
        for (int64_t f = 0; f < 600; ++f) {
            const int64_t t = 1000000000 + f * 16666667;
            const Vec a = steady_test::accelAt(w, 0), m = steady_test::fieldAt(w, 0);
            const kelvor_SensorData gyro[3] = {{t, 0, 0, 0}, {t + 5000000, 0, 0, 0}, {t + 10000000, 0, 0, 0}};
            const kelvor_SensorData accel[1] = {{t + 1000000, a.x, a.y, a.z}};
            const kelvor_SensorData mag[1] = {{t + 2000000, m.x, m.y, m.z}};
            ASSERT_EQ(kelvor_SensorFusion_setSensorData(&fusion, gyro, 3, 0), KVR_OK);
            ASSERT_EQ(kelvor_SensorFusion_setSensorData(&fusion, accel, 1, 1), KVR_OK);
            ASSERT_EQ(kelvor_SensorFusion_setSensorData(&fusion, mag, 1, 2), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_setSensorData(&steady.handle, gyro, 3, 0), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_setSensorData(&steady.handle, accel, 1, 1), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_setSensorData(&steady.handle, mag, 1, 2), KVR_OK);
            ASSERT_EQ(kelvor_SensorFusion_calc(&fusion), KVR_OK);
            ASSERT_EQ(kelvor_Orientation_calc(&steady.handle), KVR_OK);
        }
        double a[9], b[9];
        ASSERT_EQ(kelvor_SensorFusion_outputRotationMatrix3x3(&fusion, 0, a), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_outputRotationMatrix3x3(&steady.handle, b), KVR_OK);
        // The angle of a b^T.
        double trace = 0;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) trace += a[3 * i + k] * b[3 * i + k];
        EXPECT_LT(std::acos(std::fmin(1.0, (trace - 1) / 2)) * 180 / M_PI, 3.0);
        EXPECT_EQ(kelvor_SensorFusion_finalize(&fusion), KVR_OK);
    }
}

} // namespace
