// The steady estimator's public calls: the instance in the caller's buffer,
// the batches, the merge of the kinds in timestamp order, the outputs.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "api/kelvor_sample.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/orientation.h"
#include "orientation/kvr_steady_estimator.h"
#include "orientation/kvr_steady_helpers.h"
#include "rotation/kvr_rot3d_inline.h"

// Only the kinds the estimator uses keep their batches.
constexpr int kKeptKinds = 3;

struct kelvor_OrientationInstance {
    // kInitialisedMark from initialize until finalize zero-fills the record, so
    // that a stale copy of a finalised handle is recognised and refused.
    uint32_t initialised;
    kvr_SteadyEstimator estimator;
    uint32_t screenRotation;
    int32_t count[kKeptKinds];
    kelvor_SensorData batch[kKeptKinds][KVR_SENSOR_BATCH_MAX];
};

namespace {

constexpr uint32_t kLastKind = KVR_SENSOR_KIND_COUNT - 1;
constexpr uintptr_t kAlignment = 16;
constexpr int32_t kBufferSize =
    static_cast<int32_t>((sizeof(kelvor_OrientationInstance) + kAlignment - 1) / kAlignment * kAlignment);
constexpr uint32_t kInitialisedMark = 0x4B4F5249u;

kelvor_OrientationInstance *instanceOf(const kelvor_Orientation *handle) {
    if (handle == nullptr || handle->instance == nullptr || handle->instance->initialised != kInitialisedMark) {
        return nullptr;
    }
    return handle->instance;
}

// The matrix of output kind 0 of the fusion modes for the orientation q
// (device into x east, y north, z up) is a signed permutation of q's
// rotation matrix r: the fusion engines' world has up along -Y and north
// along Z, and their device axes are (-y, -x, -z), so its row i is r's row
// kEngineRow[i] times kEngineRowSign[i], its column c r's column
// kEngineColumn[c], negated. Only signs and places change, so no rounding
// enters.
constexpr int kEngineRow[3] = {0, 2, 1};
constexpr double kEngineRowSign[3] = {1.0, -1.0, 1.0};
constexpr int kEngineColumn[3] = {1, 0, 2};

// A screen rotation's matrix is a signed permutation too: column j of the
// product is one column of the matrix, signed. Both permutations together
// take each output entry from one entry of r, signed.
struct SignedEntry {
    int index;
    double sign;
};

constexpr SignedEntry outputEntry(uint32_t rotation, int i, int j) {
    for (int c = 0; c < 3; ++c) {
        const double entry = kelvor_sample::kScreenMatrix[rotation][3 * c + j];
        if (entry != 0.0) {
            return {3 * kEngineRow[i] + kEngineColumn[c], entry * -kEngineRowSign[i]};
        }
    }
    return {0, 0.0};
}

struct OutputEntries {
    SignedEntry entry[9];
};

constexpr OutputEntries outputEntries(uint32_t rotation) {
    OutputEntries entries{};
    for (int k = 0; k < 9; ++k) {
        entries.entry[k] = outputEntry(rotation, k / 3, k % 3);
    }
    return entries;
}

constexpr OutputEntries kOutputEntries[4] = {outputEntries(0), outputEntries(1), outputEntries(2), outputEntries(3)};
static_assert(kelvor_sample::kLastScreenRotation == 3);

// One screen rotation's output, its places and signs known when compiled.
template <uint32_t kRotation> void screenMatrixFor(const double *q, double *matrix) {
    double r[9];
    kvr_rot::quaternionToMatrix(r, q);
    // Each entry added to +0 as the full product's sums were, so that the
    // bits are the same, zeros' signs included: the signs' product is exact.
    constexpr OutputEntries entries = kOutputEntries[kRotation];
#pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) {
        matrix[k] = 0.0 + entries.entry[k].sign * r[entries.entry[k].index];
    }
}

void screenMatrix(const kelvor_OrientationInstance *instance, const double *q, double *matrix) {
    switch (instance->screenRotation) {
    case 0:
        screenMatrixFor<0>(q, matrix);
        return;
    case 1:
        screenMatrixFor<1>(q, matrix);
        return;
    case 2:
        screenMatrixFor<2>(q, matrix);
        return;
    default:
        screenMatrixFor<3>(q, matrix);
        return;
    }
}

// Hands the kept kinds' samples to the estimator in timestamp order: each
// time the kind whose next sample has the earliest stamp, equal stamps going
// gyroscope, accelerometer, magnetic field. The three cursors stay in
// registers; a batch out of order is merged by the same rule.
void takeInTimestampOrder(kvr_SteadyEstimator *estimator, const kelvor_OrientationInstance *instance) {
    static_assert(KVR_SENSOR_GYROSCOPE == 0 && KVR_SENSOR_ACCELEROMETER == 1 && KVR_SENSOR_MAGNETIC_FIELD == 2);
    const kelvor_SensorData *gyroscope = instance->batch[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *accelerometer = instance->batch[KVR_SENSOR_ACCELEROMETER];
    const kelvor_SensorData *field = instance->batch[KVR_SENSOR_MAGNETIC_FIELD];
    const kelvor_SensorData *const gyroscopeEnd = gyroscope + instance->count[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *const accelerometerEnd = accelerometer + instance->count[KVR_SENSOR_ACCELEROMETER];
    const kelvor_SensorData *const fieldEnd = field + instance->count[KVR_SENSOR_MAGNETIC_FIELD];
    for (;;) {
        const bool haveGyroscope = gyroscope < gyroscopeEnd;
        const bool haveAccelerometer = accelerometer < accelerometerEnd;
        const bool haveField = field < fieldEnd;
        if (haveGyroscope && (!haveAccelerometer || gyroscope->timestamp <= accelerometer->timestamp) &&
            (!haveField || gyroscope->timestamp <= field->timestamp)) {
            kvr_SteadyEstimator_gyroscope(estimator, gyroscope++);
        } else if (haveAccelerometer && (!haveField || accelerometer->timestamp <= field->timestamp)) {
            kvr_SteadyEstimator_accelerometer(estimator, accelerometer++);
        } else if (haveField) {
            kvr_SteadyEstimator_magneticField(estimator, field++);
        } else {
            return;
        }
    }
}

} // namespace

extern "C" int32_t kelvor_Orientation_getBufferSize(void) { return kBufferSize; }

extern "C" kvr_Result kelvor_Orientation_initialize(kelvor_Orientation *handle, void *buffer, int32_t size) {
    if (handle == nullptr) {
        return KVR_ERROR_PARAM;
    }
    handle->instance = nullptr;
    if (buffer == nullptr || size < kBufferSize || (reinterpret_cast<uintptr_t>(buffer) & (kAlignment - 1)) != 0) {
        return KVR_ERROR_GENERAL;
    }
    auto *instance = static_cast<kelvor_OrientationInstance *>(buffer);
    kvr_custom_memset(instance, 0, sizeof(*instance));
    kvr_SteadyEstimator_reset(&instance->estimator, &kelvor_Orientation_defaultSettings);
    instance->screenRotation = 1;
    instance->initialised = kInitialisedMark;
    handle->instance = instance;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_finalize(kelvor_Orientation *handle) {
    if (handle == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr) {
        return KVR_ERROR_GENERAL;
    }
    kvr_custom_memset(instance, 0, sizeof(*instance));
    handle->instance = nullptr;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_reset(kelvor_Orientation *handle) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kelvor_OrientationSettings settings;
    kvr_custom_memcpy(&settings, &instance->estimator.settings, sizeof(settings));
    kvr_SteadyEstimator_reset(&instance->estimator, &settings);
    for (int kind = 0; kind < kKeptKinds; ++kind) {
        instance->count[kind] = 0;
    }
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_setSettings(kelvor_Orientation *handle,
                                                     const kelvor_OrientationSettings *settings) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || settings == nullptr || !kvr_SteadyEstimator_settingsValid(settings)) {
        return KVR_ERROR_PARAM;
    }
    kvr_custom_memcpy(&instance->estimator.settings, settings, sizeof(*settings));
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_getSettings(kelvor_Orientation *handle, kelvor_OrientationSettings *settings) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || settings == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kvr_custom_memcpy(settings, &instance->estimator.settings, sizeof(*settings));
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_setRotation(kelvor_Orientation *handle, uint32_t rotation) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || rotation > kelvor_sample::kLastScreenRotation) {
        return KVR_ERROR_PARAM;
    }
    instance->screenRotation = rotation;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_setSensorData(kelvor_Orientation *handle, const kelvor_SensorData *samples,
                                                       int32_t count, uint32_t kind) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    // Null with no samples is an empty batch, as data() of an empty vector gives it.
    if (instance == nullptr || (samples == nullptr && count != 0) || kind > kLastKind || count < 0 ||
        count > KVR_SENSOR_BATCH_MAX) {
        return KVR_ERROR_PARAM;
    }
    // One bad value refuses the whole batch before anything is copied.
    for (int32_t i = 0; i < count; ++i) {
        if (!kelvor_sample::isModerate(samples[i])) {
            return KVR_ERROR_PARAM;
        }
    }
    if (kind >= static_cast<uint32_t>(kKeptKinds)) {
        return KVR_OK; // the rotation vector is checked but not used
    }
    // Copied record by record in place: a viewer's batch holds a few samples,
    // fewer than a block copy's call costs; the caller may reuse its batch
    // once this returns.
    kelvor_SensorData *kept = instance->batch[kind];
    for (int32_t i = 0; i < count; ++i) {
        kept[i] = samples[i];
    }
    instance->count[kind] = count;
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_calc(kelvor_Orientation *handle) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kvr_SteadyEstimator *estimator = &instance->estimator;
    takeInTimestampOrder(estimator, instance);
    int32_t taken = 0;
    for (int kind = 0; kind < kKeptKinds; ++kind) {
        taken += instance->count[kind];
        instance->count[kind] = 0;
    }
    if (taken != 0) {
        // A calc with no samples leaves every output bit as it was.
        kvr_SteadyEstimator_endFrame(estimator);
    }
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_outputRotationMatrix3x3(kelvor_Orientation *handle, double *matrix) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || matrix == nullptr) {
        return KVR_ERROR_PARAM;
    }
    screenMatrix(instance, instance->estimator.orientation, matrix);
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_outputPredictedRotationMatrix3x3(kelvor_Orientation *handle, int64_t timestamp,
                                                                          double *matrix) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || matrix == nullptr) {
        return KVR_ERROR_PARAM;
    }
    const kvr_SteadyEstimator &estimator = instance->estimator;
    double ahead = 0.0;
    if (estimator.gyroSeen != 0) {
        ahead = kvr_steady::secondsBetween(estimator.gyroTime, timestamp);
        if (ahead > estimator.settings.predictionHorizon) {
            ahead = estimator.settings.predictionHorizon;
        }
    }
    double q[4];
    kvr_SteadyEstimator_predict(&estimator, ahead, q);
    screenMatrix(instance, q, matrix);
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_outputQuaternion(kelvor_Orientation *handle, double *quaternion) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || quaternion == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kvr_custom_memcpy(quaternion, instance->estimator.orientation, 4 * sizeof(double));
    return KVR_OK;
}

extern "C" kvr_Result kelvor_Orientation_getStatus(kelvor_Orientation *handle, kelvor_OrientationStatus *status) {
    kelvor_OrientationInstance *instance = instanceOf(handle);
    if (instance == nullptr || status == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kvr_SteadyEstimator_status(&instance->estimator, status);
    return KVR_OK;
}
