// The steady estimator's behaviour on small synthetic worlds with a known
// answer: a pure rotation, a constant linear acceleration, walking, a field
// that jumps in magnitude or dip, a bias step at rest.
#include <cmath>

#include <gtest/gtest.h>

#include "steady_fixture.h"

namespace {

using steady_test::Estimator;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::World;

constexpr double kPi = 3.141592653589793;

// A device held upright like a viewer, looking north-east, tilted a little.
Quat viewerPose(double yaw) {
    return steady_test::mul(steady_test::axisAngle(0, 0, 1, yaw), steady_test::axisAngle(1, 0, 0, 1.4));
}

TEST(SteadyEstimator, IntegratesAPureRotation) {
    // Gyroscope alone: a turn at 0.5 rad/s about the device's own axis
    // (1, 2, 2) / 3 for 2 s is integrated to the closed-form rotation.
    World w;
    w.orientation = [](double t) { return steady_test::axisAngle(1, 2, 2, 0.5 * t); };
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) {
        s.useMagnetometer = 0;
        s.tiltTimeConstant = 1e6; // the accelerometer stays out of it
        s.motionBiasTimeConstant = 0.0;
    });
    w.accelPeriod = INT64_MAX / 4;
    e.run(w, 0.0, 2.0);
    const kelvor_OrientationStatus st = e.status();
    // The gyroscope's first sample anchors; the estimate is of its last one.
    const double first = Estimator::toSeconds(1000000000 + 1000000), last = Estimator::toSeconds(st.timestamp);
    const Quat expected = steady_test::axisAngle(1, 2, 2, 0.5 * (last - first));
    EXPECT_LT(steady_test::angleDeg(e.quaternion(), expected), 1e-6);
}

TEST(SteadyEstimator, AveragesAConstantLinearAccelerationOut) {
    // At rest, level, then pushed sideways at 2 m/s^2 for 1 s: a filter that
    // trusted the accelerometer would tilt by atan(2 / 9.81) = 11.5 degrees.
    World w;
    w.orientation = [](double) { return viewerPose(0.5); };
    w.linear = [](double t) { return t >= 10.0 && t < 11.0 ? Vec{2, 0, 0} : Vec{}; };
    Estimator e;
    e.run(w, 0.0, 10.0);
    EXPECT_LT(steady_test::inclinationDeg(e.quaternion(), viewerPose(0.5)), 0.01);
    double worst = 0;
    for (double t = 10.0; t < 14.0; t += 0.1) {
        e.run(w, t, t + 0.1);
        worst = std::fmax(worst, steady_test::inclinationDeg(e.quaternion(), viewerPose(0.5)));
    }
    EXPECT_LT(worst, 3.0);
    e.run(w, 14.0, 30.0);
    EXPECT_LT(steady_test::inclinationDeg(e.quaternion(), viewerPose(0.5)), 0.2);
}

TEST(SteadyEstimator, KeepsTheTiltWhileWalking) {
    // Steps at 2 Hz: 3 m/s^2 up and down, 1.5 m/s^2 forward and back, while
    // the view sways 10 degrees either way.
    World w;
    w.orientation = [](double t) { return viewerPose(0.8 + 0.17 * std::sin(2 * kPi * 0.25 * t)); };
    w.linear = [](double t) {
        return Vec{0.5 * std::sin(2 * kPi * 1.0 * t), 1.5 * std::sin(2 * kPi * 2.0 * t + 0.3),
                   3.0 * std::sin(2 * kPi * 2.0 * t)};
    };
    Estimator e;
    e.run(w, 0.0, 10.0);
    double worst = 0;
    for (double t = 10.0; t < 40.0; t += 0.25) {
        e.run(w, t, t + 0.25);
        worst = std::fmax(worst, steady_test::inclinationDeg(e.quaternion(), w.orientation(t + 0.25)));
    }
    EXPECT_LT(worst, 1.0);
}

TEST(SteadyEstimator, FixesTheHeadingFastAtTheStart) {
    World w;
    w.orientation = [](double) { return viewerPose(0.7); };
    Estimator e;
    e.run(w, 0.0, 1.5);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.headingValid, 1);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), viewerPose(0.7))), 1.0);
    EXPECT_NEAR(st.magneticReferenceNorm, std::sqrt(22.0 * 22.0 + 40.0 * 40.0), 0.5);
    EXPECT_NEAR(st.magneticReferenceDip, std::atan2(40.0, 22.0), 0.01);
}

TEST(SteadyEstimator, HoldsTheHeadingThroughADisturbedField) {
    // After 30 s undisturbed, the field turns 60 degrees and either grows by
    // half or dips 20 degrees more, for 10 s; the device turns meanwhile.
    struct Case {
        const char *name;
        Vec disturbed;
    };
    const double n = std::sqrt(22.0 * 22.0 + 40.0 * 40.0), dip = std::atan2(40.0, 22.0);
    const Case cases[] = {
        {"magnitude", {1.5 * 22.0 * std::sin(1.05), 1.5 * 22.0 * std::cos(1.05), -1.5 * 40.0}},
        {"dip",
         {n * std::cos(dip + 0.35) * std::sin(1.05), n * std::cos(dip + 0.35) * std::cos(1.05),
          -n * std::sin(dip + 0.35)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.orientation = [](double t) { return viewerPose(0.3 + (t > 30 ? 0.1 * (t - 30) : 0.0)); };
        const Vec bad = c.disturbed;
        w.field = [bad](double t) { return t >= 30.0 && t < 40.0 ? bad : Vec{0, 22, -40}; };
        Estimator e;
        e.run(w, 0.0, 30.0);
        double worst = 0;
        for (double t = 30.0; t < 40.0; t += 0.5) {
            e.run(w, t, t + 0.5);
            EXPECT_EQ(e.status().magneticDisturbance, 1);
            worst = std::fmax(worst, std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(t + 0.5))));
        }
        EXPECT_LT(worst, 0.2);
        EXPECT_GT(e.status().secondsSinceHeadingCorrection, 9.5);
        e.run(w, 40.0, 41.0);
        EXPECT_EQ(e.status().magneticDisturbance, 0);
        EXPECT_LT(e.status().secondsSinceHeadingCorrection, 0.1);
    }
}

TEST(SteadyEstimator, WeighsDownAFieldThatPullsFarFromTheGyroscope) {
    // A field turned 40 degrees but with the right magnitude and dip passes
    // the disturbance test; for the few seconds it lasts it moves the heading
    // far less than the plain correction would (which would take 40 (1 -
    // exp(-5 / 10)) = 16 degrees).
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    w.field = [](double t) {
        const double a = t >= 30.0 && t < 35.0 ? 0.7 : 0.0;
        return Vec{22 * std::sin(a), 22 * std::cos(a), -40};
    };
    Estimator e;
    e.run(w, 0.0, 35.0);
    EXPECT_EQ(e.status().magneticDisturbance, 0);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), viewerPose(0.3))), 3.0);
}

TEST(SteadyEstimator, TakesBackTheDriftOfALongDisturbance) {
    // A bias about the vertical that rest never reveals (the view pans all the
    // time) drifts the heading while the field is disturbed for 40 s; once the
    // field is clean again the heading returns, however far the drift went
    // (measured: 21 degrees of drift, 3.6 left 60 s later, while the bias
    // estimate still grows towards the truth).
    World w;
    w.orientation = [](double t) { return viewerPose(0.3 + 0.3 * std::sin(0.5 * t)); };
    w.bias = Vec{0.0, 0.008, 0.0}; // device y points almost up in this pose
    // A magnet: stronger, steeper and turned 50 degrees.
    w.field = [](double t) {
        return t >= 20.0 && t < 60.0 ? Vec{-33 * std::sin(0.87), 33 * std::cos(0.87), -60} : Vec{0, 22, -40};
    };
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) {
        s.magneticNewFieldTime = 100.0;
        s.motionBiasTimeConstant = 200.0;
    });
    e.run(w, 0.0, 60.0);
    const double drifted = std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(60.0)));
    EXPECT_GT(drifted, 15.0);
    e.run(w, 60.0, 120.0);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(120.0))), drifted / 4);
    EXPECT_GT(e.status().gyroscopeBias[1], 0.003);
}

TEST(SteadyEstimator, WithoutRejectionReportsTheDisturbanceAndFollowsIt) {
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    w.field = [](double t) { return t >= 20.0 ? Vec{33 * std::sin(0.5), 33 * std::cos(0.5), -60} : Vec{0, 22, -40}; };
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) { s.magneticRejection = 0; });
    e.run(w, 0.0, 30.0);
    EXPECT_EQ(e.status().magneticDisturbance, 1);
    EXPECT_LT(e.status().secondsSinceHeadingCorrection, 0.1);
    // The heading starts to follow the turned field (29 degrees away), slowly:
    // so far from the gyroscope's heading its pull is weighed down.
    EXPECT_GT(std::fabs(steady_test::headingDeg(e.quaternion(), viewerPose(0.3))), 2.0);
}

TEST(SteadyEstimator, AcceptsALongConsistentDisturbanceAsTheNewField) {
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    w.field = [](double t) { return t >= 20.0 ? Vec{33 * std::sin(0.5), 33 * std::cos(0.5), -60} : Vec{0, 22, -40}; };
    Estimator e;
    e.run(w, 0.0, 30.0);
    EXPECT_EQ(e.status().magneticDisturbance, 1);
    e.run(w, 30.0, 45.0);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.magneticDisturbance, 0);
    EXPECT_NEAR(st.magneticReferenceNorm, 1.5 * std::sqrt(22.0 * 22.0 + 40.0 * 40.0), 1.0);
}

TEST(SteadyEstimator, NeverTiltsFromTheField) {
    // A field whose direction swings wildly (but keeps magnitude and dip
    // within the thresholds) turns the heading only.
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    w.field = [](double t) {
        const double a = 0.5 * std::sin(3.0 * t);
        return Vec{22 * std::sin(a), 22 * std::cos(a), -40};
    };
    Estimator e;
    double worst = 0;
    for (double t = 0.0; t < 20.0; t += 0.5) {
        e.run(w, t, t + 0.5);
        if (t > 2) worst = std::fmax(worst, steady_test::inclinationDeg(e.quaternion(), viewerPose(0.3)));
    }
    EXPECT_LT(worst, 1e-4); // rounding only
}

TEST(SteadyEstimator, LearnsABiasStepAtRest) {
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    Estimator e;
    e.run(w, 0.0, 5.0);
    EXPECT_EQ(e.status().atRest, 1);
    w.bias = Vec{0.01, -0.02, 0.005};
    e.run(w, 5.0, 25.0);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.atRest, 1);
    EXPECT_NEAR(st.gyroscopeBias[0], 0.01, 1e-4);
    EXPECT_NEAR(st.gyroscopeBias[1], -0.02, 1e-4);
    EXPECT_NEAR(st.gyroscopeBias[2], 0.005, 1e-4);
    // What drifted while the bias was learnt is mostly taken back by then.
    EXPECT_LT(steady_test::inclinationDeg(e.quaternion(), viewerPose(0.3)), 0.1);
    EXPECT_LT(steady_test::angleDeg(e.quaternion(), viewerPose(0.3)), 1.0);
}

TEST(SteadyEstimator, LearnsTheBiasSlowlyInMotion) {
    // Never at rest: the view pans back and forth, nods and sways; a bias on
    // every axis is learnt from the tilt corrections alone (no magnetometer).
    World w;
    w.orientation = [](double t) {
        return steady_test::mul(steady_test::axisAngle(0, 0, 1, 1.0 * std::sin(0.4 * t)),
                                steady_test::axisAngle(1, 0.3 * std::sin(0.23 * t), 0, 1.2 + 0.3 * std::sin(0.7 * t)));
    };
    w.bias = Vec{0.01, -0.008, 0.006};
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) {
        s.useMagnetometer = 0;
        s.motionBiasTimeConstant = 200.0; // off by default
    });
    e.run(w, 0.0, 600.0, 20.0);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.atRest, 0);
    // The device's x and z axes stay mostly horizontal, where the tilt sees a
    // bias; its y axis points mostly up, where it sees it only as the pose swings.
    EXPECT_NEAR(st.gyroscopeBias[0], 0.01, 0.002);
    EXPECT_NEAR(st.gyroscopeBias[2], 0.006, 0.002);
    EXPECT_LT(st.gyroscopeBias[1], -0.002);
    EXPECT_GT(st.gyroscopeBias[1], -0.01);
}

TEST(SteadyEstimator, TheFramingDoesNotChangeABit) {
    // The samples are taken in timestamp order whatever the frames, so 60
    // frames per second and 7 give the same state.
    World w;
    w.orientation = [](double t) { return viewerPose(0.3 + 0.5 * std::sin(t)); };
    w.linear = [](double t) { return Vec{0, 0, 2.0 * std::sin(12.0 * t)}; };
    Estimator a, b;
    a.run(w, 0.0, 10.0, 60.0);
    b.run(w, 0.0, 10.0, 7.0);
    const Quat qa = a.quaternion(), qb = b.quaternion();
    EXPECT_EQ(qa.x, qb.x);
    EXPECT_EQ(qa.y, qb.y);
    EXPECT_EQ(qa.z, qb.z);
    EXPECT_EQ(qa.w, qb.w);
}

TEST(SteadyEstimator, PredictsAlongTheNewestRateWithinTheHorizon) {
    World w;
    w.orientation = [](double t) {
        return steady_test::mul(viewerPose(0.3), steady_test::axisAngle(0, 1, 0, 0.8 * t));
    };
    Estimator e;
    e.run(w, 0.0, 2.0);
    const int64_t newest = e.status().timestamp;
    double now[9], ahead[9], before[9], far[9], horizon[9];
    ASSERT_EQ(kelvor_Orientation_outputRotationMatrix3x3(&e.handle, now), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&e.handle, newest - 5000000, before), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&e.handle, newest + 20000000, ahead), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&e.handle, newest + 100000000, horizon), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&e.handle, newest + 5000000000, far), KVR_OK);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(before[i], now[i]);
        EXPECT_EQ(far[i], horizon[i]);
    }
    // 20 ms at 0.8 rad/s about the device's y: the rotation between the two
    // matrices is 0.016 rad.
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += now[3 * k + i] * ahead[3 * k + i];
    EXPECT_NEAR(std::acos((trace - 1) / 2), 0.016, 1e-6);
}

} // namespace
