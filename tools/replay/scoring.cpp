/*
 * Compares estimated orientations with ground truth and reduces the differences to error angles.
 * Scoring selects truth samples, interpolates the estimate to each one's time, and finds a single
 * rotation from the estimate's world into the truth's. That rotation is given or fitted over an
 * opening stretch, then applied to every selected pair before errors are measured. Estimates must
 * be in time order because the lookup is a binary search. No state survives between calls.
 */
#include "scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvr_replay {

namespace {

// Eigenvector of the largest eigenvalue of a symmetric 4x4 matrix (cyclic Jacobi).
void largestEigenvector(double a[4][4], double out[4]) {
    // Collects the rotations, so its columns turn into the eigenvectors while `a` is overwritten
    // and its diagonal tends to the eigenvalues.
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                // A zero entry needs no rotation and would divide by zero below.
                if (std::fabs(a[p][q]) < 1e-300) continue;
                double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                // The smaller root of t^2 + 2*theta*t - 1 = 0 keeps the turn within 45 degrees.
                // Equal diagonal entries give theta = 0, t = 1 and c = s = 0.707.
                double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 4; ++k) {
                    double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    for (int k = 0; k < 4; ++k) out[k] = v[k][best];
}

// fmod leaves a value strictly between -360 and 360, so one correction is enough: 270 becomes -90.
// Both 180 and -180 stay as they are.
double wrap180(double deg) {
    deg = std::fmod(deg, 360.0);
    if (deg > 180.0) deg -= 360.0;
    if (deg < -180.0) deg += 360.0;
    return deg;
}

// Estimate at time t by slerp between the bracketing estimates; false where none bracket it
// or the two are too far apart.
bool interpolate(const std::vector<Estimate> &est, int64_t t, int64_t maxGap, Quat &out) {
    // Finds the first estimate later than t, so among estimates with equal times the last one is
    // used.
    auto it = std::upper_bound(est.begin(), est.end(), t, [](int64_t v, const Estimate &e) { return v < e.t; });
    if (it == est.begin()) return false;
    const Estimate &a = *(it - 1);
    // Tested before the end check so that a truth sample exactly at the last estimate still
    // counts; an exact hit also needs no gap test.
    if (a.t == t) {
        out = a.q;
        return true;
    }
    if (it == est.end()) return false;
    const Estimate &b = *it;
    if (b.t - a.t > maxGap) return false;
    out = slerp(a.q, b.q, static_cast<double>(t - a.t) / static_cast<double>(b.t - a.t));
    return true;
}

} // namespace

ErrorSample errorOf(const Mat3 &alignedEstimate, const Mat3 &truth) {
    Quat e = toQuat(mul(alignedEstimate, transpose(truth)));
    ErrorSample s{0, 0, 0, 0};
    s.total = angleDeg(e);
    // Twist about the world's vertical: z = w = 0.707 gives 90 degrees. Wrapping makes e and -e,
    // which are the same rotation, agree.
    s.heading = std::fabs(wrap180(2.0 * std::atan2(e.z, e.w) * kDeg));
    Vec3 upEst = {alignedEstimate[6], alignedEstimate[7], alignedEstimate[8]}; // (C R_est)^T e_z
    Vec3 upRef = {truth[6], truth[7], truth[8]};
    double d = upEst[0] * upRef[0] + upEst[1] * upRef[1] + upEst[2] * upRef[2];
    Vec3 c = {upEst[1] * upRef[2] - upEst[2] * upRef[1], upEst[2] * upRef[0] - upEst[0] * upRef[2],
              upEst[0] * upRef[1] - upEst[1] * upRef[0]};
    // atan2 of cross and dot product stays accurate for nearly parallel vectors, where acos loses
    // digits.
    s.inclination = std::atan2(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), d) * kDeg;
    return s;
}

Mat3 fitFullAlignment(const std::vector<Mat3> &est, const std::vector<Mat3> &ref) {
    // S = sum R_est R_ref^T pairs each estimated axis with the truth's; the quaternion of the
    // best rotation is the top eigenvector of the symmetric 4x4 matrix built from S.
    double s[3][3] = {};
    for (size_t k = 0; k < est.size(); ++k) {
        Mat3 m = mul(est[k], transpose(ref[k]));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] += m[3 * i + j];
    }
    double n[4][4] = {{s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
                      {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
                      {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
                      {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double q[4];
    largestEigenvector(n, q);
    return toMatrix(qnormalize({q[0], q[1], q[2], q[3]}));
}

// Maximises the trace of rotZ(psi) times the summed est * ref^T. An estimate turned by -30 degrees
// gives, per sample, atan2(1.0, 1.732) = 30 degrees. Summing matrices instead of averaging angles
// avoids trouble at the 180 degree wrap.
double fitVerticalAlignment(const std::vector<Mat3> &est, const std::vector<Mat3> &ref) {
    double a[9] = {};
    for (size_t k = 0; k < est.size(); ++k) {
        Mat3 m = mul(est[k], transpose(ref[k]));
        for (int i = 0; i < 9; ++i) a[i] += m[i];
    }
    return std::atan2(a[1] - a[3], a[0] + a[4]);
}

Vec3 viewerAngles(const Mat3 &r) {
    double yaw = std::atan2(r[2], -r[5]);
    // Clamped because rounding can push the entry just past 1, where acos returns NaN. An entry of
    // 0 gives pitch 0, and 1 gives -90 degrees; near either extreme yaw and roll are poorly
    // determined.
    double pitch = std::acos(std::max(-1.0, std::min(1.0, r[8]))) - kPi / 2;
    double roll = std::atan2(r[6], r[7]);
    return {yaw * kDeg, pitch * kDeg, roll * kDeg};
}

Score scoreEstimate(const std::vector<Estimate> &estimates, const Recording &rec, const ScoreOptions &o) {
    if (rec.truth.empty()) throw ReplayError(rec.name + ": no ground truth to score against");
    // Warm-up counts from the first sensor sample, not the first truth sample.
    const int64_t start = rec.firstTime() + static_cast<int64_t>(std::llround(o.warmupSeconds * 1e9));
    const int64_t maxGap = static_cast<int64_t>(std::llround(o.maxGapSeconds * 1e9));

    std::vector<int64_t> times;
    std::vector<Mat3> est, ref;
    for (const TruthSample &ts : rec.truth) {
        // A movement flag in the recording replaces the warm-up rule entirely.
        if (rec.hasMovementFlag ? !ts.movement : ts.t < start) continue;
        Quat q;
        if (!interpolate(estimates, ts.t, maxGap, q)) continue;
        times.push_back(ts.t);
        est.push_back(toMatrix(q));
        ref.push_back(toMatrix(Quat{ts.q[0], ts.q[1], ts.q[2], ts.q[3]}));
    }
    // Past this point there is at least one pair, which times.front() and the divisions by n rely
    // on.
    if (times.empty()) throw ReplayError(rec.name + ": no truth sample lies within the replayed estimate");

    Score sc;
    size_t fitEnd = 0;
    // The fit window starts at the first scored sample, so skipped truth does not use it up.
    const int64_t fitUntil = times.front() + static_cast<int64_t>(std::llround(o.fitSeconds * 1e9));
    while (fitEnd < times.size() && times[fitEnd] <= fitUntil) ++fitEnd;
    std::vector<Mat3> fitEst(est.begin(), est.begin() + static_cast<long>(fitEnd));
    std::vector<Mat3> fitRef(ref.begin(), ref.begin() + static_cast<long>(fitEnd));
    char text[160];
    // A fixed psi takes precedence over fullFit, but only with gravityUp; without gravityUp the
    // full fit is used whatever the other options say.
    if (o.gravityUp && o.fixedPsi) {
        sc.psiDeg = o.psiDeg;
        sc.alignment = rotZ(o.psiDeg / kDeg);
        std::snprintf(text, sizeof text, "heading turned by the fixed psi = %.2f deg", o.psiDeg);
    } else if (o.gravityUp && !o.fullFit) {
        double psi = fitVerticalAlignment(fitEst, fitRef);
        sc.psiDeg = psi * kDeg;
        sc.alignment = rotZ(psi);
        std::snprintf(text, sizeof text, "heading fitted over the first %.0f scored s: psi = %.2f deg", o.fitSeconds,
                      sc.psiDeg);
    } else {
        sc.alignment = fitFullAlignment(fitEst, fitRef);
        // Here psiDeg holds the angle of the whole fitted rotation, not a heading.
        sc.psiDeg = angleDeg(toQuat(sc.alignment));
        std::snprintf(text, sizeof text, "world rotation fitted in full over the first %.0f scored s (%.2f deg)",
                      o.fitSeconds, sc.psiDeg);
    }
    sc.alignmentText = text;

    double st = 0, sh = 0, si = 0, mt = 0, mh = 0, mi = 0;
    // Errors cover all pairs, including those used for the fit.
    for (size_t k = 0; k < times.size(); ++k) {
        ErrorSample e = errorOf(mul(sc.alignment, est[k]), ref[k]);
        e.t = times[k];
        sc.errors.push_back(e);
        st += e.total * e.total, sh += e.heading * e.heading, si += e.inclination * e.inclination;
        mt += e.total, mh += e.heading, mi += e.inclination;
    }
    double n = static_cast<double>(times.size());
    sc.count = times.size();
    // Squaring weights large errors more: totals of 0 and 10 degrees give an RMSE of 7.07 but a
    // mean of 5.
    sc.rmseTotal = std::sqrt(st / n), sc.rmseHeading = std::sqrt(sh / n), sc.rmseInclination = std::sqrt(si / n);
    sc.meanTotal = mt / n, sc.meanHeading = mh / n, sc.meanInclination = mi / n;
    return sc;
}

} // namespace kvr_replay
