/*
 * Small rotation toolkit: row-major 3x3 matrices, quaternions stored w first, and the conversions
 * between them. Matrices and quaternions compose in the same order, the right factor acting first,
 * so a chain can be built in either form. Since q and -q are the same rotation, the functions that
 * measure or interpolate pick a sign first. Angles are in radians except in angleDeg.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace kvr_replay {

Mat3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Mat3 mul(const Mat3 &a, const Mat3 &b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

// For a rotation matrix this is also the inverse.
Mat3 transpose(const Mat3 &a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }

Vec3 apply(const Mat3 &a, const Vec3 &v) {
    return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
            a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}

double det(const Mat3 &a) {
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// A positive angle turns y towards z; rotY turns z towards x, and rotZ turns x towards y.
Mat3 rotX(double t) {
    double c = std::cos(t), s = std::sin(t);
    return {1, 0, 0, 0, c, -s, 0, s, c};
}

Mat3 rotY(double t) {
    double c = std::cos(t), s = std::sin(t);
    return {c, 0, s, 0, 1, 0, -s, 0, c};
}

Mat3 rotZ(double t) {
    double c = std::cos(t), s = std::sin(t);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

Quat qmul(const Quat &a, const Quat &b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The inverse rotation, provided q has unit length.
Quat qconj(const Quat &q) { return {q.w, -q.x, -q.y, -q.z}; }

// Needs a non-zero quaternion, since each component is divided by the length.
Quat qnormalize(const Quat &q) {
    double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// The axis must have unit length, or the result is not a unit quaternion.
Quat qaxisAngle(const Vec3 &axis, double angle) {
    double s = std::sin(0.5 * angle);
    return {std::cos(0.5 * angle), axis[0] * s, axis[1] * s, axis[2] * s};
}

// Rotation vector: the unit axis times the angle in radians. Flipping to w >= 0 first picks the
// shorter way round, at most pi. A quarter turn about z gives (0, 0, 1.5708).
Vec3 qlog(const Quat &q) {
    Quat p = q.w < 0 ? Quat{-q.w, -q.x, -q.y, -q.z} : q;
    double v = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // No rotation means no axis, and the division below would be 0/0.
    if (v < 1e-300) return {0, 0, 0};
    double angle = 2.0 * std::atan2(v, p.w);
    return {p.x / v * angle, p.y / v * angle, p.z / v * angle};
}

Mat3 toMatrix(const Quat &q) {
    double w = q.w, x = q.x, y = q.y, z = q.z;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

Quat toQuat(const Mat3 &m) {
    // Largest-component branch keeps the division well conditioned for any rotation.
    double tr = m[0] + m[4] + m[8];
    Quat q;
    if (tr > 0) {
        double s = std::sqrt(tr + 1.0) * 2;
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        // Half turns end up in these branches: diag(1, -1, -1) has trace -1, so s = 4, x = 1 and w
        // = 0, where dividing by w would fail.
        double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    q = qnormalize(q);
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    return q;
}

Quat slerp(const Quat &a, const Quat &b0, double s) {
    Quat b = b0;
    double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // Flips one end so that the path takes the shorter arc.
    if (d < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        d = -d;
    }
    double ka, kb;
    // Below about 0.001 rad between the quaternions, sin(th) is too small to divide by well;
    // linear weights are close enough, and the final normalisation restores unit length.
    if (d > 0.9999995) {
        ka = 1 - s;
        kb = s;
    } else {
        double th = std::acos(std::min(1.0, d));
        double sn = std::sin(th);
        ka = std::sin((1 - s) * th) / sn;
        kb = std::sin(s * th) / sn;
    }
    return qnormalize({ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

// The absolute value of w makes q and -q agree, so the result lies between 0 and 180.
double angleDeg(const Quat &q) {
    double v = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    return 2.0 * std::atan2(v, std::fabs(q.w)) * kDeg;
}

} // namespace kvr_replay
