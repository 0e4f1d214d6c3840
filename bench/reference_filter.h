// The reference kernel the steady estimator's cost is held against: what the
// simplest complementary filters do, in double precision and with the
// library's own kernels and rotation helpers. Every gyroscope sample is
// integrated exactly (square root, sine, cosine, renormalisation) as it is
// handed in; of the accelerometer and the field only the frame's newest
// sample is kept, and calc makes one tilt and one heading correction with
// them. No bias learning, no rest detection, no disturbance test: it is the
// cost floor, not a rival in accuracy.
//
// The entry points are not inlined, so that the kernel pays for its calls as
// the library's interface does and shows in an instruction profile.
#ifndef KVR_BENCH_REFERENCE_FILTER_H
#define KVR_BENCH_REFERENCE_FILTER_H

#include <cstdint>

#include "core/kvr_raw_double_inline.h"
#include "kelvor/sensor_fusion.h"
#include "rotation/kvr_rot3d_inline.h"

namespace kvr_bench {

class ReferenceFilter {
public:
    [[gnu::noinline]] void setSensorData(const kelvor_SensorData *batch, int32_t count, uint32_t kind) {
        if (kind == KVR_SENSOR_GYROSCOPE) {
            for (int32_t i = 0; i < count; ++i) integrate(batch[i]);
        } else if (count > 0 && kind == KVR_SENSOR_ACCELEROMETER) {
            acceleration_ = batch[count - 1];
            accelerationNew_ = true;
        } else if (count > 0 && kind == KVR_SENSOR_MAGNETIC_FIELD) {
            field_ = batch[count - 1];
            fieldNew_ = true;
        }
    }

    // One tilt and one heading correction from the newest samples, then the
    // output matrix.
    [[gnu::noinline]] void calc() {
        double rotation[9];
        kvr_rot::quaternionToMatrix(rotation, q_);
        if (accelerationNew_) correctTilt(rotation);
        if (fieldNew_) correctHeading(rotation);
        accelerationNew_ = fieldNew_ = false;
        kvr_rot::quaternionToMatrix(matrix_, q_);
    }

    void outputRotationMatrix3x3(double *matrix) const {
        for (int i = 0; i < 9; ++i) matrix[i] = matrix_[i];
    }

    // Device to world (x east, y north, z up), (x, y, z, w).
    const double *quaternion() const { return q_; }

private:
    static constexpr double kTiltTimeConstant = 3.0;     // s
    static constexpr double kHeadingTimeConstant = 10.0; // s
    static constexpr double kLongestInterval = 0.1;      // s

    // The interval from *last to t in seconds, clamped; 0 for the first
    // sample and for one that does not advance.
    static double interval(int64_t *last, bool *seen, int64_t t) {
        const double seconds = *seen ? static_cast<double>(t - *last) * 1e-9 : 0.0;
        *seen = true;
        *last = t;
        if (!(seconds > 0.0)) return 0.0;
        return seconds < kLongestInterval ? seconds : kLongestInterval;
    }

    // The low-pass gain, or the running mean's while that is larger, so that
    // the filter starts from the data.
    static double gain(double seconds, double timeConstant, uint32_t *corrections) {
        *corrections += 1;
        const double lowPass = seconds / (timeConstant + seconds);
        const double mean = 1.0 / static_cast<double>(*corrections);
        return mean > lowPass ? mean : lowPass;
    }

    // The sample in world axes; returns the interval since the kind's
    // previous correction.
    static double inWorld(const kelvor_SensorData &sample, const double *rotation, int64_t *last, bool *seen,
                          double *world) {
        const double device[3] = {sample.x, sample.y, sample.z};
        kvr_rot::matrixVector(world, rotation, device);
        return interval(last, seen, sample.timestamp);
    }

    void integrate(const kelvor_SensorData &sample) {
        const double seconds = interval(&gyroTime_, &gyroSeen_, sample.timestamp);
        const double rate[3] = {sample.x, sample.y, sample.z};
        const double norm = kvr_rot::length(rate);
        if (!(seconds > 0.0) || !(norm > 0.0)) return;
        const double half = norm * seconds * 0.5;
        const double s = kvr_raw::sin(half) / norm;
        const double step[4] = {rate[0] * s, rate[1] * s, rate[2] * s, kvr_raw::cos(half)};
        kvr_rot::quaternionMult(q_, q_, step);
        kvr_rot::quaternionNormalize(q_, q_);
    }

    // Turns the world so that the accelerometer, seen in it, comes closer to
    // +z: a rotation about (a x z) by the gain times the angle, small-angle form.
    void correctTilt(const double *rotation) {
        double world[3];
        const double seconds = inWorld(acceleration_, rotation, &accelerationTime_, &accelerationSeen_, world);
        const double norm = kvr_rot::length(world);
        if (!(norm > 0.1)) return;
        const double k = gain(seconds, kTiltTimeConstant, &tiltCorrections_) * 0.5 / norm;
        const double turn[4] = {world[1] * k, -(world[0] * k), 0.0, 1.0};
        kvr_rot::quaternionMult(q_, turn, q_);
        kvr_rot::quaternionNormalize(q_, q_);
    }

    // Turns the world about the vertical so that the field's horizontal part
    // comes closer to north (+y).
    void correctHeading(const double *rotation) {
        double world[3];
        const double seconds = inWorld(field_, rotation, &fieldTime_, &fieldSeen_, world);
        if (!(world[0] * world[0] + world[1] * world[1] > 1e-6)) return;
        const double error = kvr_raw::atan2(world[0], world[1]); // from north towards east
        const double half = gain(seconds, kHeadingTimeConstant, &headingCorrections_) * error * 0.5;
        const double turn[4] = {0.0, 0.0, kvr_raw::sin(half), kvr_raw::cos(half)};
        kvr_rot::quaternionMult(q_, turn, q_);
        kvr_rot::quaternionNormalize(q_, q_);
    }

    double q_[4] = {0.0, 0.0, 0.0, 1.0};
    double matrix_[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    int64_t gyroTime_ = 0, accelerationTime_ = 0, fieldTime_ = 0;
    bool gyroSeen_ = false, accelerationSeen_ = false, fieldSeen_ = false;
    bool accelerationNew_ = false, fieldNew_ = false;
    uint32_t tiltCorrections_ = 0, headingCorrections_ = 0;
    kelvor_SensorData acceleration_{}, field_{};
};

} // namespace kvr_bench

#endif // KVR_BENCH_REFERENCE_FILTER_H
