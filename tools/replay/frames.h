// Framing a recording for the library, and reading the library's output back as
// an orientation in a known frame.
//
// Frame k covers the timestamps [t0 + k/fps, t0 + (k+1)/fps), t0 the first sample of
// any kind; the frame hands the library every sample of each kind inside it (an
// empty batch where a kind has none, so that no batch is ever used twice), then
// computes once.
#ifndef KVR_REPLAY_FRAMES_H
#define KVR_REPLAY_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.h"
#include "recording.h"
#include "scoring.h"

namespace kvr_replay {

constexpr int kBatchMax = 512;         // most samples the library takes per kind and frame
constexpr size_t kMaxFrames = 2000000; // about 9 hours at 60 per second
// The steady orientation estimator (kelvor_Orientation_*) in place of the library's modes.
constexpr uint32_t kSteadyMode = 5;

struct FrameSpan {
    int64_t start, end;       // ns, [start, end)
    size_t begin[kKindCount]; // index of the frame's first sample, per kind
    size_t count[kKindCount]; // samples of the kind in the frame
};

// Throws ReplayError for fps outside [1, 10000].
void checkFramesPerSecond(double fps);

// Throws ReplayError for fps outside [1, 10000], a frame holding more than 512
// samples of one kind, or a recording that would take more than kMaxFrames frames.
std::vector<FrameSpan> planFrames(const Recording &rec, double fps);

// Device axes into the library's world frame, from output kind 0 as delivered in
// `mode` under screen rotation `rotation`: the screen matrix is taken off again, then
// the output's axis exchanges are undone. The fusion modes' world is turned to have z
// up; the direct mode's world is the device's pose at the start.
Mat3 deviceToWorld(uint32_t mode, uint32_t rotation, const double matrix[9]);

// Whether the library's world frame in `mode` is gravity-up (every fusion mode and the
// steady estimator, whose matrix follows the fusion modes' convention).
bool worldIsGravityUp(uint32_t mode);

// One frame's output. Its time is that of the newest gyroscope sample handed in so far
// (of any kind without a gyroscope); frames that brought no such sample are left out of
// the estimates, since their output belongs to the same instant as the previous one.
struct FrameOutput {
    int64_t t;        // ns, newest gyroscope sample handed in up to this frame
    bool fresh;       // the frame brought at least one such sample
    double matrix[9]; // output kind 0 as the library delivered it
    double angles[3]; // yaw, pitch, roll, rad (fusion modes)
    bool hasAngles;   // the angle output succeeded
    // The steady estimator's status after the frame (hasStatus), else zero.
    bool hasStatus;
    bool atRest, magneticDisturbance, accelRejected;
    double bias[3];      // rad/s
    double sinceHeading; // s since the last heading correction
};

std::vector<Estimate> estimatesOf(const std::vector<FrameOutput> &frames, uint32_t mode, uint32_t rotation);

// The phone's own rotation vector as an estimate (device axes into its gravity-up world).
std::vector<Estimate> rotationVectorEstimates(const Recording &rec);

} // namespace kvr_replay

#endif
