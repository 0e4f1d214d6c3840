// Reads Java sample objects into kelvor_SensorData records, for every native
// class of the binding: any class with a long mTimeStamp and a double[]
// mValues of at least three elements.
#ifndef KVR_SRC_JNI_KELVOR_SAMPLE_READER_H
#define KVR_SRC_JNI_KELVOR_SAMPLE_READER_H

#include <jni.h>

#include "kelvor/kvr_types.h"

namespace kelvor_jni {

// The field IDs of the last class seen are kept, since a batch nearly always
// holds objects of one class. One reader serves one native call.
class SampleReader {
public:
    explicit SampleReader(JNIEnv *env) : env_(env) {}
    ~SampleReader();
    SampleReader(const SampleReader &) = delete;
    SampleReader &operator=(const SampleReader &) = delete;

    // False, with nothing pending, for a null object, a class without the two
    // fields, or a null or too short mValues; the record is then not written.
    bool read(jobject object, kelvor_SensorData *record);

    // Reads the `length` elements of a Java array of samples into `records`.
    // False, with nothing pending, as soon as one element is unreadable.
    bool readBatch(jobjectArray samples, jint length, kelvor_SensorData *records);

private:
    bool lookUpFields(jobject object);

    JNIEnv *env_;
    jclass class_ = nullptr;
    jfieldID timeStamp_ = nullptr;
    jfieldID values_ = nullptr;
};

} // namespace kelvor_jni

#endif // KVR_SRC_JNI_KELVOR_SAMPLE_READER_H
