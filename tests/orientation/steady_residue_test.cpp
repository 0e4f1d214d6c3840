// The calibration's residue: a constant offset in the field's device axes,
// learnt from the turns, against the synthetic world's own offset.
#include <cmath>

#include <gtest/gtest.h>

#include "orientation/kvr_steady_estimator.h"
#include "steady_fixture.h"

namespace {

using steady_test::axisAngle;
using steady_test::Estimator;
using steady_test::mul;
using steady_test::Quat;
using steady_test::Vec;
using steady_test::World;

// A viewer that pans +-70 degrees and tips +-35 degrees about a pose near
// upright: turns about two axes, a few seconds each.
Quat panAndTip(double t) {
    return mul(axisAngle(0, 0, 1, 0.4 + 1.2 * std::sin(0.5 * t)), axisAngle(1, 0, 0, 1.2 + 0.6 * std::sin(0.8 * t)));
}

// The sample and frame rates the estimator is stepped with: by default
// gyroscope 200 Hz, accelerometer 100 Hz, field 50 Hz and a frame every 16
// ms, at most one field sample a frame.
struct Rates {
    int fieldEveryMs = 20, frameEveryMs = 16;
};

// Steps the estimator itself over [from, to) seconds, so that its record can
// be read.
void feed(kvr_SteadyEstimator *e, const World &w, double from, double to, Rates rates = {}) {
    for (int64_t ms = std::llround(from * 1e3); ms < std::llround(to * 1e3); ++ms) {
        const double t = static_cast<double>(ms) * 1e-3;
        const int64_t ns = Estimator::toNs(t);
        if (ms % 5 == 0) {
            const kelvor_SensorData g = steady_test::sampleOf(ns, steady_test::gyroAt(w, t));
            kvr_SteadyEstimator_gyroscope(e, &g);
        }
        if (ms % 10 == 1) {
            const kelvor_SensorData a = steady_test::sampleOf(ns, steady_test::accelAt(w, t));
            kvr_SteadyEstimator_accelerometer(e, &a);
        }
        if (ms % rates.fieldEveryMs == 2) {
            const kelvor_SensorData m = steady_test::sampleOf(ns, steady_test::fieldAt(w, t));
            kvr_SteadyEstimator_magneticField(e, &m);
        }
        if (ms % rates.frameEveryMs == rates.frameEveryMs - 1) {
            kvr_SteadyEstimator_endFrame(e);
        }
    }
}

double offsetError(const kvr_SteadyEstimator &e, const Vec &truth) {
    const double *o = e.residue.offset;
    return std::sqrt((o[0] - truth.x) * (o[0] - truth.x) + (o[1] - truth.y) * (o[1] - truth.y) +
                     (o[2] - truth.z) * (o[2] - truth.z));
}

double headingErrorDeg(kvr_SteadyEstimator *e, const World &w, double t) {
    kvr_SteadyEstimator_endFrame(e);
    const Quat q{e->orientation[0], e->orientation[1], e->orientation[2], e->orientation[3]};
    return std::fabs(steady_test::headingDeg(q, w.orientation(t)));
}

// The worst heading error (degrees) and offset error (microtesla, against
// `offset`) seen every quarter second over [from, to).
struct Worst {
    double headingDeg = 0.0, offset = 0.0;
};
Worst worstOver(kvr_SteadyEstimator *e, const World &w, double from, double to, const Vec &offset, Rates rates = {}) {
    Worst worst;
    for (double t = from; t < to; t += 0.25) {
        feed(e, w, t, t + 0.25, rates);
        worst.headingDeg = std::fmax(worst.headingDeg, headingErrorDeg(e, w, t + 0.25));
        worst.offset = std::fmax(worst.offset, offsetError(*e, offset));
    }
    return worst;
}

TEST(SteadyResidue, LearnsTheOffsetFromTheTurnsAndHoldsTheHeading) {
    // With a 5.4 microtesla offset left in, the field's direction swings with
    // the pose and the heading with it: measured 8 degrees off with the fit
    // discarded every quarter second. Learnt, the offset is found within 1.2
    // microtesla from 10 s on (1.05 measured, 0.8 once settled: the shrink
    // along the axis these turns show least) and the heading stays within 1.5
    // degrees (1.0 measured). Without an offset none is learnt. The same
    // with the field at 100 Hz and 30 frames a second, three or four field
    // samples a frame, which the fit takes as one batch.
    struct Case {
        Vec offset;
        double offsetBound, headingBound;
    };
    for (const Rates rates : {Rates{}, Rates{10, 33}}) {
        for (const Case c : {Case{{3.0, -4.0, 2.0}, 1.2, 1.5}, Case{{0.0, 0.0, 0.0}, 0.05, 0.2}}) {
            SCOPED_TRACE(c.offset.x);
            SCOPED_TRACE(rates.frameEveryMs);
            World w;
            w.orientation = panAndTip;
            w.magOffset = c.offset;
            kvr_SteadyEstimator e;
            kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
            feed(&e, w, 0.0, 10.0, rates);
            const Worst worst = worstOver(&e, w, 10.0, 60.0, c.offset, rates);
            EXPECT_LT(worst.offset, c.offsetBound);
            EXPECT_LT(worst.headingDeg, c.headingBound);
        }
    }
}

TEST(SteadyResidue, AMagnetPassingByIsNotLearnt) {
    // No offset; a magnet passes the turning device twice, for 4 s each: once
    // strong (disturbed: 30 microtesla), once weak enough (4 microtesla) that
    // the disturbance test lets part of it through. Neither leaves an offset
    // beyond 0.3 microtesla, nor the heading beyond 2 degrees.
    World w;
    w.orientation = panAndTip;
    w.field = [](double t) {
        Vec f{0, 22, -40};
        const double strength = t >= 20.0 && t < 24.0 ? 30.0 : (t >= 40.0 && t < 44.0 ? 4.0 : 0.0);
        // The magnet's field at the device turns as the magnet goes by.
        const double phase = 0.8 * (t - (t < 30.0 ? 20.0 : 40.0));
        f.x += strength * std::cos(phase);
        f.z += strength * std::sin(phase);
        return f;
    };
    kvr_SteadyEstimator e;
    kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
    feed(&e, w, 0.0, 20.0);
    EXPECT_LT(offsetError(e, Vec{}), 0.3);
    const Worst worst = worstOver(&e, w, 20.0, 70.0, Vec{});
    EXPECT_LT(worst.offset, 0.3);
    EXPECT_LT(worst.headingDeg, 2.0);
}

TEST(SteadyResidue, AStillDeviceLearnsNothing) {
    // Without turns the offset cannot be told from the field: none is taken,
    // and the heading is the field's, offset and all, as before.
    World w;
    w.orientation = [](double) { return steady_test::viewerPose(0.7); };
    w.magOffset = Vec{3.0, -4.0, 2.0};
    kvr_SteadyEstimator e;
    kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
    feed(&e, w, 0.0, 30.0);
    EXPECT_EQ(e.residue.taken, 0u);
    EXPECT_EQ(offsetError(e, Vec{}), 0.0);
}

TEST(SteadyResidue, AMagnetAttachedOrRemovedAtRestIsLearntFromTheTurnsThatFollow) {
    // The device lies still for 20 s (no residue shows, none is taken, and
    // the first-fit window passes); a magnet attached to it then adds an
    // offset of 8 microtesla in device axes while it lies, and from 25 s to
    // 90 s it pans and tips; it lies still again, the magnet comes off at
    // 92 s, and from 100 s it turns again. Each time the field at rest no
    // longer matches the fit's, the means restart and the turns after teach
    // the offset. Measured: the offset within 1.1 microtesla and the heading
    // within 1.3 degrees from 30 s of turns on (the rest samples just after a
    // restart weigh as much as several seconds of turns); without the
    // restart the magnet is never learnt and the heading swings by 12 degrees.
    const Vec magnet{4.0, -5.0, 5.0};
    World w;
    w.orientation = [](double t) {
        const double turned = t < 25.0 ? 0.0 : (t < 90.0 ? t - 25.0 : (t < 100.0 ? 65.0 : t - 35.0));
        return panAndTip(turned);
    };
    kvr_SteadyEstimator e;
    kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
    feed(&e, w, 0.0, 20.0);
    EXPECT_EQ(e.residue.taken, 0u);
    struct Phase {
        double change, checkFrom, checkTo; // s
        Vec offset;
    };
    double now = 20.0;
    for (const Phase p : {Phase{20.0, 55.0, 90.0, magnet}, Phase{92.0, 130.0, 160.0, Vec{}}}) {
        SCOPED_TRACE(p.change);
        feed(&e, w, now, p.change);
        w.magOffset = p.offset;
        feed(&e, w, p.change, p.checkFrom);
        const Worst worst = worstOver(&e, w, p.checkFrom, p.checkTo, p.offset);
        EXPECT_LT(worst.offset, 1.2);
        EXPECT_LT(worst.headingDeg, 2.0);
        now = p.checkTo;
    }
}

TEST(SteadyResidue, ANewPlaceAtRestLeavesNoOffset) {
    // The field around the still device changes (a new place: stronger and
    // steeper, still towards north), which the rest test cannot tell from an
    // attached magnet: the means restart, and the turns after show no offset.
    // Measured: no offset taken, the heading within 0.1 degrees.
    World w;
    w.orientation = [](double t) { return panAndTip(t < 25.0 ? 0.0 : t - 25.0); };
    w.field = [](double t) { return t < 20.0 ? Vec{0, 22, -40} : Vec{0, 26, -44}; };
    kvr_SteadyEstimator e;
    kvr_SteadyEstimator_reset(&e, &kelvor_Orientation_defaultSettings);
    feed(&e, w, 0.0, 40.0);
    const Worst worst = worstOver(&e, w, 40.0, 90.0, Vec{});
    EXPECT_LT(worst.offset, 0.3);
    EXPECT_LT(worst.headingDeg, 1.0);
}

} // namespace
