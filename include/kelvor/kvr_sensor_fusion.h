/* Fusion engine: a complementary filter on three Euler angles. Each step
 * averages the accelerometer and magnetic batches into a measured tilt and
 * heading, propagates the orientation with the gyroscope, blends the two with
 * the integer weights of the mode, optionally refines the gyroscope bias, and
 * hands the step's data to the embedded second engine. Plain C.
 *
 * Engine frame: every vector the filter derives from samples with sensor
 * components (x, y, z) is taken as (-y, -x, -z). Yaw turns about the engine's
 * Y axis, pitch about X, roll about Z. Matrices are nine doubles, row-major.
 * Angles in rad, rates in rad/s, timestamps in ns, intervals in s.
 *
 * Modes and the weights they write for gyroscope, accelerometer, magnetic field:
 *   0: 112, 16, 16   tilt and heading pulled 1/8 towards the measurement per step
 *   1: 112,  0,  0   gyroscope only
 *   2: 112, 16,  0   tilt corrected, yaw from the gyroscope only
 *   3:   0, 16, 16   no gyroscope: the measured tilt and heading */
#ifndef KELVOR_KVR_SENSOR_FUSION_H
#define KELVOR_KVR_SENSOR_FUSION_H

#include "kelvor/kvr_types.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_sensor_fusion2.h"

KVR_EXTERN_C_BEGIN

/* Slots of each blended-angle ring. */
#define KVR_SENSOR_FUSION_HISTORY_LENGTH 10

/* The fusion engine. Per-kind arrays are indexed by the sensor kind
 * (0 gyroscope, 1 accelerometer, 2 magnetic field, 3 rotation vector). */
typedef struct kvr_SensorFusion {
    kvr_Env *heap;                                          /* environment whose arena serves every allocation */
    kelvor_SensorData *sampleBuffer[KVR_SENSOR_KIND_COUNT]; /* per kind, 512 samples (16384 bytes) of arena memory */
    int32_t sampleCount[KVR_SENSOR_KIND_COUNT];             /* per kind, samples in the current batch (0 to 512) */
    /* per kind, values subtracted from the samples (timestamp unused); kind 0 is the gyroscope bias, rad/s,
     * sensor component order */
    kelvor_SensorData offset[KVR_SENSOR_KIND_COUNT];
    kelvor_SensorData lastSample[KVR_SENSOR_KIND_COUNT]; /* per kind, the sample preceding the current batch */
    int32_t reliability[KVR_SENSOR_KIND_COUNT]; /* per kind, integer weight in the angle blend (kind 3 unused) */
    double *yawHistory;                         /* ring of `historyLength` blended yaws (about Y), rad */
    double *pitchHistory;                       /* ring of `historyLength` blended pitches (about X), rad */
    double *rollHistory;                        /* ring of `historyLength` blended rolls (about Z), rad */
    int32_t historyLength;                      /* slots per ring: 10 */
    int32_t historyIndex;                       /* ring slot the next step writes */
    int32_t stepCount;                          /* steps completed since init; stops at INT32_MAX */
    double gyroRotation[9];                     /* orientation propagated by the gyroscope alone */
    double gyroIncrement[9];                    /* rotation integrated over the most recent gyroscope batch */
    double fusedRotation[9];                    /* orientation after the most recent blend */
    double correction[9];                       /* transpose(gyroRotation) x fusedRotation of the latest step */
    double gravity[3];                          /* averaged accelerometer vector, engine frame, m/s^2 */
    double magneticField[3];                    /* averaged magnetic vector, engine frame, microtesla */
    int32_t mode;                               /* sensor-combination mode (0 to 3 valid) */
    int32_t offsetMode;                         /* 1: the gyroscope bias is estimated on line; 0: kept as set */
    /* rate records of the latest gyroscope batch: midpoint rates (y, x, z order, rad/s, raw) and half the
     * interval, s */
    double gyroMidpoints[KVR_SENSOR_BATCH_MAX][4];
    kvr_SensorFusion2 fusion2; /* the embedded second engine */
} kvr_SensorFusion;

/* Clears the record, applies mode 0, offset mode 1, ten ring slots; allocates nothing. */
KVR_API kvr_Result kvr_construct_SensorFusion(kvr_SensorFusion *engine, kvr_Env *env);
/* Gives back everything and destructs the second engine. */
KVR_API kvr_Result kvr_destruct_SensorFusion(kvr_SensorFusion *engine);
/* Allocates the sample buffers and rings and resets the filter state (the
 * gyroscope bias included); keeps mode, offset mode and weights. May be repeated. */
KVR_API kvr_Result kvr_SensorFusion_init(kvr_SensorFusion *engine);
/* Modes 0 to 3 write their weights; any other value is recorded but
 * answered with KVR_ERROR_UNSUPPORTED, weights unchanged. */
KVR_API kvr_Result kvr_SensorFusion_setMode(kvr_SensorFusion *engine, uint32_t mode);
/* Passes the app state (0 calibrating at rest, 1 normal) to the second engine. */
KVR_API kvr_Result kvr_SensorFusion_setAppState(kvr_SensorFusion *engine, uint32_t state);
/* Stores the blend weight of a sensor kind (0 to 3, unchecked). */
KVR_API kvr_Result kvr_SensorFusion_setSensorReliability(kvr_SensorFusion *engine, int32_t value, int32_t kind);
/* 1 estimates the gyroscope bias on line, 0 keeps it as set. */
KVR_API kvr_Result kvr_SensorFusion_setOffsetMode(kvr_SensorFusion *engine, uint32_t offsetMode);
/* Copies the offset record of a sensor kind (0 to 3, unchecked). */
KVR_API kvr_Result kvr_SensorFusion_setOffset(kvr_SensorFusion *engine, const kelvor_SensorData *record, int32_t kind);
/* Replaces the batch of a sensor kind (0 to 3, unchecked) with `count`
 * samples; a count outside 0 to 512 is refused with KVR_ERROR_PARAM. */
KVR_API kvr_Result kvr_SensorFusion_setSensorData(kvr_SensorFusion *engine, const kelvor_SensorData *samples,
                                                  int32_t count, int32_t kind);
/* One fusion step over the batches set since the previous step. */
KVR_API kvr_Result kvr_SensorFusion_calc(kvr_SensorFusion *engine);
/* The second engine's orientation as nine doubles, row-major. */
KVR_API kvr_Result kvr_SensorFusion_outputRotationMatrix3x3(kvr_SensorFusion *engine, double *matrix);
/* The blended angles of the most recent step, rad. */
KVR_API kvr_Result kvr_SensorFusion_outputRotationAngle(kvr_SensorFusion *engine, double *yaw, double *pitch,
                                                        double *roll);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_SENSOR_FUSION_H */
