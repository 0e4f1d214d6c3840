// A small synthetic world for the steady estimator's tests: a device whose
// orientation, linear acceleration, gyroscope bias and surrounding field are
// functions of time, sampled at phone rates and handed over frame by frame.
// Written with the platform's math, independently of the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kelvor/orientation.h"

namespace steady_test {

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

inline Quat mul(const Quat &a, const Quat &b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quat conj(const Quat &q) { return {-q.x, -q.y, -q.z, q.w}; }

inline Quat axisAngle(double x, double y, double z, double angle) {
    const double n = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2) / n;
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// A device held upright like a viewer, looking `yaw` rad east of north,
// tilted a little.
inline Quat viewerPose(double yaw) { return mul(axisAngle(0, 0, 1, yaw), axisAngle(1, 0, 0, 1.4)); }

struct Vec {
    double x = 0, y = 0, z = 0;
};

// v rotated by q.
inline Vec rotate(const Quat &q, const Vec &v) {
    const Quat r = mul(mul(q, Quat{v.x, v.y, v.z, 0}), conj(q));
    return {r.x, r.y, r.z};
}

// Angle of the rotation between a and b, degrees.
inline double angleDeg(const Quat &a, const Quat &b) {
    const Quat d = mul(conj(a), b);
    const double v = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return 2.0 * std::atan2(v, std::fabs(d.w)) * 180.0 / M_PI;
}

// Angle between the up directions that a and b see in device axes, degrees.
inline double inclinationDeg(const Quat &a, const Quat &b) {
    const Vec up{0, 0, 1};
    const Vec ua = rotate(conj(a), up), ub = rotate(conj(b), up);
    const double d = ua.x * ub.x + ua.y * ub.y + ua.z * ub.z;
    return std::acos(std::fmin(1.0, std::fmax(-1.0, d))) * 180.0 / M_PI;
}

// Turn about the vertical of a relative to b (wrapped to [-180, 180]), degrees.
inline double headingDeg(const Quat &a, const Quat &b) {
    const Quat e = mul(a, conj(b));
    double h = 2.0 * std::atan2(e.z, e.w) * 180.0 / M_PI;
    while (h > 180) h -= 360;
    while (h < -180) h += 360;
    return h;
}

// The world: everything a function of t (seconds). The world frame is the
// estimator's: x east, y north, z up.
struct World {
    std::function<Quat(double)> orientation = [](double) { return Quat{}; };   // device into world
    std::function<Vec(double)> linear = [](double) { return Vec{}; };          // world, m/s^2, beside gravity
    std::function<Vec(double)> field = [](double) { return Vec{0, 22, -40}; }; // world, microtesla
    Vec bias;                                                                  // rad/s, added to the gyroscope
    double gyroScale = 1.0; // the gyroscope reads the rate times this: its scale error
    std::function<bool(double)> gyroPresent = [](double) { return true; }; // false: no gyroscope sample then
    // Sample periods, ns: phone rates.
    int64_t gyroPeriod = 5000000, accelPeriod = 10000000, magPeriod = 20000000;
    // microtesla, device axes, added to every field sample: a calibration's residue.
    Vec magOffset;
};

inline kelvor_SensorData sampleOf(int64_t t, const Vec &v) { return {t, v.x, v.y, v.z}; }

inline Vec gyroAt(const World &w, double t) {
    // Body rate from the orientation 0.1 ms either side.
    const double h = 1e-4;
    const Quat d = mul(conj(w.orientation(t - h)), w.orientation(t + h));
    const double s = (d.w < 0 ? -1.0 : 1.0) / h * w.gyroScale; // 2 / (2 h)
    return {d.x * s + w.bias.x, d.y * s + w.bias.y, d.z * s + w.bias.z};
}

inline Vec accelAt(const World &w, double t) {
    const Vec lin = w.linear(t);
    return rotate(conj(w.orientation(t)), Vec{lin.x, lin.y, lin.z + 9.81});
}

inline Vec fieldAt(const World &w, double t) {
    const Vec f = rotate(conj(w.orientation(t)), w.field(t));
    return {f.x + w.magOffset.x, f.y + w.magOffset.y, f.z + w.magOffset.z};
}

// One instance of the estimator in an aligned buffer.
class Estimator {
public:
    Estimator()
        : buffer_(
              static_cast<uint8_t *>(std::aligned_alloc(16, static_cast<size_t>(kelvor_Orientation_getBufferSize())))) {
        EXPECT_EQ(kelvor_Orientation_initialize(&handle, buffer_.get(), kelvor_Orientation_getBufferSize()), KVR_OK);
    }
    ~Estimator() { kelvor_Orientation_finalize(&handle); }
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;

    void settings(const std::function<void(kelvor_OrientationSettings &)> &change) {
        kelvor_OrientationSettings s = kelvor_Orientation_defaultSettings;
        change(s);
        ASSERT_EQ(kelvor_Orientation_setSettings(&handle, &s), KVR_OK);
    }

    // Samples the world over [from, to) seconds in frames of 1/fps: each frame
    // one batch per kind, then calc. Time 0 is timestamp 1 s.
    void run(const World &w, double from, double to, double fps = 60.0) {
        const int64_t start = toNs(from), end = toNs(to);
        const int64_t frame = static_cast<int64_t>(1e9 / fps);
        for (int64_t f = start; f < end; f += frame) {
            const int64_t fe = std::min(f + frame, end);
            feedKind(
                w, f, fe, w.gyroPeriod, 0, [&](double t) { return gyroAt(w, t); }, w.gyroPresent);
            feedKind(w, f, fe, w.accelPeriod, 1, [&](double t) { return accelAt(w, t); });
            feedKind(w, f, fe, w.magPeriod, 2, [&](double t) { return fieldAt(w, t); });
            ASSERT_EQ(kelvor_Orientation_calc(&handle), KVR_OK);
        }
    }

    Quat quaternion() {
        double q[4];
        EXPECT_EQ(kelvor_Orientation_outputQuaternion(&handle, q), KVR_OK);
        return {q[0], q[1], q[2], q[3]};
    }

    kelvor_OrientationStatus status() {
        kelvor_OrientationStatus s{};
        EXPECT_EQ(kelvor_Orientation_getStatus(&handle, &s), KVR_OK);
        return s;
    }

    static int64_t toNs(double seconds) { return 1000000000 + static_cast<int64_t>(std::llround(seconds * 1e9)); }
    static double toSeconds(int64_t ns) { return static_cast<double>(ns - 1000000000) * 1e-9; }

    kelvor_Orientation handle{nullptr};
    // ns added to every stamp from now on: a sensor clock that jumps.
    int64_t clockOffset = 0;

private:
    template <class F>
    void feedKind(
        const World &, int64_t from, int64_t to, int64_t period, uint32_t kind, F value,
        const std::function<bool(double)> &present = [](double) { return true; }) {
        std::vector<kelvor_SensorData> batch;
        // Samples on multiples of the period, offset per kind so they are not in phase.
        const int64_t offset = 1000000 + 1000000 * kind;
        int64_t t = ((from - offset + period - 1) / period) * period + offset;
        for (; t < to; t += period) {
            if (present(toSeconds(t))) batch.push_back(sampleOf(t + clockOffset, value(toSeconds(t))));
        }
        const kelvor_SensorData none{};
        ASSERT_EQ(kelvor_Orientation_setSensorData(&handle, batch.empty() ? &none : batch.data(),
                                                   static_cast<int32_t>(batch.size()), kind),
                  KVR_OK);
    }

    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> buffer_;
};

} // namespace steady_test
