// The steady estimator's pure helpers and the low-pass record they work on:
// no estimator state, tested on their own. The estimator's records and steps
// (kvr_steady_estimator.h) build on these.
#ifndef KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H
#define KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H

#include <cstdint>

// A critically damped second-order low-pass: two equal first-order stages.
// For the first samples the stages take the running mean instead, so that a
// fresh filter starts from the data and not from zero.
struct kvr_SteadyLowPass {
    double stage1[3];
    double stage2[3];
    uint32_t samples; // fed while the running mean governs
    uint32_t settled; // 1 once the time constant governs
};

namespace kvr_steady {

// v rotated by the unit quaternion q.
void rotate(double *out, const double *q, const double *v);
// v rotated by the inverse of the unit quaternion q.
void rotateInverse(double *out, const double *q, const double *v);
// The rotation by |rate| seconds about the rate's axis (rad/s, s), as a unit quaternion.
void stepQuaternion(double *out, const double *rate, double seconds);
// Scales a quaternion that is unit up to rounding back to unit length.
void renormalize(double *q);
// The shortest rotation that turns the unit vector `up` onto +z.
void levelQuaternion(double *out, const double *up);
// The angle of (x, y) from the x axis, in (-pi, pi], and the vector's length.
// Near the axis (|y| <= x / 10) from short series in y / x, with no square
// root or arc tangent; elsewhere exact.
double angleAndLength(double x, double y, double *length);
// Turns the unit complex unit = (cos a, sin a) by `angle`, to (cos (a + angle),
// sin (a + angle)): a small angle by series, a large one by its sine and cosine.
void turnUnit(double *unit, double angle);
// angle wrapped into (-pi, pi].
double wrapAngle(double angle);
// dt / (timeConstant + dt): the first-order low-pass gain of one step.
double lowPassGain(double seconds, double timeConstant);
// Interval between two sample timestamps in seconds, from a wrapping
// difference (so far-apart stamps give a defined value).
double secondsBetween(int64_t from, int64_t to);
// count + 1, held at the largest count instead of wrapping to 0.
uint32_t saturatingIncrement(uint32_t count);
// Feeds v (seconds after the previous sample) into the low-pass.
void lowPassUpdate(kvr_SteadyLowPass *filter, const double *v, double seconds, double timeConstant);

} // namespace kvr_steady

#endif // KVR_SRC_ORIENTATION_KVR_STEADY_HELPERS_H
