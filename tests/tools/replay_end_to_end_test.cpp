// The replay tool driving the library: simulated recordings in every mode, the
// read-back of the outputs, the command line and its failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app.h"
#include "driver.h"
#include "options.h"
#include "simulator.h"

using namespace kvr_replay;

namespace {

std::string tempPath(const std::string &name) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "replay_e2e_" + info->name() + "_" + std::to_string(getpid()) + "_" + name;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

Summary run(const Recording &rec, uint32_t mode, uint32_t rotation = 1) {
    Options o;
    o.replay.mode = mode;
    o.replay.rotation = rotation;
    return replayAndScore(rec, o);
}

// Runs the command line, capturing both streams.
struct ToolRun {
    int code;
    std::string out, err;
};

ToolRun tool(const std::vector<std::string> &args) {
    std::FILE *out = std::tmpfile(), *err = std::tmpfile();
    ToolRun r;
    r.code = runTool(args, out, err);
    for (auto [f, s] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s->append(buf, n);
        std::fclose(f);
    }
    return r;
}

} // namespace

// Error bounds measured on the 60 s panorama (seed 1) with some headroom: total RMSE
// 4.2 (modes 0 and 3), 9.0 (1), 7.6 (2), 5.2 (4) degrees.
TEST(ReplayEndToEnd, SimulatedPanoramaInEveryMode) {
    Recording rec = simulate(SimulatorOptions{});
    const double bound[5] = {6.0, 12.0, 10.0, 6.0, 7.0};
    const double inclinationBound[5] = {2.5, 2.0, 2.5, 2.5, 4.0};
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        Summary s = run(rec, mode);
        ASSERT_TRUE(s.scored);
        EXPECT_NEAR(static_cast<double>(s.frames), 3600.0, 1.0);
        EXPECT_GT(s.library.count, 5400u);
        EXPECT_LT(s.library.rmseTotal, bound[mode]) << "mode " << mode;
        EXPECT_LT(s.library.rmseInclination, inclinationBound[mode]) << "mode " << mode;
        std::printf("mode %u: total %.2f heading %.2f inclination %.2f deg RMSE, %.2f us/frame\n", mode,
                    s.library.rmseTotal, s.library.rmseHeading, s.library.rmseInclination, s.medianMicros);
    }
}

// The steady estimator on the simulator's scenarios, bounds with headroom over what
// was measured (seed 1, 60 s; total / inclination RMSE in degrees): panorama 1.21 /
// 0.68, magnet 1.06 / 0.68, walk 1.22 / 0.71, walk-magnet 1.32 / 0.71, run 1.34 /
// 1.12, run-pocket 0.99 / 0.97, swing 1.16 / 0.79. It sees the field disturbed where a
// magnet passes, and only there: running and the swinging arm, with turns of up to
// 5 rad/s and accelerations beyond 1.5 g, never raise it.
TEST(ReplayEndToEnd, SteadyEstimatorOnTheSimulatedScenarios) {
    struct Case {
        const char *name;
        double total, inclination; // bounds, degrees RMSE
    };
    const Case cases[] = {{"panorama", 2.0, 1.0},    {"magnet", 2.0, 1.0}, {"walk", 2.0, 1.0},
                          {"walk-magnet", 2.0, 1.0}, {"run", 2.0, 1.6},    {"run-pocket", 1.6, 1.5},
                          {"swing", 1.8, 1.2}};
    for (const Case &c : cases) {
        const char *name = c.name;
        SCOPED_TRACE(name);
        SimulatorOptions so;
        so.name = name;
        Recording rec = simulate(so);
        Summary s = run(rec, kSteadyMode);
        ASSERT_TRUE(s.scored);
        EXPECT_LT(s.library.rmseTotal, c.total);
        EXPECT_LT(s.library.rmseInclination, c.inclination);
        ReplaySettings settings;
        settings.mode = kSteadyMode;
        ReplayRun r = runReplay(rec, settings);
        size_t disturbed = 0;
        for (const FrameOutput &f : r.frames) {
            EXPECT_TRUE(f.hasStatus);
            disturbed += f.magneticDisturbance ? 1 : 0;
        }
        const bool magnet = std::string(name).find("magnet") != std::string::npos;
        if (magnet) {
            EXPECT_GT(disturbed, 100u);
        } else {
            EXPECT_EQ(disturbed, 0u);
        }
        std::printf("%s: total %.2f heading %.2f inclination %.2f deg RMSE, %zu disturbed frames\n", name,
                    s.library.rmseTotal, s.library.rmseHeading, s.library.rmseInclination, disturbed);
    }
}

// From the command line to the estimator: --mode steady runs it (its status columns
// in the CSV), and --steady-set reaches it (with the magnetometer off, no heading
// correction ever comes).
TEST(ReplayEndToEnd, SteadyOptionsReachTheEstimator) {
    const std::string csv = tempPath("steady.csv");
    ToolRun t = tool({"--simulate", "still", "--duration", "6", "--mode", "steady", "--csv", csv, "--quiet"});
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_NE(t.out.find("mode steady (the steady orientation estimator)"), std::string::npos) << t.out;
    const std::string c = readFile(csv);
    EXPECT_NE(c.substr(0, c.find('\n')).find(",at_rest,mag_disturbed,"), std::string::npos) << c.substr(0, 200);
    std::remove(csv.c_str());

    SimulatorOptions so;
    so.name = "still";
    so.durationSeconds = 20;
    Recording rec = simulate(so);
    const Options usual = parseOptions({"--simulate", "still", "--mode", "steady"});
    const Options off = parseOptions({"--simulate", "still", "--mode", "steady", "--steady-set", "useMagnetometer=0"});
    EXPECT_LT(runReplay(rec, usual.replay).frames.back().sinceHeading, 0.5);
    EXPECT_GT(runReplay(rec, off.replay).frames.back().sinceHeading, 19.0);
}

// Exact sensors: the direct mode integrates exactly the simulator's rates, so what is
// left is rounding and the interpolation between frames. This pins the read-back of the
// direct mode's axes; the gravity-up read-back of the fusion modes shows in a near-zero
// inclination error with the device at rest.
TEST(ReplayEndToEnd, ExactSensorsPinTheReadBack) {
    SimulatorOptions so;
    so.clean = true;
    EXPECT_LT(run(simulate(so), 4).library.rmseTotal, 0.05);
    so.name = "still";
    so.durationSeconds = 20;
    Recording still = simulate(so);
    for (uint32_t mode : {0u, 2u}) {
        Summary s = run(still, mode);
        EXPECT_LT(s.library.rmseInclination, 0.1) << "mode " << mode;
        EXPECT_LT(s.library.rmseTotal, 0.2) << "mode " << mode;
    }
}

TEST(ReplayEndToEnd, ScreenRotationIsUndoneOnReadBack) {
    SimulatorOptions so;
    so.durationSeconds = 20;
    Recording rec = simulate(so);
    for (uint32_t mode : {0u, 4u}) {
        double base = run(rec, mode, 1).library.rmseTotal;
        for (uint32_t rot : {0u, 2u, 3u}) EXPECT_NEAR(run(rec, mode, rot).library.rmseTotal, base, 1e-9);
    }
}

TEST(ReplayEndToEnd, SettingsReachTheLibrary) {
    SimulatorOptions so;
    so.durationSeconds = 20;
    Recording rec = simulate(so);
    Options o;
    double base = replayAndScore(rec, o).library.rmseTotal;
    // The blend weights move the engine's angles (the fused matrix comes from the second
    // engine, which does not read them).
    ReplaySettings w = o.replay;
    w.reliabilitySet[kGyro] = true;
    w.reliability[kGyro] = 0;
    EXPECT_NE(runReplay(rec, w).frames.back().angles[0], runReplay(rec, o.replay).frames.back().angles[0]);
    Options app = o;
    app.replay.appStates = {{0.0, 0}, {3.0, 1}};
    EXPECT_NE(replayAndScore(rec, app).library.rmseTotal, base);
    Options off = o;
    off.replay.offsetMode = 0;
    EXPECT_NE(replayAndScore(rec, off).library.rmseTotal, base);
    // The direct mode subtracts the gyroscope offset: the simulator's own bias cancels its drift.
    Options direct = o, known = o;
    direct.replay.mode = known.replay.mode = 4;
    SimulatorNoise n = simulatorNoise();
    known.replay.gyroOffsetSet = true;
    for (int k = 0; k < 3; ++k) known.replay.gyroOffset[k] = n.gyroBias[k];
    EXPECT_LT(replayAndScore(rec, known).library.rmseTotal, 0.5 * replayAndScore(rec, direct).library.rmseTotal);
}

TEST(ReplayEndToEnd, CommandLineWritesOutputsAndReplaysItsOwnLog) {
    std::string log = tempPath("sim.txt.gz"), csv = tempPath("f.csv"), svg = tempPath("p.svg");
    ToolRun a = tool({"--simulate", "panorama", "--duration", "12", "--mode", "2", "--write-log", log, "--csv", csv,
                      "--plot", svg, "--quiet"});
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_NE(a.out.find("frames       720 at 60 per second, mode 2"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("time/frame   median"), std::string::npos);
    EXPECT_NE(a.out.find("rotvec error"), std::string::npos);
    std::string c = readFile(csv);
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 721);
    EXPECT_NE(readFile(svg).find("error against the truth"), std::string::npos);

    // The written log replays to the same figures.
    ToolRun b = tool({log, "--mode", "2"});
    ASSERT_EQ(b.code, 0) << b.err;
    auto errorLine = [](const std::string &s) { return s.substr(s.find("\nerror ")); };
    EXPECT_EQ(errorLine(a.out), errorLine(b.out));

    // Shorter than the warm-up: a summary that says why it has no figures, and a plot all the same.
    ToolRun n = tool({"--simulate", "still", "--duration", "3", "--plot", svg});
    ASSERT_EQ(n.code, 0) << n.err;
    EXPECT_NE(n.out.find("error        no truth sample in the scored span"), std::string::npos) << n.out;
    EXPECT_NE(readFile(svg).find("no truth sample"), std::string::npos);
    for (const char *p : {log.c_str(), csv.c_str(), svg.c_str()}) std::remove(p);
}

TEST(ReplayEndToEnd, FailuresAreOneLineAndNonZero) {
    std::string bad = tempPath("bad.txt");
    {
        std::ofstream f(bad);
        f << "# log\ngyro,100,0,0,0\naccel,100,0,0,x\n";
    }
    std::string empty = tempPath("empty.txt");
    {
        std::ofstream f(empty);
        f << "# nothing here\n";
    }
    // Values the library would refuse, or that it would take and be spoilt by.
    std::string nan = tempPath("nan.txt"), huge = tempPath("huge.txt"), span = tempPath("span.txt");
    {
        std::ofstream(nan) << "gyro,100,0,0,0\ngyro,200,nan,0,0\n";
        std::ofstream(huge) << "accel,100,0,0,9.8\naccel,200,0,1e999,9.8\n";
        std::ofstream(span) << "gyro,-9223372036854775808,0,0,0\ngyro,9223372036854775807,0,0,0\n";
    }
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string what;
    } cases[] = {
        {{tempPath("missing.txt")}, 1, "cannot open"},
        {{bad}, 1, bad + ":3: field 5 'x' is not a number"},
        {{empty}, 1, "no usable samples"},
        {{"--simulate", "orbit"}, 2, "unknown simulation 'orbit'"},
        {{"--simulate", "walk", "--duration", "7200"}, 2, "--duration must be above 0 and at most 3600"},
        {{nan}, 1, nan + ":2: field 3 'nan' is not a finite number"},
        {{huge}, 1, huge + ":2: field 4 '1e999' is out of range"},
        {{span}, 1, "the samples span 18446744074 s"},
        // Outputs are checked before the recording is read.
        {{bad, "--csv", "/nonexistent-dir/f.csv"}, 1, "/nonexistent-dir/f.csv: cannot create"},
        {{"--simulate", "still", "--write-log", "/nonexistent-dir/l.txt"}, 1, "l.txt: cannot create"},
        {{"--simulate", "still", "--fps", "20000"}, 2, "--fps must lie between"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{}, 2, "no recording given"},
        {{"--simulate", "still", "--plot", "/nonexistent-dir/p.svg"}, 1, "cannot create"},
        // Steady estimator settings: usage errors, found before anything is replayed.
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "tiltTimeConstant=0"},
         2,
         "--steady-set: the estimator refuses tiltTimeConstant=0"},
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "restTime=1,biasLimit=-1"},
         2,
         "--steady-set: the estimator refuses biasLimit=-1"},
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "useMagnetometer=2"},
         2,
         "--steady-set: the estimator refuses useMagnetometer=2"},
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "tiltConstant=3"},
         2,
         "--steady-set: no setting named 'tiltConstant'"},
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "useMagnetometer=0.5"},
         2,
         "--steady-set: 'useMagnetometer=0.5': '0.5' is not an integer"},
        {{"--simulate", "still", "--mode", "steady", "--steady-set", "magneticRejection=1e10"},
         2,
         "--steady-set: 'magneticRejection=1e10': '1e10' is not an integer"},
        {{"--simulate", "still", "--steady-set", "restTime=2"}, 2, "--steady-set needs --mode steady"},
        {{"--simulate", "still", "--mode", "4", "--gyro-offset", "0,2e4,0"},
         2,
         "--gyro-offset: the library refuses 0,20000,0"},
        {{"--simulate", "still", "--mode", "4", "--steady-set", "restTime=2"}, 2, "--steady-set needs --mode steady"},
    };
    for (const Case &c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("kelvor-replay: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    ToolRun h = tool({"--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("usage: kelvor-replay"), std::string::npos);
    for (const std::string &p : {bad, empty, nan, huge, span}) std::remove(p.c_str());
}
