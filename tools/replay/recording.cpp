#include "recording.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "text.h"

namespace kvr_replay {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lines from a file (gzip or plain) or a string. Lines keep every byte, NUL included,
// so that the parser can tell a binary file from a text one.
class LineSource {
public:
    virtual ~LineSource() = default;
    // False at the end. The line has its LF (and a CR before it) removed.
    bool next(std::string &line) {
        line.clear();
        if (!readLine(line)) return false;
        ++number_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
    // Number of the line `next` returned last, from 1.
    long number() const { return number_; }

protected:
    // Appends the next line without its LF; false when nothing is left.
    virtual bool readLine(std::string &line) = 0;

private:
    long number_ = 0;
};

class StringLines : public LineSource {
public:
    explicit StringLines(const std::string &text) : text_(text) {}

protected:
    bool readLine(std::string &line) override {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        line.assign(text_, pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }

private:
    const std::string &text_;
    size_t pos_ = 0;
};

// A file read in blocks, inflated when it begins with the gzip magic bytes. zlib's own
// file reader would ignore anything after the compressed stream; here that is an error,
// while further gzip members (concatenated files) are read on.
class FileLines : public LineSource {
public:
    explicit FileLines(const std::string &path) : path_(path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) throw ReplayError(path + ": cannot open: " + std::strerror(errno));
        in_.resize(1 << 17);
        out_.resize(1 << 17);
        fill();
        gzip_ = inAvail_ >= 2 && in_[inPos_] == 0x1f && in_[inPos_ + 1] == 0x8b;
        if (gzip_) {
            std::memset(&z_, 0, sizeof z_);
            if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw ReplayError(path + ": cannot start zlib");
            zOpen_ = true;
        }
    }
    ~FileLines() override {
        if (zOpen_) inflateEnd(&z_);
        std::fclose(file_);
    }
    FileLines(const FileLines &) = delete;
    FileLines &operator=(const FileLines &) = delete;

protected:
    bool readLine(std::string &line) override {
        bool any = false;
        for (;;) {
            if (outPos_ == outEnd_ && !produce()) return any;
            any = true;
            const unsigned char *begin = out_.data() + outPos_;
            const void *lf = std::memchr(begin, '\n', outEnd_ - outPos_);
            size_t n =
                lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - begin) : outEnd_ - outPos_;
            line.append(reinterpret_cast<const char *>(begin), n);
            outPos_ += n;
            if (lf != nullptr) {
                ++outPos_;
                return true;
            }
            // A text log has short lines: this is not one, and it must not fill the memory.
            if (line.size() > kLongestLine) {
                throw ReplayError(path_ + ":" + std::to_string(number() + 1) +
                                  ": a line longer than 1 MiB: not a text sensor log");
            }
        }
    }

private:
    static constexpr size_t kLongestLine = 1u << 20;

    // Tops up the raw input; false at the end of the file.
    bool fill() {
        if (inPos_ > 0 && inAvail_ > 0) std::memmove(in_.data(), in_.data() + inPos_, inAvail_);
        inPos_ = 0;
        size_t n = std::fread(in_.data() + inAvail_, 1, in_.size() - inAvail_, file_);
        if (n == 0 && std::ferror(file_)) throw ReplayError(path_ + ": read error: " + std::strerror(errno));
        inAvail_ += n;
        return n > 0;
    }

    // Refills the decoded bytes; false when the file has no more.
    bool produce() {
        outPos_ = outEnd_ = 0;
        if (!gzip_) {
            if (inAvail_ == 0 && !fill()) return false;
            std::memcpy(out_.data(), in_.data() + inPos_, inAvail_);
            outEnd_ = inAvail_;
            inPos_ = inAvail_ = 0;
            return true;
        }
        while (outEnd_ == 0) {
            if (streamEnded_) {
                // Nothing after the stream, another gzip member, or an error.
                if (inAvail_ < 2) fill();
                if (inAvail_ == 0) return false;
                if (inAvail_ < 2 || in_[inPos_] != 0x1f || in_[inPos_ + 1] != 0x8b) {
                    throw ReplayError(path_ + ": trailing data after the gzip stream");
                }
                inflateReset(&z_);
                streamEnded_ = false;
            }
            if (inAvail_ == 0 && !fill()) {
                throw ReplayError(path_ + ": read error: the compressed stream ends early");
            }
            z_.next_in = in_.data() + inPos_;
            z_.avail_in = static_cast<uInt>(inAvail_);
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            int rc = inflate(&z_, Z_NO_FLUSH);
            inPos_ += inAvail_ - z_.avail_in;
            inAvail_ = z_.avail_in;
            outEnd_ = out_.size() - z_.avail_out;
            if (rc == Z_STREAM_END) {
                streamEnded_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw ReplayError(path_ + ": read error: " + (z_.msg != nullptr ? z_.msg : "corrupt gzip data"));
            }
        }
        return true;
    }

    std::string path_;
    std::FILE *file_ = nullptr;
    std::vector<unsigned char> in_, out_;
    size_t inPos_ = 0, inAvail_ = 0; // raw bytes not yet used: in_[inPos_, inPos_ + inAvail_)
    size_t outPos_ = 0, outEnd_ = 0; // decoded bytes not yet split into lines
    bool gzip_ = false, zOpen_ = false, streamEnded_ = false;
    z_stream z_;
};

// Splits at commas, in place. The line holds no NUL byte (the parser checks that first).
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

// Values beyond this magnitude are refused: no sensor reads anything near it, and the
// library would refuse the batch with no word of where it came from.
constexpr double kLargestValue = 1e100;

class Parser {
public:
    Parser(const std::string &where) : where_(where) {}

    [[noreturn]] void fail(long line, const std::string &what) const {
        throw ReplayError(where_ + ":" + std::to_string(line) + ": " + what);
    }

    // A NUL or control byte anywhere, or a byte beyond ASCII outside a comment, is no text
    // log: stop there rather than split or quote binary data.
    void checkText(long line, const std::string &text, bool comment) const {
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            bool control = (c < 0x20 && c != '\t') || c == 0x7f;
            if (control || (!comment && c >= 0x80)) {
                fail(line, formatted("not a text sensor log (byte 0x%02X in column %zu)", c, i + 1));
            }
        }
    }

    void checkNoSpaces(long line, const std::vector<char *> &fields) const {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (std::strpbrk(fields[i], " \t") != nullptr) {
                fail(line, "field " + std::to_string(i + 1) + " '" + printable(fields[i]) +
                               "' holds a space: the fields of a line have none");
            }
        }
    }

    // A finite decimal (or hexadecimal) number within +-1e100; with `unknownAllowed`, NaN
    // too, where a column uses it to mean "not known".
    double number(long line, const char *field, int column, bool unknownAllowed = false) const {
        std::string name = "field " + std::to_string(column);
        if (*field == '\0') fail(line, name + " is empty, expected a number");
        char *end = nullptr;
        errno = 0;
        double v = std::strtod(field, &end);
        if (end == field || *end != '\0') fail(line, name + " '" + printable(field) + "' is not a number");
        if (std::isnan(v) && unknownAllowed) return v;
        if (std::isnan(v) || (std::isinf(v) && errno != ERANGE)) {
            fail(line, name + " '" + printable(field) + "' is not a finite number");
        }
        if (!(std::fabs(v) <= kLargestValue)) {
            fail(line, name + " '" + printable(field) + "' is out of range (beyond +-1e100)");
        }
        return v;
    }

    int64_t timestamp(long line, const char *field, int column) const {
        // Digits after an optional sign: strtoll alone would also take leading spaces.
        const char *digits = field + (*field == '-' || *field == '+' ? 1 : 0);
        bool integer = *digits != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
        if (!integer) {
            fail(line, "field " + std::to_string(column) + " '" + printable(field) +
                           "' is not an integer timestamp in nanoseconds");
        }
        errno = 0;
        long long v = std::strtoll(field, nullptr, 10);
        if (errno == ERANGE) fail(line, "timestamp '" + printable(field) + "' does not fit 64 bits");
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
void parseSensorLogLine(Recording &rec, std::string &text, long line, const Parser &p, std::vector<char *> &f) {
    splitFields(text, f);
    p.checkNoSpaces(line, f);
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
        p.fail(line, "unknown sensor kind '" + printable(kind) +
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
    p.checkNoSpaces(line, f);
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
        for (int a = 0; a < 4; ++a) {
            ts.q[a] = p.number(line, f[static_cast<size_t>(c.quat[a])], c.quat[a] + 1, true);
        }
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

constexpr size_t kKeptComments = 1000, kKeptCommentBytes = 1u << 16;

Recording parseLines(LineSource &src, const std::string &where) {
    Recording rec;
    rec.name = baseName(where);
    Parser p(where);
    std::string text;
    std::vector<char *> fields;
    bool fixed = false, sawData = false;
    FixedColumns cols;
    size_t commentBytes = 0;
    while (src.next(text)) {
        const long line = src.number();
        if (text.empty()) continue;
        const bool comment = text[0] == '#';
        p.checkText(line, text, comment);
        if (comment) {
            // The header's first comments are kept for the re-written log, within a budget:
            // a file of comments alone must not take the memory that samples need.
            if (sawData) continue;
            if (rec.commentsDropped == 0 && rec.comments.size() < kKeptComments &&
                commentBytes + text.size() <= kKeptCommentBytes) {
                commentBytes += text.size();
                rec.comments.push_back(text.substr(1));
            } else {
                ++rec.commentsDropped;
            }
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
    case kGyro:
        return "gyro";
    case kAccel:
        return "accel";
    case kMag:
        return "mag";
    case kRotvec:
        return "rotvec";
    default:
        return "?";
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

double secondsBetween(int64_t from, int64_t to) {
    // The distance of two int64 values always fits 64 unsigned bits; their signed
    // difference may not.
    uint64_t a = static_cast<uint64_t>(from), b = static_cast<uint64_t>(to);
    return to >= from ? static_cast<double>(b - a) * 1e-9 : -static_cast<double>(a - b) * 1e-9;
}

double Recording::spanSeconds() const { return secondsBetween(firstTime(), lastTime()); }

Recording readRecording(const std::string &path) {
    FileLines src(path);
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
    if (rec.commentsDropped > 0) {
        buf += "# (" + std::to_string(rec.commentsDropped) + " further comment lines of the source not kept)\n";
    }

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
    if (!buf.empty() && gzwrite(out, buf.data(), static_cast<unsigned>(buf.size())) != static_cast<int>(buf.size())) {
        throw ReplayError(path + ": write failed");
    }
    if (gzclose(guard.release()) != Z_OK) throw ReplayError(path + ": write failed");
}

} // namespace kvr_replay
