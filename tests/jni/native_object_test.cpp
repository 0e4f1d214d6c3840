// The native objects behind the Java methods, driven directly (the methods
// used here never touch the JNI environment): buffer reuse and release, and
// what finish leaves when the finalisation fails.
#include <gtest/gtest.h>

#include "jni/kelvor_native_object.h"
#include "jni/kelvor_orientation_native_object.h"
#include "kelvor/kvr_heap2.h"

namespace {

#define KELVOR_CALL(method, ...) Java_com_kelvor_core_KelvorSensorFusion_##method(nullptr, nullptr, ##__VA_ARGS__)

kelvor_NativeObject *objectOf(jlong nativeObject) { return reinterpret_cast<kelvor_NativeObject *>(nativeObject); }

TEST(NativeObject, InitializeReusesTheBufferItHolds) {
    const jlong o = KELVOR_CALL(createNativeObject);
    ASSERT_NE(o, 0);
    EXPECT_EQ(objectOf(o)->buffer, nullptr);
    ASSERT_EQ(KELVOR_CALL(initialize, o), static_cast<jint>(KVR_OK));
    void *const buffer = objectOf(o)->buffer;
    EXPECT_EQ(objectOf(o)->bufferSize, 0x110000);
    EXPECT_EQ(objectOf(o)->handle.instance, buffer);
    ASSERT_EQ(KELVOR_CALL(setMode, o, 2), static_cast<jint>(KVR_OK));

    ASSERT_EQ(KELVOR_CALL(initialize, o), static_cast<jint>(KVR_OK));
    EXPECT_EQ(objectOf(o)->buffer, buffer);
    EXPECT_EQ(objectOf(o)->handle.instance->mode, 4u); // afresh

    EXPECT_EQ(KELVOR_CALL(finish, o), static_cast<jint>(KVR_OK));
    EXPECT_EQ(objectOf(o)->buffer, nullptr);
    EXPECT_EQ(objectOf(o)->bufferSize, 0);
    EXPECT_EQ(KELVOR_CALL(finish, o), static_cast<jint>(KVR_ERROR_GENERAL));
    KELVOR_CALL(deleteNativeObject, o);
}

// Delete without finish frees the buffer too (the leak checker of the
// sanitizer build sees it otherwise).
TEST(NativeObject, DeleteFreesABufferStillHeld) {
    const jlong o = KELVOR_CALL(createNativeObject);
    ASSERT_EQ(KELVOR_CALL(initialize, o), static_cast<jint>(KVR_OK));
    KELVOR_CALL(deleteNativeObject, o);
    KELVOR_CALL(deleteNativeObject, 0);
}

// A finalisation that fails keeps the handle, but finish frees the buffer all
// the same: the handle is cleared with it, so later calls are refused rather
// than reaching freed memory.
TEST(NativeObject, FinishAfterAFailedFinalisationLeavesNoDanglingInstance) {
    const jlong o = KELVOR_CALL(createNativeObject);
    ASSERT_EQ(KELVOR_CALL(initialize, o), static_cast<jint>(KVR_OK));
    ASSERT_NE(kvr_Heap2_malloc(&objectOf(o)->handle.instance->env, 64), nullptr); // a block left in use

    EXPECT_EQ(KELVOR_CALL(finish, o), static_cast<jint>(KVR_ERROR_GENERAL));
    EXPECT_EQ(objectOf(o)->buffer, nullptr);
    EXPECT_EQ(objectOf(o)->handle.instance, nullptr);
    EXPECT_EQ(KELVOR_CALL(calc, o), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(KELVOR_CALL(finish, o), static_cast<jint>(KVR_ERROR_GENERAL));

    ASSERT_EQ(KELVOR_CALL(initialize, o), static_cast<jint>(KVR_OK));
    EXPECT_EQ(KELVOR_CALL(finish, o), static_cast<jint>(KVR_OK));
    KELVOR_CALL(deleteNativeObject, o);
}

// The steady estimator's native object: the same buffer handling, and after
// finish no call reaches the freed instance (the sanitizer build checks the
// frees and the accesses).
#define ORIENTATION_CALL(method, ...) Java_com_kelvor_core_KelvorOrientation_##method(nullptr, nullptr, ##__VA_ARGS__)

kelvor_OrientationNativeObject *orientationOf(jlong nativeObject) {
    return reinterpret_cast<kelvor_OrientationNativeObject *>(nativeObject);
}

TEST(OrientationNativeObject, BufferReusedAndReleased) {
    const jlong o = ORIENTATION_CALL(createNativeObject);
    ASSERT_NE(o, 0);
    EXPECT_EQ(ORIENTATION_CALL(finish, o), static_cast<jint>(KVR_ERROR_GENERAL));
    ASSERT_EQ(ORIENTATION_CALL(initialize, o), static_cast<jint>(KVR_OK));
    void *const buffer = orientationOf(o)->buffer;
    EXPECT_EQ(orientationOf(o)->bufferSize, kelvor_Orientation_getBufferSize());
    EXPECT_EQ(static_cast<void *>(orientationOf(o)->handle.instance), buffer);
    ASSERT_EQ(ORIENTATION_CALL(initialize, o), static_cast<jint>(KVR_OK));
    EXPECT_EQ(orientationOf(o)->buffer, buffer);

    EXPECT_EQ(ORIENTATION_CALL(finish, o), static_cast<jint>(KVR_OK));
    EXPECT_EQ(orientationOf(o)->buffer, nullptr);
    EXPECT_EQ(orientationOf(o)->bufferSize, 0);
    EXPECT_EQ(orientationOf(o)->handle.instance, nullptr);
    EXPECT_EQ(ORIENTATION_CALL(calc, o), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(ORIENTATION_CALL(reset, o), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(ORIENTATION_CALL(setRotation, o, 0), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(ORIENTATION_CALL(finish, o), static_cast<jint>(KVR_ERROR_GENERAL));

    // Delete without finish frees the buffer still held.
    ASSERT_EQ(ORIENTATION_CALL(initialize, o), static_cast<jint>(KVR_OK));
    ORIENTATION_CALL(deleteNativeObject, o);
    ORIENTATION_CALL(deleteNativeObject, 0);
    EXPECT_EQ(ORIENTATION_CALL(initialize, 0), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(ORIENTATION_CALL(finish, 0), static_cast<jint>(KVR_ERROR_PARAM));
    EXPECT_EQ(ORIENTATION_CALL(calc, 0), static_cast<jint>(KVR_ERROR_PARAM));
}

} // namespace
