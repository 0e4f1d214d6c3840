// What the replay writes: the per-frame CSV, the SVG plot, the progress bar.
#ifndef KVR_REPLAY_OUTPUT_H
#define KVR_REPLAY_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "scoring.h"

namespace kvr_replay {

// Throws ReplayError now, rather than after a long replay, when `path` cannot be
// written. Leaves an existing file as it was and creates none.
void checkWritable(const std::string &path);

// One row per frame:
//   frame, t_ns (newest gyroscope sample handed in), m00..m22 (output kind 0 as delivered, row-major),
//   qw, qx, qy, qz (device axes into the library's world, screen rotation and axis
//   exchanges undone), yaw, pitch, roll (the fusion engine's angles, rad; empty in mode 4 and
//   for the steady estimator); for the steady estimator then at_rest, mag_disturbed,
//   accel_rejected (0 or 1), bias_x..z (rad/s) and since_heading_s (s since the last
//   heading correction).
void writeFrameCsv(const std::string &path, const std::vector<FrameOutput> &frames, uint32_t mode, uint32_t rotation);

struct PlotInput {
    std::string title;               // first line of the plot
    std::string subtitle;            // second line: settings and figures
    std::vector<Estimate> estimate;  // device into the plot's world (z up)
    std::vector<Estimate> truth;     // same world; empty without truth
    std::vector<ErrorSample> errors; // empty without truth
    int64_t t0 = 0;                  // time zero of the x axis, ns
    // Spans [from, to) ns shaded in every panel: where the steady estimator saw the
    // magnetic field disturbed.
    std::vector<std::pair<int64_t, int64_t>> disturbed;
};

// Viewer yaw, pitch and roll over time, the truth beside them, and the error.
void writePlot(const std::string &path, const PlotInput &in);

// A one-line bar on a terminal; silent when disabled.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::FILE *out = stderr) : enabled_(enabled), out_(out) {}
    ~ProgressBar() { finish(); }
    void update(size_t done, size_t total);
    void finish();
    // The bar as text, for tests: "[#####     ]  50% 5/10 frames".
    static std::string render(size_t done, size_t total, int width);

private:
    bool enabled_;
    bool drawn_ = false;
    std::FILE *out_;
};

} // namespace kvr_replay

#endif
