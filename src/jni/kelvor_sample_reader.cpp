// Java sample objects into kelvor_SensorData records.
#include "jni/kelvor_sample_reader.h"

namespace kelvor_jni {

namespace {

constexpr jint kSampleValueCount = 3;

} // namespace

// Drops the class reference kept between elements; lookUpFields leaves it null after a failed
// look-up.
SampleReader::~SampleReader() {
    if (class_ != nullptr) {
        env_->DeleteLocalRef(class_);
    }
}

bool SampleReader::read(jobject object, kelvor_SensorData *record) {
    if (object == nullptr || !lookUpFields(object)) {
        return false;
    }
    // The field IDs are valid for this object only because lookUpFields has just matched or
    // fetched them for its class.
    jdoubleArray values = static_cast<jdoubleArray>(env_->GetObjectField(object, values_));
    if (values == nullptr) {
        return false;
    }
    bool readable = env_->GetArrayLength(values) >= kSampleValueCount;
    if (readable) {
        // Only the first three elements are read; the Java array is never written.
        jdouble xyz[kSampleValueCount];
        env_->GetDoubleArrayRegion(values, 0, kSampleValueCount, xyz);
        record->timestamp = env_->GetLongField(object, timeStamp_);
        record->x = xyz[0];
        record->y = xyz[1];
        record->z = xyz[2];
    }
    env_->DeleteLocalRef(values);
    return readable;
}

// Elements before the unreadable one have already been written to records, so the caller must not
// use the array after false.
bool SampleReader::readBatch(jobjectArray samples, jint length, kelvor_SensorData *records) {
    for (jint i = 0; i < length; ++i) {
        jobject element = env_->GetObjectArrayElement(samples, i);
        const bool readable = read(element, &records[i]);
        if (element != nullptr) {
            // Released in each round, so that a long batch does not fill the table of local
            // references.
            env_->DeleteLocalRef(element);
        }
        if (!readable) {
            return false;
        }
    }
    return true;
}

bool SampleReader::lookUpFields(jobject object) {
    jclass objectClass = env_->GetObjectClass(object);
    // Two local references to one class may differ as pointers, so the JVM has to compare them.
    if (class_ != nullptr && env_->IsSameObject(objectClass, class_)) {
        env_->DeleteLocalRef(objectClass);
        return true;
    }
    if (class_ != nullptr) {
        env_->DeleteLocalRef(class_);
    }
    class_ = objectClass;
    timeStamp_ = env_->GetFieldID(class_, "mTimeStamp", "J");
    // Skipped after a failed first look-up, because GetFieldID must not be called with an
    // exception pending.
    values_ = timeStamp_ != nullptr ? env_->GetFieldID(class_, "mValues", "[D") : nullptr;
    if (values_ == nullptr) {
        // The failed look-up raised NoSuchFieldError; the caller gets a result code instead.
        env_->ExceptionClear();
        env_->DeleteLocalRef(class_);
        // Makes the next object start a fresh look-up instead of matching a deleted reference.
        class_ = nullptr;
        return false;
    }
    return true;
}

} // namespace kelvor_jni
