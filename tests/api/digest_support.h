// What the digest tests share: a digest of output bytes and deterministic noise,
// both independent of the library under test, and the quaternion arithmetic
// of their simulated devices (on the library's square root, so that the
// scenario's inputs are the same bits on every platform).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelvor/kvr_math.h"

namespace kvr_test {

// FNV-1a, 64 bits, over the bytes of every output.
struct Fnv64 {
    uint64_t state = 0xCBF29CE484222325ull;
    void add(const void *data, size_t size) {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            state ^= p[i];
            state *= 0x100000001B3ull;
        }
    }
    void add(uint32_t v) { add(&v, sizeof v); }
    void add(double v) { add(&v, sizeof v); }
};

// xorshift64*: deterministic noise from integers alone.
struct Noise {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [-1, 1): 53 random bits scaled by a power of two, exact.
    double symmetric() {
        return static_cast<double>(static_cast<int64_t>(next() >> 11) - (int64_t{1} << 52)) * 0x1p-52;
    }
    int64_t jitter(int64_t range) {
        return static_cast<int64_t>(next() % static_cast<uint64_t>(2 * range + 1)) - range;
    }
};

struct Quaternion {
    double x, y, z, w;
};

inline Quaternion multiply(const Quaternion &a, const Quaternion &b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quaternion normalised(const Quaternion &q) {
    const double n = kvr_RawDouble_sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// q turned by the body rate w (rad/s, device axes) held for dt seconds.
inline Quaternion turned(const Quaternion &q, const double w[3], double dt) {
    const double n = kvr_RawDouble_sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    if (!(n > 0.0)) return q;
    const double half = 0.5 * n * dt, s = kvr_RawDouble_sin(half) / n;
    return normalised(multiply(q, {w[0] * s, w[1] * s, w[2] * s, kvr_RawDouble_cos(half)}));
}

// v in the device's axes, for the device-to-world orientation q: R(q)^T v.
inline void toDevice(const Quaternion &q, const double v[3], double out[3]) {
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    const double r[9] = {1 - 2 * (yy + zz), 2 * (xy - wz), 2 * (xz + wy), 2 * (xy + wz),    1 - 2 * (xx + zz),
                         2 * (yz - wx),     2 * (xz - wy), 2 * (yz + wx), 1 - 2 * (xx + yy)};
    for (int i = 0; i < 3; ++i) out[i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
}

} // namespace kvr_test
