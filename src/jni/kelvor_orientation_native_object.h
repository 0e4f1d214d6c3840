// The Java binding of the steady estimator: the native object behind each
// Java KelvorOrientation object and its native methods.
#ifndef KVR_SRC_JNI_KELVOR_ORIENTATION_NATIVE_OBJECT_H
#define KVR_SRC_JNI_KELVOR_ORIENTATION_NATIVE_OBJECT_H

#include <jni.h>

#include "kelvor/orientation.h"

// Allocated zero-filled from the system heap by createNativeObject; Java
// carries its address as a long.
struct kelvor_OrientationNativeObject {
    void *buffer;       // work buffer from the system heap; null before initialize and after finish
    int32_t bufferSize; // bytes of buffer (the size the estimator asks for); 0 without a buffer
    kelvor_SensorData samples[KVR_SENSOR_BATCH_MAX]; // scratch into which setSensorData converts a Java batch
    kelvor_Orientation handle;                       // the handle passed to every public call
};

// The Java arrays that carry the settings and the status, and their order.
// Settings: every field of kelvor_OrientationSettings in declaration order,
// the two switches as 0.0 or 1.0.
constexpr jint KELVOR_ORIENTATION_SETTING_COUNT = 22;
// Status, long[]: the flags below, the timestamp, the ignored samples.
constexpr jint KELVOR_ORIENTATION_STATUS_LONG_COUNT = 3;
// Status, double[]: gyroscope bias x, y, z, seconds since the last heading
// correction, the reference field's magnitude and dip.
constexpr jint KELVOR_ORIENTATION_STATUS_DOUBLE_COUNT = 6;
constexpr jlong KELVOR_ORIENTATION_STATUS_AT_REST = 1;
constexpr jlong KELVOR_ORIENTATION_STATUS_MAGNETIC_DISTURBANCE = 2;
constexpr jlong KELVOR_ORIENTATION_STATUS_ACCELEROMETER_REJECTED = 4;
constexpr jlong KELVOR_ORIENTATION_STATUS_HEADING_VALID = 8;

#define KELVOR_ORIENTATION_JNI(method) Java_com_kelvor_core_KelvorOrientation_##method

extern "C" {
JNIEXPORT jlong JNICALL KELVOR_ORIENTATION_JNI(createNativeObject)(JNIEnv *, jobject);
JNIEXPORT void JNICALL KELVOR_ORIENTATION_JNI(deleteNativeObject)(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(initialize)(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(finish)(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(reset)(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setSettings)(JNIEnv *, jobject, jlong, jdoubleArray);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(getSettings)(JNIEnv *, jobject, jlong, jdoubleArray);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setRotation)(JNIEnv *, jobject, jlong, jint);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(setSensorData)(JNIEnv *, jobject, jlong, jobjectArray, jint);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(calc)(JNIEnv *, jobject, jlong);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputRotationMatrix3x3)(JNIEnv *, jobject, jlong, jdoubleArray);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputPredictedRotationMatrix3x3)(JNIEnv *, jobject, jlong, jlong,
                                                                                jdoubleArray);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(outputQuaternion)(JNIEnv *, jobject, jlong, jdoubleArray);
JNIEXPORT jint JNICALL KELVOR_ORIENTATION_JNI(getStatus)(JNIEnv *, jobject, jlong, jlongArray, jdoubleArray);
}

#endif // KVR_SRC_JNI_KELVOR_ORIENTATION_NATIVE_OBJECT_H
