// Fusion engine: life cycle, setters, outputs and the step.
#include "kelvor/kvr_sensor_fusion.h"

#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_memory.h"
#include "kelvor/kvr_rot3d.h"
#include "kelvor/kvr_sensor_fusion2.h"
#include "core/kvr_result.h"
#include "fusion/kvr_sensor_fusion_internal.h"

namespace {

// One full batch, 512 records of 32 bytes. Every kind gets a buffer of this size, so an accepted
// batch fits without reallocation.
constexpr int32_t kSampleBufferBytes = KVR_SENSOR_BATCH_MAX * (int32_t)sizeof(kelvor_SensorData); // 16384

// Blend weights of gyroscope, accelerometer and magnetic field per mode.
constexpr int32_t kModeWeights[4][3] = {
    {112, 16, 16},
    {112, 0, 0},
    {112, 16, 0},
    {0, 16, 16},
};

void copySample(kelvor_SensorData *to, const kelvor_SensorData *from) {
    kvr_custom_memcpy(to, from, (uint32_t)sizeof(kelvor_SensorData));
}

// lastSample of every non-empty kind from its batch's first sample, so that
// the first pair of the batch has zero length.
void seedLastSamples(kvr_SensorFusion *engine) {
    for (int32_t k = 0; k < KVR_SENSOR_KIND_COUNT; ++k) {
        if (engine->sampleCount[k] > 0) copySample(&engine->lastSample[k], &engine->sampleBuffer[k][0]);
    }
}

// Averages the accelerometer and magnetic batches, then measures roll, pitch
// and heading from the (new or kept) vectors.
kvr_Result measure(kvr_SensorFusion *engine, double *measuredRoll, double *measuredPitch, double *measuredHeading) {
    kvr_Result r = KVR_OK;
    // A kind without new samples keeps its vector from an earlier step, or from init if there was
    // none, so tilt and heading can still be measured.
    if (engine->sampleCount[KVR_SENSOR_ACCELEROMETER] > 0)
        r |= kvr_SensorFusion_average(engine->gravity, engine, KVR_SENSOR_ACCELEROMETER);
    if (engine->sampleCount[KVR_SENSOR_MAGNETIC_FIELD] > 0)
        r |= kvr_SensorFusion_average(engine->magneticField, engine, KVR_SENSOR_MAGNETIC_FIELD);
    r |= kvr_SensorFusion_measureTilt(measuredRoll, measuredPitch, engine->gravity);
    r |= kvr_SensorFusion_measureHeading(measuredHeading, engine->gravity, engine->magneticField);
    return r;
}

// The first step takes the measured attitude as it stands: nothing to blend yet.
kvr_Result seedOrientation(kvr_SensorFusion *engine, double measuredRoll, double measuredPitch,
                           double measuredHeading) {
    // Both rotations start equal. The correction between them would be the identity, which init
    // has already stored, so this path leaves it alone.
    kvr_Result r = kvr_SensorFusion_rot(engine->gyroRotation, measuredHeading, measuredPitch, measuredRoll);
    kvr_custom_memcpy(engine->fusedRotation, engine->gyroRotation, (uint32_t)sizeof(engine->fusedRotation));
    return r;
}

// Without gyroscope samples gyroRotation stays where it is. Otherwise the batch's increment is
// multiplied on from the right, in place.
kvr_Result propagate(kvr_SensorFusion *engine) {
    if (engine->sampleCount[KVR_SENSOR_GYROSCOPE] <= 0) return KVR_OK;
    kvr_Result r = kvr_SensorFusion_integrateGyro(engine);
    r |= kvr_Rot3DR_mult(engine->gyroRotation, engine->gyroRotation, engine->gyroIncrement);
    return r;
}

// Blends the angles of gyroRotation x correction with the measured ones,
// records them in the rings and rebuilds fusedRotation from them.
kvr_Result blend(kvr_SensorFusion *engine, double measuredRoll, double measuredPitch, double measuredHeading) {
    // fusedRotation first serves as scratch for the propagated attitude; the rebuild at the end
    // replaces it with the blended one.
    kvr_Result r = kvr_Rot3DR_mult(engine->fusedRotation, engine->gyroRotation, engine->correction);
    double propagatedYaw, propagatedPitch, propagatedRoll;
    r |= kvr_SensorFusion_extractAngles(&propagatedYaw, &propagatedPitch, &propagatedRoll, engine->fusedRotation);

    const int32_t w0 = engine->reliability[KVR_SENSOR_GYROSCOPE];
    const int32_t w1 = engine->reliability[KVR_SENSOR_ACCELEROMETER];
    const int32_t w2 = engine->reliability[KVR_SENSOR_MAGNETIC_FIELD];
    // 32-bit sums as the weights are stored; wrapping, never undefined.
    const int32_t tiltSum = (int32_t)((uint32_t)w0 + (uint32_t)w1);
    const int32_t headingSum = (int32_t)((uint32_t)w0 + (uint32_t)w2);
    // Each blend gets the weight sum and the measured share. In mode 0 all three angles pass a sum
    // of 128 and a share of 16; in mode 1 the share is 0 and the sum 112.
    const double yaw = kvr_SensorFusion_blendAngle(propagatedYaw, measuredHeading, headingSum, w2);
    const double pitch = kvr_SensorFusion_blendAngle(propagatedPitch, measuredPitch, tiltSum, w1);
    const double roll = kvr_SensorFusion_blendAngle(propagatedRoll, measuredRoll, tiltSum, w1);

    // The index is advanced only in bookkeeping, so this slot is the one outputRotationAngle reads
    // after the step.
    const int32_t slot = engine->historyIndex;
    engine->yawHistory[slot] = yaw;
    engine->pitchHistory[slot] = pitch;
    engine->rollHistory[slot] = roll;
    r |= kvr_SensorFusion_rot(engine->fusedRotation, yaw, pitch, roll);
    return r;
}

// The bias estimation reads the previous correction, so it must run first.
kvr_Result biasAndCorrection(kvr_SensorFusion *engine) {
    kvr_Result r = KVR_OK;
    if (engine->offsetMode == 1) r |= kvr_SensorFusion_estimateBias(engine);
    double gyroInverse[9];
    r |= kvr_Rot3DR_inv(gyroInverse, engine->gyroRotation);
    // Chosen so that gyroRotation x correction equals fusedRotation. The next blend applies it to
    // the newly propagated gyroRotation and so carries this step's fused attitude forward.
    r |= kvr_Rot3DR_mult(engine->correction, gyroInverse, engine->fusedRotation);
    return r;
}

// Feeds the second engine this step's vectors, batches and gyroscope offset. It runs after the
// bias estimation, so it passes on the offset as that left it. Its result code is dropped and does
// not reach the caller of calc.
void handOff(kvr_SensorFusion *engine) {
    kvr_SensorFusion2 *fusion2 = &engine->fusion2;
    fusion2->mode = (uint32_t)engine->mode;
    fusion2->offsetMode = (uint32_t)engine->offsetMode;
    // The second engine subtracts biasSeed from rate records in (y, x, z) order.
    const kelvor_SensorData *bias = &engine->offset[KVR_SENSOR_GYROSCOPE];
    fusion2->biasSeed[0] = bias->y;
    fusion2->biasSeed[1] = bias->x;
    fusion2->biasSeed[2] = bias->z;
    (void)kvr_SensorFusion2_calc(fusion2, engine->sampleCount[KVR_SENSOR_GYROSCOPE], &engine->gyroMidpoints[0][0],
                                 engine->gravity, engine->magneticField,
                                 engine->sampleCount[KVR_SENSOR_ROTATION_VECTOR],
                                 engine->sampleBuffer[KVR_SENSOR_ROTATION_VECTOR]);
}

// Closes the step. The last sample of each batch is kept so that the next batch can be joined to
// it, and the counts go to zero so that no batch is used twice.
void bookkeeping(kvr_SensorFusion *engine) {
    for (int32_t k = 0; k < KVR_SENSOR_KIND_COUNT; ++k) {
        const int32_t n = engine->sampleCount[k];
        if (n > 0) copySample(&engine->lastSample[k], &engine->sampleBuffer[k][n - 1]);
        engine->sampleCount[k] = 0;
    }
    engine->historyIndex = (engine->historyIndex + 1) % engine->historyLength;
    // Saturates (after 2^31 steps, over a year at 60 frames a second): only
    // the first two steps are told apart, and a wrap would repeat them.
    if (engine->stepCount < INT32_MAX) engine->stepCount += 1;
}

} // namespace

extern "C" {

// Allocates no buffers itself. Zeroing the record makes the buffer pointers null, which the
// release at the start of init relies on. init must follow before samples are set or a step is
// run.
kvr_Result kvr_construct_SensorFusion(kvr_SensorFusion *engine, kvr_Env *env) {
    if (engine == nullptr || env == nullptr) return KVR_ERROR_PARAM;
    kvr_custom_memset(engine, 0, (uint32_t)sizeof(*engine));
    const kvr_Result r = kvr_SensorFusion_setMode(engine, 0);
    engine->offsetMode = 1;
    engine->historyLength = KVR_SENSOR_FUSION_HISTORY_LENGTH;
    engine->heap = env;
    (void)kvr_construct_SensorFusion2(&engine->fusion2, env);
    return r;
}

// Frees the rings and sample buffers. A pointer is cleared only once its free has succeeded, so a
// repeated call skips blocks already returned. The caller has checked engine for null.
kvr_Result kvr_SensorFusion_release(kvr_SensorFusion *engine) {
    double **rings[3] = {&engine->yawHistory, &engine->pitchHistory, &engine->rollHistory};
    for (double **ring : rings) {
        if (*ring != nullptr && kvr_result::succeeded(kvr_Heap2_free(engine->heap, *ring))) *ring = nullptr;
    }
    for (int32_t k = 0; k < KVR_SENSOR_KIND_COUNT; ++k) {
        kelvor_SensorData **buffer = &engine->sampleBuffer[k];
        if (*buffer != nullptr && kvr_result::succeeded(kvr_Heap2_free(engine->heap, *buffer))) *buffer = nullptr;
    }
    (void)kvr_destruct_SensorFusion2(&engine->fusion2);
    return KVR_OK;
}

// Needs a constructed engine, since it uses its heap, history length and pointers. It may be
// called again to restart: old buffers are released first. Mode, weights and offset mode survive,
// while offsets, counts and attitudes are reset.
kvr_Result kvr_SensorFusion_init(kvr_SensorFusion *engine) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    const kvr_Result r = kvr_SensorFusion_release(engine);

    for (int32_t k = 0; k < KVR_SENSOR_KIND_COUNT; ++k) {
        engine->sampleBuffer[k] = (kelvor_SensorData *)kvr_Heap2_malloc(engine->heap, kSampleBufferBytes);
        // Blocks obtained before the failure stay in the engine for a later release to free. The
        // state below is not reset, so the engine must not be stepped.
        if (engine->sampleBuffer[k] == nullptr) return r | KVR_ERROR_MALLOC;
        kvr_custom_memset(engine->sampleBuffer[k], 0, (uint32_t)kSampleBufferBytes);
        engine->sampleCount[k] = 0;
    }
    const int32_t ringBytes = engine->historyLength * (int32_t)sizeof(double);
    double **rings[3] = {&engine->yawHistory, &engine->pitchHistory, &engine->rollHistory};
    for (double **ring : rings) {
        *ring = (double *)kvr_Heap2_malloc(engine->heap, ringBytes);
        if (*ring == nullptr) return r | KVR_ERROR_MALLOC;
    }

    engine->historyIndex = 0;
    for (double **ring : rings) kvr_custom_memset(*ring, 0, (uint32_t)ringBytes); // all-zero bits are 0.0
    engine->stepCount = 0;
    kvr_Rot3DR_setIdentity(engine->gyroRotation);
    kvr_Rot3DR_setIdentity(engine->gyroIncrement);
    kvr_Rot3DR_setIdentity(engine->fusedRotation);
    // Identity lets the first blend start from gyroRotation unchanged.
    kvr_Rot3DR_setIdentity(engine->correction);
    kvr_custom_memset(engine->offset, 0, (uint32_t)sizeof(engine->offset));
    kvr_custom_memset(engine->lastSample, 0, (uint32_t)sizeof(engine->lastSample));
    engine->gravity[0] = 0.0;
    // Defaults until the first accelerometer and magnetic batches arrive: gravity along negative
    // y, field along z.
    engine->gravity[1] = -9.8;
    engine->gravity[2] = 0.0;
    engine->magneticField[0] = 0.0;
    engine->magneticField[1] = 0.0;
    engine->magneticField[2] = 1.0;
    (void)kvr_SensorFusion2_init(&engine->fusion2);
    return r;
}

kvr_Result kvr_destruct_SensorFusion(kvr_SensorFusion *engine) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    const kvr_Result r = kvr_SensorFusion_release(engine);
    (void)kvr_destruct_SensorFusion2(&engine->fusion2);
    return r;
}

// Loads the weight row of the mode, replacing weights set one by one before. Mode 2 gives 112, 16
// and 0; mode 5 returns an error and leaves the old weights in force.
kvr_Result kvr_SensorFusion_setMode(kvr_SensorFusion *engine, uint32_t mode) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    // Recorded even when unsupported: the second engine reads it at the next step.
    engine->mode = (int32_t)mode;
    if (mode > 3) return KVR_ERROR_UNSUPPORTED;
    for (int32_t k = 0; k < 3; ++k) engine->reliability[k] = kModeWeights[mode][k];
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_setAppState(kvr_SensorFusion *engine, uint32_t state) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    engine->fusion2.appState = state;
    // Makes the second engine act on the state even if its value is unchanged: setting 0 twice
    // restarts its calibration sums. init puts the state back to 1, so set it afterwards.
    engine->fusion2.appStateChanged = 1;
    return KVR_OK;
}

// Replaces a single weight, effective from the next blend. A later setMode with a supported mode
// loads its own three weights over it.
kvr_Result kvr_SensorFusion_setSensorReliability(kvr_SensorFusion *engine, int32_t value, int32_t kind) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    engine->reliability[kind] = value;
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_setOffsetMode(kvr_SensorFusion *engine, uint32_t offsetMode) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    // The two engines read this differently: here only 1 turns the bias estimation on, while the
    // second engine learns for any non-zero value. With 2, only the second one learns.
    engine->offsetMode = (int32_t)offsetMode;
    return KVR_OK;
}

// init clears the offsets, so call this after it. The gyroscope offset also goes to the second
// engine at each step as its bias seed.
kvr_Result kvr_SensorFusion_setOffset(kvr_SensorFusion *engine, const kelvor_SensorData *record, int32_t kind) {
    if (engine == nullptr || record == nullptr) return KVR_ERROR_PARAM;
    copySample(&engine->offset[kind], record);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_setSensorData(kvr_SensorFusion *engine, const kelvor_SensorData *samples, int32_t count,
                                          int32_t kind) {
    // A negative count would make the copy length wrap: refused like one above 512.
    if (samples == nullptr || count > KVR_SENSOR_BATCH_MAX || count < 0) return KVR_ERROR_PARAM;
    if (engine == nullptr) return KVR_ERROR_PARAM;
    // Replaces the pending batch instead of appending: two calls before a step leave only the
    // second batch. A count of 0 empties it. The buffer exists only after init.
    kvr_custom_memcpy(engine->sampleBuffer[kind], samples, (uint32_t)count * (uint32_t)sizeof(kelvor_SensorData));
    engine->sampleCount[kind] = count;
    return KVR_OK;
}

// One step over the pending batches. Result codes are combined by bitwise or and no failure stops
// the sequence, so the batches are consumed and the counters advance even when an error is
// returned.
kvr_Result kvr_SensorFusion_calc(kvr_SensorFusion *engine) {
    if (engine == nullptr) return KVR_ERROR_PARAM;
    kvr_Result r = KVR_OK;
    if (engine->stepCount == 0) seedLastSamples(engine);
    double measuredRoll, measuredPitch, measuredHeading;
    r |= measure(engine, &measuredRoll, &measuredPitch, &measuredHeading);
    if (engine->stepCount == 0) {
        r |= seedOrientation(engine, measuredRoll, measuredPitch, measuredHeading);
    } else {
        // Taken after the averages: drops the interval between the first two
        // batches from the gyroscope integration only.
        if (engine->stepCount == 1) seedLastSamples(engine);
        r |= propagate(engine);
        r |= blend(engine, measuredRoll, measuredPitch, measuredHeading);
        r |= biasAndCorrection(engine);
    }
    // Must precede bookkeeping, which zeroes the sample counts handed over here.
    handOff(engine);
    bookkeeping(engine);
    return r;
}

// The matrix comes from the second engine, whereas outputRotationAngle reads this engine's own
// rings, so the two outputs need not describe the same attitude.
kvr_Result kvr_SensorFusion_outputRotationMatrix3x3(kvr_SensorFusion *engine, double *matrix) {
    if (engine == nullptr || matrix == nullptr) return KVR_ERROR_PARAM;
    (void)kvr_SensorFusion2_outputR(&engine->fusion2, matrix);
    return KVR_OK;
}

kvr_Result kvr_SensorFusion_outputRotationAngle(kvr_SensorFusion *engine, double *yaw, double *pitch, double *roll) {
    if (engine == nullptr || yaw == nullptr || pitch == nullptr || roll == nullptr) return KVR_ERROR_PARAM;
    // The slot written last. Adding the length first avoids a negative remainder: index 0 gives
    // length - 1. The first step advances the index without recording angles, so after it the
    // angles read are still 0.0.
    const int32_t slot = (engine->historyLength + engine->historyIndex - 1) % engine->historyLength;
    *yaw = engine->yawHistory[slot];
    *pitch = engine->pitchHistory[slot];
    *roll = engine->rollHistory[slot];
    return KVR_OK;
}

} // extern "C"
