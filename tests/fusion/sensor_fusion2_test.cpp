// Second engine: life cycle and memory, helpers, the step's stages, the
// corrections, the bias learning and the fault cases of degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fusion/kvr_sensor_fusion2_internal.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"
#include "kelvor/kvr_sensor_fusion2.h"

namespace {

struct Vec3 {
    double x, y, z;
};

// Device lying still, gravity along the engine's -Y.
constexpr Vec3 kGravity{0.0, -9.8, 0.0};
// 36 units per frame: the magnetic sum passes 1000 after 28 frames at rest.
constexpr Vec3 kMagnetic{0.0, -30.0, 20.0};
constexpr double kHalfInterval = 0.005;

// `count` rate records of a constant rate.
std::vector<double> constantRates(int count, Vec3 rate, double h = kHalfInterval) {
    std::vector<double> r;
    for (int i = 0; i < count; ++i) r.insert(r.end(), {rate.x, rate.y, rate.z, h});
    return r;
}

// An arena, its environment and one engine, constructed and initialised.
struct Engine {
    explicit Engine(uint32_t arenaBytes = 1u << 20) : memory(arenaBytes / 16 + 2), e(new kvr_SensorFusion2) {
        EXPECT_EQ(kvr_construct_Env(&env, memory.data(), arenaBytes), KVR_OK);
        EXPECT_EQ(kvr_construct_SensorFusion2(e.get(), &env), KVR_OK);
        EXPECT_EQ(kvr_SensorFusion2_init(e.get()), KVR_OK);
    }
    ~Engine() {
        kvr_destruct_SensorFusion2(e.get());
        EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK) << "arena still holds blocks";
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void step(const std::vector<double> &rates, Vec3 g = kGravity, Vec3 m = kMagnetic,
              const std::vector<kelvor_SensorData> &rotation = {}) {
        double gravity[3] = {g.x, g.y, g.z};
        double magnetic[3] = {m.x, m.y, m.z};
        ASSERT_EQ(kvr_SensorFusion2_calc(e.get(), static_cast<int32_t>(rates.size() / 4), rates.data(), gravity,
                                         magnetic, static_cast<int32_t>(rotation.size()), rotation.data()),
                  KVR_OK);
    }
    void steps(int n, const std::vector<double> &rates, Vec3 g = kGravity, Vec3 m = kMagnetic) {
        for (int i = 0; i < n; ++i) step(rates, g, m);
    }
    // Frame `back` steps behind the one the next step will work on.
    kvr_SensorFusion2Frame &frame(int back) { return *kvr_SensorFusion2_frame(e.get(), e->frameCount - back); }
    uint32_t used() const { return env.heap.usedBytes; }
    uint32_t blocks() const { return env.heap.blockCount; }

    struct alignas(16) Chunk {
        unsigned char bytes[16];
    };
    std::vector<Chunk> memory;
    kvr_Env env{};
    std::unique_ptr<kvr_SensorFusion2> e;
};

bool sameBits(const void *a, const void *b, size_t size) { return std::memcmp(a, b, size) == 0; }

double quaternionLength(const double *q) { return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]); }

Vec3 unit(const double *v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / n, v[1] / n, v[2] / n};
}

void expectIdentityMatrix(const double *m, double tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], (i % 4 == 0) ? 1.0 : 0.0, tolerance) << "entry " << i;
}

// The reference vector the orientation q maps device vector v to.
Vec3 toReference(const double *q, const double *v) {
    double R[9];
    double out[3];
    kvr_Rot3D_convQ2R(R, q);
    kvr_Rot3DR_trans3DV(out, R, v);
    return {out[0], out[1], out[2]};
}

// How far q is from mapping the frame's measured gravity onto reference down.
double tiltError(const double *q, const kvr_SensorFusion2Frame &f) {
    Vec3 down = toReference(q, f.gravityUnit);
    return std::fabs(down.x) + std::fabs(down.y + 1.0) + std::fabs(down.z);
}

double quaternionGap(const double *a, const double *b) {
    double minus = 0.0;
    double plus = 0.0;
    for (int i = 0; i < 4; ++i) {
        minus += std::fabs(a[i] - b[i]);
        plus += std::fabs(a[i] + b[i]);
    }
    return std::fmin(minus, plus);
}

// ---------------------------------------------------------------- life cycle

TEST(SensorFusion2Lifecycle, ConstructGivesIdentityOutputAndInitPreparesOptimisers) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    double m[9];
    kvr_SensorFusion2_outputR(e, m);
    expectIdentityMatrix(m, 0.0);
    EXPECT_EQ(e->heap, &eng.env);
    EXPECT_EQ(e->frames[0].heap, &eng.env);
    EXPECT_EQ(e->frames[255].heap, &eng.env);
    EXPECT_EQ(e->appState, 1u);
    EXPECT_EQ(e->lastAppState, 1u);
    EXPECT_EQ(e->frameCount, 0);
    EXPECT_EQ(e->optimizers[0].type, 1u);
    EXPECT_EQ(e->optimizers[1].maxIterations, 10);
    EXPECT_EQ(e->optimizers[0].fixed[0], 0u);
    EXPECT_EQ(e->optimizers[1].fixed[0], 1u);
}

TEST(SensorFusion2Lifecycle, InitKeepsOrientationBiasSeedAndPendingAppState) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    eng.steps(20, constantRates(4, {0.0, 0.3, 0.0}));
    e->magneticSum[0] = 5.0;
    e->biasSeed[1] = 0.25;
    e->appStateChanged = 1;
    double before[9];
    kvr_SensorFusion2_outputR(e, before);
    kvr_SensorFusion2_init(e);
    double after[9];
    kvr_SensorFusion2_outputR(e, after);
    EXPECT_TRUE(sameBits(before, after, sizeof before));
    EXPECT_EQ(e->magneticSum[0], 0.0);
    EXPECT_EQ(e->biasSeed[1], 0.25);
    EXPECT_EQ(e->appStateChanged, 1u);
    EXPECT_EQ(e->frameCount, 0);
    // The next step starts over from gravity and takes the seed into frame 0.
    eng.step(constantRates(4, {0.0, 0.3, 0.0}));
    EXPECT_EQ(e->frames[0].bias[1], 0.25);
    EXPECT_EQ(e->appStateChanged, 0u);
    kvr_SensorFusion2_outputR(e, after);
    expectIdentityMatrix(after, 1e-15);
}

TEST(SensorFusion2Lifecycle, InitAndDestructGiveEveryCopyBackOnce) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    const uint32_t usedBefore = eng.used();
    const uint32_t blocksBefore = eng.blocks();
    eng.steps(30, constantRates(8, {0.01, 0.0, 0.0}));
    EXPECT_GT(eng.used(), usedBefore);
    kvr_SensorFusion2_init(e);
    EXPECT_EQ(eng.used(), usedBefore);
    EXPECT_EQ(eng.blocks(), blocksBefore);
    // A second init (and a destruct after it) finds nothing left to free.
    kvr_SensorFusion2_init(e);
    kvr_destruct_SensorFusion2(e);
    EXPECT_EQ(eng.used(), usedBefore);
    for (const auto &f : e->frames) EXPECT_EQ(f.rates, nullptr);
    EXPECT_EQ(kvr_Heap2_checks(&eng.env), 1);
}

// Each step frees the copy its ring entry held 256 steps earlier, so the live
// copies stop at 256 and the arena returns to its pre-run state.
TEST(SensorFusion2Lifecycle, RingWrapKeeps256CopiesAndDestructEmptiesTheArena) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    const uint32_t usedBefore = eng.used();
    const uint32_t blocksBefore = eng.blocks();
    const auto rates = constantRates(4, {0.001, 0.0, 0.0});
    eng.steps(256, rates);
    const uint32_t usedFull = eng.used();
    const uint32_t blocksFull = eng.blocks();
    eng.steps(300 - 256, rates);
    EXPECT_EQ(eng.used(), usedFull);
    EXPECT_EQ(eng.blocks(), blocksFull);
    EXPECT_EQ(e->frameCount, 300);
    EXPECT_EQ(e->frames[299 % 256].frameIndex, 299u);
    EXPECT_EQ(e->frames[299 % 256].count, 4);
    kvr_destruct_SensorFusion2(e);
    EXPECT_EQ(eng.used(), usedBefore);
    EXPECT_EQ(eng.blocks(), blocksBefore);
}

TEST(SensorFusion2Lifecycle, FrameWithoutArenaSpaceKeepsNoRecords) {
    Engine eng(8 * 1024);
    kvr_SensorFusion2 *e = eng.e.get();
    eng.step(constantRates(512, {0.1, 0.0, 0.0})); // 16 KiB does not fit
    EXPECT_EQ(e->frames[0].count, 0);
    EXPECT_EQ(e->frames[0].rates, nullptr);
    eng.step({}); // an empty batch keeps the arena's zero-size block
    EXPECT_EQ(e->frames[1].count, 0);
    EXPECT_NE(e->frames[1].rates, nullptr);
    eng.steps(20, constantRates(512, {0.1, 0.0, 0.0}));
    // Without records nothing is integrated: the still device keeps the
    // orientation of its gravity.
    double m[9];
    kvr_SensorFusion2_outputR(e, m);
    expectIdentityMatrix(m, 1e-12);
}

// ---------------------------------------------------------------- helpers

TEST(SensorFusion2Helpers, NormalizeScalesToUnitLengthAndKeepsTinyVectors) {
    struct Case {
        double in[3];
        double out[3];
    };
    const Case cases[] = {
        {{0.0, 0.0, 1e-9}, {0.0, 0.0, 1e-9}},
        {{3.0, 0.0, 4.0}, {0.6, 0.0, 0.8}},
        {{0.0, -9.8, 0.0}, {0.0, -1.0, 0.0}},
        {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        double v[3] = {c.in[0], c.in[1], c.in[2]};
        kvr_SensorFusion2_normalize(v, v); // in place
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.out[i], 1e-15) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
}

kvr_SensorFusion2Frame frameWith(std::vector<double> &rates) {
    kvr_SensorFusion2Frame f{};
    f.count = static_cast<int32_t>(rates.size() / 4);
    f.rates = rates.data();
    return f;
}

TEST(SensorFusion2Helpers, IntegrateConstantRateStepsAboutMinusZ) {
    auto rates = constantRates(1, {0.0, 0.0, 1.0});
    kvr_SensorFusion2Frame f = frameWith(rates);
    const double zero[3] = {0.0, 0.0, 0.0};
    double q[4] = {0.0, 0.0, 0.0, 1.0};
    kvr_SensorFusion2_integrate(&f, q, zero);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], -kvr_RawDouble_sin(0.005));
    EXPECT_EQ(q[3], kvr_RawDouble_cos(0.005));
    // 100 records of 10 ms: 1 rad about -Z, unnormalised but close to unit.
    rates = constantRates(100, {0.0, 0.0, 1.0});
    f = frameWith(rates);
    double p[4] = {0.0, 0.0, 0.0, 1.0};
    kvr_SensorFusion2_integrate(&f, p, zero);
    EXPECT_NEAR(p[2], -std::sin(0.5), 1e-12);
    EXPECT_NEAR(p[3], std::cos(0.5), 1e-12);
}

TEST(SensorFusion2Helpers, IntegrateSkipsOutOfRangeIntervalsAndRatesAtTheBias) {
    struct Case {
        double h;
        Vec3 rate;
        bool used;
    };
    const Case cases[] = {
        {0.1, {0.0, 0.0, 1.0}, true},
        {0.1000001, {0.0, 0.0, 1.0}, false},
        {-0.001, {0.0, 0.0, 1.0}, false},
        {0.005, {0.2, -0.1, 0.3}, false}, // equal to the bias: no rate left
        {0.005, {0.2, -0.1, 0.3 + 1e-17}, false},
    };
    const double bias[3] = {0.2, -0.1, 0.3};
    for (const Case &c : cases) {
        Vec3 r = c.rate;
        if (c.used) r = {r.x + bias[0], r.y + bias[1], r.z + bias[2]};
        auto rates = constantRates(1, r, c.h);
        kvr_SensorFusion2Frame f = frameWith(rates);
        double q[4] = {0.1, 0.2, 0.3, 0.9};
        kvr_SensorFusion2_integrate(&f, q, bias);
        const double start[4] = {0.1, 0.2, 0.3, 0.9};
        EXPECT_EQ(!sameBits(q, start, sizeof q), c.used) << "h " << c.h;
    }
    // h = 0 is used, and adds (almost exactly) nothing.
    auto rates = constantRates(1, {0.0, 0.0, 1.0}, 0.0);
    kvr_SensorFusion2Frame f = frameWith(rates);
    const double zero[3] = {0.0, 0.0, 0.0};
    double q[4] = {0.0, 0.0, 0.0, 1.0};
    kvr_SensorFusion2_integrate(&f, q, zero);
    EXPECT_EQ(q[3], 1.0);
    EXPECT_NEAR(q[2], 0.0, 1e-15);
}

// ---------------------------------------------------------------- first frames

TEST(SensorFusion2FirstFrames, GravityAloneGivesTheOrientation) {
    struct Case {
        Vec3 gravity;
        double roll; // tiltAngles[2]
    };
    const Case cases[] = {
        {{0.0, -9.8, 0.0}, 0.0},
        {{6.0, -8.0, 0.0}, -0.6435011087932844}, // atan2(-0.6, 0.8)
        {{1.0, -2.0, 3.0}, std::atan2(-1.0, 2.0)},
    };
    for (const Case &c : cases) {
        Engine eng;
        for (int i = 0; i < 9; ++i) {
            eng.step(constantRates(4, {0.5, 0.5, 0.5}), c.gravity);
            const kvr_SensorFusion2Frame &f = eng.frame(1);
            EXPECT_EQ(f.tiltAngles[0], 0.0);
            EXPECT_NEAR(f.tiltAngles[1], std::asin(f.gravityUnit[2]), 1e-14);
            EXPECT_NEAR(f.tiltAngles[2], c.roll, 1e-14);
            EXPECT_TRUE(sameBits(eng.e->orientation, f.gyroOrientation, 4 * sizeof(double)));
            EXPECT_LT(tiltError(eng.e->orientation, f), 1e-14); // nothing integrated
        }
    }
    Engine flat;
    flat.steps(9, constantRates(4, {0.5, 0.5, 0.5}));
    double m[9];
    kvr_SensorFusion2_outputR(flat.e.get(), m);
    expectIdentityMatrix(m, 1e-15);
}

// The library's square root can leave a unit component just above 1; the
// gravity-only orientation must stay a number then.
TEST(SensorFusion2FirstFrames, GravityAlongZStaysFinite) {
    for (double sign : {1.0, -1.0}) {
        double magnitude = 0.0;
        for (double a = 9.0; a < 10.5; a += 0.001) {
            double v[3] = {0.0, 0.0, sign * a};
            kvr_SensorFusion2_normalize(v, v);
            if (sign * v[2] > 1.0) {
                magnitude = a;
                break;
            }
        }
        ASSERT_NE(magnitude, 0.0) << "no magnitude normalises to beyond 1";
        Engine eng;
        eng.steps(30, constantRates(4, {0.0, 0.0, 0.0}), {0.0, 0.0, sign * magnitude});
        const kvr_SensorFusion2Frame &f0 = eng.e->frames[0];
        EXPECT_GT(sign * f0.gravityUnit[2], 1.0);
        EXPECT_NEAR(f0.tiltAngles[1], sign * 1.5707963267948966, 1e-12);
        EXPECT_LT(tiltError(eng.e->orientation, eng.frame(1)), 1e-6);
    }
}

TEST(SensorFusion2FirstFrames, RotationSensorIsRecordedWithAxesExchanged) {
    Engine eng;
    // A quarter turn about the sensor's z; its w is derived from x, y, z.
    const double s = std::sqrt(0.5);
    eng.step({}, kGravity, kMagnetic, {{0, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, s}});
    eng.step({});
    double R[9];
    kvr_Rot3D_convQ2R(R, eng.e->frames[1].rotationSensor);
    // P1 Rz(90) P2: rows 1 and 2 of the matrix exchanged, then columns 0 and 1.
    const double expected[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], expected[i], 1e-12) << i;
    EXPECT_TRUE(sameBits(eng.e->frames[0].rotationSensor, eng.e->frames[1].rotationSensor, 32));
    Engine none;
    none.step({});
    const double identity[4] = {0, 0, 0, 1};
    EXPECT_TRUE(sameBits(none.e->frames[0].rotationSensor, identity, 32));
}

// ---------------------------------------------------------------- the step

TEST(SensorFusion2Step, AtRestStaysAtTheGravityOrientation) {
    Engine eng;
    eng.steps(200, constantRates(4, {0.0, 0.0, 0.0}));
    double m[9];
    kvr_SensorFusion2_outputR(eng.e.get(), m);
    expectIdentityMatrix(m, 1e-12);
    EXPECT_EQ(eng.frame(4).maxDeviation, 0.0);
}

// A constant turn about the vertical is carried forward: the output keeps up
// with the newest frame instead of lagging three frames behind.
TEST(SensorFusion2Step, OutputFollowsAConstantTurn) {
    Engine eng;
    const double rate = 0.5; // rad/s about the engine's Y, 20 ms per frame
    eng.steps(120, constantRates(2, {0.0, rate, 0.0}), kGravity, {0.0, 0.0, 0.0});
    double turn[4] = {0.0, 0.0, 0.0, 1.0};
    auto rates = constantRates(2, {0.0, rate, 0.0});
    kvr_SensorFusion2Frame f = frameWith(rates);
    const double zero[3] = {0.0, 0.0, 0.0};
    kvr_SensorFusion2_integrate(&f, turn, zero);
    // Between two outputs the orientation moved by one frame's increment.
    double previous[4];
    std::memcpy(previous, eng.e->orientation, sizeof previous);
    eng.step(rates, kGravity, {0.0, 0.0, 0.0});
    double expected[4];
    kvr_Rot3DQ_mult(expected, previous, turn);
    EXPECT_LT(quaternionGap(eng.e->orientation, expected), 1e-6);
    EXPECT_LT(tiltError(eng.e->orientation, eng.frame(1)), 1e-9);
}

// Which gravity weight the tilt correction got: recompute it from the frame.
double tiltWeightUsed(const kvr_SensorFusion2Frame &f3) {
    double firm[4];
    double light[4];
    kvr_SensorFusion2_correctTilt(&f3, firm, f3.reintegrated, 0.5);
    kvr_SensorFusion2_correctTilt(&f3, light, f3.reintegrated, 0.05);
    EXPECT_FALSE(sameBits(firm, light, sizeof firm)) << "the weight makes no difference here";
    for (double w : {0.5, 0.05}) {
        double q[4];
        kvr_SensorFusion2_correctTilt(&f3, q, f3.reintegrated, w);
        if (sameBits(q, f3.tiltCorrected, sizeof q)) return w;
    }
    return -1.0;
}

// Slightly tilted gravity so that the correction has something to do.
constexpr Vec3 kTiltedGravity{0.5, -9.7, 0.3};

TEST(SensorFusion2Step, TiltWeightFollowsQuietnessAndMode) {
    struct Case {
        uint32_t mode;
        bool changingRate;
        double weight;
    };
    const Case cases[] = {
        {0, false, 0.5},
        {2, false, 0.5},
        {1, false, 0.05},
        {0, true, 0.05},
    };
    for (const Case &c : cases) {
        Engine eng;
        eng.e->mode = c.mode;
        for (int i = 0; i < 20; ++i) {
            // A rate that comes and goes changes the turn: not quiet.
            double rate = c.changingRate && (i % 2) ? 2.0 : 0.0;
            // The frame corrected last sees a new gravity, so the weight matters.
            Vec3 g = i < 16 ? kGravity : kTiltedGravity;
            eng.step(constantRates(4, {0.0, rate, 0.0}), g);
        }
        const kvr_SensorFusion2Frame &f3 = eng.frame(4);
        ASSERT_EQ(f3.gravity[0], kTiltedGravity.x);
        EXPECT_EQ(tiltWeightUsed(f3), c.weight) << "mode " << c.mode;
    }
}

// Mode 1: no heading, no smoothing; the tilt-corrected frame c - 3 is carried
// forward by frames c - 2 to c.
TEST(SensorFusion2Step, ModeOneOutputsTheAnchorCarriedForward) {
    Engine eng;
    eng.e->mode = 1;
    for (int i = 0; i < 40; ++i) eng.step(constantRates(3, {0.01 * i, 0.2, -0.1}), kTiltedGravity);
    const kvr_SensorFusion2Frame &f3 = eng.frame(4);
    EXPECT_TRUE(sameBits(f3.corrected, f3.tiltCorrected, 32));
    EXPECT_TRUE(sameBits(f3.gyroOrientation, f3.tiltCorrected, 32));
    double q[4];
    std::memcpy(q, f3.tiltCorrected, sizeof q);
    const double *bias = eng.frame(1).bias;
    for (int back = 3; back >= 1; --back) kvr_SensorFusion2_integrate(&eng.frame(back), q, bias);
    EXPECT_TRUE(sameBits(q, eng.e->orientation, sizeof q));
}

// q and -q are one rotation: a smoothing term of the other sign is turned
// round before it is added, so the result does not depend on the sign an
// earlier anchor happened to get.
TEST(SensorFusion2Step, SmoothingAlignsTermsOfOppositeSign) {
    Engine a;
    Engine b;
    for (Engine *eng : {&a, &b}) {
        for (int i = 0; i < 30; ++i) eng->step(constantRates(4, {0.0, 0.05 * (i % 3), 0.01}), kTiltedGravity);
    }
    ASSERT_TRUE(sameBits(a.e->orientation, b.e->orientation, 32));
    // Frame c - 5 of the next step is a fixed anchor that only the smoothing reads.
    for (double &v : b.frame(5).gyroOrientation) v = -v;
    const auto rates = constantRates(4, {0.0, 0.05, 0.01});
    a.step(rates, kTiltedGravity);
    b.step(rates, kTiltedGravity);
    EXPECT_TRUE(sameBits(a.e->orientation, b.e->orientation, 32));
}

// ---------------------------------------------------------------- heading

// Rest, with the reference field forced along X while the device measures it
// along its Z: a heading correction, when it runs, moves the orientation.
TEST(SensorFusion2Heading, RunsOnlyFromAMagneticSumOf1000InModesThatUseIt) {
    struct Case {
        uint32_t mode;
        double sum;
        bool runs;
    };
    const Case cases[] = {
        {0, 999.9, false},
        {0, 1000.0, true},
        {3, 1000.0, true},
        {1, 5000.0, false},
        {2, 5000.0, false},
        {0, 0.0, false},
        // A length that is not a number passes the threshold, like one above it.
        {0, std::nan(""), true},
        {1, std::nan(""), false},
    };
    const Vec3 field{0.0, 0.0, 40.0};
    for (const Case &c : cases) {
        Engine eng;
        eng.e->mode = c.mode;
        for (int i = 0; i < 16; ++i) {
            for (double &v : eng.e->magneticSum) v = 0.0;
            eng.step(constantRates(4, {0.0, 0.0, 0.0}), kGravity, field);
        }
        eng.e->magneticSum[0] = c.sum;
        eng.e->magneticSum[1] = 0.0;
        eng.e->magneticSum[2] = 0.0;
        eng.step(constantRates(4, {0.0, 0.0, 0.0}), kGravity, field);
        const kvr_SensorFusion2Frame &f3 = eng.frame(4);
        EXPECT_EQ(!sameBits(f3.corrected, f3.tiltCorrected, 32), c.runs) << "mode " << c.mode << " sum " << c.sum;
    }
}

// The heading moves towards the reference about the vertical only, by a full
// observation for a turning frame and by a small step for a still one.
TEST(SensorFusion2Heading, TurnsTowardsTheReferenceAboutTheVertical) {
    kvr_SensorFusion2Frame f{};
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    std::memcpy(f.tiltCorrected, identity, sizeof identity);
    // The device sees the field 0.3 rad about the vertical away from the reference X.
    const double field[3] = {std::cos(0.3), 0.0, std::sin(0.3)};
    std::memcpy(f.magneticUnit, field, sizeof field);
    const double sum[3] = {2000.0, 0.0, 0.0};
    double remaining[2];
    for (int i = 0; i < 2; ++i) {
        f.turn = i == 0 ? 1.0 : 0.0;
        kvr_SensorFusion2_correctHeading(&f, sum, 2000.0);
        const double up[3] = {0.0, 1.0, 0.0};
        EXPECT_NEAR(toReference(f.corrected, up).y, 1.0, 1e-9);
        Vec3 m = toReference(f.corrected, field);
        remaining[i] = std::atan2(m.z, m.x);
    }
    EXPECT_GT(remaining[0], 0.0);
    EXPECT_LT(remaining[0], 0.25);
    EXPECT_GT(remaining[1], remaining[0]);
    EXPECT_LT(remaining[1], 0.3);
}

// ---------------------------------------------------------------- tilt

TEST(SensorFusion2Tilt, ConsistentOrientationIsKeptAndTiltIsPulledTowardsGravity) {
    kvr_SensorFusion2Frame f{};
    double g[3] = {0.0, -1.0, 0.0};
    std::memcpy(f.gravityUnit, g, sizeof g);
    double q[4] = {0.0, std::sin(0.4), 0.0, std::cos(0.4)}; // a turn about the vertical only
    double out[4];
    kvr_SensorFusion2_correctTilt(&f, out, q, 0.5);
    EXPECT_LT(quaternionGap(out, q), 1e-12);
    // Tilted by 0.2 rad about X: the solve moves part of the way, more with weight 0.5.
    double tilted[4] = {std::sin(0.1), 0.0, 0.0, std::cos(0.1)};
    double errorStart = tiltError(tilted, f);
    double light[4];
    double firm[4];
    kvr_SensorFusion2_correctTilt(&f, light, tilted, 0.05);
    kvr_SensorFusion2_correctTilt(&f, firm, tilted, 0.5);
    EXPECT_LT(tiltError(light, f), errorStart);
    EXPECT_LT(tiltError(firm, f), tiltError(light, f));
}

// Sensors that deliver exact zeros at start or in free fall must not make the
// anchor NaN for good.
TEST(SensorFusion2Faults, ZeroGravityAndFieldKeepTheOutputFiniteAndRecover) {
    const Vec3 zero{0.0, 0.0, 0.0};
    const auto still = constantRates(4, {0.0, 0.0, 0.0});
    // Zeros at start.
    {
        Engine eng;
        eng.steps(15, still, zero, zero);
        EXPECT_NEAR(quaternionLength(eng.e->orientation), 1.0, 1e-12);
        eng.steps(60, still, kTiltedGravity, kMagnetic);
        // Starting upside down, and with a magnetic reference summed on the way.
        EXPECT_LT(tiltError(eng.e->orientation, eng.frame(1)), 1e-3);
    }
    // Zeros in mid-run, with the heading correction running.
    {
        Engine eng;
        eng.steps(60, still, kTiltedGravity, kMagnetic);
        ASSERT_GE(std::hypot(eng.e->magneticSum[0], std::hypot(eng.e->magneticSum[1], eng.e->magneticSum[2])), 1000.0);
        double before[4];
        std::memcpy(before, eng.e->orientation, sizeof before);
        const Vec3 referenceBefore = unit(eng.e->magneticSum);
        // Zeros tell nothing: the still device holds its orientation, and
        // the magnetic reference keeps its direction.
        eng.steps(6, still, zero, zero);
        EXPECT_LT(quaternionGap(eng.e->orientation, before), 1e-12);
        eng.steps(60, still, kTiltedGravity, kMagnetic);
        EXPECT_LT(tiltError(eng.e->orientation, eng.frame(1)), 1e-6);
        const Vec3 referenceAfter = unit(eng.e->magneticSum);
        EXPECT_NEAR(referenceAfter.x, referenceBefore.x, 1e-9);
        EXPECT_NEAR(referenceAfter.y, referenceBefore.y, 1e-9);
        EXPECT_NEAR(referenceAfter.z, referenceBefore.z, 1e-9);
    }
}

// ---------------------------------------------------------------- app state

TEST(SensorFusion2Calibration, AverageReplacesTheBiasFromTheEleventhStep) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    e->offsetMode = 0;
    e->biasSeed[0] = 0.5;
    const Vec3 rate{0.01, 0.02, -0.03};
    eng.steps(3, constantRates(4, rate));
    e->appState = 0;
    e->appStateChanged = 1;
    const int c0 = e->frameCount;
    eng.steps(14, constantRates(4, rate));
    EXPECT_EQ(e->calibrationStart, c0);
    for (int f = c0; f <= c0 + 10; ++f) EXPECT_EQ(e->frames[f].bias[0], 0.5) << "frame " << f;
    for (int f = c0 + 11; f < c0 + 14; ++f) {
        EXPECT_NEAR(e->frames[f].bias[0], rate.x, 1e-15) << "frame " << f;
        EXPECT_NEAR(e->frames[f].bias[1], rate.y, 1e-15);
        EXPECT_NEAR(e->frames[f].bias[2], rate.z, 1e-15);
    }
    EXPECT_NEAR(e->timeSum, 14 * 4 * kHalfInterval, 1e-15);
    // Back to 1: the average becomes the seed; the frames keep what they had.
    e->appState = 1;
    e->appStateChanged = 1;
    eng.step(constantRates(4, rate));
    EXPECT_NEAR(e->biasSeed[2], rate.z, 1e-15);
    EXPECT_EQ(e->appStateChanged, 0u);
    EXPECT_EQ(e->lastAppState, 1u);
    EXPECT_TRUE(sameBits(eng.frame(1).bias, eng.frame(2).bias, 24));
}

// Calibration records obey the h test only; with no accepted time the frame
// keeps its inherited bias instead of dividing by zero.
TEST(SensorFusion2Calibration, NoAcceptedTimeKeepsTheInheritedBias) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    e->offsetMode = 0;
    e->biasSeed[1] = 0.125;
    e->appState = 0;
    e->appStateChanged = 1;
    eng.steps(15, constantRates(4, {0.3, 0.3, 0.3}, 0.2));
    EXPECT_EQ(e->timeSum, 0.0);
    EXPECT_EQ(eng.frame(1).bias[1], 0.125);
    // Nor are such records integrated: the orientation stays that of gravity.
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    EXPECT_LT(quaternionGap(e->orientation, identity), 1e-12);
    // Back to 1 with nothing summed: the seed is not replaced.
    e->appState = 1;
    eng.step(constantRates(4, {0.3, 0.3, 0.3}));
    EXPECT_EQ(e->biasSeed[1], 0.125);
}

// ---------------------------------------------------------------- bias learning

struct LearningFrames {
    std::vector<double> rates;
    kvr_SensorFusion2Frame f3{};
    kvr_SensorFusion2Frame f4{};
    LearningFrames(std::vector<double> r, const double *qa, const double *qb) : rates(std::move(r)) {
        f3.count = static_cast<int32_t>(rates.size() / 4);
        f3.rates = rates.data();
        const double identity[4] = {0.0, 0.0, 0.0, 1.0};
        std::memcpy(f4.gyroOrientation, identity, sizeof identity);
        std::memcpy(f4.tiltCorrected, qa, 4 * sizeof(double));
        std::memcpy(f3.tiltCorrected, qb, 4 * sizeof(double));
    }
};

TEST(SensorFusion2BiasLearning, MovesTheBiasTowardsARateTheTargetDoesNotShow) {
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    // The gyroscope reads 0.002 rad/s more than the bias; the target stands still.
    LearningFrames lf(constantRates(8, {0.012, 0.0, 0.0}), identity, identity);
    double bias[3] = {0.01, 0.0, 0.0};
    kvr_SensorFusion2_learnBias(bias, &lf.f3, &lf.f4);
    EXPECT_GT(bias[0], 0.01);
    EXPECT_LT(bias[0], 0.012);
    EXPECT_NEAR(bias[1], 0.0, 1e-12);
    EXPECT_NEAR(bias[2], 0.0, 1e-12);
}

TEST(SensorFusion2BiasLearning, NothingToLearnLeavesTheBiasEssentiallyUnchanged) {
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    for (auto rates : {std::vector<double>{}, constantRates(8, {0.01, -0.02, 0.03})}) {
        LearningFrames lf(rates, identity, identity);
        double bias[3] = {0.01, -0.02, 0.03};
        kvr_SensorFusion2_learnBias(bias, &lf.f3, &lf.f4);
        EXPECT_NEAR(bias[0], 0.01, 1e-17);
        EXPECT_NEAR(bias[1], -0.02, 1e-17);
        EXPECT_NEAR(bias[2], 0.03, 1e-17);
    }
}

// A frame whose blend degenerates (no start orientation, the first record with
// h = 0) yields a non-finite correction; the bias must stay as it was.
TEST(SensorFusion2BiasLearning, DegenerateBlendLeavesTheBiasUnchanged) {
    const double zero[4] = {0.0, 0.0, 0.0, 0.0};
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    auto rates = constantRates(1, {0.05, 0.0, 0.0}, 0.0);
    auto more = constantRates(6, {0.05, 0.0, 0.0});
    rates.insert(rates.end(), more.begin(), more.end());
    LearningFrames lf(rates, zero, identity);
    double bias[3] = {0.01, 0.02, 0.03};
    kvr_SensorFusion2_learnBias(bias, &lf.f3, &lf.f4);
    EXPECT_EQ(bias[0], 0.01);
    EXPECT_EQ(bias[1], 0.02);
    EXPECT_EQ(bias[2], 0.03);
}

// A move that would reach 0.1 rad/s is refused; a smaller one of the same kind
// is taken.
TEST(SensorFusion2BiasLearning, RefusesMovesOfATenthOrMore) {
    const double identity[4] = {0.0, 0.0, 0.0, 1.0};
    struct Case {
        double rate;
        bool moves;
    };
    for (const Case &c : {Case{0.002, true}, Case{2.0, false}}) {
        LearningFrames lf(constantRates(16, {0.0, 0.0, c.rate}, 0.1), identity, identity);
        double bias[3] = {0.0, 0.0, 0.0};
        kvr_SensorFusion2_learnBias(bias, &lf.f3, &lf.f4);
        if (c.moves) {
            EXPECT_GT(bias[2], 0.0);
            EXPECT_LT(bias[2], 0.1);
        } else {
            EXPECT_EQ(bias[2], 0.0);
        }
    }
}

// At rest with a constant gyroscope offset the learnt bias approaches the offset.
TEST(SensorFusion2BiasLearning, ConvergesTowardsAConstantOffsetAtRest) {
    Engine eng;
    kvr_SensorFusion2 *e = eng.e.get();
    e->offsetMode = 1;
    const Vec3 offset{0.004, -0.003, 0.005};
    eng.steps(3000, constantRates(4, offset), kTiltedGravity, kMagnetic);
    const double *b = eng.frame(1).bias;
    const double target[3] = {offset.x, offset.y, offset.z};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], target[i], 1e-3 * std::fabs(target[i])) << "component " << i;
    // With the offset learnt the still device stays level.
    EXPECT_LT(tiltError(e->orientation, eng.frame(1)), 1e-6);
}

} // namespace
