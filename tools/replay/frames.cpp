#include "frames.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "text.h"

namespace kvr_replay {

namespace {

// Screen matrices the library multiplies every output by, on the right, and their inverses.
const Mat3 kScreenInverse[4] = {
    {0, -1, 0, 1, 0, 0, 0, 0, 1},  // rotation 0: inverse of rows (0 1 0) (-1 0 0) (0 0 1)
    {1, 0, 0, 0, 1, 0, 0, 0, 1},   // rotation 1: identity
    {0, 1, 0, 1, 0, 0, 0, 0, 1},   // rotation 2: the x-y exchange is its own inverse
    {-1, 0, 0, 0, -1, 0, 0, 0, 1}, // rotation 3: its own inverse
};

// The direct mode integrates in axes with x and y exchanged: its output is X A X.
const Mat3 kXyExchange = {0, 1, 0, 1, 0, 0, 0, 0, 1};

// The fusion engines take a sensor vector (x, y, z) as (-y, -x, -z).
const Mat3 kEngineAxes = {0, -1, 0, -1, 0, 0, 0, 0, -1};

// The engines' reference frame has the measured specific force along -Y; this turns it
// to z up (a quarter turn about x).
const Mat3 kEngineWorldToZUp = {1, 0, 0, 0, 0, 1, 0, -1, 0};

} // namespace

void checkFramesPerSecond(double fps) {
    if (!(fps >= 1.0 && fps <= 10000.0)) throw ReplayError("--fps must lie between 1 and 10000");
}

std::vector<FrameSpan> planFrames(const Recording &rec, double fps) {
    checkFramesPerSecond(fps);
    std::vector<FrameSpan> frames;
    if (rec.sampleCount() == 0) return frames;
    const int64_t t0 = rec.firstTime(), last = rec.lastTime();
    const double period = 1e9 / fps;
    // A stray timestamp far from the others would otherwise ask for billions of frames, and
    // one near the 64-bit limit would overflow the frame boundaries.
    const double frameCount = rec.spanSeconds() * fps + 1.0;
    if (frameCount > static_cast<double>(kMaxFrames)) {
        throw ReplayError(rec.name + formatted(": the samples span %.0f s, more than %zu frames at %g per second "
                                               "(a stray timestamp?)",
                                               rec.spanSeconds(), kMaxFrames, fps));
    }
    if (static_cast<double>(last) + 2.0 * period > 9.2e18) {
        throw ReplayError(rec.name + ": timestamps too close to the largest 64-bit value");
    }
    size_t next[kKindCount] = {0, 0, 0, 0};
    for (int64_t k = 0;; ++k) {
        FrameSpan f;
        f.start = t0 + static_cast<int64_t>(std::llround(static_cast<double>(k) * period));
        if (f.start > last) break;
        f.end = t0 + static_cast<int64_t>(std::llround(static_cast<double>(k + 1) * period));
        for (int kind = 0; kind < kKindCount; ++kind) {
            const auto &s = rec.sensor[kind];
            size_t i = next[kind];
            f.begin[kind] = i;
            while (i < s.size() && s[i].t < f.end) ++i;
            f.count[kind] = i - f.begin[kind];
            next[kind] = i;
            if (f.count[kind] > static_cast<size_t>(kBatchMax)) {
                throw ReplayError(rec.name + ": a frame at " + std::to_string(f.start) + " ns holds " +
                                  std::to_string(f.count[kind]) + " " + kindName(kind) +
                                  " samples, more than the library's 512 per batch: raise --fps");
            }
        }
        frames.push_back(f);
    }
    return frames;
}

bool worldIsGravityUp(uint32_t mode) { return mode <= 3 || mode == kSteadyMode; }

Mat3 deviceToWorld(uint32_t mode, uint32_t rotation, const double matrix[9]) {
    Mat3 m;
    for (int i = 0; i < 9; ++i) m[i] = matrix[i];
    m = mul(m, kScreenInverse[rotation & 3u]);
    if (mode == 4) return mul(mul(kXyExchange, m), kXyExchange);
    return mul(mul(kEngineWorldToZUp, m), kEngineAxes);
}

std::vector<Estimate> estimatesOf(const std::vector<FrameOutput> &frames, uint32_t mode, uint32_t rotation) {
    std::vector<Estimate> out;
    out.reserve(frames.size());
    for (const FrameOutput &f : frames) {
        if (!f.fresh) continue;
        Quat q = toQuat(deviceToWorld(mode, rotation, f.matrix));
        // Keep the sequence sign-continuous for interpolation.
        if (!out.empty()) {
            const Quat &p = out.back().q;
            if (p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z < 0) q = {-q.w, -q.x, -q.y, -q.z};
        }
        if (!out.empty() && out.back().t == f.t) {
            out.back().q = q;
        } else {
            out.push_back(Estimate{f.t, q});
        }
    }
    return out;
}

std::vector<Estimate> rotationVectorEstimates(const Recording &rec) {
    std::vector<Estimate> out;
    for (const Sample &s : rec.sensor[kRotvec]) {
        double w = s.v[3];
        if (std::isnan(w)) {
            double r = 1.0 - s.v[0] * s.v[0] - s.v[1] * s.v[1] - s.v[2] * s.v[2];
            w = r > 0 ? std::sqrt(r) : 0.0;
        }
        Quat q = qnormalize({w, s.v[0], s.v[1], s.v[2]});
        if (!out.empty()) {
            const Quat &p = out.back().q;
            if (p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z < 0) q = {-q.w, -q.x, -q.y, -q.z};
        }
        if (!out.empty() && out.back().t == s.t) {
            out.back().q = q;
        } else {
            out.push_back(Estimate{s.t, q});
        }
    }
    return out;
}

} // namespace kvr_replay
