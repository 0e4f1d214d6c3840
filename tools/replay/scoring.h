// Scoring an orientation estimate against ground truth.
//
// The estimate is interpolated (slerp) at each scored truth timestamp between the
// two estimates that bracket it, and skipped where those are more than 50 ms apart.
// Scored are the truth samples of the movement phase (fixed-rate layout) or those at
// least 5 s after the first sensor sample (sensor log). The estimate's world frame
// differs from the truth's by a constant rotation C, fitted over the first 10 scored
// seconds: about the vertical only (psi) for an estimate whose world is gravity-up,
// or in full otherwise; a fixed psi may be given instead. With E = C R_est R_ref^T:
// total = the angle of E, heading = its twist about the vertical, inclination = the
// angle between the up directions that estimate and truth see in device axes.
#ifndef KVR_REPLAY_SCORING_H
#define KVR_REPLAY_SCORING_H

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"
#include "recording.h"

namespace kvr_replay {

// One estimate: device axes into the estimator's world frame, at time t.
struct Estimate {
    int64_t t; // ns
    Quat q;
};

struct ScoreOptions {
    bool gravityUp = true;       // the estimate's world has z up: align about the vertical only
    bool fullFit = false;        // fit C in full even for a gravity-up world
    bool fixedPsi = false;       // use psiDeg instead of fitting it (gravity-up worlds only)
    double psiDeg = 0.0;         // C = Rz(psi) when fixed
    double warmupSeconds = 5.0;  // sensor log: scoring starts this long after the first sample
    double fitSeconds = 10.0;    // the fit uses the first this many scored seconds
    double maxGapSeconds = 0.05; // no interpolation between estimates further apart
};

// Error at one scored truth sample, degrees.
struct ErrorSample {
    int64_t t;
    double total, heading, inclination;
};

struct Score {
    size_t count = 0;                                           // scored truth samples
    double rmseTotal = 0, rmseHeading = 0, rmseInclination = 0; // degrees
    double meanTotal = 0, meanHeading = 0, meanInclination = 0; // degrees
    Mat3 alignment = identity();                                // C: estimator world into the truth's world
    double psiDeg = 0;                                          // for a vertical alignment: the angle of C about z
    std::string alignmentText;                                  // how C was found, for the summary
    std::vector<ErrorSample> errors;
};

// Throws ReplayError when the recording has no truth, or when no truth sample can
// be scored (none in the scored span, or the estimate does not cover any).
Score scoreEstimate(const std::vector<Estimate> &estimates, const Recording &rec, const ScoreOptions &options);

// The three error angles of one pair, degrees: C R_est against R_ref.
ErrorSample errorOf(const Mat3 &alignedEstimate, const Mat3 &truth);

// Rotation C maximising sum trace(R_ref^T C R_est) over the pairs.
Mat3 fitFullAlignment(const std::vector<Mat3> &est, const std::vector<Mat3> &ref);
// Angle psi (rad) of Rz(psi) maximising the same sum.
double fitVerticalAlignment(const std::vector<Mat3> &est, const std::vector<Mat3> &ref);

// Viewer angles of an orientation in a z-up world, degrees: the heading of the view
// (the direction the back of the device faces, counter-clockwise from north), the
// view's elevation above the horizon, and the turn about the view axis. Matches
// R = Rz(yaw) Rx(90 + pitch) Rz(roll).
Vec3 viewerAngles(const Mat3 &r);

} // namespace kvr_replay

#endif
