// Fusion engine: life cycle, setters, outputs and whole steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "fusion/kvr_sensor_fusion_internal.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_rot3d.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;

kelvor_SensorData S(int64_t ns, double x, double y, double z) { return kelvor_SensorData{ns, x, y, z}; }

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
    // Propagated angles of the latest step, from the engine's own state.
    void propagatedAngles(double *yaw, double *pitch, double *roll, const double *previousCorrection) {
        double F[9];
        kvr_Rot3DR_mult(F, e()->gyroRotation, previousCorrection);
        kvr_SensorFusion_extractAngles(yaw, pitch, roll, F);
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

class SensorFusionSmallArena : public Engine {
protected:
    // Room for two sample buffers only.
    SensorFusionSmallArena() : Engine(40000) {}
    void SetUp() override {
        ASSERT_EQ(kvr_construct_Env(&env_, memory_.data(), arenaBytes_), KVR_OK);
        ASSERT_EQ(kvr_construct_SensorFusion(e(), &env_), KVR_OK);
    }
};

TEST_F(SensorFusionSmallArena, FailedInitKeepsWhatItTookForRelease) {
    EXPECT_EQ(kvr_SensorFusion_init(e()), KVR_ERROR_MALLOC);
    EXPECT_NE(e()->sampleBuffer[1], nullptr);
    EXPECT_EQ(e()->sampleBuffer[2], nullptr);
    const uint32_t used = env_.heap.usedBytes;
    // A repeated init first gives back what the failed one took.
    EXPECT_EQ(kvr_SensorFusion_init(e()), KVR_ERROR_MALLOC);
    EXPECT_EQ(env_.heap.usedBytes, used);
}

TEST_F(SensorFusionSetters, NullPointersAreRefused) {
    kvr_SensorFusion *null = nullptr;
    const kelvor_SensorData sample{};
    double m[9], a, b, c;
    EXPECT_EQ(kvr_construct_SensorFusion(null, &env_), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_construct_SensorFusion(e(), nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_init(null), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_destruct_SensorFusion(null), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setMode(null, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setAppState(null, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setSensorReliability(null, 1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setOffsetMode(null, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setOffset(null, &sample, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setOffset(e(), nullptr, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setSensorData(null, &sample, 1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_setSensorData(e(), nullptr, 1, 0), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_calc(null), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationMatrix3x3(null, m), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationMatrix3x3(e(), nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationAngle(null, &a, &b, &c), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationAngle(e(), nullptr, &b, &c), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationAngle(e(), &a, nullptr, &c), KVR_ERROR_PARAM);
    EXPECT_EQ(kvr_SensorFusion_outputRotationAngle(e(), &a, &b, nullptr), KVR_ERROR_PARAM);
}

TEST_F(SensorFusionSetters, ModesWriteTheirWeights) {
    const int32_t weights[4][3] = {{112, 16, 16}, {112, 0, 0}, {112, 16, 0}, {0, 16, 16}};
    for (uint32_t mode = 0; mode < 4; ++mode) {
        kvr_SensorFusion_setSensorReliability(e(), -7, 3);
        ASSERT_EQ(kvr_SensorFusion_setMode(e(), mode), KVR_OK);
        EXPECT_EQ(e()->mode, (int32_t)mode);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e()->reliability[k], weights[mode][k]) << mode;
        EXPECT_EQ(e()->reliability[3], -7);  // kind 3 is left alone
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
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 9.0, 3.0, 2.0)});
    set(KVR_SENSOR_MAGNETIC_FIELD, {S(0, 10.0, 20.0, -30.0)});
    step();
    double rm, pm, hm, R[9];
    kvr_SensorFusion_measureTilt(&rm, &pm, e()->gravity);
    kvr_SensorFusion_measureHeading(&hm, e()->gravity, e()->magneticField);
    kvr_SensorFusion_rot(R, hm, pm, rm);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(e()->gyroRotation[i], R[i]) << i;
        EXPECT_EQ(e()->fusedRotation[i], R[i]) << i;
        EXPECT_EQ(e()->correction[i], identity[i]) << i;
    }
    angles(&y, &p, &r);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(e()->lastSample[KVR_SENSOR_ACCELEROMETER].x, 9.0);
    EXPECT_EQ(e()->sampleCount[KVR_SENSOR_ACCELEROMETER], 0);
}

TEST_F(SensorFusionStep, MeasurementOnlyModeTakesTheMeasuredAngles) {
    kvr_SensorFusion_setMode(e(), 3);
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 9.0, 1.0, 3.0)});
    step();
    set(KVR_SENSOR_ACCELEROMETER, {S(20000000, 8.0, -2.0, 4.0)});
    set(KVR_SENSOR_MAGNETIC_FIELD, {S(20000000, 5.0, 20.0, -30.0)});
    step();
    double rm, pm, hm, y, p, r;
    kvr_SensorFusion_measureTilt(&rm, &pm, e()->gravity);
    kvr_SensorFusion_measureHeading(&hm, e()->gravity, e()->magneticField);
    angles(&y, &p, &r);
    // yp + (hm - yp): one rounding away from the measurement.
    EXPECT_DOUBLE_EQ(y, hm);
    EXPECT_DOUBLE_EQ(p, pm);
    EXPECT_DOUBLE_EQ(r, rm);
    EXPECT_NE(p, 0.0);
}

TEST_F(SensorFusionStep, GyroscopeOnlyModeKeepsThePropagatedAngles) {
    kvr_SensorFusion_setMode(e(), 1);
    kvr_SensorFusion_setOffsetMode(e(), 0);
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 9.0, 1.0, 3.0)});
    step();
    for (int s = 1; s < 4; ++s) {
        const int64_t t = s * 20000000;
        set(KVR_SENSOR_GYROSCOPE, {S(t, 0.3, -0.2, 0.5), S(t + 10000000, 0.3, -0.2, 0.5)});
        set(KVR_SENSOR_ACCELEROMETER, {S(t, 2.0, 9.0, 1.0)});  // ignored by the blend
        double previous[9];
        std::memcpy(previous, e()->correction, sizeof previous);
        step();
        double yp, pp, rp, y, p, r;
        propagatedAngles(&yp, &pp, &rp, previous);
        angles(&y, &p, &r);
        EXPECT_DOUBLE_EQ(y, yp) << s;
        EXPECT_DOUBLE_EQ(p, pp) << s;
        EXPECT_DOUBLE_EQ(r, rp) << s;
    }
}

TEST_F(SensorFusionStep, ZeroWeightSumsKeepThePropagatedAngles) {
    for (int k = 0; k < 3; ++k) kvr_SensorFusion_setSensorReliability(e(), 0, k);
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 9.0, 1.0, 3.0)});
    step();
    set(KVR_SENSOR_GYROSCOPE, {S(20000000, 0.3, -0.2, 0.5), S(30000000, 0.3, -0.2, 0.5)});
    set(KVR_SENSOR_ACCELEROMETER, {S(20000000, 2.0, 9.0, 1.0)});
    double previous[9];
    std::memcpy(previous, e()->correction, sizeof previous);
    step();
    double yp, pp, rp, y, p, r;
    propagatedAngles(&yp, &pp, &rp, previous);
    angles(&y, &p, &r);
    EXPECT_EQ(y, yp);
    EXPECT_EQ(p, pp);
    EXPECT_EQ(r, rp);
    for (double v : e()->fusedRotation) EXPECT_FALSE(std::isnan(v));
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
    EXPECT_NEAR(e()->gyroIncrement[1], kvr_RawDouble_sin(0.01), 1e-15);
    EXPECT_EQ(e()->lastSample[0].timestamp, 1010000000);
    EXPECT_EQ(e()->gyroMidpoints[0][3], 0.0);
    // From then on the previous batch's last sample opens the batch.
    set(KVR_SENSOR_GYROSCOPE, {S(1030000000, 0, 0, 1)});
    step();
    EXPECT_NEAR(e()->gyroIncrement[1], kvr_RawDouble_sin(0.02), 1e-15);
    EXPECT_EQ(e()->gyroMidpoints[0][3], 0.01);
    // A step without gyroscope samples leaves the increment and the orientation.
    double before[9];
    std::memcpy(before, e()->gyroRotation, sizeof before);
    step();
    EXPECT_EQ(std::memcmp(before, e()->gyroRotation, sizeof before), 0);
    EXPECT_NEAR(e()->gyroIncrement[1], kvr_RawDouble_sin(0.02), 1e-15);
}

TEST_F(SensorFusionStep, FlatDeviceStaysFinite) {
    // Gravity exactly along the engine's Z axis, where |g| rounds below |gz|.
    for (int s = 0; s < 12; ++s) {
        const int64_t t = s * 20000000;
        set(KVR_SENSOR_GYROSCOPE, {S(t, 0, 0, 0), S(t + 10000000, 0, 0, 0)});
        set(KVR_SENSOR_ACCELEROMETER, {S(t, 0, 0, 9.2)});
        set(KVR_SENSOR_MAGNETIC_FIELD, {S(t, 0, 25, -40)});
        ASSERT_EQ(step(), KVR_OK);
    }
    double y, p, r, m[9];
    angles(&y, &p, &r);
    EXPECT_NEAR(p, -kHalfPi, 1e-6);
    EXPECT_FALSE(std::isnan(y));
    EXPECT_FALSE(std::isnan(r));
    for (double b : {e()->offset[0].x, e()->offset[0].y, e()->offset[0].z}) EXPECT_FALSE(std::isnan(b));
    kvr_SensorFusion_outputRotationMatrix3x3(e(), m);
    for (double v : m) EXPECT_FALSE(std::isnan(v));
}

TEST_F(SensorFusionStep, MatrixOutputIsTheSecondEngines) {
    set(KVR_SENSOR_ACCELEROMETER, {S(0, 6.0, 8.0, 0.0)});
    step();
    double m[9], expected[9];
    ASSERT_EQ(kvr_SensorFusion_outputRotationMatrix3x3(e(), m), KVR_OK);
    kvr_SensorFusion2_outputR(&e()->fusion2, expected);
    EXPECT_EQ(std::memcmp(m, expected, sizeof m), 0);
    EXPECT_NE(m[0], 1.0);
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

TEST_F(SensorFusionBias, OffsetModeOneAdjustsFromTheSecondStep) {
    runTiltedSteps(e(), 0, 1, biasedGyro);
    EXPECT_EQ(e()->offset[0].x, 0.0);
    EXPECT_EQ(e()->offset[0].y, 0.0);
    EXPECT_EQ(e()->offset[0].z, 0.0);
    runTiltedSteps(e(), 1, 1, biasedGyro);
    const kelvor_SensorData after2 = e()->offset[0];
    EXPECT_NE(after2.x, 0.0);
    EXPECT_NE(after2.y, 0.0);
    EXPECT_NE(after2.z, 0.0);
    // The blend tilted by about 0.05 rad within 10 ms that the gyroscope did
    // not see: the bias moves by a visible share of that rate.
    const double moved = std::sqrt(after2.x * after2.x + after2.y * after2.y + after2.z * after2.z);
    EXPECT_GT(moved, 1e-3);
    EXPECT_LT(moved, 0.1);
}

TEST_F(SensorFusionBias, SkippedWithoutGyroscopeSpan) {
    runTiltedSteps(e(), 0, 1, biasedGyro);
    // Second step with a single gyroscope sample: re-seeded, zero span.
    runTiltedSteps(e(), 1, 1, [](int64_t t) { return std::vector<kelvor_SensorData>{S(t + 10000000, 0.1, 0, 0)}; });
    EXPECT_EQ(e()->offset[0].x, 0.0);
    EXPECT_EQ(e()->offset[0].y, 0.0);
    EXPECT_EQ(e()->offset[0].z, 0.0);
    // No gyroscope batch at all.
    runTiltedSteps(e(), 2, 1, [](int64_t) { return std::vector<kelvor_SensorData>{}; });
    EXPECT_EQ(e()->offset[0].x, 0.0);
    // A batch that ends before the sample preceding it: negative span.
    runTiltedSteps(e(), 3, 1, [](int64_t) { return std::vector<kelvor_SensorData>{S(-5000000, 0.1, 0, 0)}; });
    EXPECT_EQ(e()->offset[0].x, 0.0);
    EXPECT_EQ(e()->offset[0].y, 0.0);
    EXPECT_EQ(e()->offset[0].z, 0.0);
}

TEST_F(SensorFusionBias, NoDriftWhenTheBlendDoesNotMove) {
    kvr_SensorFusion_setMode(e(), 1);
    for (int s = 0; s < 60; ++s) {
        const int64_t t = s * 20000000;
        set(KVR_SENSOR_GYROSCOPE, {S(t, 0.2, -0.1, 0.4), S(t + 10000000, 0.2, -0.1, 0.4)});
        step();
    }
    // Equal in real arithmetic; the library's rounding leaves ~1e-12.
    EXPECT_NEAR(e()->offset[0].x, 0.0, 1e-10);
    EXPECT_NEAR(e()->offset[0].y, 0.0, 1e-10);
    EXPECT_NEAR(e()->offset[0].z, 0.0, 1e-10);
}

// A device in landscape (sensor x up) turning about the vertical at a
// constant rate, with a consistent gyroscope, accelerometer and magnetic field.
TEST_F(SensorFusionStep, EndToEndFollowsAConstantTurn) {
    constexpr double kRate = 0.5;            // rad/s about sensor x
    constexpr int64_t kFrame = 20000000;     // 20 ms per step
    constexpr int64_t kGyroStep = 5000000;   // 4 gyroscope samples per step
    constexpr int kSteps = 300;              // 3 rad in all, short of the half-turn wrap
    const double field[3] = {-30.0, 20.0, 0.0};  // vertical x, horizontal y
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

}  // namespace
