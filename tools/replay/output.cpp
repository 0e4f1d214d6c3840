/*
 * Writes the results of a replay: a CSV with one row per frame, an SVG plot and a progress bar.
 * The files go through create, which throws when the file can't be opened, and close, which throws
 * when any write failed, so the writes between them need no checks. writePlot thins the samples
 * with plotted, turns them into curves and lets drawPanel append each panel to one string, which
 * reaches the disk only when complete. NaN points carry gaps in the data from the thinning to the
 * drawing, where they lift the pen.
 */
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "text.h"

namespace kvr_replay {

namespace {

// Closes the file when an exception unwinds past it. The result of fclose is dropped here, which
// is why the normal path ends in close() instead.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it has to be called straight after the failed fopen, before another library call
// can change it.
std::string cannotCreate(const std::string &path) { return path + ": cannot create: " + std::strerror(errno); }

File create(const std::string &path) {
    File f(std::fopen(path.c_str(), "w"));
    if (!f) throw ReplayError(cannotCreate(path));
    return f;
}

// The stream remembers earlier write errors, so one look at the end covers them all. fclose must
// be checked as well, since it writes out what is still buffered and a full disk may show only
// then. release() gives up ownership first, so that the deleter does not close the file a second
// time.
void close(File &f, const std::string &path) {
    bool bad = std::ferror(f.get()) != 0;
    if (std::fclose(f.release()) != 0 || bad) throw ReplayError(path + ": write failed");
}

// A curve of one panel: points (seconds, value); NaN breaks the line.
struct Curve {
    std::string label, color;
    bool dashed;
    std::vector<std::pair<double, double>> points;
};

// Meant for text between tags: quotes pass unchanged, so the result is not fit for a quoted
// attribute.
std::string escape(const std::string &s) {
    std::string r;
    for (char c : s) {
        if (c == '<')
            r += "&lt;";
        else if (c == '>')
            r += "&gt;";
        else if (c == '&')
            r += "&amp;";
        else
            r += c;
    }
    return r;
}

// The largest size_t, which can't be the index of a real sample. Users of plotted must test for it
// before indexing.
constexpr size_t kBreak = static_cast<size_t>(-1);

// The samples of `v` to draw: about `limit` of them, every n-th, and around each gap of
// more than half a second in the data a break (kBreak) between the last sample before it
// and the first after it. Gaps are found between neighbouring samples, not between the
// drawn ones, whose spacing grows with the length of the recording.
template <class T> std::vector<size_t> plotted(const std::vector<T> &v, size_t limit) {
    // Integer division, so the limit is approximate: with a limit of 2500, 10000 samples give a
    // stride of 4, but 4999 give 1 and are all drawn. The max keeps the stride from being 0 for
    // short recordings, which would break the modulo below.
    const size_t stride = std::max<size_t>(1, v.size() / limit);
    std::vector<size_t> out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && secondsBetween(v[i - 1].t, v[i].t) > 0.5) {
            // The sample before the gap may already be there because the stride chose it; the test
            // keeps it from being added twice.
            if (out.empty() || out.back() != i - 1) out.push_back(i - 1);
            out.push_back(kBreak);
            out.push_back(i);
        } else if (i % stride == 0 || i + 1 == v.size()) {
            // The last sample is drawn whatever the stride, so the curve reaches the end of the
            // data.
            out.push_back(i);
        }
    }
    return out;
}

// Smallest of 1, 2, 5 or 10 times a power of ten that is at least a fifth of the span. For 360,
// raw is 72 and p is 10; 10, 20 and 50 are too small, so the step is 100. The span must be
// positive because of the logarithm.
double niceStep(double span) {
    double raw = span / 5.0;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

void drawPanel(std::string &svg, double top, double height, double width, double left, double x0, double x1,
               const std::string &title, std::vector<Curve> &curves, bool wrapping, double fixedLo, double fixedHi) {
    double lo = fixedLo, hi = fixedHi;
    // Equal limits, such as 0 and 0, ask for a range taken from the data. Values from 10 to 20
    // give 9.5 to 20.5, a margin of 5 % on each side. The span is at least 2, so a constant curve
    // at 5 gets 3.9 to 6.1 and not a division by zero in Y. Without any finite value the range is
    // built around 0.
    if (!(hi > lo)) {
        lo = 1e300, hi = -1e300;
        for (const Curve &c : curves)
            for (const auto &p : c.points)
                if (std::isfinite(p.second)) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
        if (lo > hi) lo = -1, hi = 1;
        double mid = 0.5 * (lo + hi), span = std::max(hi - lo, 2.0);
        lo = mid - 0.55 * span, hi = mid + 0.55 * span;
    }
    // Needs x1 above x0, which writePlot ensures.
    auto X = [&](double s) { return left + (s - x0) / (x1 - x0) * width; };
    // SVG's y grows downwards, so `hi` lands on the top edge.
    auto Y = [&](double v) { return top + (hi - v) / (hi - lo) * height; };
    svg += formatted("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='white' stroke='#888'/>\n", left, top,
                     width, height);
    svg += formatted("<text x='%.1f' y='%.1f' font-size='13' font-weight='bold'>%s</text>\n", left, top - 6,
                     escape(title).c_str());
    // Grid and value labels.
    double step = niceStep(hi - lo);
    // Starts at the first multiple of the step inside the range: -180 to 180 with step 100 gives
    // -100, 0 and 100. The small tolerance keeps a line at the very edge despite rounding in the
    // repeated addition, and a label that is nearly zero is printed as 0.
    for (double v = std::ceil(lo / step) * step; v <= hi + 1e-9; v += step) {
        svg += formatted("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>"
                         "<text x='%.1f' y='%.1f' font-size='11' text-anchor='end'>%g</text>\n",
                         left, Y(v), left + width, Y(v), left - 4, Y(v) + 4, std::fabs(v) < 1e-9 ? 0.0 : v);
    }
    double xs = niceStep(x1 - x0);
    for (double s = std::ceil(x0 / xs) * xs; s <= x1 + 1e-9; s += xs) {
        svg += formatted("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#eee'/>"
                         "<text x='%.1f' y='%.1f' font-size='11' text-anchor='middle'>%g</text>\n",
                         X(s), top, X(s), top + height, X(s), top + height + 13, std::fabs(s) < 1e-9 ? 0.0 : s);
    }
    // Curves, clipped to the panel; a jump of more than half a turn on a wrapping axis
    // is a wrap, not a motion, and breaks the line.
    double legendX = left + width - 10;
    // Backwards, because the legend is filled from the right edge and should read in the order of
    // the vector. It also puts the first curve on top, as later SVG elements cover earlier ones.
    for (auto it = curves.rbegin(); it != curves.rend(); ++it) {
        const Curve &c = *it;
        std::string path;
        bool pen = false;
        double prev = 0;
        for (const auto &p : c.points) {
            // From 179 to -179 the difference is 358, so the new point starts a fresh piece with
            // M. A point that isn't finite draws nothing, and the next finite one starts a piece.
            if (!std::isfinite(p.second) || (pen && wrapping && std::fabs(p.second - prev) > 180.0)) {
                pen = false;
                if (!std::isfinite(p.second)) continue;
            }
            double v = std::max(lo, std::min(hi, p.second));
            path += formatted("%c%.1f %.1f", pen ? 'L' : 'M', X(p.first), Y(v));
            pen = true;
            // The value before clamping, so that the wrap test compares real angles.
            prev = p.second;
        }
        svg += "<path fill='none' stroke='" + c.color + "' stroke-width='1.2'" +
               (c.dashed ? " stroke-dasharray='5,3'" : "") + " d='" + path + "'/>\n";
        // An estimate of the label's width, 7 units per character plus 24 for the line sample and
        // spacing: "truth" takes 59.
        double tw = 7.0 * static_cast<double>(c.label.size()) + 24;
        legendX -= tw;
        svg += formatted("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2'%s/>"
                         "<text x='%.1f' y='%.1f' font-size='11'>%s</text>\n",
                         legendX, top - 10, legendX + 16, top - 10, c.color.c_str(),
                         c.dashed ? " stroke-dasharray='5,3'" : "", legendX + 19, top - 6, escape(c.label).c_str());
    }
}

} // namespace

void checkWritable(const std::string &path) {
    struct stat st;
    // Has to be asked before the fopen, which creates a missing file. Only a file that wasn't
    // there before is removed again.
    bool existed = stat(path.c_str(), &st) == 0;
    // Appending changes nothing in a file that is there.
    File f(std::fopen(path.c_str(), "a"));
    if (!f) throw ReplayError(cannotCreate(path));
    f.reset();
    if (!existed) std::remove(path.c_str());
}

void writeFrameCsv(const std::string &path, const std::vector<FrameOutput> &frames, uint32_t mode, uint32_t rotation) {
    File f = create(path);
    // Decides on the seven extra columns in both the header and the rows, which must agree.
    const bool steady = mode == kSteadyMode;
    std::fprintf(f.get(), "frame,t_ns,m00,m01,m02,m10,m11,m12,m20,m21,m22,qw,qx,qy,qz,yaw,pitch,roll%s\n",
                 steady ? ",at_rest,mag_disturbed,accel_rejected,bias_x,bias_y,bias_z,since_heading_s" : "");
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameOutput &fr = frames[i];
        // The matrix columns hold the frame's matrix as it is, while the quaternion comes from
        // that matrix after deviceToWorld.
        Quat q = toQuat(deviceToWorld(mode, rotation, fr.matrix));
        std::fprintf(f.get(), "%zu,%lld", i, static_cast<long long>(fr.t));
        // 17 significant digits bring a double back exactly when the file is read.
        for (double m : fr.matrix) std::fprintf(f.get(), ",%.17g", m);
        std::fprintf(f.get(), ",%.17g,%.17g,%.17g,%.17g", q.w, q.x, q.y, q.z);
        if (fr.hasAngles) {
            std::fprintf(f.get(), ",%.17g,%.17g,%.17g", fr.angles[0], fr.angles[1], fr.angles[2]);
        } else {
            // Three empty fields keep the later columns in place when a frame has no angles.
            std::fprintf(f.get(), ",,,");
        }
        if (steady) {
            std::fprintf(f.get(), ",%d,%d,%d,%.17g,%.17g,%.17g,%.6f", fr.atRest ? 1 : 0, fr.magneticDisturbance ? 1 : 0,
                         fr.accelRejected ? 1 : 0, fr.bias[0], fr.bias[1], fr.bias[2], fr.sinceHeading);
        }
        std::fputc('\n', f.get());
    }
    close(f, path);
}

void writePlot(const std::string &path, const PlotInput &in) {
    const double width = 900, left = 60, panelH = 150, gap = 48, topMargin = 78;
    const bool withErrors = !in.errors.empty();
    const int panels = withErrors ? 4 : 3;
    const double totalH = topMargin + panels * (panelH + gap) + 10;
    auto sec = [&](int64_t t) { return secondsBetween(in.t0, t); };

    double x0 = 0, x1 = 1;
    // The axis covers both estimate and truth. It takes the first and last samples as the limits,
    // so both lists must be in time order.
    if (!in.estimate.empty()) x0 = sec(in.estimate.front().t), x1 = sec(in.estimate.back().t);
    if (!in.truth.empty()) x0 = std::min(x0, sec(in.truth.front().t)), x1 = std::max(x1, sec(in.truth.back().t));
    // A single sample, or none, would give an axis of no length and a division by zero.
    if (!(x1 > x0)) x1 = x0 + 1;

    Curve est[3], tru[3];
    for (int a = 0; a < 3; ++a) {
        est[a] = Curve{"library", "#1f5fbf", false, {}};
        tru[a] = Curve{"truth", "#222222", true, {}};
    }
    auto fill = [&](const std::vector<Estimate> &src, Curve *dst) {
        for (size_t i : plotted(src, 2500)) {
            if (i == kBreak) {
                // The time of a break is never used, as drawPanel skips the point for its NaN. All
                // three curves get it, so they break at the same place.
                for (int a = 0; a < 3; ++a) dst[a].points.push_back({0, NAN});
                continue;
            }
            Vec3 v = viewerAngles(toMatrix(src[i].q));
            for (int a = 0; a < 3; ++a) dst[a].points.push_back({sec(src[i].t), v[a]});
        }
    };
    fill(in.estimate, est);
    fill(in.truth, tru);

    std::string svg;
    svg += formatted("<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' "
                     "font-family='sans-serif'>\n<rect width='100%%' height='100%%' fill='#fafafa'/>\n",
                     width + left + 30, totalH);
    svg += formatted("<text x='%.0f' y='24' font-size='16' font-weight='bold'>%s</text>\n", left,
                     escape(in.title).c_str());
    svg += formatted("<text x='%.0f' y='44' font-size='12'>%s</text>\n", left, escape(in.subtitle).c_str());
    static const char *titles[3] = {"yaw: heading of the view, deg (counter-clockwise)",
                                    "pitch: view above the horizon, deg", "roll: turn about the view axis, deg"};
    for (int a = 0; a < 3; ++a) {
        std::vector<Curve> curves;
        // Truth goes first, so its dashed line is drawn over the library's. Without truth the
        // curve is left out, and so is its legend entry.
        if (!tru[a].points.empty()) curves.push_back(tru[a]);
        curves.push_back(est[a]);
        double top = topMargin + a * (panelH + gap);
        bool fixed = a == 0;
        // Yaw has the fixed range of -180 to 180, while pitch and roll fit theirs to the data.
        // Pitch alone is drawn without wrap detection.
        drawPanel(svg, top, panelH, width, left, x0, x1, titles[a], curves, a != 1, fixed ? -180 : 0, fixed ? 180 : 0);
    }
    if (withErrors) {
        Curve tot{"total", "#c0392b", false, {}}, hd{"heading", "#e69500", false, {}},
            inc{"inclination", "#2e8b57", false, {}};
        for (size_t i : plotted(in.errors, 2500)) {
            if (i == kBreak) {
                for (Curve *c : {&tot, &hd, &inc}) c->points.push_back({0, NAN});
                continue;
            }
            double s = sec(in.errors[i].t);
            tot.points.push_back({s, in.errors[i].total});
            hd.points.push_back({s, in.errors[i].heading});
            inc.points.push_back({s, in.errors[i].inclination});
        }
        double hi = 1;
        // Taken over all errors and not just the drawn ones, so a peak skipped by the thinning
        // still counts. It starts at 1 so that tiny errors don't fill the panel.
        for (const auto &e : in.errors) hi = std::max(hi, e.total);
        std::vector<Curve> curves = {inc, hd, tot};
        drawPanel(svg, topMargin + 3 * (panelH + gap), panelH, width, left, x0, x1, "error against the truth, deg",
                  curves, false, 0, hi * 1.05);
    }
    // Disturbed spans over every panel, translucent so that the curves show through.
    if (!in.disturbed.empty()) {
        for (int a = 0; a < panels; ++a) {
            const double top = topMargin + a * (panelH + gap);
            for (const auto &span : in.disturbed) {
                // Cut to the time axis, as a span may begin before or end after it. One wholly
                // outside ends up with s1 below s0 and is skipped.
                const double s0 = std::max(x0, sec(span.first)), s1 = std::min(x1, sec(span.second));
                if (!(s1 > s0)) continue;
                svg += formatted("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#d62728' "
                                 "fill-opacity='0.12'/>\n",
                                 left + (s0 - x0) / (x1 - x0) * width, top, (s1 - s0) / (x1 - x0) * width, panelH);
            }
        }
        svg += formatted("<text x='%.0f' y='%.0f' font-size='11' fill='#d62728'>shaded: magnetic field disturbed "
                         "(heading left to the gyroscope)</text>\n",
                         left, topMargin - 24);
    }
    svg += formatted("<text x='%.0f' y='%.0f' font-size='11' text-anchor='middle'>time, s</text>\n", left + width / 2,
                     totalH - 4);
    svg += "</svg>\n";
    File f = create(path);
    // A short write shows in the stream's error flag, which close() checks.
    std::fwrite(svg.data(), 1, svg.size(), f.get());
    close(f, path);
}

// render(30, 60, 40) fills 20 of 40 places and reports 50 %. A total of 0 is raised to 1 to avoid
// dividing by zero, and `done` is held to the total so that the bar can't overrun.
std::string ProgressBar::render(size_t done, size_t total, int width) {
    if (total == 0) total = 1;
    if (done > total) done = total;
    int filled = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * width);
    std::string s = "[";
    for (int i = 0; i < width; ++i) s += i < filled ? '#' : ' ';
    return s + formatted("] %3d%% %zu/%zu frames", static_cast<int>(100.0 * done / total), done, total);
}

void ProgressBar::update(size_t done, size_t total) {
    if (!enabled_) return;
    // The carriage return puts each bar over the last one. Without a newline a buffered stream may
    // hold the text back, hence the flush.
    std::fprintf(out_, "\r%s", render(done, total, 40).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressBar::finish() {
    // Does nothing if no bar was drawn, or if the last one has been cleared already. The 70 blanks
    // cover a bar with frame counts of up to seven digits.
    if (!enabled_ || !drawn_) return;
    // Clear the bar so that the summary starts on a clean line.
    std::fprintf(out_, "\r%*s\r", 70, "");
    std::fflush(out_);
    drawn_ = false;
}

} // namespace kvr_replay
