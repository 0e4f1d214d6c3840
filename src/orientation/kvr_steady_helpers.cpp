// Pure helpers of the steady estimator: vector rotation, step and levelling
// quaternions, angle wrapping, the low-pass. Every expression keeps its order:
// the estimator's output is fixed to the bit.
#include "core/kvr_raw_double_inline.h"
#include "orientation/kvr_steady_estimator.h"

namespace kvr_steady {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Below this rate (rad/s) a step is the identity: the axis is not defined.
constexpr double kMinimumRate = 1e-12;
// Below this the up vector points almost straight down and the shortest
// rotation's axis is undefined: a half turn about x is taken instead.
constexpr double kMinimumLevelScalar = 1e-6;

void cross(double *out, const double *a, const double *b)
{
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// v + w t + u x t with t = 2 (u x v), u the vector part: the rotation of v by
// the unit quaternion (u, w) without forming its matrix.
void rotateBy(double *out, const double *u, double w, const double *v)
{
    double t[3];
    cross(t, u, v);
    t[0] = t[0] * 2.0;
    t[1] = t[1] * 2.0;
    t[2] = t[2] * 2.0;
    double ut[3];
    cross(ut, u, t);
    out[0] = (v[0] + w * t[0]) + ut[0];
    out[1] = (v[1] + w * t[1]) + ut[1];
    out[2] = (v[2] + w * t[2]) + ut[2];
}

} // namespace

void rotate(double *out, const double *q, const double *v)
{
    const double u[3] = {q[0], q[1], q[2]};
    const double copy[3] = {v[0], v[1], v[2]};
    rotateBy(out, u, q[3], copy);
}

void rotateInverse(double *out, const double *q, const double *v)
{
    const double u[3] = {-q[0], -q[1], -q[2]};
    const double copy[3] = {v[0], v[1], v[2]};
    rotateBy(out, u, q[3], copy);
}

void stepQuaternion(double *out, const double *rate, double seconds)
{
    const double norm = kvr_raw::sqrt((rate[0] * rate[0] + rate[1] * rate[1]) + rate[2] * rate[2]);
    if (!(norm > kMinimumRate)) {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 0.0;
        out[3] = 1.0;
        return;
    }
    const double half = (norm * seconds) * 0.5;
    const double scale = kvr_raw::sin(half) / norm;
    out[0] = rate[0] * scale;
    out[1] = rate[1] * scale;
    out[2] = rate[2] * scale;
    out[3] = kvr_raw::cos(half);
}

void levelQuaternion(double *out, const double *up)
{
    // Half-angle form of the rotation about up x z by the angle between them:
    // w = cos(angle / 2) = sqrt((1 + up.z) / 2), and the axis scaled by sin(angle / 2).
    const double w = kvr_raw::sqrt((up[2] + 1.0) * 0.5);
    if (!(w > kMinimumLevelScalar)) {
        out[0] = 1.0;
        out[1] = 0.0;
        out[2] = 0.0;
        out[3] = 0.0;
        return;
    }
    const double k = 0.5 / w;
    out[0] = up[1] * k;
    out[1] = -(up[0] * k);
    out[2] = 0.0;
    out[3] = w;
}

double wrapAngle(double angle)
{
    if (angle > kPi) {
        return angle - kTwoPi;
    }
    if (angle <= -kPi) {
        return angle + kTwoPi;
    }
    return angle;
}

double lowPassGain(double seconds, double timeConstant) { return seconds / (timeConstant + seconds); }

double secondsBetween(int64_t from, int64_t to)
{
    const int64_t difference = static_cast<int64_t>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from));
    return static_cast<double>(difference) * 1e-9;
}

void lowPassUpdate(kvr_SteadyLowPass *filter, const double *v, double seconds, double timeConstant)
{
    // Two stages of half the time constant each: their delays add up to it.
    double gain = lowPassGain(seconds, timeConstant * 0.5);
    if (filter->settled == 0) {
        // The running mean until it becomes slower than the time constant.
        const uint32_t fed = filter->samples + 1;
        const double meanGain = 1.0 / static_cast<double>(fed);
        if (meanGain > gain) {
            gain = meanGain;
            filter->samples = fed;
        } else {
            filter->settled = 1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        filter->stage1[i] = filter->stage1[i] + gain * (v[i] - filter->stage1[i]);
        filter->stage2[i] = filter->stage2[i] + gain * (filter->stage1[i] - filter->stage2[i]);
    }
}

} // namespace kvr_steady
