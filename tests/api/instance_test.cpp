// Version and size queries, the instance record's layout, initialisation,
// finalisation, and the refusal of handles that are not initialised.
#include <cstddef>
#include <functional>
#include <string>

#include "api/api_fixture.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/version.h"

namespace {

using kvr_test::InstanceTest;
using kvr_test::WorkBuffer;

TEST(InstanceQueries, VersionAndBufferSize) {
    EXPECT_EQ(kelvor_SensorFusion_getBufferSize(), 1114112);
    // Both sides are pointers here, so this checks that the call returns the array itself and not
    // a copy; the next line compares the text.
    EXPECT_EQ(kelvor_SensorFusion_getVersion(), _kelvor_sensor_fusion_version);
    EXPECT_STREQ(kelvor_SensorFusion_getVersion(), "Kelvor Sensor Fusion Ver.1.0.0 2013/04/09");
    // 41 characters and the terminating zero, which the next line finds at index 41.
    EXPECT_EQ(sizeof(_kelvor_sensor_fusion_version), 42u);
    EXPECT_EQ(_kelvor_sensor_fusion_version[41], '\0');
}

// The compile-time version, the text of getVersion and the build's project
// version (the shared library's file version) must tell the same number.
TEST(InstanceQueries, VersionMacrosMatchTheVersionText) {
    // Joins the three macros with dots, giving "1.0.0" for the text checked above. The macros, the
    // string macro and the build's project version are maintained separately, so raising one alone
    // fails here.
    const std::string numbers = std::to_string(KELVOR_SENSOR_FUSION_VERSION_MAJOR) + "." +
                                std::to_string(KELVOR_SENSOR_FUSION_VERSION_MINOR) + "." +
                                std::to_string(KELVOR_SENSOR_FUSION_VERSION_PATCH);
    EXPECT_EQ(numbers, KELVOR_SENSOR_FUSION_VERSION_STRING);
    EXPECT_EQ(numbers, KVR_PROJECT_VERSION);
    // The prefix " Ver." and the blank behind the number pin both ends: a text with "1.0.01" or
    // "11.0.0" would contain "1.0.0" but still fail.
    EXPECT_NE(std::string(kelvor_SensorFusion_getVersion()).find(" Ver." + numbers + " "), std::string::npos);
}

// The arena begins right behind the record, so the record's layout is part of
// the interface: every field at the offset its predecessors imply.
TEST(InstanceLayout, FieldOffsets) {
    const size_t engine = sizeof(kvr_Env);
    // The engine sits directly behind the environment, so the mode's offset is the sum of both
    // sizes. The later fields are expected relative to this sum, while the mode itself is held to
    // the literal 109952, which ties the engine's size to 109904 bytes.
    const size_t mode = engine + sizeof(kvr_SensorFusion);
    struct Field {
        const char *name;
        size_t actual;
        size_t expected;
    };
    // The steps follow from the field sizes with 8-byte pointers: four sample pointers take 32
    // bytes (16 to 48), four counts 16 (48 to 64), four samples of a timestamp and three doubles
    // 128 (64 to 192), and each 3x3 matrix of doubles 72 (320, 392, 464, 536, 608).
    const Field fields[] = {
        {"env", offsetof(kelvor_Instance, env), 0},
        {"engine", offsetof(kelvor_Instance, engine), 48},
        {"mode", offsetof(kelvor_Instance, mode), 109952},
        {"directStepCount", offsetof(kelvor_Instance, directStepCount), mode + 4},
        {"screenRotation", offsetof(kelvor_Instance, screenRotation), mode + 8},
        {"sampleBuffer", offsetof(kelvor_Instance, sampleBuffer), mode + 16},
        {"sampleCount", offsetof(kelvor_Instance, sampleCount), mode + 48},
        {"offset", offsetof(kelvor_Instance, offset), mode + 64},
        {"lastSample", offsetof(kelvor_Instance, lastSample), mode + 192},
        {"directRotation", offsetof(kelvor_Instance, directRotation), mode + 320},
        {"tiltRotation", offsetof(kelvor_Instance, tiltRotation), mode + 392},
        {"identityRotation", offsetof(kelvor_Instance, identityRotation), mode + 464},
        {"vectorRotation", offsetof(kelvor_Instance, vectorRotation), mode + 536},
        {"reserved", offsetof(kelvor_Instance, reserved), mode + 608},
    };
    EXPECT_EQ(engine, 48u);
    for (const Field &f : fields) {
        EXPECT_EQ(f.actual, f.expected) << f.name;
    }
    // Growth of the record comes out of the arena: of the 1114112 bytes the size query reports,
    // 1114112 - 112744 = 1001368 are left behind it.
    EXPECT_EQ(sizeof(kelvor_Instance), 112744u);
    // A handle is nothing but the instance pointer, so copying one makes a second reference to the
    // same record.
    EXPECT_EQ(sizeof(kelvor_SensorFusion), sizeof(void *));
}

TEST(Initialize, RefusedArguments) {
    WorkBuffer buffer(KELVOR_SENSOR_FUSION_BUFFER_SIZE);
    // A pattern other than zero, so that even a write of zeros into the buffer would show in the
    // loop at the end.
    std::memset(buffer.bytes, 0xA5, buffer.size);
    // A non-null start value for the handles below; with a null one, the check that a refused
    // initialisation resets the handle would prove nothing.
    kelvor_Instance *const stale = reinterpret_cast<kelvor_Instance *>(buffer.bytes);

    // A missing handle has its own code, distinct from the one for an unusable buffer or size.
    EXPECT_EQ(kelvor_SensorFusion_initialize(nullptr, buffer.bytes, KELVOR_SENSOR_FUSION_BUFFER_SIZE), KVR_ERROR_PARAM);

    struct Case {
        const char *name;
        void *buffer;
        int32_t size;
        kvr_Result result;
    };
    // The middle case is the boundary: one byte more is accepted as a size and fails only later,
    // for want of an arena. The size is signed, and -1 taken as unsigned would pass for a huge
    // buffer.
    const Case cases[] = {
        {"null buffer", nullptr, KELVOR_SENSOR_FUSION_BUFFER_SIZE, KVR_ERROR_GENERAL},
        {"one byte below the record", buffer.bytes, KELVOR_INSTANCE_SIZE - 1, KVR_ERROR_GENERAL},
        {"negative size", buffer.bytes, -1, KVR_ERROR_GENERAL},
    };
    for (const Case &c : cases) {
        kelvor_SensorFusion handle{stale};
        EXPECT_EQ(kelvor_SensorFusion_initialize(&handle, c.buffer, c.size), c.result) << c.name;
        EXPECT_EQ(handle.instance, nullptr) << c.name;
    }
    // The size checks come before anything is written.
    for (size_t i = 0; i < buffer.size; ++i) {
        // ASSERT stops at the first changed byte; EXPECT could report one failure for every byte
        // of the buffer.
        ASSERT_EQ(buffer.bytes[i], 0xA5) << "byte " << i;
    }
}

TEST(Initialize, RecordAloneLeavesNoArena) {
    WorkBuffer buffer(KELVOR_INSTANCE_SIZE);
    kelvor_SensorFusion handle{reinterpret_cast<kelvor_Instance *>(buffer.bytes)};
    // The size check passes at exactly the record's size, so the refusal comes from the first
    // allocation that finds no room and has a different code. The handle starts non-null again to
    // make its reset visible.
    EXPECT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, KELVOR_INSTANCE_SIZE), KVR_ERROR_MALLOC);
    EXPECT_EQ(handle.instance, nullptr);
    // The partly built instance needs no finalisation.
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_ERROR_GENERAL);
}

TEST_F(InstanceTest, InitialState) {
    EXPECT_EQ(handle.instance, reinterpret_cast<kelvor_Instance *>(buffer.bytes));
    EXPECT_EQ(instance().mode, 4u);
    EXPECT_EQ(instance().screenRotation, 1u);
    EXPECT_EQ(instance().directStepCount, 0u);
    for (int kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        EXPECT_NE(instance().sampleBuffer[kind], nullptr);
        EXPECT_EQ(instance().sampleCount[kind], 0);
        EXPECT_EQ(instance().offset[kind].x, 0.0);
        EXPECT_EQ(instance().lastSample[kind].timestamp, 0);
    }
    for (uint32_t kind = 0; kind < 4; ++kind) {
        EXPECT_EQ(output(kind), kvr_test::identity()) << "output kind " << kind;
    }
    // No frame has been calculated yet, so there are no angles to give. The 5 is a marker that
    // shows the refused call left its output alone.
    double yaw = 5, pitch = 5, roll = 5;
    EXPECT_EQ(kelvor_SensorFusion_outputRotationAngle(&handle, &yaw, &pitch, &roll), KVR_ERROR_STATE);
    EXPECT_EQ(yaw, 5.0);
}

// Finalise, then initialise again in the same buffer: the record comes back
// byte for byte as the first initialisation left it.
TEST_F(InstanceTest, ReinitialisationInTheSameBufferRestoresTheFirstState) {
    // Taken right after the fixture's initialisation and limited to the record; the arena's
    // contents are not compared.
    std::vector<uint8_t> first(buffer.bytes, buffer.bytes + KELVOR_INSTANCE_SIZE);

    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 0), KVR_OK);
    ASSERT_EQ(kelvor_SensorFusion_setRotation(&handle, 3), KVR_OK);
    // Changes as much of the record as a short session does: settings, samples and engine state.
    // Each frame starts 40 ms after the one before, which matches 4 gyroscope samples at 10 ms and
    // 2 accelerometer samples at 20 ms.
    for (int frame = 0; frame < 5; ++frame) {
        setBatch(KVR_SENSOR_GYROSCOPE, kvr_test::constantBatch(frame * 40000000LL, 10000000, 4, 0.1, 0.2, 0.3));
        setBatch(KVR_SENSOR_ACCELEROMETER, kvr_test::constantBatch(frame * 40000000LL, 20000000, 2, 0.5, 9.7, 0.4));
        ASSERT_EQ(kelvor_SensorFusion_calc(&handle), KVR_OK);
    }
    ASSERT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
    EXPECT_EQ(handle.instance, nullptr);
    for (size_t i = 0; i < KELVOR_INSTANCE_SIZE; ++i) {
        ASSERT_EQ(buffer.bytes[i], 0) << "record byte " << i << " not cleared";
    }

    ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, buffer.bytes, static_cast<int32_t>(buffer.size)), KVR_OK);
    // The comparison includes the pointers into the arena and any padding between fields. It can
    // therefore hold only in the same buffer, and only if initialisation leaves no byte undefined
    // and places its blocks in the same order.
    EXPECT_EQ(std::memcmp(first.data(), buffer.bytes, KELVOR_INSTANCE_SIZE), 0);
}

TEST_F(InstanceTest, InitialisedHandleStartsAfreshInANewBuffer) {
    ASSERT_EQ(kelvor_SensorFusion_setMode(&handle, 2), KVR_OK);
    WorkBuffer other(KELVOR_SENSOR_FUSION_BUFFER_SIZE);
    // Called without finalising first: initialisation takes a handle that is still in use and
    // simply points it at the new record. The mode is back at 4, so nothing of the 2 set in the
    // first buffer is carried over.
    ASSERT_EQ(kelvor_SensorFusion_initialize(&handle, other.bytes, KELVOR_SENSOR_FUSION_BUFFER_SIZE), KVR_OK);
    EXPECT_EQ(handle.instance, reinterpret_cast<kelvor_Instance *>(other.bytes));
    EXPECT_EQ(instance().mode, 4u);
    // The second buffer lasts only until the end of this body, so the instance in it has to be
    // finalised here.
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
}

TEST_F(InstanceTest, FinaliseTwice) {
    ASSERT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
    std::vector<uint8_t> before(buffer.bytes, buffer.bytes + buffer.size);
    // The first call set the handle's instance to null, which gives the general error; the
    // parameter error is kept for a null handle. The comparison below covers the arena as well as
    // the record.
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_ERROR_GENERAL);
    EXPECT_EQ(kelvor_SensorFusion_finalize(nullptr), KVR_ERROR_PARAM);
    EXPECT_EQ(std::memcmp(before.data(), buffer.bytes, buffer.size), 0);
}

// A block left in the arena makes finalisation fail: the engine and the
// sample buffers are given back, but record and handle are kept.
TEST_F(InstanceTest, FinaliseRefusesWhileABlockIsInUse) {
    void *leaked = kvr_Heap2_malloc(&instance().env, 100);
    ASSERT_NE(leaked, nullptr);
    kelvor_Instance *const kept = handle.instance;

    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_ERROR_GENERAL);
    EXPECT_EQ(handle.instance, kept);
    // A cleared record would read 0 here, so the 4 shows that finalisation stopped before wiping
    // it.
    EXPECT_EQ(instance().mode, 4u);
    for (int kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        EXPECT_EQ(instance().sampleBuffer[kind], nullptr);
    }
    // The request for 100 bytes is accounted as 112. That this is the whole sum proves the engine
    // and the sample buffers went back to the arena.
    EXPECT_EQ(instance().env.heap.usedBytes, 112u);
    // The engine and the sample buffers are gone: the kept instance is not
    // initialised any more, and only finalisation takes it.
    const kelvor_SensorData record{1, 0.1, 0.2, 0.3};
    EXPECT_EQ(kelvor_SensorFusion_setSensorData(&handle, &record, 1, KVR_SENSOR_GYROSCOPE), KVR_ERROR_PARAM);
    EXPECT_EQ(kelvor_SensorFusion_calc(&handle), KVR_ERROR_PARAM);

    // Freeing the block needs the heap state inside the record, which is why a failed finalisation
    // must keep it. The second attempt then has to cope with an engine and sample buffers that are
    // already released.
    ASSERT_EQ(kvr_Heap2_free(&instance().env, leaked), KVR_OK);
    EXPECT_EQ(kelvor_SensorFusion_finalize(&handle), KVR_OK);
}

// Every call after initialisation refuses a null handle and one that is not
// initialised (never, or finalised, also through a copy taken while it was)
// and touches nothing.
TEST(UninitialisedHandle, EveryCallIsRefused) {
    kelvor_SensorData record{1, 0.1, 0.2, 0.3};
    double m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    double yaw = 7, pitch = 7, roll = 7;
    using Call = std::function<kvr_Result(kelvor_SensorFusion *)>;
    // Finalisation is left out because it answers an uninitialised handle with the general error,
    // not the parameter error; it is checked after the loop. The array m serves both the matrix
    // and the quaternion output, which needs only four of its nine values.
    const std::pair<const char *, Call> calls[] = {
        {"setMode", [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setMode(h, 0); }},
        {"setAppState", [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setAppState(h, 1); }},
        {"setRotation", [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setRotation(h, 0); }},
        {"setSensorReliability",
         [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setSensorReliability(h, 3, 0); }},
        {"setOffsetMode", [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setOffsetMode(h, 0); }},
        {"setOffset", [&](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setOffset(h, &record, 0); }},
        {"setSensorData", [&](kelvor_SensorFusion *h) { return kelvor_SensorFusion_setSensorData(h, &record, 1, 0); }},
        {"calc", [](kelvor_SensorFusion *h) { return kelvor_SensorFusion_calc(h); }},
        {"outputRotationMatrix3x3",
         [&](kelvor_SensorFusion *h) { return kelvor_SensorFusion_outputRotationMatrix3x3(h, 0, m); }},
        {"outputRotationAngle",
         [&](kelvor_SensorFusion *h) { return kelvor_SensorFusion_outputRotationAngle(h, &yaw, &pitch, &roll); }},
        {"outputDeviceQuaternion",
         [&](kelvor_SensorFusion *h) { return kelvor_SensorFusion_outputDeviceQuaternion(h, m); }},
    };

    WorkBuffer buffer(KELVOR_SENSOR_FUSION_BUFFER_SIZE);
    kelvor_SensorFusion finalised{nullptr};
    ASSERT_EQ(kelvor_SensorFusion_initialize(&finalised, buffer.bytes, KELVOR_SENSOR_FUSION_BUFFER_SIZE), KVR_OK);
    ASSERT_EQ(kelvor_SensorFusion_setMode(&finalised, 0), KVR_OK);
    // Finalising through the other handle nulls only that handle's pointer. This copy still points
    // at the cleared record, so its refusal must come from what the record contains, not from a
    // null check.
    kelvor_SensorFusion staleCopy = finalised;
    ASSERT_EQ(kelvor_SensorFusion_finalize(&finalised), KVR_OK);
    std::vector<uint8_t> before(buffer.bytes, buffer.bytes + buffer.size);
    kelvor_SensorFusion never{nullptr};

    for (const auto &[name, call] : calls) {
        EXPECT_EQ(call(nullptr), KVR_ERROR_PARAM) << name << " on a null handle";
        EXPECT_EQ(call(&never), KVR_ERROR_PARAM) << name << " on a handle never initialised";
        EXPECT_EQ(call(&finalised), KVR_ERROR_PARAM) << name << " on a finalised handle";
        EXPECT_EQ(call(&staleCopy), KVR_ERROR_PARAM) << name << " on a copy of a finalised handle";
        // Compared after each call, so that a failure names the function that wrote to the buffer.
        EXPECT_EQ(std::memcmp(before.data(), buffer.bytes, buffer.size), 0) << name;
    }
    EXPECT_EQ(kelvor_SensorFusion_finalize(&staleCopy), KVR_ERROR_GENERAL);
    // Only a successful finalisation resets the handle; a refused one leaves even a stale pointer
    // as it was.
    EXPECT_EQ(staleCopy.instance, reinterpret_cast<kelvor_Instance *>(buffer.bytes));
    EXPECT_EQ(std::memcmp(before.data(), buffer.bytes, buffer.size), 0);
    // The markers have survived all refused calls, 11 functions with 4 handles each.
    EXPECT_EQ(m[0], 7.0);
    EXPECT_EQ(yaw, 7.0);
}

} // namespace
