/* Second engine: keeps the orientation quaternion the library delivers.
 * Every step is stored as a frame in a ring of 256; the frame three behind the
 * newest is re-integrated with the newest gyroscope bias, corrected for tilt
 * (accelerometer) and heading (magnetic field), smoothed over earlier frames
 * and carried forward to the newest frame with the gyroscope. Plain C.
 *
 * Conventions: vectors are (x, y, z) in the engine frame; quaternions are
 * (x, y, z, w), scalar last, identity (0, 0, 0, 1), mapping device vectors into
 * the reference frame (Y up); matrices are nine doubles, row-major. Angles in
 * rad, rates in rad/s, times in s.
 *
 * A rate record is four doubles: three gyroscope rates in rad/s (component
 * order y, x, z of the sensor, not negated, bias not removed) and h, half the
 * interval between the two samples they average, in s. */
#ifndef KELVOR_KVR_SENSOR_FUSION2_H
#define KELVOR_KVR_SENSOR_FUSION2_H

#include "kelvor/kvr_types.h"
#include "kelvor/kvr_heap2.h"
#include "kelvor/kvr_rot3dopt2.h"

KVR_EXTERN_C_BEGIN

/* Number of frame records in the ring. */
#define KVR_SENSOR_FUSION2_FRAME_COUNT 256

/* One step of the second engine. */
typedef struct kvr_SensorFusion2Frame {
    kvr_Env *heap;           /* environment whose arena holds `rates` */
    int32_t count;           /* number of rate records in `rates` */
    double *rates;           /* own copy of the step's rate records, 4 doubles each (rad/s x3, s); arena memory */
    double bias[3];          /* gyroscope bias used for this frame, rad/s (engine component order) */
    double gravity[3];       /* averaged accelerometer vector as handed in, m/s^2, pointing down */
    double gravityUnit[3];   /* `gravity` normalised (unit length, or unchanged when shorter than 1e-8) */
    double magneticField[3]; /* averaged magnetic vector as handed in, microtesla */
    double magneticUnit[3];  /* `magneticField` normalised like `gravityUnit` */
    double tiltAngles[3];    /* frames 0 to 8 only: angles of the gravity-only orientation, rad */
    /* orientation at the frame's end, propagated by gyroscope; the corrected one once anchored */
    double gyroOrientation[4];
    double reintegrated[4];   /* orientation integrated again when three behind the newest, before correction */
    double tiltCorrected[4];  /* orientation after the tilt correction */
    double corrected[4];      /* orientation after the tilt and (when it ran) the heading correction */
    double rotationSensor[4]; /* recorded only: orientation of the frame's last rotation-vector sample */
    uint32_t frameIndex;      /* recorded only: frame count at the frame's step */
    double maxDeviation;      /* recorded only: largest squared matrix deviation of the still test that corrected it */
    double turn;              /* squared distance of the frame's gyroscope increment quaternion from the identity */
    double turnChange;        /* half the absolute second difference of `turn` over this frame and the two before */
} kvr_SensorFusion2Frame;

/* The second engine. */
typedef struct kvr_SensorFusion2 {
    kvr_Env *heap;         /* environment whose arena serves the frame copies */
    double biasSeed[3];    /* gyroscope bias for the first frame after init, rad/s (engine component order) */
    double orientation[4]; /* current orientation quaternion, the engine's output (not necessarily unit) */
    double rateSum[3];     /* calibration: sum of h times each rate while the app state is 0, rad */
    double timeSum;        /* calibration: sum of h over the same records, s */
    double magneticSum[3]; /* sum of magnetic vectors rotated into the reference frame, microtesla */
    /* ring of frames, frame f at entry (f + 256) mod 256 */
    kvr_SensorFusion2Frame frames[KVR_SENSOR_FUSION2_FRAME_COUNT];
    kvr_Rot3DOpt2 optimizers[2]; /* owned optimiser records; constructed and initialised, not solved by the step */
    uint32_t mode;               /* sensor-combination mode 0 to 3, copied before every step */
    uint32_t offsetMode;         /* offset mode, copied before every step; non-zero enables bias learning */
    uint32_t appState;           /* app state: 0 calibrates the gyroscope bias at rest, 1 normal */
    uint32_t lastAppState;       /* app state the previous step saw */
    uint32_t appStateChanged;    /* 1 after an app-state setting, cleared by the next step */
    /* steps since init; the step works on frame number `frameCount`. From 2^31 - 1 on it steps
     * through its last 256 values, keeping its place in the ring */
    int32_t frameCount;
    int32_t calibrationStart; /* `frameCount` at the step that saw the app state turn 0 */
} kvr_SensorFusion2;

/* Clears the record, keeps `env` for the frame copies, constructs both optimisers. */
KVR_API kvr_Result kvr_construct_SensorFusion2(kvr_SensorFusion2 *fusion2, kvr_Env *env);
/* Gives every frame copy back to the arena. A second call finds nothing to free. */
KVR_API kvr_Result kvr_destruct_SensorFusion2(kvr_SensorFusion2 *fusion2);
/* Frees the copies, clears the ring, restarts the frame count with app state 1,
 * clears `magneticSum`. Keeps `orientation`, `biasSeed` and the calibration sums. */
KVR_API kvr_Result kvr_SensorFusion2_init(kvr_SensorFusion2 *fusion2);
/* One step. `rates`: `rateCount` rate records; `gravity`, `magneticField`:
 * three doubles each (engine frame); `rotationSamples`: `rotationCount`
 * rotation-vector samples, recorded only. Always KVR_OK. */
KVR_API kvr_Result kvr_SensorFusion2_calc(kvr_SensorFusion2 *fusion2, int32_t rateCount, const double *rates,
                                          const double *gravity, const double *magneticField, int32_t rotationCount,
                                          const kelvor_SensorData *rotationSamples);
/* Writes `orientation` as a row-major rotation matrix (nine doubles). */
KVR_API kvr_Result kvr_SensorFusion2_outputR(kvr_SensorFusion2 *fusion2, double *matrix);

KVR_EXTERN_C_END

#endif /* KELVOR_KVR_SENSOR_FUSION2_H */
