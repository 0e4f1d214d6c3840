// Calculation and output: the direct mode's gyroscope integration and
// rotation-vector conversion, the tilt from gravity, and the matrices and
// angles handed to the caller.
#include "api/kelvor_sensor_fusion_internal.h"
#include "core/kvr_raw_double_inline.h"
#include "kelvor/kvr_math.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "kelvor/sensor_fusion.h"

namespace {

constexpr uint32_t kMatrixBytes = 9 * sizeof(double);

// Exchanges x and y: the direct mode integrates in these exchanged axes.
constexpr double kXyExchange[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
constexpr double kYzExchange[9] = {1, 0, 0, 0, 0, 1, 0, 1, 0};

// Output kind 0 of the fusion modes maps device vectors in the engine's axes,
// which take a sensor vector (x, y, z) as (-y, -x, -z), into the engine's
// reference frame, whose -Y is up. These two turn it into a map from the
// phone's own axes to a world with z up: device (x, y, z) to engine axes, and
// reference (X, Y, Z) to world (X, Z, -Y).
constexpr double kDeviceToEngineAxes[9] = {0, -1, 0, -1, 0, 0, 0, 0, -1};
constexpr double kReferenceToWorld[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};

// Below this the rate is taken as no rotation and the axis is left unscaled.
constexpr double kMinimumRate = 1e-8;
// Squared accelerometer lengths below this are taken as 1: the direction of
// an (almost) zero vector is meaningless, so its values are used as they are.
constexpr double kMinimumSquaredLength = 1e-16;
constexpr double kNanosecondsToSeconds = 1e-9;

// Timestamps are signed nanoseconds; the difference wraps like the hardware's
// rather than being undefined for far-apart stamps.
double intervalNanoseconds(int64_t from, int64_t to) {
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(to) - static_cast<uint64_t>(from)));
}

// vectorRotation from the last rotation-vector sample, if there is one.
void convertRotationVector(kelvor_Instance *instance) {
    const int32_t count = instance->sampleCount[KVR_SENSOR_ROTATION_VECTOR];
    if (count <= 0) {
        return;
    }
    const kelvor_SensorData &last = instance->sampleBuffer[KVR_SENSOR_ROTATION_VECTOR][count - 1];
    const double vector[3] = {last.x, last.y, last.z};
    rotationMatrixFromVector(instance->vectorRotation, vector, 3);
    kvr_Rot3DR_mult(instance->vectorRotation, instance->vectorRotation, kXyExchange);
}

// Turns directRotation by the rotation measured between `previous` and
// `sample`, gyroscope offset removed.
void integrateSample(kelvor_Instance *instance, const kelvor_SensorData &previous, const kelvor_SensorData &sample) {
    const kelvor_SensorData &offset = instance->offset[KVR_SENSOR_GYROSCOPE];
    const double dt = intervalNanoseconds(previous.timestamp, sample.timestamp);
    double wx = sample.x - offset.x;
    double wy = sample.y - offset.y;
    double wz = sample.z - offset.z;
    const double rate = kvr_RawDouble_sqrt((wx * wx + wy * wy) + wz * wz);
    const double half = ((dt * kNanosecondsToSeconds) * rate) * 0.5;
    if (rate > kMinimumRate) {
        wx /= rate;
        wy /= rate;
        wz /= rate;
    }
    const double s = kvr_RawDouble_sin(half);
    const double q[4] = {wx * s, wy * s, wz * s, kvr_RawDouble_cos(half)};

    double step[9];
    rotationMatrixFromVector(step, q, 4);
    kvr_Rot3DR_mult(step, step, kXyExchange);
    // directRotation x xyExchange x R(q) x xyExchange: the increment, given in
    // the sensor's axes, applied on the right in axes with x and y exchanged.
    kvr_Rot3DR_mult(instance->directRotation, instance->directRotation, kXyExchange);
    kvr_Rot3DR_mult(instance->directRotation, instance->directRotation, step);
}

// Integrates the gyroscope batch, starting from the sample that preceded it.
void integrateGyroscope(kelvor_Instance *instance) {
    const int32_t count = instance->sampleCount[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *samples = instance->sampleBuffer[KVR_SENSOR_GYROSCOPE];
    const kelvor_SensorData *previous = &instance->lastSample[KVR_SENSOR_GYROSCOPE];
    for (int32_t i = 0; i < count; ++i) {
        integrateSample(instance, *previous, samples[i]);
        previous = &samples[i];
    }
    if (count > 0) {
        kelvor_sample::copy(&instance->lastSample[KVR_SENSOR_GYROSCOPE], &samples[count - 1]);
    }
}

// Writes the unscreened matrix of output `kind`; returns the engine's result
// where the engine's orientation is used.
kvr_Result outputUnscreened(kelvor_Instance *instance, uint32_t kind, double *matrix) {
    const bool direct = instance->mode == KELVOR_MODE_DIRECT;
    switch (kind) {
    case KELVOR_OUTPUT_FUSED:
        if (direct) {
            kvr_custom_memcpy(matrix, instance->directRotation, kMatrixBytes);
            return KVR_OK;
        }
        return kvr_SensorFusion_outputRotationMatrix3x3(&instance->engine, matrix);
    case KELVOR_OUTPUT_TILT:
        kvr_custom_memcpy(matrix, instance->tiltRotation, kMatrixBytes);
        return KVR_OK;
    case KELVOR_OUTPUT_IDENTITY:
        kvr_custom_memcpy(matrix, instance->identityRotation, kMatrixBytes);
        return KVR_OK;
    case KELVOR_OUTPUT_ROTATION_VECTOR:
        if (direct) {
            kvr_custom_memcpy(matrix, instance->vectorRotation, kMatrixBytes);
            return KVR_OK;
        } else {
            const kvr_Result result = kvr_SensorFusion_outputRotationMatrix3x3(&instance->engine, matrix);
            kvr_Rot3DR_mult(matrix, kYzExchange, matrix);
            return result;
        }
    default:
        // Unknown kinds are not refused: they yield the screen matrix alone.
        kvr_Rot3DR_setIdentity(matrix);
        return KVR_OK;
    }
}

// Unit quaternion (x, y, z, w), w >= 0, of a rotation matrix. The branch on
// the largest of the trace and the diagonal keeps the divisor at least 1/2
// for every rotation, so a pose near a half turn is as exact as any other;
// the rotation algebra's conversion, bound to its definition, divides by
// square roots that approach 1e-8 there.
void unitQuaternionOf(double *quaternion, const double *m) {
    const double trace = (m[0] + m[4]) + m[8];
    double q[4];
    if (trace >= m[0] && trace >= m[4] && trace >= m[8]) {
        const double w = kvr_RawDouble_sqrt(1.0 + trace) * 0.5;
        const double k = 0.25 / w;
        q[0] = (m[7] - m[5]) * k;
        q[1] = (m[2] - m[6]) * k;
        q[2] = (m[3] - m[1]) * k;
        q[3] = w;
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        const double x = kvr_RawDouble_sqrt(((1.0 + m[0]) - m[4]) - m[8]) * 0.5;
        const double k = 0.25 / x;
        q[0] = x;
        q[1] = (m[1] + m[3]) * k;
        q[2] = (m[2] + m[6]) * k;
        q[3] = (m[7] - m[5]) * k;
    } else if (m[4] >= m[8]) {
        const double y = kvr_RawDouble_sqrt(((1.0 - m[0]) + m[4]) - m[8]) * 0.5;
        const double k = 0.25 / y;
        q[0] = (m[1] + m[3]) * k;
        q[1] = y;
        q[2] = (m[5] + m[7]) * k;
        q[3] = (m[2] - m[6]) * k;
    } else {
        const double z = kvr_RawDouble_sqrt(((1.0 - m[0]) - m[4]) + m[8]) * 0.5;
        const double k = 0.25 / z;
        q[0] = (m[2] + m[6]) * k;
        q[1] = (m[5] + m[7]) * k;
        q[2] = z;
        q[3] = (m[3] - m[1]) * k;
    }
    // q and -q are the same rotation: the one with w >= 0 is the usual choice.
    if (q[3] < 0.0) {
        for (double &component : q) {
            component = -component;
        }
    }
    // The engine's quaternion is not kept at unit length, nor is the direct
    // mode's product of matrices.
    kvr_Rot3DQ_normalize(quaternion, q);
}

} // namespace

void rotationMatrixFromVector(double *matrix, const double *vector, int32_t length) {
    double q[4] = {vector[0], vector[1], vector[2], 0.0};
    if (length == 4) {
        q[3] = vector[3];
    } else {
        // Beyond unit length there is no real w: the rotation is a half turn.
        const double ww = ((1.0 - vector[0] * vector[0]) - vector[1] * vector[1]) - vector[2] * vector[2];
        q[3] = ww > 0.0 ? kvr_RawDouble_sqrt(ww) : 0.0;
    }
    kvr_Rot3D_convQ2R(matrix, q);
}

void kelvor_SensorFusion_directStep(kelvor_Instance *instance) {
    convertRotationVector(instance);
    if (instance->directStepCount == 0) {
        // The first step only anchors: record 0 of the buffer (even of an empty
        // batch) becomes the sample the next step measures from.
        kvr_Rot3DR_setIdentity(instance->directRotation);
        kelvor_sample::copy(&instance->lastSample[KVR_SENSOR_GYROSCOPE],
                            &instance->sampleBuffer[KVR_SENSOR_GYROSCOPE][0]);
    } else {
        integrateGyroscope(instance);
    }
    // Saturates (after 2^32 steps): a wrap to 0 would snap back to the identity.
    if (instance->directStepCount < UINT32_MAX) {
        instance->directStepCount += 1;
    }
}

void kelvor_SensorFusion_tiltStep(kelvor_Instance *instance) {
    const int32_t count = instance->sampleCount[KVR_SENSOR_ACCELEROMETER];
    if (count <= 0) {
        return;
    }
    const kelvor_SensorData &last = instance->sampleBuffer[KVR_SENSOR_ACCELEROMETER][count - 1];
    double squared = ((last.x * last.x + 0.0) + last.y * last.y) + last.z * last.z;
    if (squared < kMinimumSquaredLength) {
        squared = 1.0;
    }
    const double k = 1.0 / kvr_RawDouble_sqrt(squared);
    const double x = last.x * k;
    const double y = last.y * k;
    const double z = last.z * k;

    // Limited: a NaN pitch would stay in the tilt for good.
    const double pitch = kvr_RawDouble_asin(kvr_raw::clampUnit(z));
    const double heading = kvr_RawDouble_atan2(-x, -y);
    kvr_Rot3DR_setZXY(instance->tiltRotation, heading, pitch, 0.0);
    kvr_Rot3DR_inv(instance->tiltRotation, instance->tiltRotation);
    kvr_Rot3DR_mult(instance->tiltRotation, instance->tiltRotation, kXyExchange);
}

extern "C" kvr_Result kelvor_SensorFusion_calc(kelvor_SensorFusion *handle) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr) {
        return KVR_ERROR_PARAM;
    }
    kvr_Result result = KVR_OK;
    if (instance->mode == KELVOR_MODE_DIRECT) {
        kelvor_SensorFusion_directStep(instance);
    } else {
        result = kvr_SensorFusion_calc(&instance->engine);
    }
    // Runs even after a failed engine step: the tilt needs no engine.
    kelvor_SensorFusion_tiltStep(instance);
    return result;
}

extern "C" kvr_Result kelvor_SensorFusion_outputRotationMatrix3x3(kelvor_SensorFusion *handle, uint32_t kind,
                                                                  double *matrix) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || matrix == nullptr) {
        return KVR_ERROR_PARAM;
    }
    const kvr_Result result = outputUnscreened(instance, kind, matrix);
    kvr_Rot3DR_mult(matrix, matrix, kelvor_sample::kScreenMatrix[instance->screenRotation]);
    return result;
}

extern "C" kvr_Result kelvor_SensorFusion_outputRotationAngle(kelvor_SensorFusion *handle, double *yaw, double *pitch,
                                                              double *roll) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || yaw == nullptr || pitch == nullptr || roll == nullptr) {
        return KVR_ERROR_PARAM;
    }
    if (instance->mode == KELVOR_MODE_DIRECT) {
        return KVR_ERROR_STATE;
    }
    return kvr_SensorFusion_outputRotationAngle(&instance->engine, yaw, pitch, roll);
}

extern "C" kvr_Result kelvor_SensorFusion_outputDeviceQuaternion(kelvor_SensorFusion *handle, double *quaternion) {
    kelvor_Instance *instance = kelvor_SensorFusion_instanceOf(handle);
    if (instance == nullptr || quaternion == nullptr) {
        return KVR_ERROR_PARAM;
    }
    // Taken before the screen matrix, so that setRotation does not matter here.
    double matrix[9];
    const kvr_Result result = outputUnscreened(instance, KELVOR_OUTPUT_FUSED, matrix);
    if (instance->mode == KELVOR_MODE_DIRECT) {
        // The direct mode integrates in axes with x and y exchanged.
        kvr_Rot3DR_mult(matrix, kXyExchange, matrix);
        kvr_Rot3DR_mult(matrix, matrix, kXyExchange);
    } else {
        kvr_Rot3DR_mult(matrix, matrix, kDeviceToEngineAxes);
        kvr_Rot3DR_mult(matrix, kReferenceToWorld, matrix);
    }
    unitQuaternionOf(quaternion, matrix);
    return result;
}
