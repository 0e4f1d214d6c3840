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
 *   4. Per frame: for every sensor kind one setSensorData with the samples
 *      that arrived since the last frame, and an empty batch (count 0) for a
 *      kind with none; then calc, then outputRotationMatrix3x3 and/or
 *      outputRotationAngle. The empty batch matters: a batch stays until
 *      replaced, and a kind left out keeps its old batch, which the direct
 *      mode (4) integrates again (its first sample measured from its own
 *      last: a spurious turn) and the tilt output reads again; modes 0 to 3
 *      fuse each batch once either way (the engine empties its own copy at
 *      every calc). More than 512 samples of a kind: split every
 *      kind's samples, oldest first, into rounds of at most 512, one round of
 *      setSensorData (empty batches for kinds that ran out) and calc each;
 *      read the outputs after the last round.
 *   5. kelvor_SensorFusion_finalize(&handle); the buffer may then be reused
 *      or released. Keep the buffer alive and unmoved from 2 to 5.
 *
 * Every call but getVersion and getBufferSize returns a kvr_Result: KVR_OK (0)
 * or a code with the top bit set (kelvor/kvr_types.h). A refused call changes
 * nothing. The settings, input, calc and output calls refuse with
 * KVR_ERROR_PARAM a null handle and a handle that is not initialised: never,
 * unsuccessfully, or no longer (finalised, also through another copy of the
 * handle, or torn down by a finalisation that failed); finalize refuses a null
 * handle with KVR_ERROR_PARAM and one whose instance is already finalised with
 * KVR_ERROR_GENERAL. Nothing is written then.
 *
 * Units: timestamps in ns (only differences matter), gyroscope in rad/s,
 * accelerometer in m/s^2 (only its direction is used by the tilt), magnetic
 * field in microtesla, the rotation vector as the x, y, z of the device's
 * orientation quaternion; angles in rad. Samples are in the device's own
 * sensor axes: x to the right along the short edge, y up along the long edge,
 * z out of the screen (seen by someone facing the screen of an upright phone
 * in portrait). Matrices are nine doubles, row-major, acting on column
 * vectors; quaternions are (x, y, z, w), the scalar w last. What the outputs
 * mean: "Frames and angles" below.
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
#define KELVOR_MODE_FUSION 0u    /* gyroscope, accelerometer and magnetic field fused */
#define KELVOR_MODE_GYROSCOPE 1u /* gyroscope only */
#define KELVOR_MODE_TILT 2u      /* gyroscope with the tilt corrected by the accelerometer */
#define KELVOR_MODE_MEASURED 3u  /* angles from accelerometer and magnetic field alone; output kind 0 as in mode 0 */
#define KELVOR_MODE_DIRECT 4u    /* gyroscope integrated and rotation vector converted without fusion */

/* Output kinds (kelvor_SensorFusion_outputRotationMatrix3x3); above 3 gives
 * the screen matrix alone. */
#define KELVOR_OUTPUT_FUSED 0u    /* fused orientation (direct mode: integrated gyroscope) */
#define KELVOR_OUTPUT_TILT 1u     /* orientation of gravity alone, from the last accelerometer sample */
#define KELVOR_OUTPUT_IDENTITY 2u /* identity */
#define KELVOR_OUTPUT_ROTATION_VECTOR                                                                                  \
    3u /* direct mode: last rotation-vector sample; else kind 0, rows 1, 2 exchanged */

/* The instance record: the first KELVOR_INSTANCE_SIZE bytes of the work
 * buffer, zero-filled by initialize. Per-kind arrays are indexed by the
 * sensor kind (KVR_SENSOR_GYROSCOPE ... KVR_SENSOR_ROTATION_VECTOR). Read it
 * only for diagnostics; the calls below are the interface. */
typedef struct kelvor_Instance {
    kvr_Env env;              /* environment; its arena is the rest of the work buffer */
    kvr_SensorFusion engine;  /* the fusion engine, constructed in place */
    uint32_t mode;            /* public mode 0 to 4 (4, the direct mode, initially) */
    uint32_t directStepCount; /* direct-mode steps since initialize; 0: next is the first */
    uint32_t screenRotation;  /* screen rotation 0 to 3 applied to every output matrix (1 initially) */
    /* per kind, 512 samples (16384 bytes) of arena memory: the current batch */
    kelvor_SensorData *sampleBuffer[KVR_SENSOR_KIND_COUNT];
    int32_t sampleCount[KVR_SENSOR_KIND_COUNT]; /* per kind, samples in sampleBuffer (0 to 512) */
    /* per kind, the offset last set; the gyroscope's is the rate bias (rad/s) the direct mode subtracts */
    kelvor_SensorData offset[KVR_SENSOR_KIND_COUNT];
    /* per kind, the sample preceding the next batch (direct mode, gyroscope only; the others stay zero) */
    kelvor_SensorData lastSample[KVR_SENSOR_KIND_COUNT];
    double directRotation[9];   /* direct mode: orientation integrated from the gyroscope */
    double tiltRotation[9];     /* orientation of gravity from the last accelerometer sample */
    double identityRotation[9]; /* always the identity */
    double vectorRotation[9];   /* direct mode: orientation of the last rotation-vector sample */
    /* unused; completes the record to KELVOR_INSTANCE_SIZE bytes, where the arena begins */
    uint8_t reserved[2184];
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
KVR_API kvr_Result kelvor_SensorFusion_setSensorReliability(kelvor_SensorFusion *handle, int32_t value, uint32_t kind);
/* Offset mode 0 (the gyroscope bias stays as set) or 1 (estimated on line). */
KVR_API kvr_Result kelvor_SensorFusion_setOffsetMode(kelvor_SensorFusion *handle, uint32_t offsetMode);
/* The offset record of sensor kind 0 to 3; for the gyroscope its x, y, z are
 * the rate bias (rad/s) subtracted from every sample. A record with a value
 * that is NaN, infinite or of a magnitude above 1e100, or a gyroscope offset
 * with a value above 1e4 rad/s in magnitude, is refused. */
KVR_API kvr_Result kelvor_SensorFusion_setOffset(kelvor_SensorFusion *handle, const kelvor_SensorData *record,
                                                 uint32_t kind);
/* Replaces the batch of sensor kind 0 to 3 with `count` (0 to 512) samples,
 * copied; 0 empties it. `samples` must not be null, not even with a count of
 * 0 (kelvor_Orientation_setSensorData takes that as an empty batch). A batch
 * stays until replaced: calc does not consume it. A batch in which any value
 * is NaN, infinite or of a magnitude above 1e100 (no sensor's, and enough to
 * leave the orientation NaN for good), or a gyroscope batch with a rate above
 * 1e4 rad/s in magnitude (no gyroscope measures a hundredth of it; the direct
 * mode's turns would stop being rotations), is refused, and the previous one
 * stays. Timestamps are not checked. */
KVR_API kvr_Result kelvor_SensorFusion_setSensorData(kelvor_SensorFusion *handle, const kelvor_SensorData *samples,
                                                     int32_t count, uint32_t kind);

/* ---- Calculation and output ----
 *
 * Frames and angles.
 *
 * Screen rotation. Every output matrix is the orientation R of its kind times
 * the matrix S of the screen rotation, multiplied on the right: matrix = R S.
 *
 *   rotation  S, by rows                      effect on the columns of R
 *   0         (0, 1, 0) (-1, 0, 0) (0, 0, 1)  new 0 = -old 1, new 1 = old 0 (a quarter turn)
 *   1         identity                        none; the initial setting
 *   2         (0, 1, 0) (1, 0, 0) (0, 0, 1)   0 and 1 exchanged: an x/y exchange, a reflection
 *                                             (determinant -1), not the inverse of 0
 *   3         (-1, 0, 0) (0, -1, 0) (0, 0, 1) 0 and 1 negated (a half turn)
 *
 * To recover R, multiply on the right by the inverse of S: its transpose for
 * 0, S itself for 1 to 3. kelvor_SensorFusion_outputDeviceQuaternion does
 * that itself. Below, R is the matrix with S taken off, E and X are fixed
 * exchanges of axes and W turns the engines' reference frame to z up:
 *   E, rows (0, -1, 0) (-1, 0, 0) (0, 0, -1): device (x, y, z) to the engines'
 *      axes (-y, -x, -z);
 *   X, rows (0, 1, 0) (1, 0, 0) (0, 0, 1): x and y exchanged;
 *   W, rows (1, 0, 0) (0, 0, 1) (0, -1, 0): the engines' reference (X, Y, Z),
 *      whose -Y is up, to (X, Z, -Y).
 *
 * Output kind 0, modes 0 to 3. R takes device vectors to the world (it is not
 * the transpose), in the engines' axes on both sides:
 *   v_world = W R E v_device.
 * Read as columns: R holds the device's -y, -x and -z axes (the last out of
 * its back), each written as (x, -z, y) of the world below. The steady
 * estimator (kelvor/orientation.h) gives this same matrix in a world whose y
 * is magnetic north; that header sets the two worlds side by side.
 * The world has z up, against gravity; y is horizontal, the direction in
 * which the device's back (its -z axis) faced at the start, and x = y cross z,
 * to the right of y seen from above. y is not magnetic north in any mode: the
 * heading starts where the device looked, and in modes 0 and 3 the magnetic
 * field holds it there rather than turning it to north. (A device lying flat
 * at the start, its back vertical, gets y along its x axis, the right edge.)
 * The start: during its first nine calcs in modes 0 to 3 the engine takes the
 * orientation from gravity alone, the heading set afresh each time; from the
 * tenth on it carries the orientation with the gyroscope (in every mode,
 * mode 3 included), the tilt pulled to gravity (modes 0, 2, 3) and, in modes 0
 * and 3, the heading held by the magnetic field once the field summed over
 * the calcs at rest (or in app state 0) reaches 1000 microtesla (about 22
 * calcs at the Earth's 45). Modes 0 and 3 therefore give the same output
 * kind 0; they differ in the angles. An upright phone in portrait facing the
 * world's y gives W R E = rows (1, 0, 0) (0, 0, -1) (0, 1, 0) and R = rows
 * (0, -1, 0) (1, 0, 0) (0, 0, 1).
 *
 * Output kind 0, mode 4 (direct). R takes device vectors, with x and y
 * exchanged on both sides, to the device's own axes at the first direct calc:
 *   v_start = X R X v_device.
 * That "world" is the device itself, not gravity: z is up only if the device
 * then lay flat, screen up. R is the identity until the second direct calc.
 * A turn by a about the device's own z (counter-clockwise seen from the
 * screen) makes R a rotation by -a about z.
 *
 * Output kind 1 (tilt, every mode), from the last accelerometer sample alone:
 * R = transpose(kvr_Rot3DR_setZXY(heading, pitch, 0)) X (kelvor/kvr_rot3d.h)
 * with pitch = asin(z), heading = atan2(-x, -y) of the unit accelerometer
 * vector (x, y, z), a reflection
 * (determinant -1). W R X takes the measured up direction to the world's z;
 * its turn about the vertical follows the tilt, not the heading. The identity
 * until the first accelerometer sample.
 * Output kind 3: in mode 4 R(q) X of the last rotation-vector sample q, so
 * that R X is the device-to-world rotation of that sample itself (a
 * reflection; the identity until the first sample); in modes 0 to 3 the
 * matrix of kind 0 with rows 1 and 2 exchanged (Y R).
 * Output kind 2 is the identity, kinds above 3 likewise (so the output is S).
 *
 * When the outputs hold. Kind 0 in modes 0 to 3: from the first calc with an
 * accelerometer sample (before it the engine's default gravity gives R = the
 * identity); the heading as above from the tenth calc. Kind 0 in mode 4: from
 * the second direct calc (the first only records the gyroscope sample to
 * measure from). Kind 1, and kind 3 in mode 4: from the first calc with a
 * sample of their kind. Angles: from the second calc in modes 0 to 3 (the
 * first gives 0, 0, 0). Changing the mode resets nothing: each mode's state
 * is kept while another runs.
 *
 * Angles (kelvor_SensorFusion_outputRotationAngle), the fusion engine's
 * blended yaw, pitch and roll, not screen-rotated. They are not the angles of
 * output kind 0 (a second engine delivers that) and have their own reference:
 * magnetic north. Zero pose: screen vertical, the device's x axis up
 * (landscape), its back facing magnetic north.
 *   yaw   -pi to pi: the compass direction of the device's back, clockwise
 *         seen from above, from magnetic north (east +pi/2). In modes 1 and 2
 *         the magnetic field only sets its start, the heading of the first
 *         calc (without a magnetometer sample in that calc: 0 where the back
 *         then faced), and the gyroscope carries it from there. Undefined for
 *         a device lying flat.
 *   pitch -pi/2 to pi/2: the elevation of the device's back above the horizon
 *         (looking up positive; lying flat screen up -pi/2).
 *   roll  -pi to pi: the direction of up in the screen's plane, counter-
 *         clockwise from the device's x axis seen from the screen: 0 with x up,
 *         pi/2 upright in portrait, pi with x down, -pi/2 upside down.
 * They compose, in the engines' axes, as Ry(yaw) Rx(pitch) Rz(roll), the
 * elementary rotations acting on column vectors: the engine's fusedRotation
 * (kelvor/kvr_sensor_fusion.h).
 *
 * Reliability weights (setSensorReliability; setMode writes the mode's
 * 112/16/16, 112/0/0, 112/16/0 or 0/16/16 for the gyroscope, the
 * accelerometer and the magnetic field). Each calc moves yaw the fraction
 * w_magnetic / (w_gyroscope + w_magnetic) of the way from the gyroscope's
 * propagated yaw to the magnetic heading, and pitch and roll the fraction
 * w_accelerometer / (w_gyroscope + w_accelerometer) to the accelerometer's
 * tilt. A zero sum keeps the propagated angle; a fraction below 0 or above 1
 * (negative weights) moves it away from or past the measured one.
 * The differences are not wrapped: where the propagated and measured yaw lie
 * on either side of +-pi (the back facing south) the blend cuts across zero
 * (3.1 and -3.1 blend to 2.325). The weights shape the angles only: output
 * kind 0 and the quaternion do not depend on them, nor does the rotation
 * vector's weight (stored, never read).
 */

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
/* Output kind 0 as the device's orientation: the unit quaternion q = (x, y,
 * z, w), w the scalar part (w >= 0), that takes a vector in the phone's own
 * sensor axes to the world, v_world = q v_device q*, whatever setRotation
 * says. Modes 0 to 3: the world of output kind 0 above, z up against gravity,
 * y the horizontal direction the device's back faced at the start (not
 * magnetic north), x = y cross z; the matrix of q is W R E. Mode 4: the
 * device's own axes at the first direct calc (y its long edge then, z up only
 * if it lay screen up); the matrix of q is X R X. An
 * upright phone in portrait facing y gives (sin 45 deg, 0, 0, cos 45 deg):
 *
 *     double q[4];
 *     kelvor_SensorFusion_outputDeviceQuaternion(&handle, q);
 *
 * KVR_ERROR_PARAM for a null `quaternion` (nothing written); reads the
 * outputs, changes nothing. */
KVR_API kvr_Result kelvor_SensorFusion_outputDeviceQuaternion(kelvor_SensorFusion *handle, double *quaternion);

KVR_EXTERN_C_END

#endif /* KELVOR_SENSOR_FUSION_H */
