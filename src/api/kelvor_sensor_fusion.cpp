// Settings and sensor input: each call checks its arguments, records what the
// public interface itself needs and forwards the setting to the engine.
#include "api/kelvor_sensor_fusion_internal.h"
#include "kelvor/sensor_fusion.h"

namespace {

constexpr uint32_t kLastKind = KVR_SENSOR_KIND_COUNT - 1;

// No gyroscope measures a hundredth of this. Above it the direct mode's half
// angles outgrow what the sine reduces accurately: the matrix stops being a
// rotation, grows and turns NaN for good.
constexpr double kLargestGyroscopeRate = 1e4;

bool isRate(double value) { return value >= -kLargestGyroscopeRate && value <= kLargestGyroscopeRate; }

// A sample or offset of `kind` that the interface takes: moderate values, and
// for the gyroscope rates a gyroscope could measure.
bool isAccepted(const kelvor_SensorData &sample, uint32_t kind) {
    if (kind == KVR_SENSOR_GYROSCOPE) {
        return isRate(sample.x) && isRate(sample.y) && isRate(sample.z);
    }
    return kelvor_sample::isModerate(sample);
}

} // namespace

extern "C" kvr_Result kelvor_SensorFusion_setMode(kelvor_SensorFusion *handle, uint32_t mode) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || mode > KELVOR_MODE_DIRECT) {
        return KVR_ERROR_PARAM;
    }
    instance->mode = mode;
    // The engine keeps its own mode while the direct mode runs, so that
    // returning to a fusion mode finds its filter as it was left.
    if (mode == KELVOR_MODE_DIRECT) {
        return KVR_OK;
    }
    return kvr_SensorFusion_setMode(&instance->engine, mode);
}

extern "C" kvr_Result kelvor_SensorFusion_setAppState(kelvor_SensorFusion *handle, uint32_t state) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || state > 1) {
        return KVR_ERROR_PARAM;
    }
    return kvr_SensorFusion_setAppState(&instance->engine, state);
}

extern "C" kvr_Result kelvor_SensorFusion_setRotation(kelvor_SensorFusion *handle, uint32_t rotation) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || rotation > kelvor_sample::kLastScreenRotation) {
        return KVR_ERROR_PARAM;
    }
    instance->screenRotation = rotation;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_SensorFusion_setSensorReliability(kelvor_SensorFusion *handle, int32_t value,
                                                               uint32_t kind) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || kind > kLastKind) {
        return KVR_ERROR_PARAM;
    }
    return kvr_SensorFusion_setSensorReliability(&instance->engine, value, static_cast<int32_t>(kind));
}

extern "C" kvr_Result kelvor_SensorFusion_setOffsetMode(kelvor_SensorFusion *handle, uint32_t offsetMode) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || offsetMode > 1) {
        return KVR_ERROR_PARAM;
    }
    kvr_SensorFusion_setOffsetMode(&instance->engine, offsetMode);
    return KVR_OK;
}

extern "C" kvr_Result kelvor_SensorFusion_setOffset(kelvor_SensorFusion *handle, const kelvor_SensorData *record,
                                                    uint32_t kind) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    // A NaN, infinite or absurd gyroscope bias would poison the orientation for good.
    if (instance == nullptr || record == nullptr || kind > kLastKind || !isAccepted(*record, kind)) {
        return KVR_ERROR_PARAM;
    }
    kelvor_sample::copy(&instance->offset[kind], record);
    // The engine gets the instance's copy, not the caller's record.
    return kvr_SensorFusion_setOffset(&instance->engine, &instance->offset[kind], static_cast<int32_t>(kind));
}

extern "C" kvr_Result kelvor_SensorFusion_setSensorData(kelvor_SensorFusion *handle, const kelvor_SensorData *samples,
                                                        int32_t count, uint32_t kind) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || samples == nullptr || kind > kLastKind || count < 0 || count > KVR_SENSOR_BATCH_MAX) {
        return KVR_ERROR_PARAM;
    }
    // One NaN, infinite or absurd sample would leave the second engine's
    // anchors NaN until the next initialisation: refuse the whole batch before
    // copying any.
    for (int32_t i = 0; i < count; ++i) {
        if (!isAccepted(samples[i], kind)) {
            return KVR_ERROR_PARAM;
        }
    }
    kelvor_SensorData *buffer = instance->sampleBuffer[kind];
    for (int32_t i = 0; i < count; ++i) {
        kelvor_sample::copy(&buffer[i], &samples[i]);
    }
    instance->sampleCount[kind] = count;
    return kvr_SensorFusion_setSensorData(&instance->engine, buffer, count, static_cast<int32_t>(kind));
}
