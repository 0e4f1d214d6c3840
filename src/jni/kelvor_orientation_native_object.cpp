// The Java binding of the steady estimator, in the design of the
// KelvorSensorFusion binding: a native object per Java object holding the
// work buffer and the handle, samples read by the shared sample reader,
// every result code handed back unchanged. Arguments the public interface
// cannot see (a null or short Java array, an unreadable sample object, a
// native object of 0, a switch setting that is no integer) are refused here
// with KVR_ERROR_PARAM, without changing anything and without leaving a Java
// exception pending. A failed call leaves the Java arrays as they were.
#include <cstdint>
#include <cstdlib>

#include "jni/kelvor_jni_support.h"
#include "jni/kelvor_orientation_native_object.h"
#include "jni/kelvor_sample_reader.h"

namespace {

using kelvor_jni::acquireBuffer;
using kelvor_jni::failed;
using kelvor_jni::hasRoom;
using kelvor_jni::releaseBuffer;
using kelvor_jni::resultOf;
using kelvor_jni::SampleReader;
using kelvor_jni::storeDoubles;

// The matrix travels as nine doubles in row order, row i and column j at 3 * i + j, so the last
// element of row 1 is at index 5.
constexpr jint kMatrixLength = 9;
constexpr jint kQuaternionLength = 4;

using Settings = kelvor_OrientationSettings;

// One element of the settings array: a double field or an int32 switch.
struct SettingField {
    // Exactly one of the two pointers is set in each row of the table. Both conversions test only
    // real and take integer when it is null, so a row with neither would dereference a null member
    // pointer.
    double Settings::*real;
    int32_t Settings::*integer;
};

// The row number is the index in the Java array, so the order of the rows is the contract with
// Java. Both directions walk this one table and so cannot disagree about a position. Exchanging
// two rows of the same type would still compile but would silently exchange two settings.
constexpr SettingField kSettingFields[] = {
    {&Settings::tiltTimeConstant, nullptr},
    {&Settings::accelerometerRejection, nullptr},
    {nullptr, &Settings::useMagnetometer},
    {nullptr, &Settings::magneticRejection},
    {&Settings::headingTimeConstant, nullptr},
    {&Settings::headingStartTime, nullptr},
    {&Settings::magneticNormThreshold, nullptr},
    {&Settings::magneticDipThreshold, nullptr},
    {&Settings::magneticReferenceTimeConstant, nullptr},
    {&Settings::magneticNewFieldTime, nullptr},
    {&Settings::magneticMaxRejectionTime, nullptr},
    {&Settings::restGyroscopeThreshold, nullptr},
    {&Settings::restAccelerometerThreshold, nullptr},
    {&Settings::restTime, nullptr},
    {&Settings::restBiasTimeConstant, nullptr},
    {&Settings::motionBiasTimeConstant, nullptr},
    {&Settings::biasLimit, nullptr},
    {&Settings::gyroscopeRange, nullptr},
    {&Settings::accelerometerRange, nullptr},
    {&Settings::magneticRange, nullptr},
    {&Settings::maxSampleInterval, nullptr},
    {&Settings::predictionHorizon, nullptr},
};
// Catches a row added or dropped without its count, which the loops below use as their bound. It
// checks the number of rows, not their order.
static_assert(sizeof(kSettingFields) / sizeof(kSettingFields[0]) == KELVOR_ORIENTATION_SETTING_COUNT);

// A switch travels as a double; only a whole number in int32's range becomes
// one (converting any other would be undefined), and the public call then
// checks its value.
bool toInt32(double value, int32_t *out) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(value >= -2147483648.0 && value <= 2147483647.0)) {
        return false;
    }
    const int32_t whole = static_cast<int32_t>(value);
    // The cast drops the fraction, so converting back shows whether there was one: 1.0 gives 1 and
    // compares equal, while 0.5 gives 0 and is refused.
    if (static_cast<double>(whole) != value) {
        return false;
    }
    *out = whole;
    return true;
}

// Stops at the first switch that is no integer, leaving the later fields unset, so the caller must
// discard the record on false. Doubles pass through unchecked here; the public call judges their
// values.
bool settingsFromArray(const double *values, Settings *settings) {
    for (jint i = 0; i < KELVOR_ORIENTATION_SETTING_COUNT; ++i) {
        const SettingField &field = kSettingFields[i];
        if (field.real != nullptr) {
            settings->*field.real = values[i];
        } else if (!toInt32(values[i], &(settings->*field.integer))) {
            return false;
        }
    }
    return true;
}

// The inverse of settingsFromArray. It cannot fail, since a double holds every int32 exactly, so
// what getSettings hands out can be passed back to setSettings unchanged.
void settingsToArray(const Settings &settings, double *values) {
    for (jint i = 0; i < KELVOR_ORIENTATION_SETTING_COUNT; ++i) {
        const SettingField &field = kSettingFields[i];
        values[i] = field.real != nullptr ? settings.*field.real : static_cast<double>(settings.*field.integer);
    }
}

kelvor_OrientationNativeObject *objectOf(jlong nativeObject) {
    return kelvor_jni::nativeObjectOf<kelvor_OrientationNativeObject>(nativeObject);
}

// Frees the work buffer and clears the handle with it, so that no call can
// reach the freed instance.
} // namespace

extern "C" {

JNIEXPORT jlong JNICALL KELVOR_ORIENTATION_JNI(createNativeObject)(JNIEnv *, jobject) {
    // The zero fill matters: with a null instance in the handle, the public calls refuse to work
    // until initialize has run. If the allocation fails, Java receives 0, which the other methods
    // recognise.
    return static_cast<jlong>(reinterpret_cast<intptr_t>(std::calloc(1, sizeof(kelvor_OrientationNativeObject))));
}

// Ends the life of the address that Java holds: it must not be passed to any method afterwards. A
// native object of 0 is ignored, as there is no result code to return.
JNIEXPORT void JNICALL KELVOR_ORIENTATION_JNI(deleteNativeObject)(JNIEnv *, jobject, jlong nativeObject) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return;
    }
    // The instance lives entirely in the buffer: nothing to finalise first.
    releaseBuffer(object);
    // Comes last, because the pointer to the work buffer is stored in this record.
    std::free(object);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(initialize)(JNIEnv *, jobject, jlong nativeObject) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // The buffer must exist before the public call, which builds the instance inside it and keeps
    // a pointer to it in the handle. The buffer therefore has to stay in place until finish or
    // deleteNativeObject.
    if (failed(acquireBuffer(object, kelvor_Orientation_getBufferSize()))) {
        return resultOf(KVR_ERROR_MALLOC);
    }
    // Success starts the estimator with the default settings and screen rotation 1, so settings
    // and rotation have to be set after this call, not before it.
    return resultOf(kelvor_Orientation_initialize(&object->handle, object->buffer, object->bufferSize));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(finish)(JNIEnv *, jobject, jlong nativeObject) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Finalising zero-fills the instance inside the buffer, so it has to come before the release.
    // The result is kept and returned afterwards; the buffer is released even when finalising
    // reports an error, as it does for an object that was never initialised.
    const kvr_Result result = kelvor_Orientation_finalize(&object->handle);
    releaseBuffer(object);
    return resultOf(result);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(reset)(JNIEnv *, jobject, jlong nativeObject) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Restarts the estimate and drops batches not yet taken by calc, but keeps the current
    // settings and the screen rotation.
    return resultOf(kelvor_Orientation_reset(&object->handle));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setSettings)(JNIEnv *env, jobject, jlong nativeObject,
                                                           jdoubleArray values) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, values, KELVOR_ORIENTATION_SETTING_COUNT)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double array[KELVOR_ORIENTATION_SETTING_COUNT];
    env->GetDoubleArrayRegion(values, 0, KELVOR_ORIENTATION_SETTING_COUNT, array);
    Settings settings;
    // The array is converted into a local record first, so a refused switch leaves the estimator's
    // settings as they were.
    if (!settingsFromArray(array, &settings)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    return resultOf(kelvor_Orientation_setSettings(&object->handle, &settings));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(getSettings)(JNIEnv *env, jobject, jlong nativeObject,
                                                           jdoubleArray values) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, values, KELVOR_ORIENTATION_SETTING_COUNT)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    Settings settings;
    const kvr_Result result = kelvor_Orientation_getSettings(&object->handle, &settings);
    // On an error the local record was never filled, so nothing is copied to Java.
    if (!failed(result)) {
        double array[KELVOR_ORIENTATION_SETTING_COUNT];
        settingsToArray(settings, array);
        storeDoubles(env, values, array, KELVOR_ORIENTATION_SETTING_COUNT);
    }
    return resultOf(result);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setRotation)(JNIEnv *, jobject, jlong nativeObject, jint rotation) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // A negative rotation becomes a large unsigned number, -1 for example 4294967295, and fails
    // the public call's upper limit of 3, so no separate test is needed here.
    return resultOf(kelvor_Orientation_setRotation(&object->handle, static_cast<uint32_t>(rotation)));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setSensorData)(JNIEnv *env, jobject, jlong nativeObject,
                                                             jobjectArray samples, jint kind) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || samples == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    const jint length = env->GetArrayLength(samples);
    // A batch over the limit is refused by the public call; its elements are
    // never read, so the scratch array cannot overflow.
    if (length <= KVR_SENSOR_BATCH_MAX && !SampleReader(env).readBatch(samples, length, object->samples)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Stores the batch for the next calc, replacing one of the same kind still waiting. The
    // samples are copied into the instance, so the scratch array is free for the next kind. A
    // negative kind turns into a large unsigned number and is refused.
    return resultOf(
        kelvor_Orientation_setSensorData(&object->handle, object->samples, length, static_cast<uint32_t>(kind)));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(calc)(JNIEnv *, jobject, jlong nativeObject) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr) {
        return resultOf(KVR_ERROR_PARAM);
    }
    // Feeds the waiting batches to the estimator merged by timestamp, then empties them. Called
    // again without new samples, it leaves the outputs unchanged.
    return resultOf(kelvor_Orientation_calc(&object->handle));
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputRotationMatrix3x3)(JNIEnv *env, jobject, jlong nativeObject,
                                                                       jdoubleArray matrix) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, matrix, kMatrixLength)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double values[kMatrixLength];
    // Computed into a local array, so that the Java array is touched only after success.
    const kvr_Result result = kelvor_Orientation_outputRotationMatrix3x3(&object->handle, values);
    if (!failed(result)) {
        storeDoubles(env, matrix, values, kMatrixLength);
    }
    return resultOf(result);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputPredictedRotationMatrix3x3)(JNIEnv *env, jobject,
                                                                                jlong nativeObject, jlong timestamp,
                                                                                jdoubleArray matrix) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, matrix, kMatrixLength)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double values[kMatrixLength];
    // The timestamp must be on the clock of the gyroscope samples, since the prediction spans the
    // time from the last of them to it. That span is cut to the predictionHorizon setting, and is
    // zero before the first gyroscope sample.
    const kvr_Result result = kelvor_Orientation_outputPredictedRotationMatrix3x3(&object->handle, timestamp, values);
    if (!failed(result)) {
        storeDoubles(env, matrix, values, kMatrixLength);
    }
    return resultOf(result);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputQuaternion)(JNIEnv *env, jobject, jlong nativeObject,
                                                                jdoubleArray quaternion) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    if (object == nullptr || !hasRoom(env, quaternion, kQuaternionLength)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    double values[kQuaternionLength];
    // The estimator's own orientation: unlike the matrices, it does not take the screen rotation
    // into account.
    const kvr_Result result = kelvor_Orientation_outputQuaternion(&object->handle, values);
    if (!failed(result)) {
        storeDoubles(env, quaternion, values, kQuaternionLength);
    }
    return resultOf(result);
}

JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(getStatus)(JNIEnv *env, jobject, jlong nativeObject, jlongArray longs,
                                                         jdoubleArray doubles) {
    kelvor_OrientationNativeObject *object = objectOf(nativeObject);
    // Both arrays are checked before either is written, so a short second array cannot leave the
    // first one updated alone.
    if (object == nullptr || !hasRoom(env, longs, KELVOR_ORIENTATION_STATUS_LONG_COUNT) ||
        !hasRoom(env, doubles, KELVOR_ORIENTATION_STATUS_DOUBLE_COUNT)) {
        return resultOf(KVR_ERROR_PARAM);
    }
    kelvor_OrientationStatus status;
    const kvr_Result result = kelvor_Orientation_getStatus(&object->handle, &status);
    if (!failed(result)) {
        // Each condition has its own bit, so they combine freely: at rest with a valid heading
        // gives 1 + 8 = 9.
        const jlong flags = (status.atRest != 0 ? KELVOR_ORIENTATION_STATUS_AT_REST : 0) |
                            (status.magneticDisturbance != 0 ? KELVOR_ORIENTATION_STATUS_MAGNETIC_DISTURBANCE : 0) |
                            (status.accelerometerRejected != 0 ? KELVOR_ORIENTATION_STATUS_ACCELEROMETER_REJECTED : 0) |
                            (status.headingValid != 0 ? KELVOR_ORIENTATION_STATUS_HEADING_VALID : 0);
        const jlong integers[KELVOR_ORIENTATION_STATUS_LONG_COUNT] = {flags, status.timestamp,
                                                                      static_cast<jlong>(status.ignoredSamples)};
        // Java reads these by position: the bias at 0 to 2, the seconds at 3, the magnitude at 4
        // and the dip at 5.
        const double reals[KELVOR_ORIENTATION_STATUS_DOUBLE_COUNT] = {
            status.gyroscopeBias[0],      status.gyroscopeBias[1],
            status.gyroscopeBias[2],      status.secondsSinceHeadingCorrection,
            status.magneticReferenceNorm, status.magneticReferenceDip};
        env->SetLongArrayRegion(longs, 0, KELVOR_ORIENTATION_STATUS_LONG_COUNT, integers);
        storeDoubles(env, doubles, reals, KELVOR_ORIENTATION_STATUS_DOUBLE_COUNT);
    }
    return resultOf(result);
}

} // extern "C"
