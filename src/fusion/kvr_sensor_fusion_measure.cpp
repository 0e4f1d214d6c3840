// Fusion engine: batch averages and the measured tilt and heading.
#include "core/kvr_raw_double_pair.h"
#include "rotation/kvr_rot3d_inline.h"
#include "kelvor/kvr_rot3d.h"
#include "fusion/kvr_sensor_fusion_internal.h"

namespace {

constexpr double kPi = 3.141592653589793;      // 0x400921FB54442D18
constexpr double kHalfPi = 1.5707963267948966; // 0x3FF921FB54442D18
// Below this a vector has no usable direction.
constexpr double kTiny = 1e-8;
constexpr double kAxisZ[3] = {0.0, 0.0, 1.0};

// A sensor vector (x, y, z) in the engine frame.
void toEngineFrame(double *out, const kelvor_SensorData *s) {
    out[0] = -s->y;
    out[1] = -s->x;
    out[2] = -s->z;
}

// The unit vector of a whose length n is already known; (0, 0, 1) when a is too short.
void normalizeWithLength(double *out, const double *a, double n) {
    if (n > kTiny) {
        out[0] = a[0] / n;
        out[1] = a[1] / n;
        out[2] = a[2] / n;
    } else {
        out[0] = 0.0;
        out[1] = 0.0;
        out[2] = 1.0;
    }
}

// kvr_SensorFusion_normalize of a and of b in place, the two lengths as one pair.
void normalizePair(double *a, double *b) {
    const kvr_raw::Pair n = kvr_raw::sqrt(kvr_raw::pair(kvr_rot::squaredLength(a), kvr_rot::squaredLength(b)));
    normalizeWithLength(a, a, n[0]);
    normalizeWithLength(b, b, n[1]);
}

} // namespace

extern "C" {

kvr_Result kvr_SensorFusion_normalize(double *out, const double *a) {
    normalizeWithLength(out, a, kvr_rot::length(a));
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_average(double *out, const kvr_SensorFusion *engine, int32_t kind) {
    const int32_t n = engine->sampleCount[kind];
    const kelvor_SensorData *batch = engine->sampleBuffer[kind];
    // A single sample is taken as it is, offset not subtracted.
    if (n <= 1) {
        toEngineFrame(out, &batch[0]);
        return KVR_OK;
    }
    const double o[3] = {engine->offset[kind].x, engine->offset[kind].y, engine->offset[kind].z};
    double sum[3] = {0.0, 0.0, 0.0}; // sensor component order
    double accepted = 0.0;
    kelvor_SensorData p = engine->lastSample[kind];
    for (int32_t i = 0; i < n; ++i) {
        const kelvor_SensorData &cur = batch[i];
        const double dt = kvr_SensorFusion_unsignedSeconds(p.timestamp, cur.timestamp);
        // Pairs further apart than a second (or going backwards) are gaps.
        if (dt >= 0.0 && dt <= 1.0) {
            sum[0] += (((p.x + cur.x) * 0.5) - o[0]) * dt;
            sum[1] += (((p.y + cur.y) * 0.5) - o[1]) * dt;
            sum[2] += (((p.z + cur.z) * 0.5) - o[2]) * dt;
            accepted += dt;
        }
        p = cur;
    }
    if (accepted < kTiny) {
        toEngineFrame(out, &batch[0]);
        return KVR_OK;
    }
    // Negated before the division.
    out[0] = -sum[1] / accepted;
    out[1] = -sum[0] / accepted;
    out[2] = -sum[2] / accepted;
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_measureTilt(double *roll, double *pitch, const double *g) {
    const double gx = g[0], gy = g[1], gz = g[2];
    double measuredRoll;
    if (gy * gy > kTiny) {
        const double t = kvr_raw::atan(gx / gy);
        if (gy > 0.0) {
            // gx = 0 takes the +pi side.
            measuredRoll = (gx <= 0.0) ? -((-t) - kPi) : -(kPi - t);
        } else {
            measuredRoll = t;
        }
    } else {
        // Gravity (nearly) along X: a quarter turn either way.
        measuredRoll = (gx > 0.0) ? -kHalfPi : kHalfPi;
    }
    const double n = kvr_rot::length(g);
    // For gravity along Z, gz / |g| can round just beyond 1.
    const double measuredPitch = (n > kTiny) ? kvr_raw::asin(kvr_raw::clampUnit(gz / n)) : 0.0;
    *roll = measuredRoll;
    *pitch = measuredPitch;
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_measureHeading(double *heading, const double *g, const double *m) {
    double u[3] = {1.0, 0.0, 0.0};
    const double gn = kvr_rot::length(g);
    if (gn > kTiny) {
        u[0] = g[0] / gn;
        u[1] = g[1] / gn;
        u[2] = g[2] / gn;
    }
    // Projection onto the plane perpendicular to u, entry by entry.
    const double P[9] = {
        1.0 - u[0] * u[0], 0.0 - u[1] * u[0], 0.0 - u[0] * u[2], 0.0 - u[0] * u[1], 1.0 - u[1] * u[1],
        0.0 - u[1] * u[2], 0.0 - u[0] * u[2], 0.0 - u[1] * u[2], 1.0 - u[2] * u[2],
    };
    double h[3], e[3], c[3];
    kvr_Result r = kvr_Rot3DR_trans3DV(h, P, m);
    r |= kvr_Rot3DR_trans3DV(e, P, kAxisZ);
    // h and e normalised with their two lengths as one pair; u again from g
    // and its length gn, now with the (0, 0, 1) fallback.
    normalizePair(h, e);
    normalizeWithLength(u, g, gn);
    kvr_rot::cross(c, e, h);
    double measuredHeading = kvr_raw::acos(kvr_SensorFusion_clamp(kvr_rot::dot(e, h)));
    if (kvr_rot::dot(u, c) < 0.0) measuredHeading = -measuredHeading;
    *heading = measuredHeading;
    return r;
}

} // extern "C"
