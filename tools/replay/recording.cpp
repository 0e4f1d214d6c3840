#include "recording.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace kvr_replay {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lines from a file (gzip or plain: zlib reads plain files transparently) or a string.
class LineSource {
public:
    virtual ~LineSource() = default;
    // False at the end. The line has its LF (and a CR before it) removed.
    virtual bool next(std::string &line) = 0;
};

class StringLines : public LineSource {
public:
    explicit StringLines(const std::string &text) : text_(text) {}
    bool next(std::string &line) override {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        line.assign(text_, pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    const std::string &text_;
    size_t pos_ = 0;
};

class GzLines : public LineSource {
public:
    explicit GzLines(const std::string &path) : path_(path) {
        errno = 0;
        file_ = gzopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            throw ReplayError(path + ": cannot open: " + std::strerror(errno != 0 ? errno : ENOENT));
        }
        gzbuffer(file_, 1 << 17);
    }
    ~GzLines() override { gzclose(file_); }
    GzLines(const GzLines &) = delete;
    GzLines &operator=(const GzLines &) = delete;

    bool next(std::string &line) override {
        line.clear();
        char buf[4096];
        for (;;) {
            if (gzgets(file_, buf, sizeof buf) == nullptr) {
                checkError();
                if (line.empty()) return false;
                break;
            }
            size_t n = std::strlen(buf);
            line.append(buf, n);
            if (n > 0 && buf[n - 1] == '\n') {
                line.pop_back();
                break;
            }
            // A line longer than the buffer arrives in pieces; a NUL byte ends a piece early
            // and would loop here forever on a binary file, so stop at an absurd length.
            if (line.size() > (1u << 20)) throw ReplayError(path_ + ": a line longer than 1 MiB: not a text file");
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    void checkError() {
        int code = Z_OK;
        const char *msg = gzerror(file_, &code);
        if (code != Z_OK && code != Z_STREAM_END) {
            throw ReplayError(path_ + ": read error: " + (msg != nullptr ? msg : "unknown"));
        }
    }

    std::string path_;
    gzFile file_ = nullptr;
};

// Splits at commas, in place.
void splitFields(std::string &line, std::vector<char *> &fields) {
    fields.clear();
    char *p = line.data();
    fields.push_back(p);
    for (; *p != '\0'; ++p) {
        if (*p == ',') {
            *p = '\0';
            fields.push_back(p + 1);
        }
    }
}

class Parser {
public:
    Parser(const std::string &where) : where_(where) {}

    [[noreturn]] void fail(long line, const std::string &what) const {
        throw ReplayError(where_ + ":" + std::to_string(line) + ": " + what);
    }

    double number(long line, const char *field, int column) const {
        if (*field == '\0') fail(line, "field " + std::to_string(column) + " is empty, expected a number");
        char *end = nullptr;
        double v = std::strtod(field, &end);
        if (end == field || *end != '\0') {
            fail(line, "field " + std::to_string(column) + " '" + field + "' is not a number");
        }
        return v;
    }

    int64_t timestamp(long line, const char *field, int column) const {
        char *end = nullptr;
        errno = 0;
        long long v = std::strtoll(field, &end, 10);
        if (*field == '\0' || end == field || *end != '\0') {
            fail(line, "field " + std::to_string(column) + " '" + field +
                           "' is not an integer timestamp in nanoseconds");
        }
        if (errno == ERANGE) fail(line, std::string("timestamp '") + field + "' does not fit 64 bits");
        return static_cast<int64_t>(v);
    }

private:
    std::string where_;
};

void appendSorted(std::vector<Sample> &list, const Sample &s, const Parser &p, long line, const char *kind) {
    if (!list.empty() && s.t < list.back().t) {
        p.fail(line, std::string("timestamp ") + std::to_string(s.t) + " is before the previous " + kind +
                         " sample's (" + std::to_string(list.back().t) + "): timestamps must not decrease");
    }
    list.push_back(s);
}

void normaliseTruth(TruthSample &ts) {
    double n = std::sqrt(ts.q[0] * ts.q[0] + ts.q[1] * ts.q[1] + ts.q[2] * ts.q[2] + ts.q[3] * ts.q[3]);
    for (double &c : ts.q) c /= n;
}

bool truthUsable(const TruthSample &ts) {
    double n2 = ts.q[0] * ts.q[0] + ts.q[1] * ts.q[1] + ts.q[2] * ts.q[2] + ts.q[3] * ts.q[3];
    // Loosely unit: anything else is not an orientation, but rounding in a file is fine.
    return std::isfinite(n2) && n2 >= 0.25 && n2 <= 4.0;
}

// Sensor log: kind,timestamp_ns,v0,v1,v2[,v3]; '#' comment lines.
void parseSensorLogLine(Recording &rec, std::string &text, long line, const Parser &p,
                        std::vector<char *> &f) {
    splitFields(text, f);
    const char *kind = f[0];
    int target = -1; // library kind, -2 truth, -3 read and dropped
    size_t minValues = 3, maxValues = 3;
    if (std::strcmp(kind, "gyro") == 0) {
        target = kGyro;
    } else if (std::strcmp(kind, "accel") == 0) {
        target = kAccel;
    } else if (std::strcmp(kind, "mag") == 0) {
        target = kMag;
    } else if (std::strcmp(kind, "rotvec") == 0) {
        target = kRotvec;
        maxValues = 4;
    } else if (std::strcmp(kind, "truth") == 0) {
        target = -2;
        minValues = maxValues = 4;
    } else if (std::strcmp(kind, "gyro_raw") == 0 || std::strcmp(kind, "mag_raw") == 0) {
        target = -3; // uncalibrated streams: the library takes the calibrated ones
    } else {
        p.fail(line, std::string("unknown sensor kind '") + kind +
                         "' (expected gyro, accel, mag, rotvec, truth, gyro_raw or mag_raw)");
    }
    size_t values = f.size() - 2;
    if (f.size() < 2 || values < minValues || values > maxValues) {
        std::string expect = minValues == maxValues ? std::to_string(minValues)
                                                    : std::to_string(minValues) + " or " + std::to_string(maxValues);
        p.fail(line, std::string("expected ") + kind + ",timestamp_ns and " + expect + " values, found " +
                         std::to_string(f.size() < 2 ? 0 : values) + " values");
    }
    int64_t t = p.timestamp(line, f[1], 2);
    double v[4] = {kNaN, kNaN, kNaN, kNaN};
    for (size_t i = 0; i < values; ++i) v[i] = p.number(line, f[2 + i], static_cast<int>(3 + i));
    if (target == -3) return;
    if (target == -2) {
        TruthSample ts{t, {v[0], v[1], v[2], v[3]}, true};
        if (!truthUsable(ts)) p.fail(line, "truth quaternion is not of unit length");
        if (!rec.truth.empty() && t < rec.truth.back().t) {
            p.fail(line, "truth timestamp " + std::to_string(t) + " is before the previous truth's");
        }
        normaliseTruth(ts);
        rec.truth.push_back(ts);
        return;
    }
    Sample s{t, {v[0], v[1], v[2], v[3]}};
    appendSorted(rec.sensor[target], s, p, line, kind);
}

// Fixed-rate CSV: a header naming the columns, then one row per instant.
struct FixedColumns {
    int t = -1, gyr[3] = {-1, -1, -1}, acc[3] = {-1, -1, -1}, mag[3] = {-1, -1, -1};
    int quat[4] = {-1, -1, -1, -1}, movement = -1;
    size_t count = 0;
};

FixedColumns parseFixedHeader(std::string &text, const Parser &p, long line, std::vector<char *> &f) {
    splitFields(text, f);
    FixedColumns c;
    c.count = f.size();
    static const char *const axes[] = {"x", "y", "z"};
    static const char *const quat[] = {"w", "x", "y", "z"};
    for (size_t i = 0; i < f.size(); ++i) {
        std::string n = f[i];
        int col = static_cast<int>(i);
        if (n == "t_ns") c.t = col;
        if (n == "movement") c.movement = col;
        for (int a = 0; a < 3; ++a) {
            if (n == std::string("gyr_") + axes[a]) c.gyr[a] = col;
            if (n == std::string("acc_") + axes[a]) c.acc[a] = col;
            if (n == std::string("mag_") + axes[a]) c.mag[a] = col;
        }
        for (int a = 0; a < 4; ++a) {
            if (n == std::string("quat_") + quat[a]) c.quat[a] = col;
        }
    }
    if (c.t < 0) p.fail(line, "header lacks the column t_ns");
    bool anySensor = false;
    for (int a = 0; a < 3; ++a) anySensor = anySensor || c.gyr[a] >= 0 || c.acc[a] >= 0 || c.mag[a] >= 0;
    if (!anySensor) p.fail(line, "header names no sensor column (gyr_x.., acc_x.., mag_x..)");
    return c;
}

void parseFixedRow(Recording &rec, const FixedColumns &c, std::string &text, long line, const Parser &p,
                   std::vector<char *> &f) {
    splitFields(text, f);
    if (f.size() != c.count) {
        p.fail(line, "expected " + std::to_string(c.count) + " comma-separated fields as in the header, found " +
                         std::to_string(f.size()));
    }
    int64_t t = p.timestamp(line, f[static_cast<size_t>(c.t)], c.t + 1);
    auto vec = [&](const int cols[3], int kind) {
        if (cols[0] < 0 || cols[1] < 0 || cols[2] < 0) return;
        Sample s{t, {0, 0, 0, kNaN}};
        for (int a = 0; a < 3; ++a) s.v[a] = p.number(line, f[static_cast<size_t>(cols[a])], cols[a] + 1);
        appendSorted(rec.sensor[kind], s, p, line, kindName(kind));
    };
    vec(c.gyr, kGyro);
    vec(c.acc, kAccel);
    vec(c.mag, kMag);
    if (c.quat[0] >= 0 && c.quat[1] >= 0 && c.quat[2] >= 0 && c.quat[3] >= 0) {
        TruthSample ts{t, {0, 0, 0, 0}, true};
        for (int a = 0; a < 4; ++a) ts.q[a] = p.number(line, f[static_cast<size_t>(c.quat[a])], c.quat[a] + 1);
        if (c.movement >= 0) {
            ts.movement = p.number(line, f[static_cast<size_t>(c.movement)], c.movement + 1) != 0.0;
        }
        // Rows where the optical system lost the body hold NaN: no truth there.
        if (truthUsable(ts)) {
            normaliseTruth(ts);
            rec.truth.push_back(ts);
        }
    }
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char *ext : {".gz", ".txt", ".csv", ".log"}) {
        size_t n = std::strlen(ext);
        if (b.size() > n && b.compare(b.size() - n, n, ext) == 0) b.resize(b.size() - n);
    }
    return b;
}

Recording parseLines(LineSource &src, const std::string &where) {
    Recording rec;
    rec.name = baseName(where);
    Parser p(where);
    std::string text;
    std::vector<char *> fields;
    long line = 0;
    bool fixed = false, sawData = false;
    FixedColumns cols;
    while (src.next(text)) {
        ++line;
        if (text.empty()) continue;
        if (text[0] == '#') {
            if (!sawData) rec.comments.push_back(text.substr(1));
            continue;
        }
        if (!sawData) {
            sawData = true;
            if (startsWith(text, "t_ns,") || text == "t_ns") {
                fixed = true;
                cols = parseFixedHeader(text, p, line, fields);
                rec.hasMovementFlag = cols.movement >= 0;
                continue;
            }
        }
        if (fixed) {
            parseFixedRow(rec, cols, text, line, p, fields);
        } else {
            parseSensorLogLine(rec, text, line, p, fields);
        }
    }
    rec.format = fixed ? "fixed-rate CSV" : "sensor log";
    if (rec.sampleCount() == 0) {
        throw ReplayError(where + ": no usable samples (expected gyro, accel, mag or rotvec data)");
    }
    return rec;
}

std::string formatDouble(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace

const char *kindName(int kind) {
    switch (kind) {
    case kGyro: return "gyro";
    case kAccel: return "accel";
    case kMag: return "mag";
    case kRotvec: return "rotvec";
    default: return "?";
    }
}

size_t Recording::sampleCount() const {
    size_t n = 0;
    for (const auto &s : sensor) n += s.size();
    return n;
}

int64_t Recording::firstTime() const {
    bool any = false;
    int64_t t = 0;
    for (const auto &s : sensor) {
        if (!s.empty() && (!any || s.front().t < t)) t = s.front().t, any = true;
    }
    return t;
}

int64_t Recording::lastTime() const {
    bool any = false;
    int64_t t = 0;
    for (const auto &s : sensor) {
        if (!s.empty() && (!any || s.back().t > t)) t = s.back().t, any = true;
    }
    return t;
}

Recording readRecording(const std::string &path) {
    GzLines src(path);
    return parseLines(src, path);
}

Recording parseRecording(const std::string &text, const std::string &where) {
    StringLines src(text);
    return parseLines(src, where);
}

void writeSensorLog(const Recording &rec, const std::string &path) {
    bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    gzFile out = gzopen(path.c_str(), gz ? "wb6" : "wbT");
    if (out == nullptr) throw ReplayError(path + ": cannot create: " + std::strerror(errno != 0 ? errno : EIO));
    std::unique_ptr<gzFile_s, int (*)(gzFile)> guard(out, gzclose);

    std::string buf;
    // A log read from a file keeps its own first line.
    if (rec.comments.empty() || rec.comments.front().rfind(" sensorlog v1", 0) != 0) {
        buf += "# sensorlog v1 trial=" + rec.name + " source=kelvor-replay\n";
    }
    for (const auto &c : rec.comments) buf += "#" + c + "\n";

    // Merge by timestamp; equal timestamps in kind order gyro, accel, mag, rotvec, truth.
    size_t idx[kKindCount + 1] = {0, 0, 0, 0, 0};
    for (;;) {
        int best = -1;
        int64_t bt = 0;
        for (int k = 0; k <= kKindCount; ++k) {
            int64_t t;
            if (k < kKindCount) {
                if (idx[k] >= rec.sensor[k].size()) continue;
                t = rec.sensor[k][idx[k]].t;
            } else {
                if (idx[k] >= rec.truth.size()) continue;
                t = rec.truth[idx[k]].t;
            }
            if (best < 0 || t < bt) best = k, bt = t;
        }
        if (best < 0) break;
        if (best < kKindCount) {
            const Sample &s = rec.sensor[best][idx[best]++];
            buf += std::string(kindName(best)) + "," + std::to_string(s.t);
            int n = (best == kRotvec && !std::isnan(s.v[3])) ? 4 : 3;
            for (int i = 0; i < n; ++i) buf += "," + formatDouble(s.v[i]);
        } else {
            const TruthSample &ts = rec.truth[idx[best]++];
            buf += "truth," + std::to_string(ts.t);
            for (double c : ts.q) buf += "," + formatDouble(c);
        }
        buf += '\n';
        if (buf.size() > (1u << 16)) {
            if (gzwrite(out, buf.data(), static_cast<unsigned>(buf.size())) != static_cast<int>(buf.size())) {
                throw ReplayError(path + ": write failed");
            }
            buf.clear();
        }
    }
    if (!buf.empty() &&
        gzwrite(out, buf.data(), static_cast<unsigned>(buf.size())) != static_cast<int>(buf.size())) {
        throw ReplayError(path + ": write failed");
    }
    if (gzclose(guard.release()) != Z_OK) throw ReplayError(path + ": write failed");
}

} // namespace kvr_replay
