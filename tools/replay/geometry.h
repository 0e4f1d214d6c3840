// Small rotation helpers of the replay tool (desktop side: the platform's math is
// fine here, unlike in the library). Matrices are row-major and act on column
// vectors; quaternions are scalar first.
#ifndef KVR_REPLAY_GEOMETRY_H
#define KVR_REPLAY_GEOMETRY_H

#include <array>

namespace kvr_replay {

using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;

Mat3 identity();
Mat3 mul(const Mat3 &a, const Mat3 &b);
Mat3 transpose(const Mat3 &a);
Vec3 apply(const Mat3 &a, const Vec3 &v);
double det(const Mat3 &a);
Mat3 rotX(double t);
Mat3 rotY(double t);
Mat3 rotZ(double t);

Quat qmul(const Quat &a, const Quat &b);
Quat qconj(const Quat &q);
Quat qnormalize(const Quat &q);
// Rotation of `angle` rad about the unit or zero `axis`.
Quat qaxisAngle(const Vec3 &axis, double angle);
// Rotation vector (axis times angle, rad) of q, angle in [0, pi].
Vec3 qlog(const Quat &q);
Mat3 toMatrix(const Quat &q);
// Quaternion of a rotation matrix (w >= 0).
Quat toQuat(const Mat3 &m);
// Shortest-path interpolation, s in [0, 1].
Quat slerp(const Quat &a, const Quat &b, double s);
// Angle of the rotation q, degrees in [0, 180].
double angleDeg(const Quat &q);

} // namespace kvr_replay

#endif
