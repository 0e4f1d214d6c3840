/* Kelvor sensor fusion: the interface a C application includes.
 *
 * The library turns the batches of timestamped gyroscope, accelerometer,
 * magnetic-field and rotation-vector samples that arrived since the last
 * displayed frame into the device's orientation: a 3x3 rotation matrix turned
 * to the screen rotation, or three angles. It allocates nothing of its own and
 * keeps no state outside the caller's work buffer.
 *
 * Calling order
 *   1. size = kelvor_SensorFusion_getBufferSize(); allocate a buffer of at
 *      least that many bytes, aligned to 16 bytes (at least 8: the instance
 *      holds 64-bit integers, pointers and doubles; nothing checks it).
 *   2. kelvor_SensorFusion_initialize(&handle, buffer, size). The instance
 *      starts in the direct mode (4) with screen rotation 1.
 *   3. Optionally the settings: setMode, setAppState, setRotation,
 *      setSensorReliability, setOffsetMode, setOffset (any time after step 2;
 *      they take effect at the next calc, the screen rotation at the next output).
 *   4. Per frame: one setSensorData per sensor kind that delivered samples,
 *      then calc, then outputRotationMatrix3x3 and/or outputRotationAngle.
 *   5. kelvor_SensorFusion_finalize(&handle); the buffer may then be reused
 *      or released. Keep the buffer alive and unmoved from 2 to 5.
 *
 * Every call but getVersion and getBufferSize returns a kvr_Result: KVR_OK (0)
 * or a code with the top bit set (kelvor/kvr_types.h). A refused call changes
 * nothing. The settings, input, calc and output calls refuse with
 * KVR_ERROR_PARAM a null handle and a handle that is not initialised (never,
 * unsuccessfully, or no longer: finalised); finalize refuses a null handle with
 * KVR_ERROR_PARAM and an uninitialised one with KVR_ERROR_GENERAL.
 *
 * Units: timestamps in ns (only differences matter), gyroscope in rad/s,
 * accelerometer in m/s^2 (only its direction is used by the tilt), magnetic
 * field in microtesla, the rotation vector as the x, y, z of the device's
 * orientation quaternion; angles in rad. Matrices are nine doubles,
 * row-major, acting on column vectors.
 *
 * One instance must not be used from two threads at once; separate instances
 * share nothing. Plain C. */
#ifndef KELVOR_SENSOR_FUSION_H
#define KELVOR_SENSOR_FUSION_H

#include "kelvor/kvr_types.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_sensor_fusion.h"

KVR_EXTERN_C_BEGIN

/* Work-buffer size the library asks for (1114112 bytes). */
#define KELVOR_SENSOR_FUSION_BUFFER_SIZE 0x110000
/* Bytes of the instance record at the start of the work buffer: the smallest
 * size initialize accepts (and still too small for it to succeed). The rest
 * of the buffer is the instance's arena. */
#define KELVOR_INSTANCE_SIZE 112744

/* Public modes (kelvor_SensorFusion_setMode). */
#define KELVOR_MODE_FUSION      0u /* gyroscope, accelerometer and magnetic field fused */
#define KELVOR_MODE_GYROSCOPE   1u /* gyroscope only */
#define KELVOR_MODE_TILT        2u /* gyroscope with the tilt corrected by the accelerometer */
#define KELVOR_MODE_MEASURED    3u /* accelerometer and magnetic field, no gyroscope */
#define KELVOR_MODE_DIRECT      4u /* gyroscope integrated and rotation vector converted without fusion */

/* Output kinds (kelvor_SensorFusion_outputRotationMatrix3x3); above 3 gives
 * the screen matrix alone. */
#define KELVOR_OUTPUT_FUSED           0u /* fused orientation (direct mode: integrated gyroscope) */
#define KELVOR_OUTPUT_TILT            1u /* orientation of gravity alone, from the last accelerometer sample */
#define KELVOR_OUTPUT_IDENTITY        2u /* identity */
#define KELVOR_OUTPUT_ROTATION_VECTOR 3u /* direct mode: the last rotation-vector sample; else y and z exchanged */

/* The instance record: the first KELVOR_INSTANCE_SIZE bytes of the work
 * buffer, zero-filled by initialize. Per-kind arrays are indexed by the
 * sensor kind (KVR_SENSOR_GYROSCOPE ... KVR_SENSOR_ROTATION_VECTOR). Read it
 * only for diagnostics; the calls below are the interface. */
typedef struct kelvor_Instance {
    kvr_Env env;                                          /* environment; its arena is the rest of the work buffer */
    kvr_SensorFusion engine;                              /* the fusion engine, constructed in place */
    uint32_t mode;                                        /* public mode 0 to 4 (4, the direct mode, initially) */
    uint32_t directStepCount;                             /* direct-mode steps since initialize; 0: next is the first */
    uint32_t screenRotation;                              /* screen rotation 0 to 3 applied to every output matrix (1 initially) */
    kelvor_SensorData *sampleBuffer[KVR_SENSOR_KIND_COUNT]; /* per kind, 512 samples (16384 bytes) of arena memory: the current batch */
    int32_t sampleCount[KVR_SENSOR_KIND_COUNT];           /* per kind, samples in sampleBuffer (0 to 512) */
    kelvor_SensorData offset[KVR_SENSOR_KIND_COUNT];      /* per kind, the offset last set; the gyroscope's is the rate
                                                             bias (rad/s) the direct mode subtracts */
    kelvor_SensorData lastSample[KVR_SENSOR_KIND_COUNT];  /* per kind, the sample preceding the next batch (direct mode,
                                                             gyroscope only; the others stay zero) */
    double directRotation[9];                             /* direct mode: orientation integrated from the gyroscope */
    double tiltRotation[9];                               /* orientation of gravity from the last accelerometer sample */
    double identityRotation[9];                           /* always the identity */
    double vectorRotation[9];                             /* direct mode: orientation of the last rotation-vector sample */
    uint8_t reserved[2184];                               /* unused; completes the record to KELVOR_INSTANCE_SIZE bytes,
                                                             where the arena begins */
} kelvor_Instance;

/* The caller's handle. */
typedef struct kelvor_SensorFusion {
    kelvor_Instance *instance; /* the instance in the work buffer (the buffer's address); null while not initialised */
} kelvor_SensorFusion;

/* "Kelvor Sensor Fusion Ver.1.0.0 2013/04/09" with its terminating zero. */
KVR_API extern const char _kelvor_sensor_fusion_version[42];

/* ---- Instance and lifecycle ---- */

/* The version text, _kelvor_sensor_fusion_version. Needs no instance. */
KVR_API const char *kelvor_SensorFusion_getVersion(void);
/* The work-buffer size to supply: KELVOR_SENSOR_FUSION_BUFFER_SIZE. Needs no instance. */
KVR_API int32_t kelvor_SensorFusion_getBufferSize(void);
/* Builds an instance in `buffer` (`size` bytes) and points the handle at it.
 * Clears the handle first. KVR_ERROR_PARAM: null handle. KVR_ERROR_GENERAL:
 * null buffer or size below KELVOR_INSTANCE_SIZE, or the arena could not be
 * set up. KVR_ERROR_MALLOC: the arena is too small for the sample buffers (the
 * handle stays null; nothing needs finalising). A handle already initialised
 * starts afresh; the earlier buffer is simply abandoned. */
KVR_API kvr_Result kelvor_SensorFusion_initialize(kelvor_SensorFusion *handle, void *buffer, int32_t size);
/* Tears the instance down, checks that its arena is empty, zero-fills the
 * instance record and clears the handle. KVR_ERROR_PARAM: null handle.
 * KVR_ERROR_GENERAL: the handle is not initialised, or the arena still holds a
 * block or is damaged (then the handle and record are kept). */
KVR_API kvr_Result kelvor_SensorFusion_finalize(kelvor_SensorFusion *handle);

/* ---- Settings and sensor input (KVR_ERROR_PARAM for an argument out of range) ---- */

/* Mode 0 to 4 (KELVOR_MODE_*). 0 to 3 are passed to the engine; 4 is kept
 * here alone. Changing the mode resets nothing. */
KVR_API kvr_Result kelvor_SensorFusion_setMode(kelvor_SensorFusion *handle, uint32_t mode);
/* App state 0 (calibrating the gyroscope at rest) or 1 (normal), for the engine. */
KVR_API kvr_Result kelvor_SensorFusion_setAppState(kelvor_SensorFusion *handle, uint32_t state);
/* Screen rotation 0 to 3, applied to the output matrices from the next output on. */
KVR_API kvr_Result kelvor_SensorFusion_setRotation(kelvor_SensorFusion *handle, uint32_t rotation);
/* The engine's blend weight `value` (any) of sensor kind 0 to 3. */
KVR_API kvr_Result kelvor_SensorFusion_setSensorReliability(kelvor_SensorFusion *handle, int32_t value,
                                                            uint32_t kind);
/* Offset mode 0 (the gyroscope bias stays as set) or 1 (estimated on line). */
KVR_API kvr_Result kelvor_SensorFusion_setOffsetMode(kelvor_SensorFusion *handle, uint32_t offsetMode);
/* The offset record of sensor kind 0 to 3; for the gyroscope its x, y, z are
 * the rate bias (rad/s) subtracted from every sample. A record with a value
 * that is NaN, infinite or of a magnitude above 1e100 is refused. */
KVR_API kvr_Result kelvor_SensorFusion_setOffset(kelvor_SensorFusion *handle, const kelvor_SensorData *record,
                                                 uint32_t kind);
/* Replaces the batch of sensor kind 0 to 3 with `count` (0 to 512) samples,
 * copied; 0 empties it. A batch stays until replaced: calc does not consume
 * it. A batch in which any value is NaN, infinite or of a magnitude above
 * 1e100 (no sensor's, and enough to leave the orientation NaN for good) is
 * refused, and the previous one stays. Timestamps are not checked. */
KVR_API kvr_Result kelvor_SensorFusion_setSensorData(kelvor_SensorFusion *handle, const kelvor_SensorData *samples,
                                                     int32_t count, uint32_t kind);

/* ---- Calculation and output ---- */

/* One step: in modes 0 to 3 the fusion engine's (its result is returned), in
 * the direct mode the gyroscope integration and rotation-vector conversion
 * (KVR_OK); in every mode then the tilt from the last accelerometer sample. */
KVR_API kvr_Result kelvor_SensorFusion_calc(kelvor_SensorFusion *handle);
/* Writes the orientation matrix of output `kind` (KELVOR_OUTPUT_*) times the
 * screen rotation's matrix into the nine doubles at `matrix`. Kinds above 3
 * are not refused: they give the screen matrix itself. */
KVR_API kvr_Result kelvor_SensorFusion_outputRotationMatrix3x3(kelvor_SensorFusion *handle, uint32_t kind,
                                                               double *matrix);
/* The engine's latest blended yaw, pitch and roll in rad (the screen rotation
 * does not apply). KVR_ERROR_STATE in the direct mode, which keeps no angles. */
KVR_API kvr_Result kelvor_SensorFusion_outputRotationAngle(kelvor_SensorFusion *handle, double *yaw, double *pitch,
                                                           double *roll);
/* Output kind 0 as the device's orientation quaternion (x, y, z, w). */
KVR_API kvr_Result kelvor_SensorFusion_outputDeviceQuaternion(kelvor_SensorFusion *handle, double *quaternion);

KVR_EXTERN_C_END

#endif /* KELVOR_SENSOR_FUSION_H */
