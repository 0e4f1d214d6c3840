// The settings' ranges, as the header states them: every value outside one
// (0, -1 and NaN included where the range leaves them out) is refused and
// changes nothing; every value at an edge of one gives a working filter, and
// its outputs stay a finite unit rotation through motion, rest and a
// disturbed field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "steady_fixture.h"

namespace {

using steady_test::Estimator;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::World;

using Settings = kelvor_OrientationSettings;

struct Range {
    const char *name;
    double Settings::*member;
    double low, high; // both accepted
    bool zeroIsOff;   // 0 accepted too
};

const Range kRanges[] = {
    {"tiltTimeConstant", &Settings::tiltTimeConstant, 0.001, 1e6, false},
    {"accelerometerRejection", &Settings::accelerometerRejection, 0.1, 1e6, true},
    {"headingTimeConstant", &Settings::headingTimeConstant, 0.001, 1e6, false},
    {"headingStartTime", &Settings::headingStartTime, 0.0, 3600.0, false},
    {"magneticNormThreshold", &Settings::magneticNormThreshold, 0.001, 1e6, false},
    {"magneticDipThreshold", &Settings::magneticDipThreshold, 0.001, 1e6, false},
    {"magneticReferenceTimeConstant", &Settings::magneticReferenceTimeConstant, 0.001, 1e6, false},
    {"magneticNewFieldTime", &Settings::magneticNewFieldTime, 0.001, 1e6, false},
    {"magneticMaxRejectionTime", &Settings::magneticMaxRejectionTime, 0.001, 1e6, false},
    {"restGyroscopeThreshold", &Settings::restGyroscopeThreshold, 0.001, 1e6, false},
    {"restAccelerometerThreshold", &Settings::restAccelerometerThreshold, 0.001, 1e6, false},
    {"restTime", &Settings::restTime, 0.001, 1e6, false},
    {"restBiasTimeConstant", &Settings::restBiasTimeConstant, 0.001, 1e6, false},
    {"motionBiasTimeConstant", &Settings::motionBiasTimeConstant, 0.001, 1e6, true},
    {"biasLimit", &Settings::biasLimit, 0.0, 1e6, false},
    {"gyroscopeRange", &Settings::gyroscopeRange, 1.0, 1e300, false},
    {"accelerometerRange", &Settings::accelerometerRange, 20.0, 1e300, false},
    {"magneticRange", &Settings::magneticRange, 100.0, 1e300, false},
    {"maxSampleInterval", &Settings::maxSampleInterval, 0.01, 10.0, false},
    {"predictionHorizon", &Settings::predictionHorizon, 0.0, 1.0, false},
};

std::vector<uint8_t> snapshot(const kelvor_Orientation &h) {
    const auto *p = reinterpret_cast<const uint8_t *>(h.instance);
    return std::vector<uint8_t>(p, p + kelvor_Orientation_getBufferSize());
}

// A still device held like a viewer, facing north-east.
World still() {
    World w;
    w.orientation = [](double) { return steady_test::viewerPose(0.8); };
    return w;
}

TEST(SteadySettings, AcceptedExactlyWithinTheirRanges) {
    Estimator e;
    e.run(still(), 0.0, 2.0);
    const std::vector<uint8_t> before = snapshot(e.handle);
    const double inf = std::numeric_limits<double>::infinity();
    for (const Range &range : kRanges) {
        const double values[] = {0.0,
                                 -1.0,
                                 std::nan(""),
                                 inf,
                                 -inf,
                                 range.low,
                                 std::nextafter(range.low, -inf),
                                 range.high,
                                 std::nextafter(range.high, inf),
                                 std::numeric_limits<double>::denorm_min()};
        for (double value : values) {
            const bool accepted = (value >= range.low && value <= range.high) || (range.zeroIsOff && value == 0.0);
            Settings s = kelvor_Orientation_defaultSettings;
            s.*range.member = value;
            const kvr_Result r = kelvor_Orientation_setSettings(&e.handle, &s);
            EXPECT_EQ(r, accepted ? KVR_OK : KVR_ERROR_PARAM) << range.name << " = " << value;
            if (r == KVR_OK) {
                Settings got;
                ASSERT_EQ(kelvor_Orientation_getSettings(&e.handle, &got), KVR_OK);
                EXPECT_EQ(std::memcmp(&got, &s, sizeof s), 0) << range.name << " = " << value;
                ASSERT_EQ(kelvor_Orientation_setSettings(&e.handle, &kelvor_Orientation_defaultSettings), KVR_OK);
            }
            EXPECT_TRUE(snapshot(e.handle) == before) << range.name << " = " << value;
        }
    }
    for (int32_t Settings::*member : {&Settings::useMagnetometer, &Settings::magneticRejection}) {
        for (int32_t value : {0, 1, -1, 2, std::numeric_limits<int32_t>::min()}) {
            Settings s = kelvor_Orientation_defaultSettings;
            s.*member = value;
            EXPECT_EQ(kelvor_Orientation_setSettings(&e.handle, &s),
                      value == 0 || value == 1 ? KVR_OK : KVR_ERROR_PARAM)
                << value;
            ASSERT_EQ(kelvor_Orientation_setSettings(&e.handle, &kelvor_Orientation_defaultSettings), KVR_OK);
            EXPECT_TRUE(snapshot(e.handle) == before) << value;
        }
    }
}

// The values at the edges of each range: the low and high ends, and 0 where
// it switches a feature off.
std::vector<double> edges(const Range &range) {
    std::vector<double> values = {range.low, range.high};
    if (range.zeroIsOff) values.push_back(0.0);
    return values;
}

TEST(SteadySettings, EveryEdgeGivesAWorkingFilter) {
    // Held still with a clean field: whatever the setting, the tilt and the
    // heading must be found (a tiltTimeConstant so short that half of it
    // underflowed made the first gain 0/0, and the tilt never started).
    for (const Range &range : kRanges) {
        for (double value : edges(range)) {
            Estimator e;
            e.settings([&](Settings &s) { s.*range.member = value; });
            const World w = still();
            e.run(w, 0.0, 20.0);
            const Quat truth = w.orientation(20.0);
            EXPECT_LT(steady_test::inclinationDeg(e.quaternion(), truth), 0.5) << range.name << " = " << value;
            EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), truth)), 1.0) << range.name << " = " << value;
        }
    }
}

// Turning and nodding with a gyroscope bias for 3 s, then still for 3 s (rest
// and bias learning), with a magnet passing in the last second of each.
World scene() {
    World w;
    w.orientation = [](double t) {
        const double moving = t < 3.0 ? t : 3.0;
        return steady_test::mul(steady_test::axisAngle(0, 0, 1, 0.8 * moving),
                                steady_test::axisAngle(1, 0, 0, 1.2 + 0.2 * std::sin(3.0 * moving)));
    };
    w.field = [](double t) {
        const bool magnet = (t >= 2.0 && t < 3.0) || t >= 5.0;
        return Vec{magnet ? 30.0 : 0.0, 22.0, -40.0};
    };
    w.bias = Vec{0.01, -0.02, 0.005};
    return w;
}

// Lying flat and perfectly still: the tilt corrections are then exactly zero.
World flat() { return World{}; }

TEST(SteadySettings, OutputsStayFiniteUnitRotationsAtEveryEdge) {
    for (const World &world : {scene(), flat()}) {
        for (const Range &range : kRanges) {
            for (double value : edges(range)) {
                Estimator estimator;
                estimator.settings([&](Settings &s) { s.*range.member = value; });
                char what[96];
                std::snprintf(what, sizeof what, "%s = %g", range.name, value);
                estimator.run(world, 0.0, 6.0);
                const Quat q = estimator.quaternion();
                EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-9) << what;
                double m[9];
                ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&estimator.handle, 8000000000, m),
                          KVR_OK);
                for (double x : m) EXPECT_TRUE(std::isfinite(x)) << what;
                const kelvor_OrientationStatus status = estimator.status();
                for (double b : status.gyroscopeBias) EXPECT_TRUE(std::isfinite(b)) << what;
                EXPECT_TRUE(std::isfinite(status.magneticReferenceNorm) && std::isfinite(status.magneticReferenceDip))
                    << what;
            }
        }
    }
}

// With the gyroscope's range raised beyond any sensor, rates near the largest
// accepted value are integrated: steps of some 1e99 rad, where the sine and
// cosine lose their accuracy. The orientation must still be a rotation.
TEST(SteadySettings, HugeRatesWithinAHugeRangeStillGiveARotation) {
    for (double rate : {1e9, 1e50, 1e99}) {
        Estimator estimator;
        estimator.settings([](Settings &s) { s.gyroscopeRange = 1e299; });
        estimator.run(scene(), 0.0, 1.0);
        const int64_t last = estimator.status().timestamp;
        std::vector<kelvor_SensorData> burst;
        for (int i = 1; i <= 40; ++i) burst.push_back({last + i * 5000000, rate, -0.7 * rate, 0.3 * rate});
        ASSERT_EQ(kelvor_Orientation_setSensorData(&estimator.handle, burst.data(), 40, KVR_SENSOR_GYROSCOPE), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_calc(&estimator.handle), KVR_OK);
        const Quat q = estimator.quaternion();
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-9) << rate;
        double m[9];
        ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&estimator.handle, last + 250000000, m), KVR_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(m[3 * i] * m[3 * i] + m[3 * i + 1] * m[3 * i + 1] + m[3 * i + 2] * m[3 * i + 2], 1.0, 1e-9)
                << rate;
        }
    }
}

} // namespace
