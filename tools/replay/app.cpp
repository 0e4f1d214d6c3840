/*
 * Replays a recording through the library, scores the resulting orientations and writes the
 * outputs the options ask for. runTool turns the command line into options, gets a recording from
 * a file or the simulator and passes both to replayAndScore, whose Summary goes on to
 * printSummary. Scoring has to come before plotting, because the plot is drawn in the world that
 * the score's alignment defines. A ReplayError raised while scoring is absorbed into the summary;
 * others reach runTool, which turns them into one error line and an exit code.
 */
#include "app.h"

#include <unistd.h>

#include "output.h"
#include "text.h"

namespace kvr_replay {

namespace {

// Estimates in the world the plot shows: the truth's where there is one; otherwise the
// fusion modes' own z-up world, and for the direct mode the starting pose taken as an
// upright device looking north, so that its angles start at zero.
std::vector<Estimate> plotEstimates(const std::vector<Estimate> &est, const Summary &s, uint32_t mode) {
    // Stays the identity for an unscored gravity-up mode, whose world is already the one to plot.
    Mat3 c = identity();
    if (s.scored) {
        c = s.library.alignment;
    } else if (!worldIsGravityUp(mode)) {
        c = rotX(kPi / 2);
    }
    std::vector<Estimate> out;
    out.reserve(est.size());
    // c multiplies from the left, so it turns the world the estimate is expressed in and leaves
    // the device's axes alone.
    for (const Estimate &e : est) out.push_back({e.t, toQuat(mul(c, toMatrix(e.q)))});
    return out;
}

} // namespace

// One replay feeds the figures, the CSV and the plot, so they all describe the same frames.
// Without usable truth, unscored holds the reason and the outputs are still written.
Summary replayAndScore(const Recording &rec, const Options &o, const Progress &progress) {
    Summary s;
    s.name = rec.name;
    s.format = rec.format;
    s.seconds = rec.spanSeconds();
    s.truth = rec.truth.size();

    ReplayRun run = runReplay(rec, o.replay, progress);
    s.frames = run.frames.size();
    for (int k = 0; k < kKindCount; ++k) s.fed[k] = run.fed[k];
    s.medianMicros = run.medianMicros;
    s.p99Micros = run.p99Micros;

    std::vector<Estimate> est = estimatesOf(run.frames, o.replay.mode, o.replay.rotation);
    if (rec.truth.empty()) {
        s.unscored = "no ground truth in the recording";
    } else {
        ScoreOptions so = o.score;
        // Follows from the mode, overriding whatever the caller's score options say.
        so.gravityUp = worldIsGravityUp(o.replay.mode);
        try {
            s.library = scoreEstimate(est, rec, so);
            s.scored = true;
        } catch (const ReplayError &) {
            // Too short for the warm-up, or no truth inside the replayed span: a summary
            // without figures, not a failure.
            s.unscored = "no truth sample in the scored span (the first 5 s are warm-up)";
        }
    }
    if (s.scored) {
        if (!rec.sensor[kRotvec].empty()) {
            ScoreOptions rv = o.score;
            // The rotation vector's world has z up whatever mode is replayed, so this stays true
            // even where the library's estimate was scored with it false.
            rv.gravityUp = true;
            try {
                s.rotvec = scoreEstimate(rotationVectorEstimates(rec), rec, rv);
                s.rotvecScored = true;
            } catch (const ReplayError &) {
                s.rotvecScored = false; // the rotation vector may not cover the scored span
            }
        }
    }
    if (!o.csv.empty()) writeFrameCsv(o.csv, run.frames, o.replay.mode, o.replay.rotation);
    if (!o.plot.empty()) {
        PlotInput p;
        p.t0 = rec.firstTime();
        p.title = "kelvor-replay: " + rec.name + ", " + modeText(o.replay.mode);
        if (s.scored) {
            p.subtitle =
                formatted("error RMSE: total %.2f, heading %.2f, inclination %.2f deg (%s)", s.library.rmseTotal,
                          s.library.rmseHeading, s.library.rmseInclination, s.library.alignmentText.c_str());
        } else {
            p.subtitle = formatted("%zu frames at %g per second; %s", s.frames, o.replay.fps, s.unscored.c_str());
        }
        p.estimate = plotEstimates(est, s, o.replay.mode);
        // Joins consecutive disturbed frames into spans. With frames at 0, 10, 20 and 30 and those
        // at 10 and 20 marked, the first opens 10 to 20 and the second stretches it to 30. A
        // disturbed last frame has no successor and ends at its own time.
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const FrameOutput &f = run.frames[i];
            if (!f.magneticDisturbance) continue;
            const int64_t until = i + 1 < run.frames.size() ? run.frames[i + 1].t : f.t;
            if (!p.disturbed.empty() && p.disturbed.back().second >= f.t) {
                p.disturbed.back().second = until;
            } else {
                p.disturbed.push_back({f.t, until});
            }
        }
        // Truth is drawn only when scored, since otherwise the estimates are not aligned to its
        // world.
        if (s.scored) {
            for (const TruthSample &t : rec.truth) p.truth.push_back({t.t, Quat{t.q[0], t.q[1], t.q[2], t.q[3]}});
            p.errors = s.library.errors;
        }
        writePlot(o.plot, p);
    }
    return s;
}

void printSummary(std::FILE *out, const Summary &s, const Options &o) {
    std::fprintf(out, "recording    %s (%s, %.1f s)\n", s.name.c_str(), s.format.c_str(), s.seconds);
    std::fprintf(out, "samples      gyro %zu, accel %zu, mag %zu, rotvec %zu, truth %zu\n", s.fed[kGyro], s.fed[kAccel],
                 s.fed[kMag], s.fed[kRotvec], s.truth);
    std::fprintf(out, "frames       %zu at %g per second, %s, screen rotation %u\n", s.frames, o.replay.fps,
                 modeText(o.replay.mode).c_str(), o.replay.rotation);
    std::fprintf(out, "time/frame   median %.2f us, 99th percentile %.2f us\n", s.medianMicros, s.p99Micros);
    if (!s.scored) {
        std::fprintf(out, "error        %s\n", s.unscored.c_str());
        return;
    }
    // The label is padded to 12 characters, the exact length of "rotvec error", which keeps the
    // columns aligned.
    auto line = [&](const char *label, const Score &sc) {
        std::fprintf(out, "%-12s total %.2f, heading %.2f, inclination %.2f deg RMSE (mean %.2f, %.2f, %.2f)\n", label,
                     sc.rmseTotal, sc.rmseHeading, sc.rmseInclination, sc.meanTotal, sc.meanHeading,
                     sc.meanInclination);
    };
    std::fprintf(out, "scored       %zu truth samples; %s\n", s.library.count, s.library.alignmentText.c_str());
    line("error", s.library);
    if (s.rotvecScored) line("rotvec error", s.rotvec);
}

// Returns 0 on success or help, 2 for options that are refused, and 1 for failures after that.
int runTool(const std::vector<std::string> &args, std::FILE *out, std::FILE *err) {
    Options o;
    try {
        o = parseOptions(args);
        checkLibrarySettings(o.replay);
    } catch (const ReplayError &e) {
        std::fprintf(err, "kelvor-replay: %s\n", e.what());
        return 2;
    }
    if (o.help) {
        std::fputs(usageText().c_str(), out);
        return 0;
    }
    try {
        // Checked before any reading or simulating, so an output path that cannot be created fails
        // at once.
        for (const std::string *path : {&o.writeLog, &o.csv, &o.plot}) {
            if (!path->empty()) checkWritable(*path);
        }
        Recording rec = o.simulate ? simulate(o.sim) : readRecording(o.input);
        if (!o.writeLog.empty()) writeSensorLog(rec, o.writeLog);
        double seconds = rec.spanSeconds();
        // The bar needs a terminal, so a redirected error stream receives no progress output.
        ProgressBar bar(!o.quiet && seconds > 5.0 && isatty(fileno(err)) == 1, err);
        Summary s = replayAndScore(rec, o, [&](size_t done, size_t total) { bar.update(done, total); });
        bar.finish();
        printSummary(out, s, o);
    } catch (const ReplayError &e) {
        std::fprintf(err, "kelvor-replay: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        std::fprintf(err, "kelvor-replay: out of memory\n");
        return 1;
    }
    return 0;
}

} // namespace kvr_replay
