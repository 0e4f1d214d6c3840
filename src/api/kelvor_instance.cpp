// The instance in the caller's work buffer: version and size queries,
// initialisation and finalisation.
#include <cstddef>
#include "core/kvr_result.h"

#include "api/kelvor_sensor_fusion_internal.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "kelvor/sensor_fusion.h"

// The arena starts right behind the record, so its size is part of the
// interface: a buffer of exactly this size holds the record and nothing else.
static_assert(sizeof(kelvor_Instance) == KELVOR_INSTANCE_SIZE, "instance record must span 112744 bytes");
static_assert(sizeof(kelvor_SensorData) == 32, "sample record must be 32 bytes");
static_assert(alignof(kelvor_Instance) == 8, "the work buffer is documented as needing 8-byte alignment");

extern "C" const char _kelvor_sensor_fusion_version[42] = "Kelvor Sensor Fusion Ver.1.0.0 2013/04/09";

namespace {

constexpr uint32_t kSampleBufferBytes = KVR_SENSOR_BATCH_MAX * sizeof(kelvor_SensorData);

// Codes with the top bit set are failures, whatever their class.

// Finalisation zero-fills the record, so a copy of a handle taken before it
// still points at a record: one whose arena was never set up, or whose sample
// buffers were given back (also by a finalisation that failed), is no
// instance to run.
bool hasArena(const kelvor_Instance *instance) { return instance->env.heap.start != nullptr; }

bool isInitialised(const kelvor_Instance *instance) {
    if (!hasArena(instance)) {
        return false;
    }
    for (int kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        if (instance->sampleBuffer[kind] == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

kelvor_Instance *kelvor_SensorFusion_instanceOf(const kelvor_SensorFusion *handle) {
    if (handle == nullptr || handle->instance == nullptr || !isInitialised(handle->instance)) {
        return nullptr;
    }
    return handle->instance;
}

extern "C" const char *kelvor_SensorFusion_getVersion(void) { return _kelvor_sensor_fusion_version; }

extern "C" int32_t kelvor_SensorFusion_getBufferSize(void) { return KELVOR_SENSOR_FUSION_BUFFER_SIZE; }

extern "C" kvr_Result kelvor_SensorFusion_initialize(kelvor_SensorFusion *handle, void *buffer, int32_t size) {
    if (handle == nullptr) {
        return KVR_ERROR_PARAM;
    }
    handle->instance = nullptr;
    if (buffer == nullptr || size < KELVOR_INSTANCE_SIZE) {
        return KVR_ERROR_GENERAL;
    }

    kelvor_Instance *instance = static_cast<kelvor_Instance *>(buffer);
    kvr_custom_memset(instance, 0, KELVOR_INSTANCE_SIZE);
    if (kvr_result::failed(kvr_construct_Env(&instance->env, static_cast<uint8_t *>(buffer) + KELVOR_INSTANCE_SIZE,
                                             static_cast<uint32_t>(size - KELVOR_INSTANCE_SIZE)))) {
        return KVR_ERROR_GENERAL;
    }
    // An engine that could not allocate is caught by the sample buffers below,
    // which need the same arena.
    kvr_construct_SensorFusion(&instance->engine, &instance->env);
    kvr_SensorFusion_init(&instance->engine);

    for (int kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        instance->sampleBuffer[kind] =
            static_cast<kelvor_SensorData *>(kvr_Heap2_malloc(&instance->env, kSampleBufferBytes));
        if (instance->sampleBuffer[kind] == nullptr) {
            // Everything built so far lies in the caller's buffer: nothing to undo.
            return KVR_ERROR_MALLOC;
        }
        kvr_custom_memset(instance->sampleBuffer[kind], 0, kSampleBufferBytes);
        kvr_custom_memset(&instance->offset[kind], 0, sizeof(kelvor_SensorData));
        kvr_custom_memset(&instance->lastSample[kind], 0, sizeof(kelvor_SensorData));
        instance->sampleCount[kind] = 0;
    }

    kvr_Rot3DR_setIdentity(instance->directRotation);
    kvr_Rot3DR_setIdentity(instance->tiltRotation);
    kvr_Rot3DR_setIdentity(instance->identityRotation);
    kvr_Rot3DR_setIdentity(instance->vectorRotation);
    instance->directStepCount = 0;
    instance->mode = KELVOR_MODE_DIRECT;
    instance->screenRotation = 1;

    handle->instance = instance;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_SensorFusion_finalize(kelvor_SensorFusion *handle) {
    if (handle == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kelvor_Instance *instance = handle->instance;
    // A record already finalised (through another copy of the handle) has no
    // arena left to check. One kept by a failed finalisation still has it, so
    // that finalising again succeeds once the leaked block is given back.
    if (instance == nullptr || !hasArena(instance)) {
        return KVR_ERROR_GENERAL;
    }

    kvr_destruct_SensorFusion(&instance->engine);
    for (int kind = 0; kind < KVR_SENSOR_KIND_COUNT; ++kind) {
        if (instance->sampleBuffer[kind] != nullptr &&
            kvr_result::succeeded(kvr_Heap2_free(&instance->env, instance->sampleBuffer[kind]))) {
            instance->sampleBuffer[kind] = nullptr;
        }
    }
    // A block still in use means something leaked or the arena was overwritten:
    // keep the record so that it can be inspected.
    if (kvr_result::failed(kvr_destruct_Env(&instance->env))) {
        return KVR_ERROR_GENERAL;
    }

    kvr_custom_memset(instance, 0, KELVOR_INSTANCE_SIZE);
    handle->instance = nullptr;
    return KVR_OK;
}
