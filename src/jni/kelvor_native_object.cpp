// The Java binding. Every method converts its Java arguments, forwards to the
// public interface and hands its result code back unchanged. Arguments the
// public interface cannot see (a null or short Java array, an unreadable
// sample object, a native object of 0) are refused here with
// KVR_ERROR_PARAM, without changing anything and without leaving a Java
// exception pending. Both Java packages share this one implementation.
#include <cstdint>
#include <cstdlib>

#include "jni/kelvor_jni_support.h"
#include "jni/kelvor_native_object.h"
#include "jni/kelvor_sample_reader.h"

namespace {

using kelvor_jni::acquireBuffer;
using kelvor_jni::failed;
using kelvor_jni::hasRoom;
using kelvor_jni::releaseBuffer;
using kelvor_jni::resultOf;
using kelvor_jni::SampleReader;
using kelvor_jni::storeDoubles;

// Sizes the room check, the local array and the copy of outputRotationMatrix3x3 alike, so the copy
// can neither read past the local array nor write past the Java array.
constexpr jint kMatrixLength = 9;
constexpr jint kAngleCount = 3;

// Only 0 is recognised as no object. Any other value must have come from createNativeObject and
// must not have been passed to deleteNativeObject yet, because the callers dereference it straight
// away.
kelvor_NativeObject *objectOf(jlong nativeObject) {
    return kelvor_jni::nativeObjectOf<kelvor_NativeObject>(nativeObject);
}

// Frees the work buffer; the handle is cleared with it, so that an instance a
// failed finalisation left behind cannot be reached in freed memory.
// ---- the fifteen methods, shared by both Java classes ----

jlong createNativeObject() {
    // The zeroed memory matters: acquireBuffer allocates only while `buffer` is null, and
    // releaseBuffer may free a buffer that was never taken. If the allocation fails, the null
    // pointer becomes 0, which the other methods refuse with KVR_ERROR_PARAM.
    return static_cast<jlong>(reinterpret_cast<intptr_t>(std::calloc(1, sizeof(kelvor_NativeObject))));
}

// Ends the life of the object itself, whereas finish gives up only its work buffer. It may be
// called with or without a finish before it, since releaseBuffer leaves a null pointer behind and
// freeing null does nothing. The Java side must not use the long again afterwards.
void deleteNativeObject(jlong nativeObject) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    // There is no result code to return here, so 0 is simply ignored.
    if (object == nullptr) {
        return;
    }
    // The instance lives entirely in the buffer: nothing to finalise first.
    releaseBuffer(object);
    // Comes last because the buffer's address is stored in the object. It has to stay `free`, the
    // counterpart of the `calloc` in createNativeObject.
    std::free(object);
}

// Needs no native object, so it works before createNativeObject. NewStringUTF copies the text into
// a new Java string; if that fails it returns null with a Java exception pending.
jstring nativeGetVersion(JNIEnv *env) { return env->NewStringUTF(kelvor_SensorFusion_getVersion()); }

// Prepares the object in two steps: acquireBuffer provides the memory, then the public call sets
// up the instance in it. A failed allocation leaves `buffer` null, so a later call tries again.
jint initialize(jlong nativeObject) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // The size asked for here counts only when no buffer is held yet; otherwise acquireBuffer
    // returns KVR_OK and ignores it.
    if (failed(acquireBuffer(object, kelvor_SensorFusion_getBufferSize()))) {
        return resultOf(KVR_ERROR_MALLOC);
    }
    // Passes the size recorded when the buffer was allocated, so the size always describes the
    // memory actually held. If this call fails the buffer is kept, to be reused by the next
    // initialise or freed by finish or deleteNativeObject.
    return resultOf(kelvor_SensorFusion_initialize(&object->handle, object->buffer, object->bufferSize));
}

// Gives up the instance and its buffer but keeps the native object, so initialize can be called on
// the same long again and will allocate a new buffer.
jint finish(jlong nativeObject) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Must run before releaseBuffer, which frees the memory the instance lives in and clears the
    // handle. The result is kept aside because the buffer is released whether or not finalising
    // succeeded.
    const kvr_Result result = kelvor_SensorFusion_finalize(&object->handle);
    releaseBuffer(object);
    return resultOf(result);
}

jint setMode(jlong nativeObject, jint mode) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Java has no unsigned int, so the cast keeps the bits: -1 arrives as 4294967295. Whether the
    // value is acceptable is left to the public call, and the same holds for the other casts to
    // uint32_t.
    return resultOf(kelvor_SensorFusion_setMode(&object->handle, static_cast<uint32_t>(mode)));
}

jint setAppState(jlong nativeObject, jint state) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_SensorFusion_setAppState(&object->handle, static_cast<uint32_t>(state)));
}

jint setRotation(jlong nativeObject, jint rotation) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_SensorFusion_setRotation(&object->handle, static_cast<uint32_t>(rotation)));
}

jint setSensorReliability(jlong nativeObject, jint value, jint kind) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // `value` stays signed while `kind` is cast. Both are jint on the Java side, so the compiler
    // would not notice if they were swapped.
    return resultOf(kelvor_SensorFusion_setSensorReliability(&object->handle, value, static_cast<uint32_t>(kind)));
}

jint setOffsetMode(jlong nativeObject, jint offsetMode) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_SensorFusion_setOffsetMode(&object->handle, static_cast<uint32_t>(offsetMode)));
}

jint setOffset(JNIEnv *env, jlong nativeObject, jobject sample, jint kind) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Not initialised here, so it may be used only after read has returned true.
    kelvor_SensorData record;
    SampleReader reader(env);
    if (!reader.read(sample, &record)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_SensorFusion_setOffset(&object->handle, &record, static_cast<uint32_t>(kind)));
}

jint setSensorData(JNIEnv *env, jlong nativeObject, jobjectArray samples, jint kind) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    // The null test on `samples` has to precede GetArrayLength, which requires a real array.
    if (object == nullptr || samples == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // The element count goes to the public call unchanged; a length of 0 also passes the limit
    // test below and is forwarded.
    const jint length = env->GetArrayLength(samples);
    // A batch over the limit is refused by the public call; its elements are
    // never read, so the scratch array cannot overflow.
    if (length <= KVR_SENSOR_BATCH_MAX && !SampleReader(env).readBatch(samples, length, object->samples)) {
        // The engine is not called for an unreadable batch, so whatever the scratch array holds by
        // now never reaches it.
        return resultOf(KVR_ERROR_PARAM);
    }
    // Reached in two cases: the batch was read into `samples`, or it was too long. With
    // KVR_SENSOR_BATCH_MAX + 1 elements the first half of the condition is false, readBatch is
    // skipped, and `samples` still holds older contents; the true length is passed on so that the
    // call refuses it with its own code.
    return resultOf(
        kelvor_SensorFusion_setSensorData(&object->handle, object->samples, length, static_cast<uint32_t>(kind)));
}

jint calc(jlong nativeObject) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_SensorFusion_calc(&object->handle));
}

// The array is checked before the engine is asked, so a null or short one is refused without any
// engine call. The engine writes into a local array, and Java memory is touched only after
// success.
jint outputRotationMatrix3x3(JNIEnv *env, jlong nativeObject, jint kind, jdoubleArray matrix) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, matrix, kMatrixLength)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double values[kMatrixLength];
    const kvr_Result result =
        kelvor_SensorFusion_outputRotationMatrix3x3(&object->handle, static_cast<uint32_t>(kind), values);
    // A failed call wrote nothing worth handing on: the Java array stays as it was.
    if (!failed(result)) {
        // Fills elements 0 to 8; a longer Java array keeps the rest unchanged.
        storeDoubles(env, matrix, values, kMatrixLength);
    }
    return resultOf(result);
}

jint outputRotationAngle(JNIEnv *env, jlong nativeObject, jdoubleArray angles) {
    kelvor_NativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, angles, kAngleCount)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double values[kAngleCount];
    // The public call takes three separate pointers. Java receives the angles in the order of
    // those parameters, so reordering the arguments would silently change the meaning of each
    // array element.
    const kvr_Result result =
        kelvor_SensorFusion_outputRotationAngle(&object->handle, &values[0], &values[1], &values[2]);
    // As with the matrix, a failure leaves the Java array untouched.
    if (!failed(result)) {
        storeDoubles(env, angles, values, kAngleCount);
    }
    return resultOf(result);
}

} // namespace

// The exported entry points of one Java class, each a call of the shared method.
#define KELVOR_JNI_DEFINE_METHODS(prefix)                                                                              \
    JNIEXPORT jlong JNICALL prefix##_createNativeObject(JNIEnv *, jobject) { return createNativeObject(); }            \
    JNIEXPORT void JNICALL prefix##_deleteNativeObject(JNIEnv *, jobject, jlong nativeObject) {                        \
        deleteNativeObject(nativeObject);                                                                              \
    }                                                                                                                  \
    JNIEXPORT jstring JNICALL prefix##_nativeGetVersion(JNIEnv *env, jobject) { return nativeGetVersion(env); }        \
    JNIEXPORT jint JNICALL prefix##_initialize(JNIEnv *, jobject, jlong nativeObject) {                                \
        return initialize(nativeObject);                                                                               \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_finish(JNIEnv *, jobject, jlong nativeObject) { return finish(nativeObject); }     \
    JNIEXPORT jint JNICALL prefix##_setMode(JNIEnv *, jobject, jlong nativeObject, jint mode) {                        \
        return setMode(nativeObject, mode);                                                                            \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setAppState(JNIEnv *, jobject, jlong nativeObject, jint state) {                   \
        return setAppState(nativeObject, state);                                                                       \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setRotation(JNIEnv *, jobject, jlong nativeObject, jint rotation) {                \
        return setRotation(nativeObject, rotation);                                                                    \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setSensorReliability(JNIEnv *, jobject, jlong nativeObject, jint value,            \
                                                         jint kind) {                                                  \
        return setSensorReliability(nativeObject, value, kind);                                                        \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setOffsetMode(JNIEnv *, jobject, jlong nativeObject, jint offsetMode) {            \
        return setOffsetMode(nativeObject, offsetMode);                                                                \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setOffset(JNIEnv *env, jobject, jlong nativeObject, jobject sample, jint kind) {   \
        return setOffset(env, nativeObject, sample, kind);                                                             \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_setSensorData(JNIEnv *env, jobject, jlong nativeObject, jobjectArray samples,      \
                                                  jint kind) {                                                         \
        return setSensorData(env, nativeObject, samples, kind);                                                        \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_calc(JNIEnv *, jobject, jlong nativeObject) { return calc(nativeObject); }         \
    JNIEXPORT jint JNICALL prefix##_outputRotationMatrix3x3(JNIEnv *env, jobject, jlong nativeObject, jint kind,       \
                                                            jdoubleArray matrix) {                                     \
        return outputRotationMatrix3x3(env, nativeObject, kind, matrix);                                               \
    }                                                                                                                  \
    JNIEXPORT jint JNICALL prefix##_outputRotationAngle(JNIEnv *env, jobject, jlong nativeObject,                      \
                                                        jdoubleArray angles) {                                         \
        return outputRotationAngle(env, nativeObject, angles);                                                         \
    }

extern "C" {
// The JVM finds these functions by name: `Java_`, then package and class with dots turned into
// underscores, then the method name, which the macro pastes on, as in `_calc`. Renaming the Java
// package, class or method without changing the prefix or macro makes the call fail with
// UnsatisfiedLinkError. The `extern "C"` block is needed too, since C++ name mangling would hide
// the names.
KELVOR_JNI_DEFINE_METHODS(Java_com_kelvor_core_KelvorSensorFusion)
KELVOR_JNI_DEFINE_METHODS(Java_com_zat_android_vistrelum_roundsight_core_KelvorSensorFusion)
}
