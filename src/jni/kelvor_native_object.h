// The Java binding: the native object behind each Java KelvorSensorFusion
// object and the fifteen native methods, exported for both Java packages.
#ifndef KVR_SRC_JNI_KELVOR_NATIVE_OBJECT_H
#define KVR_SRC_JNI_KELVOR_NATIVE_OBJECT_H

#include <jni.h>

#include "kelvor/sensor_fusion.h"

// Allocated zero-filled from the system heap by createNativeObject; Java
// carries its address as a long.
struct kelvor_NativeObject {
    void *buffer;       // work buffer from the system heap; null before initialize and after finish
    int32_t bufferSize; // bytes of buffer (the size the library asks for); 0 without a buffer
    kelvor_SensorData samples[KVR_SENSOR_BATCH_MAX]; // scratch into which setSensorData converts a Java batch
    kelvor_SensorFusion handle;                      // the handle passed to every public call
};

// Declares the fifteen methods of one Java class under their JNI names.
#define KELVOR_JNI_DECLARE_METHODS(prefix)                                                                             \
    JNIEXPORT jlong JNICALL prefix##_createNativeObject(JNIEnv *, jobject);                                            \
    JNIEXPORT void JNICALL prefix##_deleteNativeObject(JNIEnv *, jobject, jlong);                                      \
    JNIEXPORT jstring JNICALL prefix##_nativeGetVersion(JNIEnv *, jobject);                                            \
    JNIEXPORT jint JNICALL prefix##_initialize(JNIEnv *, jobject, jlong);                                              \
    JNIEXPORT jint JNICALL prefix##_finish(JNIEnv *, jobject, jlong);                                                  \
    JNIEXPORT jint JNICALL prefix##_setMode(JNIEnv *, jobject, jlong, jint);                                           \
    JNIEXPORT jint JNICALL prefix##_setAppState(JNIEnv *, jobject, jlong, jint);                                       \
    JNIEXPORT jint JNICALL prefix##_setRotation(JNIEnv *, jobject, jlong, jint);                                       \
    JNIEXPORT jint JNICALL prefix##_setSensorReliability(JNIEnv *, jobject, jlong, jint, jint);                        \
    JNIEXPORT jint JNICALL prefix##_setOffsetMode(JNIEnv *, jobject, jlong, jint);                                     \
    JNIEXPORT jint JNICALL prefix##_setOffset(JNIEnv *, jobject, jlong, jobject, jint);                                \
    JNIEXPORT jint JNICALL prefix##_setSensorData(JNIEnv *, jobject, jlong, jobjectArray, jint);                       \
    JNIEXPORT jint JNICALL prefix##_calc(JNIEnv *, jobject, jlong);                                                    \
    JNIEXPORT jint JNICALL prefix##_outputRotationMatrix3x3(JNIEnv *, jobject, jlong, jint, jdoubleArray);             \
    JNIEXPORT jint JNICALL prefix##_outputRotationAngle(JNIEnv *, jobject, jlong, jdoubleArray);

extern "C" {
KELVOR_JNI_DECLARE_METHODS(Java_com_kelvor_core_KelvorSensorFusion)
KELVOR_JNI_DECLARE_METHODS(Java_com_zat_android_vistrelum_roundsight_core_KelvorSensorFusion)
}

#endif // KVR_SRC_JNI_KELVOR_NATIVE_OBJECT_H
