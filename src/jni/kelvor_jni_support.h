// Small helpers every native class of the binding shares: result codes as
// Java ints, native objects from their Java longs, the checks of the Java
// arrays the methods write into.
#ifndef KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H
#define KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H

#include <jni.h>

#include <cstdint>

#include "kelvor/kvr_types.h"

namespace kelvor_jni {

inline jint resultOf(kvr_Result result) { return static_cast<jint>(result); }

inline bool failed(kvr_Result result) { return static_cast<int32_t>(result) < 0; }

// The native object whose address Java carries as a long; null for 0.
template <class NativeObject> NativeObject *nativeObjectOf(jlong nativeObject) {
    return reinterpret_cast<NativeObject *>(static_cast<intptr_t>(nativeObject));
}

// True when `array` is not null and holds at least `count` elements, so that
// writing them raises no Java exception.
inline bool hasRoom(JNIEnv *env, jarray array, jint count) {
    return array != nullptr && env->GetArrayLength(array) >= count;
}

// Copies `count` doubles into the start of a Java array that has room for them.
inline void storeDoubles(JNIEnv *env, jdoubleArray array, const double *values, jint count) {
    env->SetDoubleArrayRegion(array, 0, count, values);
}

} // namespace kelvor_jni

#endif // KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H
