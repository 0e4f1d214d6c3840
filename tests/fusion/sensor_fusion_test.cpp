// Fusion engine: life cycle, setters, outputs and whole steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fusion/kvr_sensor_fusion_internal.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;

kelvor_SensorData S(int64_t ns, double x, double y, double z) { return kelvor_SensorData{ns, x, y, z}; }

using Matrix = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

// Yaw about the engine's Y axis, pitch about X, roll about Z.
struct Pose {
    double yaw, pitch, roll;
};

// Ry(yaw) Rx(pitch) Rz(roll) in closed form, with the platform's sine and
// cosine: the expected orientations below come from here, not from the
// engine's own helpers.
Matrix closedFormRot(Pose p) {
    const double ca = std::cos(p.yaw), sa = std::sin(p.yaw);
    const double cb = std::cos(p.pitch), sb = std::sin(p.pitch);
    const double cc = std::cos(p.roll), sc = std::sin(p.roll);
    return {ca * cc + sa * sb * sc,  -ca * sc + sa * sb * cc, sa * cb, cb * sc, cb * cc, -sb,
            -sa * cc + ca * sb * sc, sa * sc + ca * sb * cc,  ca * cb};
}

// What the sensors of a device held at `pose` read: the world vector w seen
// in the device (transpose(R) w), in sensor axes (engine (x, y, z) is sensor
// (-y, -x, -z)). Gravity points along the world's -Y; the magnetic field has
// its horizontal part along the world's Z, where the heading is 0, and dips.
kelvor_SensorData sensed(int64_t t, Pose pose, const double (&world)[3]) {
    const Matrix R = closedFormRot(pose);
    double device[3];
    for (int i = 0; i < 3; ++i) device[i] = R[i] * world[0] + R[3 + i] * world[1] + R[6 + i] * world[2];
    return S(t, -device[1], -device[0], -device[2]);
}
kelvor_SensorData accelerometerAt(int64_t t, Pose pose) { return sensed(t, pose, {0.0, -9.8, 0.0}); }
kelvor_SensorData magneticAt(int64_t t, Pose pose) { return sensed(t, pose, {0.0, -35.0, 20.0}); }

void expectMatrixNear(const double *got, const Matrix &want, double tolerance, const std::string &what) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << ", entry " << i;
}

struct alignas(16) Chunk {
    unsigned char bytes[16];
};

// An engine in its own arena. Tear-down destructs it and requires the arena
// to be empty again.
class Engine : public ::testing::Test {
protected:
    explicit Engine(uint32_t arenaBytes = 1u << 20) : memory_(arenaBytes / 16), arenaBytes_(arenaBytes) {}

    void SetUp() override {
        ASSERT_EQ(kvr_construct_Env(&env_, memory_.data(), arenaBytes_), KVR_OK);
        ASSERT_EQ(kvr_construct_SensorFusion(e(), &env_), KVR_OK);
        ASSERT_EQ(kvr_SensorFusion_init(e()), KVR_OK);
    }
    void TearDown() override {
        EXPECT_EQ(kvr_destruct_SensorFusion(e()), KVR_OK);
        EXPECT_EQ(env_.heap.usedBytes, 0u);
        EXPECT_EQ(kvr_destruct_Env(&env_), KVR_OK);
    }

    kvr_SensorFusion *e() { return engine_.get(); }
    void set(int32_t kind, const std::vector<kelvor_SensorData> &samples) {
        ASSERT_EQ(kvr_SensorFusion_setSensorData(e(), samples.data(), (int32_t)samples.size(), kind), KVR_OK);
    }
    kvr_Result step() { return kvr_SensorFusion_calc(e()); }
    void angles(double *yaw, double *pitch, double *roll) {
        ASSERT_EQ(kvr_SensorFusion_outputRotationAngle(e(), yaw, pitch, roll), KVR_OK);
    }
    Vector3 bias() const { return {engine_->offset[0].x, engine_->offset[0].y, engine_->offset[0].z}; }
    void expectBias(Vector3 want, double tolerance, const std::string &what) {
        const Vector3 b = bias();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[i], want[i], tolerance) << what << ", component " << i;
    }
    void expectAngles(Pose want, double tolerance, const std::string &what) {
        double y, p, r;
        angles(&y, &p, &r);
        EXPECT_NEAR(y, want.yaw, tolerance) << what << ": yaw";
        EXPECT_NEAR(p, want.pitch, tolerance) << what << ": pitch";
        EXPECT_NEAR(r, want.roll, tolerance) << what << ": roll";
    }
    // One step whose accelerometer and magnetic samples show `pose`.
    void stepAt(int64_t t, Pose pose, const std::vector<kelvor_SensorData> &gyro = {}) {
        if (!gyro.empty()) set(KVR_SENSOR_GYROSCOPE, gyro);
        set(KVR_SENSOR_ACCELEROMETER, {accelerometerAt(t, pose)});
        set(KVR_SENSOR_MAGNETIC_FIELD, {magneticAt(t, pose)});
        ASSERT_EQ(step(), KVR_OK);
    }

    std::vector<Chunk> memory_;
    uint32_t arenaBytes_;
    kvr_Env env_{};
    std::unique_ptr<kvr_SensorFusion> engine_ = std::make_unique<kvr_SensorFusion>();
};

using SensorFusionLifecycle = Engine;
using SensorFusionSetters = Engine;
using SensorFusionStep = Engine;
using SensorFusionBias = Engine;

TEST_F(SensorFusionLifecycle, DefaultsAfterConstructAndInit) {
    EXPECT_EQ(e()->heap, &env_);
    EXPECT_EQ(e()->reliability[0], 112);
    EXPECT_EQ(e()->reliability[1], 16);
    EXPECT_EQ(e()->reliability[2], 16);
    EXPECT_EQ(e()->mode, 0);
    EXPECT_EQ(e()->offsetMode, 1);
    EXPECT_EQ(e()->historyLength, 10);
    EXPECT_EQ(e()->stepCount, 0);
    EXPECT_EQ(e()->gravity[1], -9.8);
    EXPECT_EQ(e()->magneticField[2], 1.0);
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(e()->sampleBuffer[k], nullptr);
        EXPECT_EQ(e()->sampleCount[k], 0);
    }
    double y = 1, p = 1, r = 1;
    angles(&y, &p, &r);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(r, 0.0);
    // Construct alone allocates nothing.
    kvr_Env other{};
    std::vector<Chunk> mem(1 << 16);
    ASSERT_EQ(kvr_construct_Env(&other, mem.data(), (uint32_t)(mem.size() * 16)), KVR_OK);
    auto fresh = std::make_unique<kvr_SensorFusion>();
    ASSERT_EQ(kvr_construct_SensorFusion(fresh.get(), &other), KVR_OK);
    EXPECT_EQ(other.heap.usedBytes, 0u);
    EXPECT_EQ(fresh->yawHistory, nullptr);
}

TEST_F(SensorFusionLifecycle, InitAgainReleasesAndResetsButKeepsSettings) {
    set(KVR_SENSOR_GYROSCOPE, {S(0, 0.1, 0, 0), S(5000000, 0.1, 0, 0)});
    step();
    step();
    kvr_SensorFusion_setMode(e(), 2);
    kvr_SensorFusion_setOffsetMode(e(), 0);
    kvr_SensorFusion_setSensorReliability(e(), 50, 1);
    const kelvor_SensorData bias = S(0, 0.5, 0.5, 0.5);
    kvr_SensorFusion_setOffset(e(), &bias, 0);

    ASSERT_EQ(kvr_SensorFusion_init(e()), KVR_OK);
    const uint32_t afterOne = env_.heap.usedBytes;
    ASSERT_EQ(kvr_SensorFusion_init(e()), KVR_OK);
    EXPECT_EQ(env_.heap.usedBytes, afterOne);
    EXPECT_EQ(e()->stepCount, 0);
    EXPECT_EQ(e()->offset[0].x, 0.0);
    EXPECT_EQ(e()->gyroRotation[0], 1.0);
    EXPECT_EQ(e()->mode, 2);
    EXPECT_EQ(e()->offsetMode, 0);
    EXPECT_EQ(e()->reliability[1], 50);
}

// Arenas with room for some of init's allocations (sample buffers of 16384
// bytes, then three rings of 10 doubles, each with an 8-byte header and
// rounded to 16): init fails at the first one that does not fit, keeps what
// it took for the next release, and a repeated init or destruct gives it back.
TEST(SensorFusionInit, FailsAtTheFirstAllocationThatDoesNotFit) {
    constexpr uint32_t kBufferBlock = 16400;
    constexpr uint32_t kRingBlock = 96;
    struct Case {
        int buffers, rings; // that fit
    };
    for (const Case c : {Case{2, 0}, Case{4, 0}, Case{4, 1}, Case{4, 2}}) {
        const std::string what = std::to_string(c.buffers) + " buffers, " + std::to_string(c.rings) + " rings";
        const uint32_t fits = c.buffers * kBufferBlock + c.rings * kRingBlock;
        const uint32_t arenaBytes = fits + 48; // too little for one more ring
        std::vector<Chunk> memory(arenaBytes / 16 + 1);
        kvr_Env env{};
        // 8 bytes bring the first header to 8 modulo 16, 8 more hold the end marker.
        ASSERT_EQ(kvr_construct_Env(&env, memory.data(), arenaBytes + 16), KVR_OK);
        ASSERT_EQ(env.heap.arenaSize, arenaBytes);
        auto engine = std::make_unique<kvr_SensorFusion>();
        ASSERT_EQ(kvr_construct_SensorFusion(engine.get(), &env), KVR_OK);

        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(kvr_SensorFusion_init(engine.get()), KVR_ERROR_MALLOC) << what;
            EXPECT_EQ(env.heap.usedBytes, fits) << what;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(engine->sampleBuffer[k] != nullptr, k < c.buffers) << what;
            const double *rings[3] = {engine->yawHistory, engine->pitchHistory, engine->rollHistory};
            for (int i = 0; i < 3; ++i) EXPECT_EQ(rings[i] != nullptr, i < c.rings) << what << ", ring " << i;
        }
        EXPECT_EQ(kvr_destruct_SensorFusion(engine.get()), KVR_OK);
        EXPECT_EQ(env.heap.usedBytes, 0u) << what;
        EXPECT_EQ(kvr_destruct_Env(&env), KVR_OK) << what;
    }
}

// Every call with a null pointer is refused and leaves the engine record and
// its arena as they were.
TEST_F(SensorFusionSetters, NullPointersAreRefusedAndChangeNothing) {
    kvr_SensorFusion *null = nullptr;
    const kelvor_SensorData sample{};
    double m[9], a, b, c;
    struct Call {
        const char *name;
        std::function<kvr_Result()> call;
    };
    const Call calls[] = {
        {"construct, no engine", [&] { return kvr_construct_SensorFusion(null, &env_); }},
        {"construct, no environment", [&] { return kvr_construct_SensorFusion(e(), nullptr); }},
        {"init", [&] { return kvr_SensorFusion_init(null); }},
        {"destruct", [&] { return kvr_destruct_SensorFusion(null); }},
        {"setMode", [&] { return kvr_SensorFusion_setMode(null, 0); }},
        {"setAppState", [&] { return kvr_SensorFusion_setAppState(null, 0); }},
        {"setSensorReliability", [&] { return kvr_SensorFusion_setSensorReliability(null, 1, 0); }},
        {"setOffsetMode", [&] { return kvr_SensorFusion_setOffsetMode(null, 0); }},
        {"setOffset, no engine", [&] { return kvr_SensorFusion_setOffset(null, &sample, 0); }},
        {"setOffset, no record", [&] { return kvr_SensorFusion_setOffset(e(), nullptr, 0); }},
        {"setSensorData, no engine", [&] { return kvr_SensorFusion_setSensorData(null, &sample, 1, 0); }},
        {"setSensorData, no samples", [&] { return kvr_SensorFusion_setSensorData(e(), nullptr, 1, 0); }},
        {"calc", [&] { return kvr_SensorFusion_calc(null); }},
        {"matrix, no engine", [&] { return kvr_SensorFusion_outputRotationMatrix3x3(null, m); }},
        {"matrix, no matrix", [&] { return kvr_SensorFusion_outputRotationMatrix3x3(e(), nullptr); }},
        {"angles, no engine", [&] { return kvr_SensorFusion_outputRotationAngle(null, &a, &b, &c); }},
        {"angles, no yaw", [&] { return kvr_SensorFusion_outputRotationAngle(e(), nullptr, &b, &c); }},
        {"angles, no pitch", [&] { return kvr_SensorFusion_outputRotationAngle(e(), &a, nullptr, &c); }},
        {"angles, no roll", [&] { return kvr_SensorFusion_outputRotationAngle(e(), &a, &b, nullptr); }},
    };
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 9.0, 3.0, 2.0)});
    step();
    auto bytes = [this] {
        std::vector<unsigned char> v(reinterpret_cast<unsigned char *>(e()),
                                     reinterpret_cast<unsigned char *>(e()) + sizeof(kvr_SensorFusion));
        v.insert(v.end(), reinterpret_cast<unsigned char *>(memory_.data()),
                 reinterpret_cast<unsigned char *>(memory_.data()) + memory_.size() * sizeof(Chunk));
        return v;
    };
    const std::vector<unsigned char> before = bytes();
    for (const Call &call : calls) {
        EXPECT_EQ(call.call(), KVR_ERROR_PARAM) << call.name;
        EXPECT_TRUE(bytes() == before) << call.name << " changed the engine or its arena";
    }
}

TEST_F(SensorFusionSetters, ModesWriteTheirWeights) {
    const int32_t weights[4][3] = {{112, 16, 16}, {112, 0, 0}, {112, 16, 0}, {0, 16, 16}};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        kvr_SensorFusion_setSensorReliability(e(), -7, 3);
        ASSERT_EQ(kvr_SensorFusion_setMode(e(), mode), KVR_OK);
        EXPECT_EQ(e()->mode, (int32_t)mode);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e()->reliability[k], weights[mode][k]) << mode;
        EXPECT_EQ(e()->reliability[3], -7); // kind 3 is left alone
    }
    // Unsupported: recorded, weights kept, and handed to the second engine.
    EXPECT_EQ(kvr_SensorFusion_setMode(e(), 7), KVR_ERROR_UNSUPPORTED);
    EXPECT_EQ(e()->mode, 7);
    EXPECT_EQ(e()->reliability[0], 0);
    EXPECT_EQ(e()->reliability[1], 16);
    step();
    EXPECT_EQ(e()->fusion2.mode, 7u);
}

TEST_F(SensorFusionSetters, SensorDataCountLimits) {
    std::vector<kelvor_SensorData> many(513);
    for (int i = 0; i < 513; ++i) many[i] = S(i, i, -i, 2 * i);
    EXPECT_EQ(kvr_SensorFusion_setSensorData(e(), many.data(), 512, 1), KVR_OK);
    EXPECT_EQ(e()->sampleCount[1], 512);
    EXPECT_EQ(e()->sampleBuffer[1][511].z, 1022.0);
    // Refused counts change nothing.
    for (int32_t bad : {513, -1, INT32_MIN}) {
        EXPECT_EQ(kvr_SensorFusion_setSensorData(e(), many.data() + 1, bad, 1), KVR_ERROR_PARAM) << bad;
        EXPECT_EQ(e()->sampleCount[1], 512);
        EXPECT_EQ(e()->sampleBuffer[1][0].x, 0.0);
    }
    // A second batch replaces the first.
    set(1, {S(9, 4, 5, 6)});
    EXPECT_EQ(e()->sampleCount[1], 1);
    EXPECT_EQ(e()->sampleBuffer[1][0].y, 5.0);
    EXPECT_EQ(kvr_SensorFusion_setSensorData(e(), many.data(), 0, 1), KVR_OK);
    EXPECT_EQ(e()->sampleCount[1], 0);
}

TEST_F(SensorFusionSetters, StateOffsetAndReliabilityReachTheirFields) {
    EXPECT_EQ(kvr_SensorFusion_setAppState(e(), 0), KVR_OK);
    EXPECT_EQ(e()->fusion2.appState, 0u);
    EXPECT_EQ(e()->fusion2.appStateChanged, 1u);
    const kelvor_SensorData offset = S(77, 1.5, -2.5, 3.5);
    EXPECT_EQ(kvr_SensorFusion_setOffset(e(), &offset, 2), KVR_OK);
    EXPECT_EQ(std::memcmp(&e()->offset[2], &offset, sizeof offset), 0);
    EXPECT_EQ(kvr_SensorFusion_setSensorReliability(e(), -3, 2), KVR_OK);
    EXPECT_EQ(e()->reliability[2], -3);
    EXPECT_EQ(kvr_SensorFusion_setOffsetMode(e(), 0), KVR_OK);
    EXPECT_EQ(e()->offsetMode, 0);
}

TEST_F(SensorFusionStep, FirstStepSeedsWithoutBlending) {
    // Empty batches and the initial vectors: everything stays the identity.
    ASSERT_EQ(step(), KVR_OK);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(e()->gyroRotation[i], identity[i]) << i;
        EXPECT_EQ(e()->fusedRotation[i], identity[i]) << i;
    }
    EXPECT_EQ(e()->stepCount, 1);
    EXPECT_EQ(e()->historyIndex, 1);
    EXPECT_EQ(e()->fusion2.frameCount, 1);
    double y, p, r;
    angles(&y, &p, &r);
    EXPECT_EQ(y, 0.0);

    // A tilted first step: the gyroscope orientation is the measured one, the
    // rings stay untouched and the correction stays the identity.
    ASSERT_EQ(kvr_SensorFusion_init(e()), KVR_OK);
    const Pose pose{0.4, -0.3, 0.7};
    stepAt(0, pose);
    expectMatrixNear(e()->gyroRotation, closedFormRot(pose), 1e-12, "gyroscope orientation");
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(e()->fusedRotation[i], e()->gyroRotation[i]) << i;
        EXPECT_EQ(e()->correction[i], identity[i]) << i;
    }
    angles(&y, &p, &r);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(e()->lastSample[KVR_SENSOR_ACCELEROMETER].x, accelerometerAt(0, pose).x);
    EXPECT_EQ(e()->sampleCount[KVR_SENSOR_ACCELEROMETER], 0);
}

TEST_F(SensorFusionStep, MeasurementOnlyModeTakesTheMeasuredAngles) {
    kvr_SensorFusion_setMode(e(), 3);
    stepAt(0, {0.2, 0.1, -0.5});
    // The second step blends: without the gyroscope the angles are the measured ones.
    for (int s = 1; s < 3; ++s) {
        const Pose pose{-1.1 * s, 0.35 * s, 0.6 - 0.9 * s};
        stepAt(s * 20000000, pose);
        expectAngles(pose, 1e-12, "step " + std::to_string(s));
    }
}

// After a first step at `start`, the gyroscope alone turns the device about
// one sensor axis while the accelerometer and the magnetic field still show
// `start`: the propagated angles carry the turn, and the blend pulls them
// back by the weight of each measurement.
TEST_F(SensorFusionStep, PropagatedAnglesCarryAKnownTurnAndTheBlendPullsBack) {
    constexpr double kRate = 1.0;         // rad/s
    constexpr double kTurn = 0.01;        // 10 ms of it on the second step
    constexpr double kPulled = kTurn / 8; // a weight of 16 against 112
    struct Case {
        const char *name;
        uint32_t mode;
        int32_t weights[3]; // used when mode is above 3
        double rate[3];     // sensor axes
        Pose start, expected;
    };
    // About sensor z the turn is a roll, about y a pitch and about x a yaw
    // (the engine's X, Y, Z are the sensor's y, x, z), each by minus the turn.
    const Case cases[] = {
        {"mode 1, about z", 1, {}, {0, 0, kRate}, {0.4, -0.3, 0.7}, {0.4, -0.3, 0.7 - kTurn}},
        {"mode 1, about y", 1, {}, {0, kRate, 0}, {0.4, -0.3, 0.0}, {0.4, -0.3 - kTurn, 0.0}},
        {"mode 1, about x", 1, {}, {kRate, 0, 0}, {0.4, 0.0, 0.0}, {0.4 - kTurn, 0.0, 0.0}},
        {"mode 0, about z", 0, {}, {0, 0, kRate}, {0.4, -0.3, 0.7}, {0.4, -0.3, 0.7 - kTurn + kPulled}},
        {"mode 0, about y", 0, {}, {0, kRate, 0}, {0.4, -0.3, 0.0}, {0.4, -0.3 - kTurn + kPulled, 0.0}},
        {"mode 0, about x", 0, {}, {kRate, 0, 0}, {0.4, 0.0, 0.0}, {0.4 - kTurn + kPulled, 0.0, 0.0}},
        {"mode 2, about x", 2, {}, {kRate, 0, 0}, {0.4, 0.0, 0.0}, {0.4 - kTurn, 0.0, 0.0}},
        {"mode 2, about z", 2, {}, {0, 0, kRate}, {0.4, -0.3, 0.7}, {0.4, -0.3, 0.7 - kTurn + kPulled}},
        {"zero weights", 9, {0, 0, 0}, {0, 0, kRate}, {0.4, -0.3, 0.7}, {0.4, -0.3, 0.7 - kTurn}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(kvr_SensorFusion_init(e()), KVR_OK);
        kvr_SensorFusion_setMode(e(), c.mode);
        if (c.mode > 3) {
            for (int k = 0; k < 3; ++k) kvr_SensorFusion_setSensorReliability(e(), c.weights[k], k);
        }
        kvr_SensorFusion_setOffsetMode(e(), 0);
        stepAt(0, c.start);
        const double *r = c.rate;
        stepAt(20000000, c.start, {S(20000000, r[0], r[1], r[2]), S(30000000, r[0], r[1], r[2])});
        expectAngles(c.expected, 1e-12, c.name);
        expectMatrixNear(e()->fusedRotation, closedFormRot(c.expected), 1e-12, c.name);
    }
}

TEST_F(SensorFusionStep, GyroscopeOnlyModeKeepsTurning) {
    kvr_SensorFusion_setMode(e(), 1);
    kvr_SensorFusion_setOffsetMode(e(), 0);
    const Pose start{0.4, -0.3, 0.7};
    stepAt(0, start);
    // 0.5 rad/s about sensor z: 10 ms on the second step, 20 ms on each later one.
    double roll = start.roll;
    for (int s = 1; s < 5; ++s) {
        const int64_t t = s * 20000000;
        stepAt(t, {-0.2, 0.5, 1.0}, {S(t, 0, 0, 0.5), S(t + 10000000, 0, 0, 0.5)}); // the tilt is ignored
        roll -= s == 1 ? 0.005 : 0.01;
        expectAngles({start.yaw, start.pitch, roll}, 1e-12, "step " + std::to_string(s));
    }
}

TEST_F(SensorFusionStep, EmptyStepsAdvanceAndTheRingWraps) {
    for (int s = 0; s < 10; ++s) ASSERT_EQ(step(), KVR_OK);
    EXPECT_EQ(e()->historyIndex, 0);
    EXPECT_EQ(e()->stepCount, 10);
    EXPECT_EQ(e()->fusion2.frameCount, 10);
    // The output reads the slot written last, here 9.
    e()->yawHistory[9] = 0.25;
    e()->pitchHistory[9] = 0.5;
    e()->rollHistory[9] = 0.75;
    double y, p, r;
    angles(&y, &p, &r);
    EXPECT_EQ(y, 0.25);
    EXPECT_EQ(p, 0.5);
    EXPECT_EQ(r, 0.75);
    // The eleventh step writes slot 0.
    e()->yawHistory[0] = 99.0;
    step();
    EXPECT_EQ(e()->historyIndex, 1);
    EXPECT_EQ(e()->yawHistory[0], 0.0);
}

TEST_F(SensorFusionStep, SecondStepIntegratesFromItsOwnFirstSample) {
    kvr_SensorFusion_setOffsetMode(e(), 0);
    set(KVR_SENSOR_GYROSCOPE, {S(0, 0, 0, 1)});
    step();
    // One second later: only the 10 ms inside the batch count.
    set(KVR_SENSOR_GYROSCOPE, {S(1000000000, 0, 0, 1), S(1010000000, 0, 0, 1)});
    step();
    EXPECT_NEAR(e()->gyroIncrement[1], std::sin(0.01), 1e-15);
    EXPECT_EQ(e()->lastSample[0].timestamp, 1010000000);
    EXPECT_EQ(e()->gyroMidpoints[0][3], 0.0);
    // From then on the previous batch's last sample opens the batch.
    set(KVR_SENSOR_GYROSCOPE, {S(1030000000, 0, 0, 1)});
    step();
    EXPECT_NEAR(e()->gyroIncrement[1], std::sin(0.02), 1e-15);
    EXPECT_EQ(e()->gyroMidpoints[0][3], 0.01);
    // A step without gyroscope samples leaves the increment and the orientation.
    double before[9];
    std::memcpy(before, e()->gyroRotation, sizeof before);
    step();
    EXPECT_EQ(std::memcmp(before, e()->gyroRotation, sizeof before), 0);
    EXPECT_NEAR(e()->gyroIncrement[1], std::sin(0.02), 1e-15);
}

// Gravity exactly along the engine's Z axis, where |g| rounds below |gz|: the
// measured pitch is a quarter turn, not NaN. Roll and heading fall back to
// quarter turns too, and at that pitch only yaw + roll is defined.
TEST_F(SensorFusionStep, FlatDeviceKeepsTheMeasuredAttitude) {
    for (int s = 0; s < 12; ++s) {
        const int64_t t = s * 20000000;
        set(KVR_SENSOR_GYROSCOPE, {S(t, 0, 0, 0), S(t + 10000000, 0, 0, 0)});
        set(KVR_SENSOR_ACCELEROMETER, {S(t, 0, 0, 9.2)});
        set(KVR_SENSOR_MAGNETIC_FIELD, {S(t, 0, 25, -40)});
        ASSERT_EQ(step(), KVR_OK);
    }
    double y, p, r;
    angles(&y, &p, &r);
    EXPECT_NEAR(p, -kHalfPi, 1e-12);
    EXPECT_NEAR(y + r, 2 * kHalfPi, 1e-12);
    expectMatrixNear(e()->fusedRotation, closedFormRot({kHalfPi, -kHalfPi, kHalfPi}), 1e-12, "fused");
    expectBias({0, 0, 0}, 1e-12, "a still gyroscope");
    // The second engine maps the device's down, the engine's -Z, onto the reference's -Y.
    double m[9];
    kvr_SensorFusion_outputRotationMatrix3x3(e(), m);
    EXPECT_NEAR(-m[2], 0.0, 1e-12);
    EXPECT_NEAR(-m[5], -1.0, 1e-12);
    EXPECT_NEAR(-m[8], 0.0, 1e-12);
}

TEST_F(SensorFusionStep, MatrixOutputIsTheSecondEngines) {
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 6.0, 8.0, 0.0)});
    step();
    double m[9], expected[9];
    ASSERT_EQ(kvr_SensorFusion_outputRotationMatrix3x3(e(), m), KVR_OK);
    kvr_SensorFusion2_outputR(&e()->fusion2, expected);
    EXPECT_EQ(std::memcmp(m, expected, sizeof m), 0);
    // Taken from gravity alone on the first step: the device's down, (-0.8,
    // -0.6, 0) in the engine frame, maps onto the reference's -Y.
    const double down[3] = {-0.8, -0.6, 0.0};
    for (int i = 0; i < 3; ++i) {
        const double world = m[3 * i] * down[0] + m[3 * i + 1] * down[1] + m[3 * i + 2] * down[2];
        EXPECT_NEAR(world, i == 1 ? -1.0 : 0.0, 1e-12) << i;
    }
}

TEST_F(SensorFusionBias, SeedReachesTheSecondEngineInRateRecordOrder) {
    const kelvor_SensorData bias = S(0, 0.01, 0.02, 0.03);
    kvr_SensorFusion_setOffset(e(), &bias, 0);
    step();
    EXPECT_EQ(e()->fusion2.biasSeed[0], 0.02);
    EXPECT_EQ(e()->fusion2.biasSeed[1], 0.01);
    EXPECT_EQ(e()->fusion2.biasSeed[2], 0.03);
    // The second engine's first frame inherits it.
    EXPECT_EQ(e()->fusion2.frames[0].bias[0], 0.02);
    EXPECT_EQ(e()->fusion2.frames[0].bias[1], 0.01);
    EXPECT_EQ(e()->fusion2.frames[0].bias[2], 0.03);
}

// Steps first .. first + count - 1 of a tilt that the gyroscope does not see,
// so that the blend moves the angles.
void runTiltedSteps(kvr_SensorFusion *engine, int first, int count, std::vector<kelvor_SensorData> (*gyro)(int64_t)) {
    for (int s = first; s < first + count; ++s) {
        const int64_t t = s * 20000000;
        const std::vector<kelvor_SensorData> g = gyro(t);
        kvr_SensorFusion_setSensorData(engine, g.data(), (int32_t)g.size(), 0);
        const kelvor_SensorData a = s == 0 ? S(t, 9.8, 0, 0) : S(t, 9.0, 3.0, 2.0);
        kvr_SensorFusion_setSensorData(engine, &a, 1, 1);
        kvr_SensorFusion_calc(engine);
    }
}

std::vector<kelvor_SensorData> biasedGyro(int64_t t) {
    return {S(t, 0.01, -0.02, 0.03), S(t + 10000000, 0.01, -0.02, 0.03)};
}

TEST_F(SensorFusionBias, OffsetModeZeroUsesTheOffsetAsSet) {
    kvr_SensorFusion_setOffsetMode(e(), 0);
    const kelvor_SensorData bias = S(0, 0.01, -0.02, 0.03);
    kvr_SensorFusion_setOffset(e(), &bias, 0);
    runTiltedSteps(e(), 0, 5, biasedGyro);
    EXPECT_EQ(std::memcmp(&e()->offset[0], &bias, sizeof bias), 0);
    // Samples equal to the bias: no rotation.
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(e()->gyroIncrement[i], identity[i]);
}

// A still gyroscope, and an accelerometer that rolls the device by 0.08 rad
// on the second step: the blend rolls by 0.01 within the 10 ms of that step's
// gyroscope batch, which the gyroscope did not see. The bias of sensor z
// (the engine's Z) moves by (0.01 / 0.01 s) / 256 so that the corrected rate
// shows that turn; nothing moves on the first step.
TEST_F(SensorFusionBias, OffsetModeOneAdjustsFromTheSecondStep) {
    const std::vector<kelvor_SensorData> still = {S(0, 0, 0, 0), S(10000000, 0, 0, 0)};
    set(KVR_SENSOR_GYROSCOPE, still);
    set(KVR_SENSOR_ACCELEROMETER, {accelerometerAt(0, {0, 0, 0})});
    step();
    EXPECT_EQ(bias(), (Vector3{0, 0, 0}));
    set(KVR_SENSOR_GYROSCOPE, {S(20000000, 0, 0, 0), S(30000000, 0, 0, 0)});
    set(KVR_SENSOR_ACCELEROMETER, {accelerometerAt(20000000, {0, 0, 0.08})});
    step();
    expectBias({0, 0, 0.00390625}, 1e-12, "second step");
}

TEST_F(SensorFusionBias, SkippedWithoutGyroscopeSpan) {
    runTiltedSteps(e(), 0, 1, biasedGyro);
    struct Case {
        const char *name;
        std::vector<kelvor_SensorData> (*gyro)(int64_t);
    };
    const Case cases[] = {
        {"second step, one sample: re-seeded, zero span",
         [](int64_t t) { return std::vector<kelvor_SensorData>{S(t + 10000000, 0.1, 0, 0)}; }},
        {"no gyroscope batch", [](int64_t) { return std::vector<kelvor_SensorData>{}; }},
        {"a batch that ends before the sample preceding it",
         [](int64_t) { return std::vector<kelvor_SensorData>{S(-5000000, 0.1, 0, 0)}; }},
    };
    for (int i = 0; i < 3; ++i) {
        runTiltedSteps(e(), 1 + i, 1, cases[i].gyro);
        EXPECT_EQ(bias(), (Vector3{0, 0, 0})) << cases[i].name;
    }
}

TEST_F(SensorFusionBias, NoDriftWhenTheBlendDoesNotMove) {
    kvr_SensorFusion_setMode(e(), 1);
    for (int s = 0; s < 60; ++s) {
        const int64_t t = s * 20000000;
        set(KVR_SENSOR_GYROSCOPE, {S(t, 0.2, -0.1, 0.4), S(t + 10000000, 0.2, -0.1, 0.4)});
        step();
    }
    // Equal in real arithmetic; the library's rounding leaves ~1e-12.
    expectBias({0, 0, 0}, 1e-10, "gyroscope only");
}

// A device in landscape (sensor x up) turning about the vertical at a
// constant rate, with a consistent gyroscope, accelerometer and magnetic field.
TEST_F(SensorFusionStep, EndToEndFollowsAConstantTurn) {
    constexpr double kRate = 0.5;               // rad/s about sensor x
    constexpr int64_t kFrame = 20000000;        // 20 ms per step
    constexpr int64_t kGyroStep = 5000000;      // 4 gyroscope samples per step
    constexpr int kSteps = 300;                 // 3 rad in all, short of the half-turn wrap
    const double field[3] = {-30.0, 20.0, 0.0}; // vertical x, horizontal y
    auto magneticAt = [&](int64_t t) {
        const double th = kRate * (double)t * 1e-9;
        return S(t, field[0], std::cos(th) * field[1] + std::sin(th) * field[2],
                 -std::sin(th) * field[1] + std::cos(th) * field[2]);
    };
    std::vector<std::vector<double>> outputs;
    for (int s = 0; s < kSteps; ++s) {
        const int64_t t0 = s * kFrame;
        std::vector<kelvor_SensorData> gyro;
        for (int i = 1; i <= 4; ++i) gyro.push_back(S(t0 + i * kGyroStep, kRate, 0, 0));
        set(KVR_SENSOR_GYROSCOPE, gyro);
        set(KVR_SENSOR_ACCELEROMETER, {S(t0 + 10000000, 9.8, 0, 0), S(t0 + kFrame, 9.8, 0, 0)});
        set(KVR_SENSOR_MAGNETIC_FIELD, {magneticAt(t0 + kFrame)});
        ASSERT_EQ(step(), KVR_OK);

        double y, p, r;
        angles(&y, &p, &r);
        if (s >= 50) {
            // The heading falls at the turn rate from a quarter turn.
            const double expected = kHalfPi - kRate * (double)(t0 + kFrame) * 1e-9;
            EXPECT_NEAR(y, expected, 1e-3) << "step " << s;
            EXPECT_NEAR(p, 0.0, 1e-6) << "step " << s;
            EXPECT_NEAR(r, 0.0, 1e-6) << "step " << s;
        }
        std::vector<double> m(9);
        kvr_SensorFusion_outputRotationMatrix3x3(e(), m.data());
        outputs.push_back(m);
    }
    // The fused matrix stays orthonormal, keeps gravity down and turns at the
    // rate of the device.
    for (int s = 20; s < kSteps; s += 20) {
        const std::vector<double> &m = outputs[s];
        double mmt[9], mt[9];
        kvr_Rot3DR_inv(mt, m.data());
        kvr_Rot3DR_mult(mmt, m.data(), mt);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(mmt[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9) << "step " << s;
        const double down[3] = {0, -1, 0};
        double world[3];
        kvr_Rot3DR_trans3DV(world, m.data(), down);
        EXPECT_NEAR(world[1], -1.0, 1e-9) << "step " << s;
    }
    for (int s = 50; s + 100 < kSteps; s += 50) {
        double relative[9];
        kvr_Rot3DR_div(relative, outputs[s + 100].data(), outputs[s].data());
        const double angle = std::acos((relative[0] + relative[4] + relative[8] - 1.0) * 0.5);
        EXPECT_NEAR(angle, kRate * 100 * (double)kFrame * 1e-9, 1e-6) << "from step " << s;
    }
}

} // namespace
