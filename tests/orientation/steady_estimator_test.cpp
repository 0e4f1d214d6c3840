// The steady estimator's behaviour on small synthetic worlds with a known
// answer: a pure rotation, a constant linear acceleration, walking, a field
// that jumps in magnitude or dip, a bias step at rest.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "orientation/kvr_steady_estimator.h"
#include "steady_fixture.h"

namespace {

using steady_test::Estimator;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::viewerPose;
using steady_test::World;

constexpr double kPi = 3.141592653589793;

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

TEST(SteadyEstimator, FastTurnsShortenTheTiltsAverage) {
    // Tumbled end over end at `rate` rad/s about a horizontal axis (the axis
    // wandering through the device at 2 rad/s), by a gyroscope that reads
    // 0.5 % high: its frame drifts about that axis at 0.005 x rate, and the
    // tilt lags the drift by at most its time constant (two stages of half of
    // it). 3 s at 2 rad/s: 0.03 rad, 1.7 degrees. At 8 rad/s the time
    // constant is shortened by 1 + (8 / 7)^4 = 2.7: 0.044 rad, 2.6 degrees,
    // where the unshortened one would allow 6.9.
    struct Case {
        double rate, worstDeg;
    };
    for (const Case c : {Case{2.0, 1.7}, Case{8.0, 2.6}}) {
        SCOPED_TRACE(c.rate);
        World w;
        w.gyroScale = 1.005;
        w.orientation = [&](double t) {
            return steady_test::mul(steady_test::mul(viewerPose(0.3), steady_test::axisAngle(1, 0, 0, c.rate * t)),
                                    steady_test::axisAngle(0, 1, 0, 2.0 * t));
        };
        Estimator e;
        e.settings([](kelvor_OrientationSettings &s) { s.useMagnetometer = 0; });
        e.run(w, 0.0, 20.0);
        double worst = 0;
        for (double t = 20.0; t < 40.0; t += 0.25) {
            e.run(w, t, t + 0.25);
            worst = std::fmax(worst, steady_test::inclinationDeg(e.quaternion(), w.orientation(t + 0.25)));
        }
        EXPECT_LT(worst, c.worstDeg);
    }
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

TEST(SteadyEstimator, TheFastStartAveragesANoisyField) {
    // Field noise of 1 microtesla per axis on a 22 microtesla horizontal part
    // puts each sample's heading off by about 1 / 22 rad; the fast start's
    // mean of its n samples must be within that over sqrt(n), as the root
    // mean square over many noise draws.
    constexpr double kNoise = 1.0, kHorizontal = 22.0;
    constexpr int kDraws = 24;
    const double startTime = kelvor_Orientation_defaultSettings.headingStartTime;
    // Field samples every 20 ms from 3 ms on, within the start time.
    const int n = static_cast<int>((startTime - 0.003) / 0.02) + 1;
    double sumOfSquares = 0;
    for (int draw = 0; draw < kDraws; ++draw) {
        World w;
        w.orientation = [](double) { return viewerPose(0.7); };
        w.field = [draw](double t) {
            std::seed_seq seed{draw, static_cast<int>(std::llround(t * 1e6))};
            std::mt19937 random(seed);
            std::normal_distribution<double> noise(0.0, kNoise);
            const double x = noise(random), y = noise(random), z = noise(random);
            return Vec{x, kHorizontal + y, -40 + z};
        };
        Estimator e;
        e.run(w, 0.0, startTime - 0.01);
        ASSERT_EQ(e.status().headingValid, 1);
        const double error = steady_test::headingDeg(e.quaternion(), viewerPose(0.7)) * kPi / 180;
        sumOfSquares += error * error;
    }
    const double rms = std::sqrt(sumOfSquares / kDraws);
    EXPECT_LT(rms, 1.5 * (kNoise / kHorizontal) / std::sqrt(n)) << n << " samples";
}

TEST(SteadyEstimator, TheHeadingWaitsForATilt) {
    // Field samples before the first accelerometer sample: without a level
    // frame their horizontal part is unknown, so the heading must wait, and
    // the field must not be judged (a reference taken in the unlevelled frame
    // would call the true field disturbed).
    World w;
    w.orientation = [](double) { return viewerPose(0.7); };
    World noAccelerometer = w;
    noAccelerometer.accelPeriod = INT64_MAX / 4;
    Estimator e;
    e.run(noAccelerometer, 0.0, 1.0);
    EXPECT_EQ(e.status().headingValid, 0);
    EXPECT_EQ(e.status().magneticReferenceNorm, 0.0);
    for (double t = 1.0; t < 4.0; t += 0.25) {
        e.run(w, t, t + 0.25);
        EXPECT_EQ(e.status().magneticDisturbance, 0) << t;
    }
    EXPECT_EQ(e.status().headingValid, 1);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), viewerPose(0.7))), 1.0);
}

TEST(SteadyEstimator, AfterTheLongestRejectionCorrectionsResumeTenTimesSlower) {
    // magneticMaxRejectionTime 2 s; a disturbed field (half as strong again,
    // turned 30 degrees, so that its direction disagrees too) is never
    // accepted as the new one.
    constexpr double kTurn = 30.0 * kPi / 180;
    auto disturbed = [](double) { return Vec{1.5 * 22 * std::sin(kTurn), 1.5 * 22 * std::cos(kTurn), 1.5 * -40}; };
    auto settings = [](kelvor_OrientationSettings &s) {
        s.magneticMaxRejectionTime = 2.0;
        s.magneticNewFieldTime = 1000.0;
    };
    const Quat pose = viewerPose(0.3);

    // Steady: disturbed from 20 s on.
    {
        World w;
        w.orientation = [pose](double) { return pose; };
        w.field = [disturbed](double t) { return t >= 20.0 ? disturbed(t) : Vec{0, 22, -40}; };
        Estimator e;
        e.settings(settings);
        e.run(w, 0.0, 21.9);
        EXPECT_EQ(e.status().magneticDisturbance, 1);
        EXPECT_GT(e.status().secondsSinceHeadingCorrection, 1.85);
        const double held = steady_test::headingDeg(e.quaternion(), pose);
        EXPECT_LT(std::fabs(held), 1e-6);
        e.run(w, 21.9, 25.0);
        EXPECT_LT(e.status().secondsSinceHeadingCorrection, 0.03);
        // The model of the resumed corrections: each field sample (every 20
        // ms, from the first one suspended past 2 s) takes a tenth of the
        // plain gain, weighed down by 1 / (1 + (error / 10 degrees)^2).
        double error = kTurn;
        const double plainGain = 0.02 / (kelvor_Orientation_defaultSettings.headingTimeConstant + 0.02);
        for (double t = 20.003 + 101 * 0.02; t < 25.0; t += 0.02) {
            const double relative = error / (10 * kPi / 180);
            error -= error * plainGain / 10 / (1 + relative * relative);
        }
        const double pulled = std::fabs(steady_test::headingDeg(e.quaternion(), pose)) * kPi / 180;
        EXPECT_NEAR(pulled, kTurn - error, 0.2 * (kTurn - error));
    }

    // Flickering: 0.3 s disturbed, 0.1 s clean, from 20 s on. The suspended
    // time runs back twice as fast as it grows, so it reaches 2 s after some
    // 8 s; from then on the disturbed samples correct the heading too.
    {
        World w;
        w.orientation = [pose](double) { return pose; };
        w.field = [disturbed](double t) {
            return t >= 20.0 && std::fmod(t - 20.0, 0.4) < 0.3 ? disturbed(t) : Vec{0, 22, -40};
        };
        Estimator e;
        e.settings(settings);
        e.run(w, 0.0, 20.0);
        for (int stretch = 0; stretch < 30; ++stretch) {
            const double start = 20.0 + 0.4 * stretch;
            e.run(w, start, start + 0.3); // to the end of the disturbed part
            const kelvor_OrientationStatus st = e.status();
            SCOPED_TRACE(start);
            EXPECT_EQ(st.magneticDisturbance, 1);
            if (stretch < 15) {
                EXPECT_GT(st.secondsSinceHeadingCorrection, 0.25);
            } else if (stretch >= 24) {
                EXPECT_LT(st.secondsSinceHeadingCorrection, 0.03);
            }
            e.run(w, start + 0.3, start + 0.4);
        }
    }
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

TEST(SteadyEstimator, ASilentGyroscopeRaisesNoMagneticAlarm) {
    // For 20 s the gyroscope sends nothing while the device turns a quarter turn
    // about the vertical and tips back and forth by 30 degrees: the
    // estimator's heading and tilt fall behind, so the field seen through
    // them is off in direction and dip, but the field itself is undisturbed.
    // Once the gyroscope is back the heading is taken back from the field.
    World w;
    auto pose = [](double t) {
        const double s = t < 30.0 ? 0.0 : (t < 50.0 ? (t - 30.0) / 20.0 : 1.0);
        const double tip = t < 30.0 || t >= 50.0 ? 0.0 : 0.5 * std::sin(2.0 * M_PI * 0.25 * (t - 30.0));
        return steady_test::mul(steady_test::axisAngle(0, 0, 1, 0.3 + 1.57 * s),
                                steady_test::axisAngle(1, 0, 0, 1.4 - tip));
    };
    w.orientation = pose;
    w.gyroPresent = [](double t) { return t < 30.0 || t >= 50.0; };
    Estimator e;
    e.run(w, 0.0, 30.0);
    int alarms = 0;
    for (double t = 30.0; t < 50.0; t += 0.25) {
        e.run(w, t, t + 0.25);
        alarms += e.status().magneticDisturbance;
    }
    EXPECT_EQ(alarms, 0);
    e.run(w, 50.0, 90.0);
    EXPECT_EQ(e.status().magneticDisturbance, 0);
    // At the heading's time constant (10 s) a quarter turn is down to 90 exp(-4) degrees in 40 s.
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), pose(90.0))), 90.0 * std::exp(-4.0));
}

TEST(SteadyEstimator, TakesBackTheDriftOfALongDisturbance) {
    // A bias about the vertical that rest never reveals (the view pans all the
    // time) drifts the heading while the field is disturbed for 40 s; once the
    // field is clean again the heading returns, however far the drift went
    // (measured: 22 degrees of drift).
    World w;
    w.orientation = [](double t) { return viewerPose(0.3 + 0.3 * std::sin(0.5 * t)); };
    w.bias = Vec{0.0, 0.008, 0.0}; // device y points almost up in this pose
    // A magnet: stronger, steeper and turned 50 degrees.
    w.field = [](double t) {
        return t >= 20.0 && t < 60.0 ? Vec{-33 * std::sin(0.87), 33 * std::cos(0.87), -60} : Vec{0, 22, -40};
    };
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) { s.magneticNewFieldTime = 100.0; });
    e.run(w, 0.0, 60.0);
    const double drifted = std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(60.0)));
    EXPECT_GT(drifted, 15.0);
    // Without a bias learnt about the vertical the corrections lag the drift
    // by about bias x headingTimeConstant (4.6 degrees), more while the error
    // is weighed down: measured 8.4 degrees left at 120 s, 6.7 at 180 s.
    e.run(w, 60.0, 180.0);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(180.0))), drifted / 3);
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

TEST(SteadyEstimator, WithTheMagnetometerOffTheStatusReportsNoDisturbanceAndTheTimeSinceTheLastCorrection) {
    // The field is disturbed from 20 s; at 25 s the magnetometer is switched
    // off, its samples still coming: the field is no longer used, so no
    // longer reported disturbed, and the time since the last correction
    // (just before 20 s) keeps growing.
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    // A magnet: stronger, steeper and turned 50 degrees.
    w.field = [](double t) {
        return t >= 20.0 ? Vec{-33 * std::sin(0.87), 33 * std::cos(0.87), -60} : Vec{0, 22, -40};
    };
    Estimator e;
    e.run(w, 0.0, 25.0);
    EXPECT_EQ(e.status().magneticDisturbance, 1);
    EXPECT_NEAR(e.status().secondsSinceHeadingCorrection, 5.0, 0.03);
    e.settings([](kelvor_OrientationSettings &s) { s.useMagnetometer = 0; });
    for (double t = 25.0; t < 30.0; t += 1.0) {
        e.run(w, t, t + 1.0);
        const kelvor_OrientationStatus st = e.status();
        EXPECT_EQ(st.magneticDisturbance, 0) << t;
        EXPECT_EQ(st.headingValid, 1) << t;
        EXPECT_NEAR(st.secondsSinceHeadingCorrection, t + 1.0 - 20.0, 0.03) << t;
    }
}

TEST(SteadyEstimator, LearnsHowLongTheFieldLagsTheGyroscope) {
    // The view pans +-60 degrees at 0.5 Hz (up to 3.3 rad/s about the
    // vertical); the magnetometer shows the device as it was `lag` earlier.
    // The lag is learnt (within a tenth) and none is learnt where there is none.
    for (const double lag : {0.0, 0.03}) {
        SCOPED_TRACE(lag);
        World w;
        w.orientation = [](double t) { return viewerPose(0.3 + 1.05 * std::sin(kPi * t)); };
        kvr_SteadyEstimator e;
        kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
        for (int64_t ms = 0; ms < 300000; ++ms) {
            const double t = ms * 1e-3;
            const int64_t ns = Estimator::toNs(t);
            if (ms % 5 == 0) {
                const kelvor_SensorData g = steady_test::sampleOf(ns, steady_test::gyroAt(w, t));
                kvr_SteadyEstimator_gyroscope(&e, &g);
            }
            if (ms % 10 == 1) {
                const kelvor_SensorData a = steady_test::sampleOf(ns, steady_test::accelAt(w, t));
                kvr_SteadyEstimator_accelerometer(&e, &a);
            }
            if (ms % 20 == 2) {
                const kelvor_SensorData m = steady_test::sampleOf(ns, steady_test::fieldAt(w, t - lag));
                kvr_SteadyEstimator_magneticField(&e, &m);
            }
            if (ms % 16 == 15) kvr_SteadyEstimator_endFrame(&e);
        }
        EXPECT_NEAR(e.magLag, lag, 0.1 * lag + 0.001);
    }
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

TEST(SteadyEstimator, RejectionLeavesOutTooWeakAndTooStrongSamples) {
    // accelerometerRejection 2 m/s^2: samples at half and at one and a half
    // times gravity, sideways, are both flagged and leave the tilt as it was.
    World w;
    w.orientation = [](double) { return viewerPose(0.3); };
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) { s.accelerometerRejection = 2.0; });
    e.run(w, 0.0, 10.0);
    EXPECT_EQ(e.status().accelerometerRejected, 0);
    const Quat before = e.quaternion();
    int64_t t = e.status().timestamp;
    for (double g : {0.5, 1.5}) {
        SCOPED_TRACE(g);
        t += 10000000;
        const kelvor_SensorData sideways{t, g * 9.81, 0, 0};
        ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &sideways, 1, KVR_SENSOR_ACCELEROMETER), KVR_OK);
        ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
        EXPECT_EQ(e.status().accelerometerRejected, 1);
        const Quat after = e.quaternion();
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        EXPECT_EQ(after.z, before.z);
        EXPECT_EQ(after.w, before.w);
    }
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

TEST(SteadyEstimator, RestIsJudgedOnWhatStaysStill) {
    // A still device whose gyroscope has a bias above the rest threshold (but
    // within biasLimit) is at rest, and its bias is learnt. A steady turn is
    // not rest: about the vertical, where the accelerometer does not see it,
    // even one slower than biasLimit.
    struct Case {
        const char *name;
        double turnRate; // rad/s about the vertical
        Vec bias;
        int atRest;
    };
    const Case cases[] = {
        {"still, biased 0.05 rad/s", 0.0, {0.05, -0.03, 0.02}, 1},
        {"still, biased 0.05 rad/s about one axis", 0.0, {0.0, 0.0, -0.05}, 1},
        {"turning steadily at 0.2 rad/s", 0.2, {}, 0},
        {"panning steadily at 0.05 rad/s", 0.05, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        const double rate = c.turnRate;
        w.orientation = [rate](double t) { return viewerPose(0.3 + rate * t); };
        w.bias = c.bias;
        Estimator e;
        e.settings([](kelvor_OrientationSettings &s) { s.motionBiasTimeConstant = 0.0; });
        e.run(w, 0.0, 30.0);
        const kelvor_OrientationStatus st = e.status();
        EXPECT_EQ(st.atRest, c.atRest);
        EXPECT_NEAR(st.gyroscopeBias[0], c.bias.x, 1e-3);
        EXPECT_NEAR(st.gyroscopeBias[1], c.bias.y, 1e-3);
        EXPECT_NEAR(st.gyroscopeBias[2], c.bias.z, 1e-3);
        EXPECT_LT(steady_test::angleDeg(e.quaternion(), w.orientation(30.0)), 1.0);
    }
}

// The view pans back and forth, nods and sways, never at rest, with a bias
// on every axis.
World pannedNeverAtRest() {
    World w;
    w.orientation = [](double t) {
        return steady_test::mul(steady_test::axisAngle(0, 0, 1, 1.0 * std::sin(0.4 * t)),
                                steady_test::axisAngle(1, 0.3 * std::sin(0.23 * t), 0, 1.2 + 0.3 * std::sin(0.7 * t)));
    };
    w.bias = Vec{0.01, -0.008, 0.006};
    return w;
}

TEST(SteadyEstimator, LearnsTheBiasSlowlyInMotion) {
    // Never at rest: the view pans back and forth, nods and sways; a bias on
    // every axis is learnt from the tilt corrections alone (no magnetometer).
    const World w = pannedNeverAtRest();
    Estimator e;
    e.settings([](kelvor_OrientationSettings &s) {
        s.useMagnetometer = 0;
        s.motionBiasTimeConstant = 200.0;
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

TEST(SteadyEstimator, LearnsTheBiasAboutTheVerticalFromTheHeading) {
    // The same motion with the field: the bias along the device's y axis,
    // which points mostly up, drifts the heading; the heading corrections take
    // that back and the bias follows them, so the heading does not trail the
    // drift by about bias x headingTimeConstant (4 degrees here).
    const World w = pannedNeverAtRest();
    Estimator e;
    e.run(w, 0.0, 900.0, 20.0);
    const kelvor_OrientationStatus st = e.status();
    EXPECT_EQ(st.atRest, 0);
    EXPECT_NEAR(st.gyroscopeBias[0], 0.01, 0.001);
    EXPECT_NEAR(st.gyroscopeBias[1], -0.008, 0.001);
    EXPECT_NEAR(st.gyroscopeBias[2], 0.006, 0.001);
    EXPECT_LT(std::fabs(steady_test::headingDeg(e.quaternion(), w.orientation(900.0))), 1.5);
}

TEST(SteadyEstimator, TheFrameRateBarelyMovesTheOrientation) {
    // The samples are integrated one by one whatever the frames; only the
    // tilt's levelling and the bias learnt from it wait for the frame's end.
    // The low-passed accelerometer moves little in a seventh of a second, so
    // 60 frames per second and 7 end within a hundredth of a degree.
    World w;
    w.orientation = [](double t) { return viewerPose(0.3 + 0.5 * std::sin(t)); };
    w.linear = [](double t) { return Vec{0, 0, 2.0 * std::sin(12.0 * t)}; };
    Estimator a, b;
    a.run(w, 0.0, 10.0, 60.0);
    b.run(w, 0.0, 10.0, 7.0);
    const Quat qa = a.quaternion(), qb = b.quaternion();
    const double dot = std::fabs(qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w);
    const double angle = 2.0 * std::acos(std::min(1.0, dot));
    EXPECT_GT(angle, 0.0); // the levelling does wait for the frame
    EXPECT_LT(angle, 0.01 * kPi / 180.0);
}

// 3x3 row-major a b.
void multiply3(const double *a, const double *b, double *out) {
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[3 * i + k] = a[3 * i] * b[k] + a[3 * i + 1] * b[3 + k] + a[3 * i + 2] * b[6 + k];
}

TEST(SteadyEstimator, PredictsAlongTheNewestRateFromTheNewestGyroscopeStamp) {
    // Turning at 0.8 rad/s about the device's y axis; the last frame ends on
    // an accelerometer sample 4 ms after the newest gyroscope sample.
    World w;
    w.orientation = [](double t) {
        return steady_test::mul(viewerPose(0.3), steady_test::axisAngle(0, 1, 0, 0.8 * t));
    };
    Estimator e;
    e.run(w, 0.0, 2.0);
    const int64_t gyroTime = e.status().timestamp + 5000000, accelTime = gyroTime + 4000000;
    const Vec g = steady_test::gyroAt(w, Estimator::toSeconds(gyroTime));
    const Vec a = steady_test::accelAt(w, Estimator::toSeconds(accelTime));
    const kelvor_SensorData gyro{gyroTime, g.x, g.y, g.z}, accel{accelTime, a.x, a.y, a.z};
    ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &gyro, 1, KVR_SENSOR_GYROSCOPE), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_setSensorData(&e.handle, &accel, 1, KVR_SENSOR_ACCELEROMETER), KVR_OK);
    ASSERT_EQ(kelvor_Orientation_calc(&e.handle), KVR_OK);
    const kelvor_OrientationStatus st = e.status();
    ASSERT_EQ(st.timestamp, accelTime);
    const double rate[3] = {g.x - st.gyroscopeBias[0], g.y - st.gyroscopeBias[1], g.z - st.gyroscopeBias[2]};
    const double speed = std::sqrt(rate[0] * rate[0] + rate[1] * rate[1] + rate[2] * rate[2]);
    ASSERT_GT(speed, 0.7);

    double now[9];
    ASSERT_EQ(kelvor_Orientation_outputRotationMatrix3x3(&e.handle, now), KVR_OK);
    // The output matrix is W R E, R the orientation (device into the world)
    // and E the exchange of device axes (its own inverse); carried forward by
    // the step S about the device-axes rate it is W R S E = now E S E.
    const double exchange[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};
    struct Case {
        int64_t after;  // ns after the newest gyroscope stamp
        double seconds; // predicted
    };
    const Case cases[] = {
        {-5000000, 0.0},  // before it: not predicted
        {2000000, 0.002}, // before the frame's newest sample, after the gyroscope's
        {20000000, 0.02}, {100000000, 0.1}, {5000000000, 0.1}, // at most predictionHorizon ahead
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        double predicted[9];
        ASSERT_EQ(kelvor_Orientation_outputPredictedRotationMatrix3x3(&e.handle, gyroTime + c.after, predicted),
                  KVR_OK);
        // Rodrigues: S = I + sin(a) K + (1 - cos(a)) K^2, K the cross-product
        // matrix of the unit axis.
        const double angle = speed * c.seconds;
        const double n[3] = {rate[0] / speed, rate[1] / speed, rate[2] / speed};
        const double k[9] = {0, -n[2], n[1], n[2], 0, -n[0], -n[1], n[0], 0};
        double k2[9], step[9], turned[9], expected[9];
        multiply3(k, k, k2);
        for (int i = 0; i < 9; ++i)
            step[i] = (i % 4 == 0 ? 1.0 : 0.0) + std::sin(angle) * k[i] + (1 - std::cos(angle)) * k2[i];
        multiply3(exchange, step, turned);
        multiply3(turned, exchange, step);
        multiply3(now, step, expected);
        for (int i = 0; i < 9; ++i) {
            if (c.seconds == 0.0) {
                EXPECT_EQ(predicted[i], now[i]) << i;
            } else {
                EXPECT_NEAR(predicted[i], expected[i], 1e-9) << i;
            }
        }
    }
}

// Counters hold at their largest value instead of wrapping: set near it
// through the estimator's record, then pushed past it. A heading sample count
// that wrapped to 0 during the fast start made the mean's gain infinite.
TEST(SteadyEstimator, CountersHoldAtTheirLargestValue) {
    kelvor_OrientationSettings settings = kelvor_Orientation_defaultSettings;
    settings.headingStartTime = 3600.0; // the fast start governs throughout
    kvr_SteadyEstimator e;
    kvr_SteadyEstimator_reset(&e, &settings);
    const kelvor_SensorData up{1000000, 0, 0, 9.81};
    kvr_SteadyEstimator_accelerometer(&e, &up);
    kvr_SteadyEstimator_endFrame(&e); // levels the tilt
    // The field's horizontal part along device x + y: the heading that turns
    // it north is 45 degrees.
    const kelvor_SensorData field{2000000, 20, 20, -40};
    kvr_SteadyEstimator_magneticField(&e, &field);
    kvr_SteadyEstimator_endFrame(&e); // the field corrects once a frame
    ASSERT_EQ(e.headingValid, 1u);
    e.headingSamples = UINT32_MAX - 2;
    e.ignoredSamples = UINT32_MAX - 2;
    for (int i = 1; i <= 5; ++i) {
        const kelvor_SensorData next{2000000 + i * 20000000, 20, 20, -40};
        kvr_SteadyEstimator_magneticField(&e, &next);
        kvr_SteadyEstimator_endFrame(&e);
        const kelvor_SensorData tooFast{1000000 + i * 5000000, 100, 0, 0};
        kvr_SteadyEstimator_gyroscope(&e, &tooFast);
    }
    EXPECT_EQ(e.headingSamples, UINT32_MAX);
    EXPECT_NEAR(e.heading, kPi / 4, 1e-12);
    kelvor_OrientationStatus status;
    kvr_SteadyEstimator_status(&e, &status);
    EXPECT_EQ(status.ignoredSamples, UINT32_MAX);
}

} // namespace
