// Settings at the edges of what setSettings accepts: every duration, threshold
// and range at the smallest positive double and at a huge value. Whatever the
// estimator makes of them, its outputs must stay a finite unit rotation
// through motion, rest and a disturbed field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "steady_fixture.h"

namespace {

using steady_test::Estimator;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::World;

using Settings = kelvor_OrientationSettings;

struct Field {
    const char *name;
    double Settings::*member;
};

const Field kFields[] = {
    {"tiltTimeConstant", &Settings::tiltTimeConstant},
    {"accelerometerRejection", &Settings::accelerometerRejection},
    {"headingTimeConstant", &Settings::headingTimeConstant},
    {"headingStartTime", &Settings::headingStartTime},
    {"magneticNormThreshold", &Settings::magneticNormThreshold},
    {"magneticDipThreshold", &Settings::magneticDipThreshold},
    {"magneticReferenceTimeConstant", &Settings::magneticReferenceTimeConstant},
    {"magneticNewFieldTime", &Settings::magneticNewFieldTime},
    {"magneticMaxRejectionTime", &Settings::magneticMaxRejectionTime},
    {"restGyroscopeThreshold", &Settings::restGyroscopeThreshold},
    {"restAccelerometerThreshold", &Settings::restAccelerometerThreshold},
    {"restTime", &Settings::restTime},
    {"restBiasTimeConstant", &Settings::restBiasTimeConstant},
    {"motionBiasTimeConstant", &Settings::motionBiasTimeConstant},
    {"biasLimit", &Settings::biasLimit},
    {"gyroscopeRange", &Settings::gyroscopeRange},
    {"accelerometerRange", &Settings::accelerometerRange},
    {"magneticRange", &Settings::magneticRange},
    {"maxSampleInterval", &Settings::maxSampleInterval},
    {"predictionHorizon", &Settings::predictionHorizon},
};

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

TEST(SteadyExtremeSettings, OutputsStayFiniteUnitRotations) {
    const double extremes[] = {std::numeric_limits<double>::denorm_min(), 1e299};
    for (const World &world : {scene(), flat()}) {
        for (const Field &field : kFields) {
            for (double value : extremes) {
                Estimator estimator;
                Settings s = kelvor_Orientation_defaultSettings;
                s.*field.member = value;
                if (kelvor_Orientation_setSettings(&estimator.handle, &s) != KVR_OK) {
                    continue; // beyond this field's range: refused, which is fine
                }
                char what[96];
                std::snprintf(what, sizeof what, "%s = %g", field.name, value);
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

} // namespace

namespace {

// With the gyroscope's range raised beyond any sensor, rates near the largest
// accepted value are integrated: steps of some 1e99 rad, where the sine and
// cosine lose their accuracy. The orientation must still be a rotation.
TEST(SteadyExtremeSettings, HugeRatesWithinAHugeRangeStillGiveARotation) {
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
