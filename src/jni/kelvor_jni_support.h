// Small helpers every native class of the binding shares: result codes as
// Java ints, native objects from their Java longs, the checks of the Java
// arrays the methods write into.
#ifndef KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H
#define KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H

#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "core/kvr_result.h"
#include "kelvor/kvr_types.h"

namespace kelvor_jni {

inline jint resultOf(kvr_Result result) { return static_cast<jint>(result); }

using kvr_result::failed;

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

// The work buffer of a native object (`buffer`, `bufferSize`, `handle`): taken
// from the system heap on the first initialise and kept, so that initialising
// again reuses it rather than abandoning it.
template <class NativeObject> kvr_Result acquireBuffer(NativeObject *object, int32_t size) {
    if (object->buffer == nullptr) {
        object->buffer = std::malloc(static_cast<size_t>(size));
        if (object->buffer == nullptr) {
            return KVR_ERROR_MALLOC;
        }
        object->bufferSize = size;
    }
    return KVR_OK;
}

// Frees the work buffer and forgets the instance that lived in it.
template <class NativeObject> void releaseBuffer(NativeObject *object) {
    std::free(object->buffer);
    object->buffer = nullptr;
    object->bufferSize = 0;
    object->handle.instance = nullptr;
}

} // namespace kelvor_jni

#endif // KVR_SRC_JNI_KELVOR_JNI_SUPPORT_H
