// The seven settings and input calls: what they accept, what they record,
// what reaches the engine, and that a refused call changes nothing.
#include <functional>
#include <limits>

#include "api/api_fixture.h"

namespace {

using kvr_test::InstanceTest;
using kvr_test::sample;

// Calls the setters through the public handle, then reads the instance and the engine inside it
// directly, so that a value can be checked in both places it is kept. Refusals are proved in two
// ways: by comparing the bytes of the work buffer before and after, or by loading known values
// first and finding them still there. In both cases the known state has to be loaded before the
// bad calls. The last two tests run calc over many frames, because the input limits exist for the
// sake of the results; the final one builds its own buffer and handle for each combination instead
// of using the fixture's.
class SettingsTest : public InstanceTest {
protected:
    // A copy of the whole work buffer, so a later comparison also covers fields that no test
    // names.
    std::vector<uint8_t> snapshot() const { return std::vector<uint8_t>(buffer.bytes, buffer.bytes + buffer.size); }
    // Compares buffer.size bytes, so the argument must be a snapshot of this same buffer; a
    // shorter vector would be read past its end.
    bool unchangedSince(const std::vector<uint8_t> &before) const {
        return std::memcmp(before.data(), buffer.bytes, buffer.size) == 0;
    }
};

// The calls share one handle and one snapshot. If a call did write something, the later entries
// would fail as well, so the first name reported is the one to look at.
TEST_F(SettingsTest, OutOfRangeArgumentsAreRefusedAndChangeNothing) {
    const kelvor_SensorData record{5, 1.0, 2.0, 3.0};
    // One record more than the 512 that a batch may hold. The storage really has 513 records, so
    // the count is the only thing wrong with that call.
    std::vector<kelvor_SensorData> big(513, record);
    // Gives the instance some non-zero content, so that a refused call which cleared or overwrote
    // the batch would show in the bytes.
    setBatch(KVR_SENSOR_GYROSCOPE, {record});
    using Call = std::function<kvr_Result()>;
    // Each entry has one bad argument and is otherwise valid. The mode 0xFFFFFFFF is -1 when read
    // as signed, which a signed check against the upper bound alone would let through. A null
    // batch is refused even with a count of 0. The lambdas capture by reference, so record and big
    // must outlive the loop below.
    const std::pair<const char *, Call> calls[] = {
        {"setMode 5", [&] { return kelvor_SensorFusion_setMode(&handle, 5); }},
        {"setMode -1", [&] { return kelvor_SensorFusion_setMode(&handle, 0xFFFFFFFFu); }},
        {"setAppState 2", [&] { return kelvor_SensorFusion_setAppState(&handle, 2); }},
        {"setRotation 4", [&] { return kelvor_SensorFusion_setRotation(&handle, 4); }},
        {"setSensorReliability kind 4", [&] { return kelvor_SensorFusion_setSensorReliability(&handle, 1, 4); }},
        {"setOffsetMode 2", [&] { return kelvor_SensorFusion_setOffsetMode(&handle, 2); }},
        {"setOffset null", [&] { return kelvor_SensorFusion_setOffset(&handle, nullptr, 0); }},
        {"setOffset kind 4", [&] { return kelvor_SensorFusion_setOffset(&handle, &record, 4); }},
        {"setSensorData null", [&] { return kelvor_SensorFusion_setSensorData(&handle, nullptr, 0, 0); }},
        {"setSensorData kind 4", [&] { return kelvor_SensorFusion_setSensorData(&handle, &record, 1, 4); }},
        {"setSensorData 513", [&] { return kelvor_SensorFusion_setSensorData(&handle, big.data(), 513, 0); }},
        {"setSensorData -1", [&] { return kelvor_SensorFusion_setSensorData(&handle, big.data(), -1, 0); }},
        {"setSensorData INT32_MIN",
         [&] {
             // The most negative count has no positive counterpart in 32 bits, so a check that
             // negates it or takes its absolute value would go wrong here though it handles -1.
             return kelvor_SensorFusion_setSensorData(&handle, big.data(), std::numeric_limits<int32_t>::min(), 0);
         }},
        {"outputRotationMatrix3x3 null",
         [&] { return kelvor_SensorFusion_outputRotationMatrix3x3(&handle, 0, nullptr); }},
    };
    // Taken after the batch is loaded and before the first refused call; anything written between
    // the two would count as a change.
    const std::vector<uint8_t> before = snapshot();
    for (const auto &[name, call] : calls) {
        EXPECT_EQ(call(), KVR_ERROR_PARAM) << name;
        EXPECT_TRUE(unchangedSince(before)) << name;
    }
}

TEST_F(SettingsTest, AcceptedSettingsAreRecordedAndForwarded) {
    // Bound once and read again after each call below, so it has to refer to the live engine and
    // not to a copy.
    const kvr_SensorFusion &engine = instance().engine;

    // Mode 2 gives the engine a known value, which the check after the switch to mode 4 needs in
    // order to tell that the engine was left alone.
    EXPECT_EQ(kelvor_SensorFusion_setMode(&handle, 2), KVR_OK);
    EXPECT_EQ(instance().mode, 2u);
    EXPECT_EQ(engine.mode, 2);
    // The direct mode is the instance's own: the engine keeps its mode.
    EXPECT_EQ(kelvor_SensorFusion_setMode(&handle, 4), KVR_OK);
    EXPECT_EQ(instance().mode, 4u);
    EXPECT_EQ(engine.mode, 2);

    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
        EXPECT_EQ(kelvor_SensorFusion_setRotation(&handle, rotation), KVR_OK);
        EXPECT_EQ(instance().screenRotation, rotation);
    }

    EXPECT_EQ(kelvor_SensorFusion_setAppState(&handle, 0), KVR_OK);
    EXPECT_EQ(engine.fusion2.appState, 0u);
    // No calc runs between the call and this check, so the flag is seen just as the setter left
    // it.
    EXPECT_EQ(engine.fusion2.appStateChanged, 1u);

    // Any weight is accepted, for every kind.
    const int32_t weights[] = {-7, 0, 1 << 30};
    // With three weights for four kinds the index wraps: kinds 0 to 3 get -7, 0, 1 << 30 and -7.
    // Negative, zero and large weights are all stored unclamped.
    for (uint32_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(kelvor_SensorFusion_setSensorReliability(&handle, weights[kind % 3], kind), KVR_OK);
        EXPECT_EQ(engine.reliability[kind], weights[kind % 3]);
    }

    EXPECT_EQ(kelvor_SensorFusion_setOffsetMode(&handle, 0), KVR_OK);
    EXPECT_EQ(engine.offsetMode, 0);

    // The three components differ in value, so a mix-up of axes would show in the checks below.
    kelvor_SensorData offset{99, 0.25, -0.5, 0.125};
    EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &offset, KVR_SENSOR_GYROSCOPE), KVR_OK);
    offset.x = 100.0; // both kept copies, not the caller's record
    EXPECT_EQ(instance().offset[0].timestamp, 99);
    EXPECT_EQ(instance().offset[0].x, 0.25);
    EXPECT_EQ(instance().offset[0].z, 0.125);
    EXPECT_EQ(engine.offset[0].x, 0.25);
    EXPECT_EQ(engine.offset[0].y, -0.5);
}

TEST_F(SettingsTest, BatchesReplaceTheKindsPreviousBatch) {
    const kvr_SensorFusion &engine = instance().engine;
    std::vector<kelvor_SensorData> full = kvr_test::constantBatch(1000, 10, 512, 0.5, 1.5, 2.5);
    // Marks the last record, so that finding it at index 511 proves the full length was copied and
    // not just the count.
    full[511] = sample(77, -1.0, -2.0, -3.0);
    setBatch(KVR_SENSOR_MAGNETIC_FIELD, full);
    full[0].x = 42.0; // the instance keeps a copy
    EXPECT_EQ(instance().sampleCount[2], 512);
    EXPECT_EQ(instance().sampleBuffer[2][0].x, 0.5);
    EXPECT_EQ(instance().sampleBuffer[2][511].timestamp, 77);
    EXPECT_EQ(instance().sampleBuffer[2][511].z, -3.0);
    EXPECT_EQ(engine.sampleCount[2], 512);
    EXPECT_EQ(engine.sampleBuffer[2][511].y, -2.0);

    // 513 is refused: the 512 stay, here and in the engine.
    std::vector<kelvor_SensorData> tooMany(513, sample(1, 9, 9, 9));
    // The refused records hold 9 everywhere, so a partial copy would replace the 0.5 checked below
    // at index 0.
    EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, tooMany.data(), 513, 2), KVR_ERROR_PARAM);
    EXPECT_EQ(instance().sampleCount[2], 512);
    EXPECT_EQ(instance().sampleBuffer[2][0].x, 0.5);
    EXPECT_EQ(engine.sampleCount[2], 512);

    // A second batch replaces the first, it does not append.
    setBatch(KVR_SENSOR_MAGNETIC_FIELD, {sample(5, 7, 8, 9), sample(6, 7, 8, 9)});
    EXPECT_EQ(instance().sampleCount[2], 2);
    EXPECT_EQ(instance().sampleBuffer[2][1].timestamp, 6);
    EXPECT_EQ(engine.sampleCount[2], 2);

    // An empty batch empties the kind.
    const kelvor_SensorData unused{};
    // The count is 0, but the pointer must still be valid, because a null batch is refused
    // whatever its count.
    EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, &unused, 0, 2), KVR_OK);
    EXPECT_EQ(instance().sampleCount[2], 0);
    EXPECT_EQ(engine.sampleCount[2], 0);

    // Other kinds were never touched.
    EXPECT_EQ(instance().sampleCount[0] + instance().sampleCount[1] + instance().sampleCount[3], 0);
}

// One NaN, infinite or absurdly large value anywhere refuses the whole batch
// or offset, of every kind; the previous one stays. Timestamps are taken as
// they come.
TEST_F(SettingsTest, NonFiniteAndAbsurdValuesAreRefused) {
    const kvr_SensorFusion &engine = instance().engine;
    for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        // The values loaded here differ from the 4, 5, 6 and 1.0 used in the refused calls, so
        // whatever is found afterwards tells which call wrote it.
        setBatch(kind, kvr_test::constantBatch(0, 5000000, 3, 0.1, 0.2, 0.3));
        const kelvor_SensorData offset{0, 0.01, 0.02, 0.03};
        ASSERT_EQ(kelvor_SensorFusion_setOffset(&handle, &offset, kind), KVR_OK);
    }

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    constexpr double kLargest = std::numeric_limits<double>::max();
    // The fifth value is the very next double above 1e100, which pins the limit exactly. The
    // square of 1e154 is still finite at 1e308, but the sum of two such squares overflows; the
    // largest double overflows as soon as it is squared.
    const double bad[] = {kNaN,   -kNaN, kInfinity, -kInfinity, std::nextafter(1e100, kInfinity),
                          -1e101, 1e154, kLargest,  -kLargest};
    for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        for (double value : bad) {
            for (int component = 0; component < 3; ++component) {
                // First and last record of three. With the bad value last, an implementation that
                // copied while it checked would already have written two good records.
                for (size_t index : {size_t{0}, size_t{2}}) {
                    std::vector<kelvor_SensorData> batch = kvr_test::constantBatch(100, 1, 3, 4.0, 5.0, 6.0);
                    // Pointers to the three members let the loop's component number pick x, y or
                    // z.
                    double *values[] = {&batch[index].x, &batch[index].y, &batch[index].z};
                    *values[component] = value;
                    EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, batch.data(), 3, kind), KVR_ERROR_PARAM)
                        << value << " in component " << component << " of record " << index << ", kind " << kind;

                    kelvor_SensorData badOffset{0, 1.0, 1.0, 1.0};
                    double *offsetValues[] = {&badOffset.x, &badOffset.y, &badOffset.z};
                    *offsetValues[component] = value;
                    EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &badOffset, kind), KVR_ERROR_PARAM)
                        << value << ", kind " << kind;
                }
            }
        }
        // Reached after 54 refused batches and 54 refused offsets of this kind. The refused
        // batches also had 3 records, so the count alone proves nothing; the 0.1 in the first
        // record does.
        EXPECT_EQ(instance().sampleCount[kind], 3);
        EXPECT_EQ(instance().sampleBuffer[kind][0].x, 0.1);
        EXPECT_EQ(engine.sampleBuffer[kind][0].x, 0.1);
        EXPECT_EQ(instance().offset[kind].x, 0.01);
        EXPECT_EQ(engine.offset[kind].x, 0.01);
    }

    // Values up to the limit, tiny ones and any timestamps pass.
    const std::vector<kelvor_SensorData> extreme = {sample(std::numeric_limits<int64_t>::max(), 1e100, -0.0, 4.9e-324),
                                                    sample(std::numeric_limits<int64_t>::min(), -1e100, 1.0, 1.0)};
    // The limit is inclusive, and the second timestamp lies far before the first, so order in time
    // is no condition for acceptance.
    setBatch(KVR_SENSOR_ACCELEROMETER, extreme);
    // This kind held 3 records from the setup above, so a count of 2 shows that the extreme batch
    // took their place.
    EXPECT_EQ(instance().sampleCount[1], 2);
    const kelvor_SensorData largestOffset{0, -1e100, 1e100, 0.0};
    EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &largestOffset, KVR_SENSOR_MAGNETIC_FIELD), KVR_OK);
}

// No gyroscope measures a hundredth of 1e4 rad/s; beyond it the direct mode's
// half angles outgrow what the sine reduces accurately and its matrix grows
// until it turns NaN. Gyroscope samples and offsets beyond it are refused,
// nothing written; the other kinds keep the general limit.
TEST_F(SettingsTest, GyroscopeValuesBeyondAnyGyroscopesRangeAreRefused) {
    setBatch(KVR_SENSOR_GYROSCOPE, kvr_test::constantBatch(0, 5000000, 3, 0.1, 0.2, 0.3));
    const kelvor_SensorData offset{0, 0.01, 0.02, 0.03};
    ASSERT_EQ(kelvor_SensorFusion_setOffset(&handle, &offset, KVR_SENSOR_GYROSCOPE), KVR_OK);

    // The next double above 1e4, about 1.8e-12 larger, so the test fails if the limit is moved
    // even slightly upwards.
    const double aboveTheRate = std::nextafter(1e4, 2e4);
    // All five lie within the general limit of 1e100, so only the gyroscope's own limit can refuse
    // them.
    const double refused[] = {aboveTheRate, -aboveTheRate, 1.5e4, -1e20, 1e100};
    // Compared once, after all 15 batches and 15 offsets have been refused; the messages in the
    // loop tell which call was accepted, this check only that something was written.
    const std::vector<uint8_t> before = snapshot();
    for (double value : refused) {
        for (int component = 0; component < 3; ++component) {
            std::vector<kelvor_SensorData> batch = kvr_test::constantBatch(100, 1, 3, 4.0, 5.0, 6.0);
            kelvor_SensorData badOffset{0, 1.0, 1.0, 1.0};
            // The bad value sits in the middle record, between two acceptable ones.
            double *values[] = {&batch[1].x, &batch[1].y, &batch[1].z};
            double *offsetValues[] = {&badOffset.x, &badOffset.y, &badOffset.z};
            *values[component] = value;
            *offsetValues[component] = value;
            EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, batch.data(), 3, KVR_SENSOR_GYROSCOPE),
                      KVR_ERROR_PARAM)
                << value << " in component " << component;
            EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &badOffset, KVR_SENSOR_GYROSCOPE), KVR_ERROR_PARAM)
                << value << " in component " << component;
        }
    }
    EXPECT_TRUE(unchangedSince(before));

    // The rate itself, and values beyond it in the other kinds.
    const kelvor_SensorData atTheRate[] = {sample(10, 1e4, -1e4, 1e4), sample(20, -1e4, 1e4, -1e4)};
    // Exactly 1e4 is accepted with either sign on each axis, so the limit is inclusive.
    EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, atTheRate, 2, KVR_SENSOR_GYROSCOPE), KVR_OK);
    EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &atTheRate[1], KVR_SENSOR_GYROSCOPE), KVR_OK);
    EXPECT_EQ(instance().offset[0].z, -1e4);
    // Starts after the gyroscope, which is kind 0. The values used are ones that the gyroscope was
    // refused above, apart from their place in the record.
    for (uint32_t kind = KVR_SENSOR_ACCELEROMETER; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        const kelvor_SensorData large[] = {sample(10, 1.5e4, -1e20, 1e100)};
        EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, large, 1, kind), KVR_OK) << kind;
        EXPECT_EQ(kelvor_SensorFusion_setOffset(&handle, &large[0], kind), KVR_OK) << kind;
    }
}

// At the largest accepted rate and offset, opposite, a net 2e4 rad/s on every
// axis: the direct mode's matrix stays a rotation frame after frame.
TEST_F(SettingsTest, DirectModeStaysARotationAtTheGyroscopeLimit) {
    // Over the 4 ms between two samples, the net rate of 2e4 rad/s amounts to 80 rad on each axis,
    // nearly 13 full turns.
    const kelvor_SensorData offset{0, -1e4, 1e4, -1e4};
    ASSERT_EQ(kelvor_SensorFusion_setOffset(&handle, &offset, KVR_SENSOR_GYROSCOPE), KVR_OK);
    for (int frame = 0; frame < 2000; ++frame) {
        // Four samples at 0, 4, 8 and 12 ms, with the next frame starting at 16 ms, so the spacing
        // stays even across frames. The LL keeps the product in 64 bits: frame 1999 starts at
        // about 3.2e10 ns, beyond a 32-bit int.
        setBatch(KVR_SENSOR_GYROSCOPE, kvr_test::constantBatch(frame * 16000000LL, 4000000, 4, 1e4, -1e4, 1e4));
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    }
    // Read only after the last frame, when any drift has had 2000 frames to build up.
    const std::vector<double> m = output(KELVOR_OUTPUT_FUSED);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Dot product of rows i and j, which for a rotation is 1 on the diagonal and 0
            // elsewhere. A NaN entry fails too, since its difference is never within the
            // tolerance.
            const double dot = (m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1]) + m[3 * i + 2] * m[3 * j + 2];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << "rows " << i << " and " << j;
        }
    }
}

// The limits are low enough that values at them, in every kind and in the
// offsets, leave every output finite in every mode.
TEST(InputLimit, ValuesAtTheLimitLeaveEveryOutputFinite) {
    for (uint32_t mode = 0; mode <= KELVOR_MODE_DIRECT; ++mode) {
        for (uint32_t kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
            const double limit = kind == KVR_SENSOR_GYROSCOPE ? 1e4 : 1e100;
            for (bool asOffset : {false, true}) {
                // A new buffer and handle for each mode, kind and way of input, so that the
                // extreme value of one run cannot carry over into the next.
                kvr_test::WorkBuffer buffer(KELVOR_SENSOR_FUSION_BUFFER_SIZE);
                kelvor_SensorFusion handle{nullptr};
                ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, KELVOR_SENSOR_FUSION_BUFFER_SIZE),
                          KVR_OK);
                ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, mode), KVR_OK);
                // Ten ordinary frames come before the extreme value and 29 after it, which gives a
                // bad intermediate result time to spread into the outputs.
                for (int frame = 0; frame < 40; ++frame) {
                    const int64_t start = frame * 16000000LL;
                    // In the order of the kind numbers, because both the replacement below and the
                    // calls that hand the batches in use the kind as the index.
                    std::vector<kelvor_SensorData> batches[] = {
                        kvr_test::constantBatch(start, 4000000, 4, 0.01, 0.02, -0.01),
                        kvr_test::constantBatch(start, 4000000, 4, 0.3, 9.8, 0.2),
                        kvr_test::constantBatch(start, 4000000, 4, 1.0, 20.0, -30.0),
                        kvr_test::constantBatch(start, 4000000, 4, 0.1, 0.2, 0.3)};
                    if (frame == 10 && !asOffset) {
                        // Replaces the last record and keeps its time, 3 * 4 ms after the start,
                        // so only the values are unusual. The next frame's batch replaces it
                        // again.
                        batches[kind][3] = sample(start + 12000000, limit, -limit, limit);
                    }
                    if (frame == 10 && asOffset) {
                        // Unlike the extreme sample, the offset is not set back, so it stays in
                        // force for the remaining frames.
                        const kelvor_SensorData atTheLimit{0, -limit, limit, -limit};
                        ASSERT_EQ(kelvor_SensorFusion_setOffset(&handle, &atTheLimit, kind), KVR_OK);
                    }
                    for (uint32_t k = 0; k < KVR_SENSOR_KIND_COUNT; ++k) {
                        ASSERT_EQ(kelvor_SensorFusion_setSensorData(&handle, batches[k].data(), 4, k), KVR_OK);
                    }
                    kelvor_SensorFusion_calc(&handle);
                }
                for (uint32_t output = 0; output < 4; ++output) {
                    double m[9];
                    ASSERT_EQ(kelvor_SensorFusion_outputRotationMatrix3x3(&handle, output, m), KVR_OK);
                    for (double value : m) {
                        EXPECT_TRUE(std::isfinite(value))
                            << "mode " << mode << ", kind " << kind << (asOffset ? " offset" : " sample") << ", output "
                            << output;
                    }
                }
                double angles[3] = {0, 0, 0};
                // In the direct mode the angles are not asked for, and the zeros above let the
                // check below pass.
                if (mode != KELVOR_MODE_DIRECT) {
                    ASSERT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &angles[0], &angles[1], &angles[2]),
                              KVR_OK);
                }
                // One check covers all three angles: a NaN or an infinity in any of them makes the
                // sum non-finite, even when two infinities of opposite sign meet.
                EXPECT_TRUE(std::isfinite(angles[0] + angles[1] + angles[2])) << "mode " << mode << ", kind " << kind;
                // Has to come before the end of this block, where the buffer that the handle was
                // initialised with goes away.
                EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
            }
        }
    }
}

} // namespace
