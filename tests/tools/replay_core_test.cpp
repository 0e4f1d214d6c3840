// The replay tool's parts that do not need the library: readers, simulator,
// framing, scoring, options and writers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "frames.h"
#include "options.h"
#include "output.h"
#include "recording.h"
#include "scoring.h"
#include "simulator.h"

using namespace kvr_replay;
using namespace std::string_literals;

namespace {

std::string tempPath(const std::string &name) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "replay_" + info->name() + "_" + std::to_string(getpid()) + "_" + name;
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeGz(const std::string &path, const std::string &text) {
    gzFile g = gzopen(path.c_str(), "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(gzwrite(g, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(g), Z_OK);
}

std::string errorOf(const std::string &text) {
    try {
        parseRecording(text, "f.txt");
    } catch (const ReplayError &e) {
        return e.what();
    }
    return "(no error)";
}

const char *const kGoodLog = "# sensorlog v1 trial=t\r\n"
                             "# motion=ar\n"
                             "accel,100,0.1,9.8,0.2\n"
                             "gyro,100,1e-3,-2E-3,0x1p-4\n"
                             "gyro_raw,100,9,9,9\n"
                             "mag,105,10,-20,30\n"
                             "rotvec,110,0.1,0.2,0.3\n"
                             "rotvec,120,0.1,0.2,0.3,0.9273618495495703\n"
                             "truth,120,1.5,0,0,0\n"
                             "\n"
                             "gyro,-5,1,2,3\n"; // decreasing across kinds is fine, only not within one kind

} // namespace

TEST(ReplayReader, SensorLogFields) {
    // The last gyro line goes back in time within its kind: not a good log. Drop it here.
    std::string text = kGoodLog;
    text.resize(text.find("\ngyro,-5") + 1);
    Recording r = parseRecording(text, "t.txt");
    EXPECT_EQ(r.format, "sensor log");
    ASSERT_EQ(r.sensor[kGyro].size(), 1u);
    EXPECT_EQ(r.sensor[kGyro][0].t, 100);
    EXPECT_EQ(r.sensor[kGyro][0].v[1], -2e-3);
    EXPECT_EQ(r.sensor[kGyro][0].v[2], 0.0625); // hexadecimal floats are floats too
    EXPECT_EQ(r.sensor[kAccel].size(), 1u);
    EXPECT_EQ(r.sensor[kMag][0].v[2], 30.0);
    ASSERT_EQ(r.sensor[kRotvec].size(), 2u);
    EXPECT_TRUE(std::isnan(r.sensor[kRotvec][0].v[3]));
    EXPECT_EQ(r.sensor[kRotvec][1].v[3], 0.9273618495495703);
    ASSERT_EQ(r.truth.size(), 1u);
    EXPECT_EQ(r.truth[0].q[0], 1.0); // normalised
    EXPECT_EQ(r.firstTime(), 100);
    EXPECT_EQ(r.lastTime(), 120);
    ASSERT_EQ(r.comments.size(), 2u);
    EXPECT_EQ(r.comments[0], " sensorlog v1 trial=t"); // CR of a CRLF line dropped
}

TEST(ReplayReader, MalformedInputNamesLineAndExpectation) {
    struct Case {
        std::string text;
        const char *where, *what;
    } cases[] = {
        {"gyro,abc,1,2,3\n", "f.txt:1:", "'abc' is not an integer timestamp"},
        {"gyro,99999999999999999999,1,2,3\n", "f.txt:1:", "does not fit 64 bits"},
        {"accel,1,2,3\n", "f.txt:1:", "expected accel,timestamp_ns and 3 values, found 2"},
        {"gyro\n", "f.txt:1:", "found 0 values"},
        {"gyro,1,1,2,3,4\n", "f.txt:1:", "found 4 values"},
        {"rotvec,1,1,2,3,4,5\n", "f.txt:1:", "3 or 4 values"},
        {"truth,1,1,0,0\n", "f.txt:1:", "4 values"},
        {"# c\ngyro,10,1,x,3\n", "f.txt:2:", "field 4 'x' is not a number"},
        {"gyro,10,1,,3\n", "f.txt:1:", "field 4 is empty"},
        {"gyro,10,1,2,3 \n", "f.txt:1:", "field 5 '3 ' holds a space"},
        {"gyro,10, 1,2,3\n", "f.txt:1:", "field 3 ' 1' holds a space"},
        {"gyro, 10,1,2,3\n", "f.txt:1:", "field 2 ' 10' holds a space"},
        {"gyro,10,1,2,\t3\n", "f.txt:1:", "field 5 '\\x093' holds a space"},
        {"gyro,0x10,1,2,3\n", "f.txt:1:", "'0x10' is not an integer timestamp"},
        {"accel,10,nan,2,3\n", "f.txt:1:", "field 3 'nan' is not a finite number"},
        {"accel,10,1,-inf,3\n", "f.txt:1:", "field 4 '-inf' is not a finite number"},
        {"mag,10,1,2,1e999\n", "f.txt:1:", "field 5 '1e999' is out of range (beyond +-1e100)"},
        {"gyro,10,-1.5e100,2,3\n", "f.txt:1:", "field 3 '-1.5e100' is out of range"},
        {"truth,10,nan,0,0,0\n", "f.txt:1:", "field 3 'nan' is not a finite number"},
        {"t_ns,gyr_x,gyr_y,gyr_z\n0,1,nan,2\n", "f.txt:2:", "field 3 'nan' is not a finite number"},
        {"gyro,10,1,2,3\0accel,10,0,0,9\n"s, "f.txt:1:", "not a text sensor log (byte 0x00 in column 14)"},
        {"gyro,10,1,2,3\n\0\n"s, "f.txt:2:", "not a text sensor log (byte 0x00 in column 1)"},
        {"# a\x01 comment\n", "f.txt:1:", "not a text sensor log (byte 0x01 in column 4)"},
        {"\x89PNG\r\n\x1a\n", "f.txt:1:", "not a text sensor log (byte 0x89 in column 1)"},
        {"Gyro,10,1,2,3\n", "f.txt:1:", "unknown sensor kind 'Gyro'"},
        {"gyro,10,1,2,3\naccel,5,0,0,9\ngyro,9,1,2,3\n", "f.txt:3:", "before the previous gyro sample's (10)"},
        {"gyro,1,0,0,0\ntruth,10,0,0,0,0\n", "f.txt:2:", "not of unit length"},
        {"# nothing\n\n", "f.txt:", "no usable samples"},
        {"truth,10,1,0,0,0\ngyro_raw,10,1,2,3\n", "f.txt:", "no usable samples"},
        {"t_ns,gyr_x,gyr_y,gyr_z\n0,1,2\n", "f.txt:2:", "expected 4 comma-separated fields"},
        {"t_ns,foo\n0,1\n", "f.txt:1:", "names no sensor column"},
        {"t_ns,acc_x,acc_y,acc_z\n10,0,0,9\n5,0,0,9\n", "f.txt:3:", "before the previous accel"},
    };
    for (const Case &c : cases) {
        std::string e = errorOf(c.text);
        EXPECT_EQ(e.find_first_of(std::string("\0\x01\x89", 3)), std::string::npos) << "no raw bytes: " << e;
        EXPECT_NE(e.find(c.where), std::string::npos) << c.text << " -> " << e;
        EXPECT_NE(e.find(c.what), std::string::npos) << c.text << " -> " << e;
        EXPECT_EQ(e.find('\n'), std::string::npos) << "one line: " << e;
    }
}

TEST(ReplayReader, FixedRateLayout) {
    Recording r = parseRecording("t_ns,gyr_x,gyr_y,gyr_z,acc_x,acc_y,acc_z,mag_x,mag_y,mag_z,"
                                 "quat_w,quat_x,quat_y,quat_z,movement\n"
                                 "0,0.1,0.2,0.3,0,0,9.8,1,2,3,nan,nan,nan,nan,0\n"
                                 "3500000,0.1,0.2,0.3,0,0,9.8,1,2,3,1,0,0,0,0\n"
                                 "7000000,0.1,0.2,0.3,0,0,9.8,1,2,3,0,0,0,1.5,1\n",
                                 "trial.csv.gz");
    EXPECT_EQ(r.name, "trial");
    EXPECT_EQ(r.format, "fixed-rate CSV");
    EXPECT_TRUE(r.hasMovementFlag);
    for (int k : {kGyro, kAccel, kMag}) EXPECT_EQ(r.sensor[k].size(), 3u);
    EXPECT_TRUE(r.sensor[kRotvec].empty());
    ASSERT_EQ(r.truth.size(), 2u); // the NaN row has no truth
    EXPECT_FALSE(r.truth[0].movement);
    EXPECT_TRUE(r.truth[1].movement);
    EXPECT_EQ(r.truth[1].q[3], 1.0);
    EXPECT_EQ(r.sensor[kMag][2].v[1], 2.0);
}

TEST(ReplayReader, FilesPlainGzippedMissingAndTruncated) {
    std::string text = kGoodLog;
    text.resize(text.find("\ngyro,-5") + 1);
    std::string plain = tempPath("log.txt"), gz = tempPath("log.txt.gz");
    writeFile(plain, text);
    writeGz(gz, text);
    Recording a = readRecording(plain), b = readRecording(gz);
    EXPECT_EQ(a.sampleCount(), 5u); // gyro_raw is read but not kept
    EXPECT_EQ(b.sampleCount(), a.sampleCount());
    EXPECT_EQ(b.name.substr(b.name.size() - 4), "_log"); // extensions dropped
    EXPECT_EQ(b.sensor[kRotvec][1].v[3], a.sensor[kRotvec][1].v[3]);

    // Line numbers count from the file's first line in the compressed file too.
    std::string bad = tempPath("bad.txt.gz");
    writeGz(bad, "# a\n# b\ngyro,1,2,3\n");
    try {
        readRecording(bad);
        ADD_FAILURE() << "no error";
    } catch (const ReplayError &e) {
        EXPECT_NE(std::string(e.what()).find("bad.txt.gz:3:"), std::string::npos) << e.what();
    }

    try {
        readRecording(tempPath("absent.txt"));
        ADD_FAILURE() << "no error";
    } catch (const ReplayError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
    }

    // A gzip stream cut short must not pass for a shorter recording.
    SimulatorOptions so;
    so.durationSeconds = 3;
    std::string full = tempPath("sim.txt.gz");
    writeSensorLog(simulate(so), full);
    std::string bytes = readFile(full);
    std::string cut = tempPath("cut.txt.gz");
    writeFile(cut, bytes.substr(0, bytes.size() / 2));
    try {
        readRecording(cut);
        ADD_FAILURE() << "no error";
    } catch (const ReplayError &e) {
        EXPECT_NE(std::string(e.what()).find("read error"), std::string::npos) << e.what();
    }
    for (const std::string &p : {plain, gz, bad, full, cut}) std::remove(p.c_str());
}

// Files are read byte for byte: a NUL inside a line is seen where it is (not taken as
// the end of the line), and a gzip file must be nothing but gzip members.
TEST(ReplayReader, FileBytesAreReadAsTheyAre) {
    auto gz = [](const std::string &text) {
        std::string path = tempPath("member.gz");
        writeGz(path, text);
        std::string bytes = readFile(path);
        std::remove(path.c_str());
        return bytes;
    };
    const std::string good = "gyro,10,1,2,3\naccel,10,0,0,9.8\n";
    struct Case {
        const char *label;
        std::string bytes, what; // empty `what`: reads, with two samples
    } cases[] = {
        {"plain, NUL in a line", "gyro,10,1,2,3\naccel,10,0\0,0,9.8\n"s, ":2: not a text sensor log (byte 0x00"},
        {"gzip, NUL in a line", gz("gyro,10,1,2,3\0\naccel,10,0,0,9.8\n"s), ":1: not a text sensor log (byte 0x00"},
        {"gzip members one after the other", gz("gyro,10,1,2,3\n") + gz("accel,10,0,0,9.8\n"), ""},
        {"text after the gzip stream", gz(good) + "gyro,20,1,2,3\n", "trailing data after the gzip stream"},
        {"one stray byte after it", gz(good) + "\n", "trailing data after the gzip stream"},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0"s,
         ":1: not a text sensor log (byte 0x7F"},
        {"a 2 MiB line", std::string(2u << 20, 'x'), ":1: a line longer than 1 MiB: not a text sensor log"},
    };
    std::string path = tempPath("bytes.txt");
    for (const Case &c : cases) {
        writeFile(path, c.bytes);
        try {
            Recording r = readRecording(path);
            EXPECT_EQ(c.what, "") << c.label << ": read";
            EXPECT_EQ(r.sampleCount(), 2u) << c.label;
        } catch (const ReplayError &e) {
            std::string m = e.what();
            EXPECT_NE(c.what, "") << c.label << ": " << m;
            EXPECT_EQ(m.rfind(path, 0), 0u) << c.label << ": " << m;
            EXPECT_NE(m.find(c.what), std::string::npos) << c.label << ": " << m;
        }
    }
    std::remove(path.c_str());
}

// Comments cost memory only up to a budget; the re-written log says what it left out
// and keeps the source's first line first.
TEST(ReplayReader, CommentsAreKeptWithinABudget) {
    std::string text = "# sensorlog v1 trial=many\n";
    for (int i = 0; i < 5000; ++i) text += "# comment " + std::to_string(i) + "\n";
    text += "gyro,10,1,2,3\n";
    Recording r = parseRecording(text, "many.txt");
    EXPECT_EQ(r.comments.size(), 1000u);
    EXPECT_EQ(r.commentsDropped, 4001u);
    std::string path = tempPath("many.txt");
    writeSensorLog(r, path);
    std::string out = readFile(path);
    EXPECT_EQ(out.rfind("# sensorlog v1 trial=many\n# comment 0\n", 0), 0u);
    EXPECT_NE(out.find("\n# (4001 further comment lines of the source not kept)\ngyro,10,"), std::string::npos);
    std::remove(path.c_str());
}

TEST(ReplayReader, SensorLogRoundTripIsExact) {
    SimulatorOptions so;
    so.durationSeconds = 2;
    Recording a = simulate(so);
    for (const char *ext : {"rt.txt", "rt.txt.gz"}) {
        std::string path = tempPath(ext);
        writeSensorLog(a, path);
        Recording b = readRecording(path);
        for (int k = 0; k < kKindCount; ++k) {
            ASSERT_EQ(a.sensor[k].size(), b.sensor[k].size()) << kindName(k);
            for (size_t i = 0; i < a.sensor[k].size(); ++i) {
                EXPECT_EQ(a.sensor[k][i].t, b.sensor[k][i].t);
                for (int c = 0; c < 3; ++c) ASSERT_EQ(a.sensor[k][i].v[c], b.sensor[k][i].v[c]);
            }
        }
        ASSERT_EQ(a.truth.size(), b.truth.size());
        EXPECT_EQ(a.truth.back().q[2], b.truth.back().q[2]);
        std::remove(path.c_str());
    }
}

TEST(ReplaySimulator, DeterministicPerSeed) {
    SimulatorOptions so;
    so.durationSeconds = 5;
    Recording a = simulate(so), b = simulate(so);
    so.seed = 2;
    Recording c = simulate(so);
    for (int k = 0; k < kKindCount; ++k) {
        ASSERT_EQ(a.sensor[k].size(), b.sensor[k].size());
        EXPECT_EQ(0, std::memcmp(a.sensor[k].data(), b.sensor[k].data(), a.sensor[k].size() * sizeof(Sample)));
    }
    EXPECT_NE(a.sensor[kGyro][10].v[0], c.sensor[kGyro][10].v[0]);
    // Phone-like rates.
    EXPECT_NEAR(static_cast<double>(a.sensor[kGyro].size()) / 5.0, 200.0, 1.0);
    EXPECT_NEAR(static_cast<double>(a.sensor[kMag].size()) / 5.0, 50.0, 1.0);

    EXPECT_THROW(simulate(SimulatorOptions{"orbit", 10, 1, false}), ReplayError);
    EXPECT_THROW(simulate(SimulatorOptions{"still", 0, 1, false}), ReplayError);
}

// Integrates the gyroscope (rate of each sample over the interval since the previous one)
// from the first truth and returns the largest angle to the truth, degrees.
double integrationError(const Recording &r, const double bias[3]) {
    const auto &g = r.sensor[kGyro];
    Quat q{r.truth[0].q[0], r.truth[0].q[1], r.truth[0].q[2], r.truth[0].q[3]};
    int64_t prev = r.truth[0].t;
    size_t ti = 1, gi = 0;
    while (gi < g.size() && g[gi].t <= prev) ++gi;
    double worst = 0;
    for (; gi < g.size() && ti < r.truth.size(); ++gi) {
        // Before stepping past a truth sample, compare there (rates are constant between samples).
        while (ti < r.truth.size() && r.truth[ti].t <= g[gi].t) {
            double dt = static_cast<double>(r.truth[ti].t - prev) * 1e-9;
            Vec3 w = {g[gi].v[0] - bias[0], g[gi].v[1] - bias[1], g[gi].v[2] - bias[2]};
            double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            Quat at = n > 0 ? qmul(q, qaxisAngle({w[0] / n, w[1] / n, w[2] / n}, n * dt)) : q;
            const double *t = r.truth[ti].q;
            worst = std::max(worst, angleDeg(qmul(qconj(at), Quat{t[0], t[1], t[2], t[3]})));
            ++ti;
        }
        double dt = static_cast<double>(g[gi].t - prev) * 1e-9;
        Vec3 w = {g[gi].v[0] - bias[0], g[gi].v[1] - bias[1], g[gi].v[2] - bias[2]};
        double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (n > 0) q = qnormalize(qmul(q, qaxisAngle({w[0] / n, w[1] / n, w[2] / n}, n * dt)));
        prev = g[gi].t;
    }
    return worst;
}

TEST(ReplaySimulator, GyroscopeIntegratesToTruth) {
    const double zero[3] = {0, 0, 0};
    SimulatorOptions so;
    so.durationSeconds = 90; // past one loop of the script
    so.clean = true;
    // Exact rates: only the sub-sample interpolation at the truth instants differs.
    EXPECT_LT(integrationError(simulate(so), zero), 0.05);
    so.clean = false;
    SimulatorNoise n = simulatorNoise();
    Recording noisy = simulate(so);
    // Noise of 0.003 rad/s at 200 Hz walks about 0.1 deg in 90 s.
    EXPECT_LT(integrationError(noisy, n.gyroBias), 0.6);
    // Without removing the bias the drift is plain (0.0054 rad/s, partly averaged out by the turns).
    EXPECT_GT(integrationError(noisy, zero), 10.0);
}

TEST(ReplaySimulator, AccelerometerAndFieldAgreeWithTruth) {
    SimulatorOptions so;
    so.name = "still";
    so.durationSeconds = 4;
    so.clean = true;
    Recording r = simulate(so);
    const double *q = r.truth[0].q;
    Mat3 rt = transpose(toMatrix(Quat{q[0], q[1], q[2], q[3]}));
    Vec3 up = apply(rt, {0, 0, 9.81});
    const Sample &a = r.sensor[kAccel][5];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.v[k], up[k], 1e-9);
    const Sample &m = r.sensor[kMag][5];
    double mn = std::sqrt(m.v[0] * m.v[0] + m.v[1] * m.v[1] + m.v[2] * m.v[2]);
    EXPECT_NEAR(mn, 45.0, 1e-9);
    // The field dips 60 degrees: 150 degrees from the specific force.
    double c = (a.v[0] * m.v[0] + a.v[1] * m.v[1] + a.v[2] * m.v[2]) / (9.81 * mn);
    EXPECT_NEAR(std::acos(c) * kDeg, 150.0, 1e-6);

    // The magnet adds to the field only inside its window.
    so.name = "magnet";
    so.durationSeconds = 40;
    Recording mr = simulate(so);
    auto norm = [](const Sample &s) { return std::sqrt(s.v[0] * s.v[0] + s.v[1] * s.v[1] + s.v[2] * s.v[2]); };
    EXPECT_NEAR(norm(mr.sensor[kMag][50 * 10]), 45.0, 1e-9);
    EXPECT_GT(norm(mr.sensor[kMag][50 * 24]), 50.0);
}

// The sensors of a clean simulation are exactly what the scenario's truth makes them,
// so that an estimator's error against the truth is the estimator's own. Returns the
// vertical acceleration (world, gravity removed) at each accelerometer sample.
std::vector<std::pair<double, double>> expectSensorsAgreeWithTruth(const char *name, const Recording &r) {
    const double zero[3] = {0, 0, 0};
    const int64_t t0 = r.truth.front().t;
    auto at = [&](int64_t t) { return static_cast<double>(t - t0) * 1e-9; };
    EXPECT_LT(integrationError(r, zero), 0.05) << name;
    // Specific force less the known linear acceleration is gravity in device axes.
    double worst = 0;
    std::vector<std::pair<double, double>> vertical;
    for (const Sample &a : r.sensor[kAccel]) {
        double s = at(a.t);
        Mat3 toWorld = toMatrix(simulatedOrientation(name, s));
        Vec3 lin = kvr_replay::apply(transpose(toWorld), simulatedAcceleration(name, s));
        Vec3 up = kvr_replay::apply(transpose(toWorld), {0, 0, 9.81});
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(a.v[k] - lin[k] - up[k]));
        vertical.push_back({s, kvr_replay::apply(toWorld, Vec3{a.v[0], a.v[1], a.v[2]})[2] - 9.81});
    }
    EXPECT_LT(worst, 1e-9) << name;
    // The magnetometer sees the scenario's field in device axes.
    double fieldError = 0;
    for (const Sample &m : r.sensor[kMag]) {
        Vec3 b =
            kvr_replay::apply(transpose(toMatrix(simulatedOrientation(name, at(m.t)))), simulatedField(name, at(m.t)));
        for (int k = 0; k < 3; ++k) fieldError = std::max(fieldError, std::fabs(m.v[k] - b[k]));
    }
    EXPECT_LT(fieldError, 1e-9) << name;
    return vertical;
}

// Peak of |vertical| and upward zero crossings per second from 10 s to 40 s.
void verticalRhythm(const std::vector<std::pair<double, double>> &vertical, double *peak, double *perSecond) {
    double previous = 0;
    int crossings = 0;
    *peak = 0;
    for (const auto &[s, v] : vertical) {
        if (s > 10 && s < 40) {
            *peak = std::max(*peak, std::fabs(v));
            if (previous < 0 && v >= 0) ++crossings;
        }
        previous = v;
    }
    *perSecond = crossings / 30.0;
}

// The calibration's residue: a constant offset in device axes on every field sample, kept by
// a clean simulation and under noise, so that the field's magnitude follows the pose.
TEST(ReplaySimulator, MagnetometerOffsetIsConstantInDeviceAxes) {
    const Vec3 offset = {3.5, -4.25, 6.0};
    for (const char *name : {"panorama", "swing"}) {
        for (bool clean : {true, false}) {
            SimulatorOptions so;
            so.name = name;
            so.durationSeconds = 30;
            so.clean = clean;
            so.magOffset = offset;
            Recording r = simulate(so);
            const int64_t t0 = r.truth.front().t;
            Vec3 mean = {0, 0, 0};
            double worst = 0, shortest = 1e9, longest = 0;
            for (const Sample &m : r.sensor[kMag]) {
                const double s = static_cast<double>(m.t - t0) * 1e-9;
                Vec3 b = kvr_replay::apply(transpose(toMatrix(simulatedOrientation(name, s))), simulatedField(name, s));
                double squared = 0;
                for (int k = 0; k < 3; ++k) {
                    const double left = m.v[k] - b[static_cast<size_t>(k)];
                    mean[static_cast<size_t>(k)] += left / static_cast<double>(r.sensor[kMag].size());
                    worst = std::max(worst, std::fabs(left - offset[static_cast<size_t>(k)]));
                    squared += m.v[k] * m.v[k];
                }
                shortest = std::min(shortest, std::sqrt(squared));
                longest = std::max(longest, std::sqrt(squared));
            }
            if (clean) {
                EXPECT_LT(worst, 1e-9) << name;
            }
            // The noise averages out of the mean: 4 standard errors of the mean.
            const double bound = 4 * simulatorNoise().magNoise / std::sqrt(static_cast<double>(r.sensor[kMag].size()));
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(mean[static_cast<size_t>(k)], offset[static_cast<size_t>(k)], clean ? 1e-9 : bound) << name;
            }
            // A 45 uT field and a 8.5 uT offset: the magnitude varies as the device turns.
            EXPECT_GT(longest - shortest, 2.0) << name;
        }
    }
}

TEST(ReplaySimulator, WalkingScenariosAgreeWithTheirTruth) {
    for (const char *name : {"walk", "walk-magnet"}) {
        SimulatorOptions so;
        so.name = name;
        so.durationSeconds = 60;
        so.clean = true;
        Recording r = simulate(so);
        // The vertical acceleration seen through the truth is a step rhythm of a few m/s^2.
        double peak, steps;
        verticalRhythm(expectSensorsAgreeWithTruth(name, r), &peak, &steps);
        EXPECT_GT(peak, 2.0) << name;
        EXPECT_LT(peak, 3.5) << name;
        EXPECT_NEAR(steps, 1.8, 0.1) << name; // steps per second

        // Only walk-magnet disturbs the field, for some seconds around 20 s, in strength
        // and in dip.
        auto strength = [](const Vec3 &b) { return std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]); };
        auto dipDeg = [&](const Vec3 &b) { return std::asin(-b[2] / strength(b)) * kDeg; };
        bool disturbed = std::string(name) == "walk-magnet";
        Vec3 near = simulatedField(name, 20.5), before = simulatedField(name, 10), after = simulatedField(name, 35);
        EXPECT_EQ(strength(near) < 30, disturbed) << name;
        EXPECT_NEAR(strength(before), 45, 0.3) << name;
        EXPECT_NEAR(strength(after), 45, 0.3) << name;
        EXPECT_NEAR(dipDeg(after), 60, 0.5) << name;
        if (disturbed) {
            EXPECT_GT(std::fabs(dipDeg(simulatedField(name, 19.5)) - 60), 15) << name;
        }
    }
}

// Running and the swinging arm: the sensors agree with the truth, the motion is as
// strong as described, and the field is the earth's alone.
TEST(ReplaySimulator, RunningAndSwingingAgreeWithTheirTruth) {
    struct Case {
        const char *name;
        double peakLow, peakHigh; // m/s^2, |vertical acceleration| from 10 to 40 s
        double crossings;         // upward crossings of zero per second
        double fastestRate;       // rad/s, the largest turn rate seen
    };
    // Running in hand: the step pulse peaks at 1.5 g, the fastest turn is the viewing
    // script's own (half a turn in 0.8 s). In the pocket the thigh turns at up to 35 deg
    // 2 pi 1.4 Hz = 5.4 rad/s and adds up to 0.25 m 35 deg (2 pi 1.4 Hz)^2 = 12 m/s^2
    // at the ends of its swing. The arm swings at up to 50 deg 2 pi 0.9 Hz = 4.9 rad/s,
    // 0.65 m (4.9 rad/s)^2 = 15.8 m/s^2 up at the bottom of each swing, twice a stride.
    const Case cases[] = {
        {"run", 14.0, 15.5, 2.8, 10.0}, {"run-pocket", 14.0, 27.0, 2.8, 6.0}, {"swing", 15.0, 20.0, 1.8, 6.0}};
    for (const Case &c : cases) {
        SimulatorOptions so;
        so.name = c.name;
        so.durationSeconds = 60;
        so.clean = true;
        Recording r = simulate(so);
        double peak, crossings;
        verticalRhythm(expectSensorsAgreeWithTruth(c.name, r), &peak, &crossings);
        EXPECT_GT(peak, c.peakLow) << c.name;
        EXPECT_LT(peak, c.peakHigh) << c.name;
        EXPECT_NEAR(crossings, c.crossings, 0.15) << c.name;
        double fastest = 0;
        for (const Sample &g : r.sensor[kGyro]) {
            fastest = std::max(fastest, std::sqrt(g.v[0] * g.v[0] + g.v[1] * g.v[1] + g.v[2] * g.v[2]));
        }
        EXPECT_LT(fastest, c.fastestRate) << c.name;
        EXPECT_GT(fastest, 0.6 * c.fastestRate) << c.name;
        for (double t : {10.0, 25.0, 40.0}) {
            Vec3 b = simulatedField(c.name, t);
            EXPECT_NEAR(std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]), 45.0, 1e-9) << c.name;
        }
    }
}

TEST(ReplayScoring, FitsRecoverKnownAlignment) {
    std::vector<Mat3> est, ref;
    Mat3 c = mul(rotZ(0.7), mul(rotX(-0.4), rotY(1.9)));
    for (int i = 0; i < 50; ++i) {
        Mat3 r = mul(rotZ(0.1 * i), mul(rotX(0.05 * i), rotY(-0.03 * i)));
        ref.push_back(r);
        est.push_back(mul(transpose(c), r)); // ref = C est
    }
    Mat3 fit = fitFullAlignment(est, ref);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fit[i], c[i], 1e-12);

    for (size_t i = 0; i < est.size(); ++i) est[i] = mul(rotZ(-0.3), ref[i]);
    EXPECT_NEAR(fitVerticalAlignment(est, ref), 0.3, 1e-12);
}

TEST(ReplayScoring, ErrorComponents) {
    Mat3 ref = mul(rotZ(0.4), rotX(kPi / 2 + 0.2));
    struct Case {
        Mat3 worldError;
        double total, heading, inclination;
    } cases[] = {
        {rotZ(10 / kDeg), 10, 10, 0},     // a pure heading error
        {rotX(5 / kDeg), 5, 0, 5},        // a pure tilt error
        {rotZ(-170 / kDeg), 170, 170, 0}, // heading folds into [0, 180]
        {mul(rotZ(3 / kDeg), rotY(4 / kDeg)), -1, 3, 4},
    };
    for (const Case &c : cases) {
        ErrorSample e = errorOf(mul(c.worldError, ref), ref);
        if (c.total >= 0) {
            EXPECT_NEAR(e.total, c.total, 1e-9);
        }
        EXPECT_NEAR(e.heading, c.heading, 1e-9);
        EXPECT_NEAR(e.inclination, c.inclination, 1e-9);
    }
}

TEST(ReplayScoring, InterpolatesWarmsUpAndSkipsGaps) {
    SimulatorOptions so;
    so.durationSeconds = 20;
    so.clean = true;
    Recording r = simulate(so);
    // A perfect estimate at 60 Hz in a world turned by 30 degrees, with a 1 s hole at 12 s.
    std::vector<Estimate> est;
    const int64_t t0 = r.firstTime();
    for (int64_t t = t0; t <= r.lastTime(); t += 16666667) {
        double s = static_cast<double>(t - t0) * 1e-9;
        if (s > 12.0 && s < 13.0) continue;
        est.push_back({t, qmul(qaxisAngle({0, 0, 1}, 30 / kDeg), simulatedOrientation("panorama", s))});
    }
    Score sc = scoreEstimate(est, r, ScoreOptions{});
    EXPECT_NEAR(sc.psiDeg, -30.0, 1e-3);
    EXPECT_LT(sc.rmseTotal, 0.05); // slerp between 60 Hz outputs
    EXPECT_LT(sc.rmseInclination, 0.05);
    // 100 Hz truth from 5 s to 20 s, less the second without estimates.
    EXPECT_NEAR(static_cast<double>(sc.count), 1400.0, 3.0);
    EXPECT_GE(sc.errors.front().t, t0 + 5000000000);

    // The same estimate with a fixed psi of the wrong sign shows the full 60 degrees.
    ScoreOptions fixed;
    fixed.fixedPsi = true;
    fixed.psiDeg = 30;
    EXPECT_NEAR(scoreEstimate(est, r, fixed).meanHeading, 60.0, 0.05);

    // A full fit also absorbs a tilted world.
    for (Estimate &e : est) e.q = qmul(qaxisAngle({1, 0, 0}, 0.5), e.q);
    ScoreOptions full;
    full.fullFit = true;
    EXPECT_LT(scoreEstimate(est, r, full).rmseTotal, 0.05);

    Recording noTruth = r;
    noTruth.truth.clear();
    EXPECT_THROW(scoreEstimate(est, noTruth, ScoreOptions{}), ReplayError);
    EXPECT_THROW(scoreEstimate({}, r, ScoreOptions{}), ReplayError);
}

TEST(ReplayScoring, ViewerAnglesMatchTheirConstruction) {
    const double cases[][3] = {{0, 0, 0}, {-90, 30, 0}, {120, -35, 15}, {179, 10, -170}};
    for (const auto &c : cases) {
        Mat3 r = mul(rotZ(c[0] / kDeg), mul(rotX((90 + c[1]) / kDeg), rotZ(c[2] / kDeg)));
        Vec3 a = viewerAngles(r);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], c[k], 1e-9);
    }
}

TEST(ReplayFrames, EverySampleInExactlyOneFrame) {
    SimulatorOptions so;
    so.durationSeconds = 3;
    Recording r = simulate(so);
    std::vector<FrameSpan> f = planFrames(r, 60);
    EXPECT_NEAR(static_cast<double>(f.size()), 180.0, 1.0);
    for (int k = 0; k < kKindCount; ++k) {
        size_t next = 0;
        for (const FrameSpan &fs : f) {
            EXPECT_EQ(fs.begin[k], next);
            for (size_t i = 0; i < fs.count[k]; ++i) {
                int64_t t = r.sensor[k][fs.begin[k] + i].t;
                EXPECT_TRUE(t >= fs.start && t < fs.end);
            }
            next += fs.count[k];
        }
        EXPECT_EQ(next, r.sensor[k].size());
    }
    EXPECT_EQ(f.front().start, r.firstTime());
    EXPECT_LE(f.back().start, r.lastTime());
    EXPECT_GT(f.back().end, r.lastTime());

    // 200 Hz samples in 1 s frames still fit; 600 in one frame do not.
    EXPECT_NO_THROW(planFrames(r, 1));
    Recording dense;
    for (int i = 0; i < 600; ++i) dense.sensor[kGyro].push_back(Sample{i * 1000, {0, 0, 0, 0}});
    EXPECT_THROW(planFrames(dense, 60), ReplayError);
    EXPECT_THROW(planFrames(r, 0.5), ReplayError);

    // One stray timestamp must not turn into billions of frames or overflow.
    for (int64_t stray : {int64_t{4000000000000000000}, int64_t{9223372036854775807}}) {
        Recording odd;
        odd.sensor[kGyro] = {Sample{0, {0, 0, 0, 0}}, Sample{stray, {0, 0, 0, 0}}};
        EXPECT_THROW(planFrames(odd, 60), ReplayError) << stray;
    }
    Recording late;
    late.sensor[kAccel] = {Sample{9223372036854775000, {0, 0, 9.8, 0}}};
    EXPECT_THROW(planFrames(late, 60), ReplayError);
}

TEST(ReplayFrames, OutputReadBackUndoesScreenAndAxes) {
    const Mat3 screen[4] = {
        {0, 1, 0, -1, 0, 0, 0, 0, 1}, identity(), {0, 1, 0, 1, 0, 0, 0, 0, 1}, {-1, 0, 0, 0, -1, 0, 0, 0, 1}};
    const Mat3 x = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    Mat3 a = mul(rotZ(0.3), mul(rotX(1.1), rotY(-0.6)));
    for (uint32_t rot = 0; rot < 4; ++rot) {
        // The direct mode delivers X A X turned to the screen.
        Mat3 out = mul(mul(mul(x, a), x), screen[rot]);
        Mat3 back = deviceToWorld(4, rot, out.data());
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(back[i], a[i], 1e-15) << "rotation " << rot;
        // The fusion modes' read-back is a proper rotation under every screen rotation.
        EXPECT_NEAR(det(deviceToWorld(0, rot, out.data())), 1.0, 1e-12);
    }
}

TEST(ReplayOptions, ParsesAndRejects) {
    Options o = parseOptions({"--simulate", "panorama", "--mode", "2", "--rotation=0", "--app-state", "1:0,4.5:1",
                              "--reliability", "accel=8", "--reliability=0=100", "--gyro-offset", "0.1,0,-0.2",
                              "--align", "fixed:-2.2", "--fps", "30", "--quiet"});
    EXPECT_TRUE(o.simulate);
    EXPECT_EQ(o.replay.mode, 2u);
    EXPECT_EQ(o.replay.rotation, 0u);
    ASSERT_EQ(o.replay.appStates.size(), 2u);
    EXPECT_EQ(o.replay.appStates[1].seconds, 4.5);
    EXPECT_EQ(o.replay.appStates[1].state, 1u);
    EXPECT_TRUE(o.replay.reliabilitySet[kAccel]);
    EXPECT_EQ(o.replay.reliability[kAccel], 8);
    EXPECT_EQ(o.replay.reliability[kGyro], 100);
    EXPECT_EQ(o.replay.gyroOffset[2], -0.2);
    EXPECT_TRUE(o.score.fixedPsi);
    EXPECT_EQ(o.score.psiDeg, -2.2);
    EXPECT_EQ(o.replay.fps, 30.0);
    EXPECT_TRUE(parseOptions({"--help"}).help);
    EXPECT_EQ(parseOptions({"x.txt", "--mode=4", "-q"}).replay.mode, 4u);

    // The usage text comes from the same table, its lists filled in and wrapped.
    std::string usage = usageText();
    EXPECT_NE(usage.find("\n  --mode N               0 all sensors, 1 gyroscope only,"), std::string::npos) << usage;
    EXPECT_NE(usage.find("walk-magnet"), std::string::npos);
    EXPECT_EQ(usage.find('{'), std::string::npos);
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 82u) << line;

    struct Case {
        std::vector<std::string> args;
        const char *what;
    } cases[] = {
        {{"--frobnicate", "x.txt"}, "unknown option '--frobnicate'"},
        {{}, "no recording given"},
        {{"a.txt", "b.txt"}, "more than one recording"},
        {{"a.txt", "--simulate", "still"}, "not both"},
        {{"a.txt", "--mode"}, "--mode needs a value"},
        {{"a.txt", "--mode", "5"}, "unknown mode '5' (expected 0, 1, 2, 3, 4, steady)"},
        {{"a.txt", "--quiet=1"}, "--quiet takes no value"},
        {{"--simulate", "nope"},
         "unknown simulation 'nope' (expected panorama, still, magnet, walk, walk-magnet, run, run-pocket, swing)"},
        {{"--simulate", "walk", "--duration", "0"}, "--duration must be above 0"},
        {{"--simulate", "walk", "--mag-offset", "1,2"}, "--mag-offset: expected X,Y,Z in microtesla"},
        {{"--simulate", "walk", "--mag-offset", "1000,1,0"}, "--mag-offset must be at most 1000 microtesla"},
        {{"a.txt", "--rotation", "x"}, "not an integer"},
        {{"a.txt", "--fps", "0"}, "--fps must lie between"},
        {{"a.txt", "--app-state", "3"}, "SECONDS:STATE"},
        {{"a.txt", "--app-state", "3:2"}, "from 0 to 1"},
        {{"a.txt", "--reliability", "compass=3"}, "unknown sensor kind 'compass'"},
        {{"a.txt", "--gyro-offset", "1,2"}, "X,Y,Z"},
        {{"a.txt", "--align", "best"}, "expected fit, full or fixed"},
        {{"a.txt", "--mode", "steady", "--steady-set", "tilt=3"}, "--steady-set: no setting named 'tilt'"},
        {{"a.txt", "--mode", "steady", "--steady-set", "restTime"}, "--steady-set: expected NAME=VALUE"},
        {{"a.txt", "--mode", "steady", "--steady-set", "restTime=soon"},
         "--steady-set: 'restTime=soon': 'soon' is not a number"},
        {{"a.txt", "--mode", "steady", "--steady-set", "restTime=inf"}, "'inf' is not a number"},
        // A flag is an integer: neither rounded nor cast out of its type's range.
        {{"a.txt", "--mode", "steady", "--steady-set", "useMagnetometer=0.5"},
         "--steady-set: 'useMagnetometer=0.5': '0.5' is not an integer"},
        {{"a.txt", "--mode", "steady", "--steady-set", "magneticRejection=1e10"}, "'1e10' is not an integer"},
        {{"a.txt", "--mode", "steady", "--steady-set", "magneticRejection=4294967296"},
         "'4294967296' is not an integer"},
        // Settings another mode would ignore.
        {{"a.txt", "--steady-set", "restTime=2"}, "--steady-set needs --mode steady"},
        {{"a.txt", "--steady-set", "restTime=2", "--mode", "4"}, "--steady-set needs --mode steady"},
    };
    for (const Case &c : cases) {
        try {
            parseOptions(c.args);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const ReplayError &e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST(ReplayOptions, SteadyEstimatorAndAppStateFromTheStart) {
    Options steady = parseOptions({"x.txt", "--mode", "steady"});
    EXPECT_EQ(steady.replay.mode, kSteadyMode);
    EXPECT_EQ(modeText(steady.replay.mode), "mode steady (the steady orientation estimator)");
    EXPECT_TRUE(steady.replay.steadySettings.empty());

    // App state 0 from the very first frame.
    Options app = parseOptions({"x.txt", "--app-state", "0:0"});
    ASSERT_EQ(app.replay.appStates.size(), 1u);
    EXPECT_EQ(app.replay.appStates[0].seconds, 0.0);
    EXPECT_EQ(app.replay.appStates[0].state, 0u);
}

// Every name reaches its own field with its value, and no other field: the items
// are applied to a zero-filled record, in which only that field may change.
TEST(ReplayOptions, EverySteadySetNameReachesItsField) {
    using S = kelvor_OrientationSettings;
    struct Row {
        const char *name;
        double S::*real;
        int32_t S::*flag;
        const char *value;
        double expected;
    };
    const Row rows[] = {
        {"tiltTimeConstant", &S::tiltTimeConstant, nullptr, "2.5", 2.5},
        {"accelerometerRejection", &S::accelerometerRejection, nullptr, "1.25", 1.25},
        {"useMagnetometer", nullptr, &S::useMagnetometer, "1", 1},
        {"magneticRejection", nullptr, &S::magneticRejection, "-7", -7},
        {"headingTimeConstant", &S::headingTimeConstant, nullptr, "12", 12},
        {"headingStartTime", &S::headingStartTime, nullptr, "0.75", 0.75},
        {"magneticNormThreshold", &S::magneticNormThreshold, nullptr, "0.2", 0.2},
        {"magneticDipThreshold", &S::magneticDipThreshold, nullptr, "0x1p-3", 0.125},
        {"magneticReferenceTimeConstant", &S::magneticReferenceTimeConstant, nullptr, "21", 21},
        {"magneticNewFieldTime", &S::magneticNewFieldTime, nullptr, "22", 22},
        {"magneticMaxRejectionTime", &S::magneticMaxRejectionTime, nullptr, "23", 23},
        {"restGyroscopeThreshold", &S::restGyroscopeThreshold, nullptr, "0.05", 0.05},
        {"restAccelerometerThreshold", &S::restAccelerometerThreshold, nullptr, "0.6", 0.6},
        {"restTime", &S::restTime, nullptr, "1.75", 1.75},
        {"restBiasTimeConstant", &S::restBiasTimeConstant, nullptr, "4", 4},
        {"motionBiasTimeConstant", &S::motionBiasTimeConstant, nullptr, "300", 300},
        {"biasLimit", &S::biasLimit, nullptr, "0.3", 0.3},
        {"gyroscopeRange", &S::gyroscopeRange, nullptr, "40", 40},
        {"accelerometerRange", &S::accelerometerRange, nullptr, "150", 150},
        {"magneticRange", &S::magneticRange, nullptr, "4000", 4000},
        {"maxSampleInterval", &S::maxSampleInterval, nullptr, "0.2", 0.2},
        {"predictionHorizon", &S::predictionHorizon, nullptr, "0.05", 0.05},
    };
    std::vector<std::string> all;
    S expectedAll;
    std::memset(&expectedAll, 0, sizeof expectedAll);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string item = std::string(row.name) + "=" + row.value;
        Options o = parseOptions({"x.txt", "--mode", "steady", "--steady-set", item});
        ASSERT_EQ(o.replay.steadySettings.size(), 1u);
        EXPECT_EQ(o.replay.steadySettings[0].text, item);
        S got, expected;
        std::memset(&got, 0, sizeof got);
        std::memset(&expected, 0, sizeof expected);
        o.replay.steadySettings[0].applyTo(got);
        if (row.real != nullptr) {
            expected.*row.real = row.expected;
            expectedAll.*row.real = row.expected;
        } else {
            expected.*row.flag = static_cast<int32_t>(row.expected);
            expectedAll.*row.flag = static_cast<int32_t>(row.expected);
        }
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
        all.push_back(row.name + std::string("=") + row.value);
    }
    // All of them at once, in one list and repeated, the later item winning.
    std::string list;
    for (const std::string &item : all) list += (list.empty() ? "" : ",") + item;
    Options o = parseOptions({"--steady-set", "restTime=9", "x.txt", "--steady-set=" + list, "--mode=steady"});
    S got;
    std::memset(&got, 0, sizeof got);
    for (const SteadySetting &item : o.replay.steadySettings) item.applyTo(got);
    EXPECT_EQ(std::memcmp(&got, &expectedAll, sizeof got), 0);
}

TEST(ReplayOutput, CsvPlotAndProgressBar) {
    EXPECT_EQ(ProgressBar::render(5, 10, 10), "[#####     ]  50% 5/10 frames");
    EXPECT_EQ(ProgressBar::render(12, 10, 4), "[####] 100% 10/10 frames");

    std::vector<FrameOutput> frames(3);
    for (size_t i = 0; i < frames.size(); ++i) {
        Mat3 m = rotZ(0.1 * static_cast<double>(i));
        std::copy(m.begin(), m.end(), frames[i].matrix);
        frames[i].t = 1000 + static_cast<int64_t>(i);
        frames[i].fresh = true;
        frames[i].hasAngles = i != 1;
    }
    std::string csv = tempPath("f.csv");
    writeFrameCsv(csv, frames, 0, 1);
    std::string text = readFile(csv);
    EXPECT_EQ(text.rfind("frame,t_ns,m00,", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.find("\n1,1001,"), std::string::npos);
    EXPECT_NE(text.find(",,,\n2,"), std::string::npos); // no angles in frame 1

    SimulatorOptions so;
    so.durationSeconds = 8;
    Recording r = simulate(so);
    PlotInput p;
    p.t0 = r.firstTime();
    p.title = "a <title> & more";
    for (const TruthSample &t : r.truth) {
        Quat q{t.q[0], t.q[1], t.q[2], t.q[3]};
        p.truth.push_back({t.t, q});
        p.estimate.push_back({t.t, qmul(qaxisAngle({0, 0, 1}, 0.02), q)});
        p.errors.push_back({t.t, 1.1, 1.1, 0.0});
    }
    std::string svg = tempPath("p.svg");
    writePlot(svg, p);
    std::string s = readFile(svg);
    EXPECT_EQ(s.rfind("<svg ", 0), 0u);
    EXPECT_NE(s.find("</svg>\n"), std::string::npos);
    EXPECT_NE(s.find("a &lt;title&gt; &amp; more"), std::string::npos);
    EXPECT_NE(s.find("error against the truth"), std::string::npos);
    EXPECT_EQ(std::count(s.begin(), s.end(), '<') - std::count(s.begin(), s.end(), '>'), 0);
    EXPECT_THROW(writePlot("/nonexistent-dir/p.svg", p), ReplayError);
    std::remove(csv.c_str());
    std::remove(svg.c_str());
}

// A long recording is thinned for the plot; its lines must stay lines, broken only where
// the data has a gap, however far apart the drawn points lie.
TEST(ReplayOutput, LongRecordingsPlotAsLines) {
    PlotInput p;
    p.title = std::string(600, 'T'); // longer than any fixed buffer would hold
    const int64_t step = 10000000;   // 100 Hz for 25 minutes, with a 2 s gap at 12 minutes
    for (int64_t t = 0; t < 1500 * 1000000000LL; t += step) {
        if (t > 720 * 1000000000LL && t < 722 * 1000000000LL) continue;
        double s = static_cast<double>(t) * 1e-9;
        Quat q = qmul(qaxisAngle({0, 0, 1}, 0.3 * std::sin(s / 50)), qaxisAngle({1, 0, 0}, kPi / 2 + 0.1));
        p.estimate.push_back({t, q});
    }
    std::string svg = tempPath("long.svg");
    writePlot(svg, p);
    std::string s = readFile(svg);
    EXPECT_NE(s.find(p.title), std::string::npos);
    size_t moves = 0, lines = 0;
    for (size_t at = s.find(" d='"); at != std::string::npos; at = s.find(" d='", at + 1)) {
        for (size_t i = at + 4; s[i] != '\''; ++i) moves += s[i] == 'M', lines += s[i] == 'L';
    }
    EXPECT_EQ(moves, 6u); // yaw, pitch and roll: one break each, at the gap
    EXPECT_GT(lines, 3u * 2000);
    std::remove(svg.c_str());
}
