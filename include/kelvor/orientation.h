/* Kelvor steady orientation: a second estimator beside kelvor_SensorFusion.
 *
 * It fuses the gyroscope, accelerometer and magnetic field into the device
 * orientation and is built to hold the view still where the fusion modes let
 * it swing: the tilt comes from the accelerometer low-pass filtered over
 * seconds in the gyroscope's own frame, so that walking, running and hand
 * shake average out; the heading comes from the horizontal part of the
 * magnetic field only, and is left to the gyroscope while the field differs
 * from the one learnt while undisturbed (a magnet, steel, a car) in a way
 * that also turns its direction away from the gyroscope's heading (while
 * the gyroscope is silent, over maxSampleInterval or before its first
 * sample, the heading is not held and such a field is not judged disturbed);
 * the gyroscope bias is learnt at rest and, slowly, in calm motion from the
 * tilt's and the heading's corrections (the heading's show its part about the
 * vertical, which a device panned and never at rest would otherwise keep).
 * A constant offset the field's calibration leaves in device axes (a few
 * microtesla on phones, which swings the field's direction with the pose) is
 * fitted from the turns, where the Earth's field stays fixed in the level
 * frame, and taken off every field sample once the turns have spread enough
 * and the fit explains the field (a passing magnet leaves it unexplained); a
 * first fit is taken only within the first 15 s of undisturbed field, or of
 * the field since a rest whose field no longer matched the fit's (a magnet
 * attached to the device: the fit then starts again), and the heading moves
 * with each fit as if its offset had been taken off all along.
 *
 * Calling order (the same pattern as kelvor_SensorFusion):
 *   1. size = kelvor_Orientation_getBufferSize(); allocate a buffer of at
 *      least that many bytes, aligned to 16 bytes.
 *   2. kelvor_Orientation_initialize(&handle, buffer, size): default settings
 *      (kelvor_Orientation_defaultSettings), screen rotation 1.
 *   3. Optionally setSettings and setRotation (any time).
 *   4. Per frame: one setSensorData per sensor kind that delivered samples
 *      since the last frame, then calc, then outputRotationMatrix3x3 (or the
 *      predicted matrix for the display time, the quaternion, the status).
 *      A kind with no new samples needs no call: calc empties every batch,
 *      so no call and an empty batch (count 0) are the same. A calc with no
 *      batch at all takes nothing and leaves the outputs as they were (the
 *      predicted matrix still follows the display time). A second
 *      setSensorData of a kind before calc replaces the first, so more than
 *      512 samples of a kind take several rounds of setSensorData and calc,
 *      oldest first; read the outputs after the last round.
 *   5. kelvor_Orientation_finalize(&handle). Keep the buffer alive and unmoved
 *      from 2 to 5.
 *
 * calc takes every sample handed in since the previous calc, of all kinds, in
 * timestamp order (equal timestamps: gyroscope, accelerometer, magnetic
 * field), each interval measured from the previous sample of its own kind.
 * A sample whose stamp repeats or goes back behind its kind's newest is
 * ignored (status.ignoredSamples) and leaves that kind's clock alone. Only
 * eight such samples in a row, each advancing on the one before by at most
 * maxSampleInterval, are a clock that restarted: the eighth starts the kind's
 * clock afresh, like its first sample, and the seven before stay ignored.
 * Each sample is integrated or filtered as it comes; the tilt's levelling to
 * the low-passed accelerometer, and the bias learnt in motion from that step,
 * wait for the end of calc. So the framing changes the output bits a little,
 * not the behaviour: the same samples in 60 calcs a second and in 7 end
 * within a thousandth of a degree.
 * Unlike kelvor_SensorFusion, calc consumes the batches: a kind without a new
 * batch contributes nothing to the next calc. The rotation vector (kind 3) is
 * accepted and checked like the others but not used.
 *
 * Every call but getBufferSize returns a kvr_Result: KVR_OK (0) or a code with
 * the top bit set (kelvor/kvr_types.h). A refused call changes nothing. Calls
 * on a null handle or one that is not initialised return KVR_ERROR_PARAM.
 *
 * World frame: z up (against gravity), y towards magnetic north (the
 * horizontal part of the field), x east.
 *
 * The output matrix. outputRotationMatrix3x3 gives M = R S: S is the screen
 * rotation's matrix (the identity for rotation 1, the initial setting; the
 * others as the screen-rotation table of kelvor/sensor_fusion.h lists them),
 * and R holds the device's axes in the world, both in an order of their own:
 *   column 0 of R: the device's -y axis (from the top edge to the bottom),
 *   column 1:      its -x axis (from the right edge to the left),
 *   column 2:      its -z axis (out of its back, where the camera looks),
 * each written as (x, -z, y) of the world: (east, down, north). So R takes a
 * device vector written (-y, -x, -z) to the world written (x, -z, y).
 * Upright in portrait with the back facing north, R = rows (0, -1, 0)
 * (1, 0, 0) (0, 0, 1); with the back facing west, R = rows (0, 0, -1)
 * (1, 0, 0) (0, -1, 0). outputQuaternion gives the plain device-to-world
 * rotation instead (x east, y north, z up, no screen rotation).
 *
 * The same matrix, in another world, is kelvor_SensorFusion's output kind 0
 * in modes 0 to 3, so that an app can switch between the estimators without
 * changing how it uses the matrix. Only the worlds differ:
 *                  steady estimator (here)        kelvor_SensorFusion, modes 0-3
 *   z              up, against gravity            up, against gravity
 *   y              magnetic north                 horizontal, where the device's
 *                                                 back faced at the start
 *   x              east                           y cross z, to the right of y
 *   heading from   the magnetic field, settled    the start pose; the field
 *                  within headingStartTime of     then holds it there (modes 0
 *                  its first sample               and 3), never turns it to
 *                                                 north
 * (With useMagnetometer 0 the steady estimator's heading too is the
 * gyroscope's alone from the start pose, and its y is no longer north.)
 * A viewer that shows a panorama with north at its y axis therefore takes
 * the steady estimator; with kelvor_SensorFusion the panorama's y follows
 * wherever the device looked first. (kelvor_SensorFusion's direct mode 4
 * has a third world, the device itself at its first direct calc.)
 *
 * Results are defined to the bit: the same calls give the same output bits on
 * every platform. No allocation, no threads; the whole state lies in the
 * caller's buffer. One instance must not be used from two threads at once.
 * Plain C. */
#ifndef KELVOR_ORIENTATION_H
#define KELVOR_ORIENTATION_H

#include "kelvor/kvr_types.h"

KVR_EXTERN_C_BEGIN

/* Settings. Times in s, rates in rad/s, accelerations in m/s^2, fields in
 * microtesla, angles in rad. After each default, in parentheses, the range
 * kelvor_Orientation_setSettings accepts, both ends included; it refuses the
 * whole set when one value lies outside its range (NaN always does). Every
 * accepted value gives a working filter. The defaults were tuned once, for
 * hand-held phones and for body-worn sensors alike. */
typedef struct kelvor_OrientationSettings {
    /* Inclination */
    /* s, 3.0 (0.001 to 1e6): time constant of the accelerometer's low-pass in the gyroscope's frame; longer
     * averages walking out better, shorter corrects gyroscope drift faster. Intense motion stretches it, up
     * to four times: by 1 + (rms of the acceleration's magnitude less g, over this time constant / 7 m/s^2)^2;
     * fast turns shorten it, dividing it by 1 + (rms rate over the same delay / 7 rad/s)^4 */
    double tiltTimeConstant;
    /* m/s^2, 0.0 (0: off, else 0.1 to 1e6): samples whose magnitude differs from 9.81 by more than this are
     * left out of the low-pass (this biases the tilt under strong accelerations, hence off) */
    double accelerometerRejection;

    /* Heading */
    /* 1 (0 or 1): 0 leaves the heading to the gyroscope alone */
    int32_t useMagnetometer;
    /* 1 (0 or 1): suspend heading corrections while the field is disturbed */
    int32_t magneticRejection;
    /* s, 10.0 (0.001 to 1e6): time constant of the heading correction */
    double headingTimeConstant;
    /* s, 1.0 (0 to 3600): after the first field sample the heading settles this fast, as the mean of the
     * samples */
    double headingStartTime;
    /* fraction, 0.1 (0.001 to 1e6): a field whose magnitude differs from the reference's by more than this
     * fraction of it is disturbed, unless its direction agrees with the heading (then it is taken, ten times
     * slower) */
    double magneticNormThreshold;
    /* rad, 0.17453292519943295 (10 degrees; 0.001 to 1e6): a field whose dip angle differs from the
     * reference's by more is disturbed (with the same exception) */
    double magneticDipThreshold;
    /* s, 20.0 (0.001 to 1e6): the reference follows the undisturbed field this slowly */
    double magneticReferenceTimeConstant;
    /* s, 20.0 (0.001 to 1e6): a disturbance that stays consistent (within the same thresholds) this long is
     * taken as the new reference */
    double magneticNewFieldTime;
    /* s, 60.0 (0.001 to 1e6): corrections suspended this long resume, ten times slower, until the field is
     * accepted */
    double magneticMaxRejectionTime;

    /* Rest and gyroscope bias */
    /* rad/s, 0.03490658503988659 (2 degrees/s; 0.001 to 1e6): at rest the rate stays this close to its mean,
     * the mean within biasLimit plus this on every axis, and its part about the vertical (which the
     * accelerometer does not see turn) this close to the bias learnt so far */
    double restGyroscopeThreshold;
    /* m/s^2, 0.5 (0.001 to 1e6): at rest the acceleration stays this close to its mean */
    double restAccelerometerThreshold;
    /* s, 1.5 (0.001 to 1e6): both must hold this long for rest */
    double restTime;
    /* s, 3.0 (0.001 to 1e6): at rest the bias follows the mean rate this fast */
    double restBiasTimeConstant;
    /* s, 50.0 (0: off, else 0.001 to 1e6): in calm motion (the acceleration's magnitude within about 2 m/s^2
     * of g) the bias follows the rate at which the tilt corrections turn, this slowly, and the rate at which
     * the heading corrections turn ten times slower */
    double motionBiasTimeConstant;
    /* rad/s, 0.1 (0 to 1e6): the bias estimate stays within this per axis */
    double biasLimit;

    /* Input */
    /* rad/s, 35.0 (1 to 1e300): faster samples are ignored as faulty */
    double gyroscopeRange;
    /* m/s^2, 160.0 (20 to 1e300; below that gravity itself would be ignored): larger samples are ignored
     * as faulty */
    double accelerometerRange;
    /* microtesla, 5000.0 (100 to 1e300; below that the Earth's field would be ignored): larger samples are
     * ignored as faulty */
    double magneticRange;
    /* s, 0.1 (0.01 to 10; keep it above the sensors' sample intervals): longer intervals (a lost stretch of
     * samples) count as this long */
    double maxSampleInterval;
    /* s, 0.1 (0 to 1): outputPredictedRotationMatrix3x3 carries the orientation at most this far ahead */
    double predictionHorizon;
} kelvor_OrientationSettings;

/* The defaults listed above. */
KVR_API extern const kelvor_OrientationSettings kelvor_Orientation_defaultSettings;

/* What the estimator knows about its inputs, as of the newest sample calc took. */
typedef struct kelvor_OrientationStatus {
    /* 1 while gyroscope and accelerometer have been steady for restTime */
    int32_t atRest;
    /* 1 while the field differs from the reference (heading corrections suspended, if magneticRejection);
     * 0 while useMagnetometer is 0 */
    int32_t magneticDisturbance;
    /* 1 when the newest accelerometer sample was left out (beyond the range, or beyond
     * accelerometerRejection) */
    int32_t accelerometerRejected;
    /* 1 once a field sample has fixed the heading */
    int32_t headingValid;
    /* rad/s, device axes: the bias removed from the gyroscope */
    double gyroscopeBias[3];
    /* s since the last field sample that corrected the heading (from the start while none has) */
    double secondsSinceHeadingCorrection;
    /* microtesla, the learnt reference's magnitude (0 while none) */
    double magneticReferenceNorm;
    /* rad, the learnt reference's dip angle, positive below the horizon */
    double magneticReferenceDip;
    /* ns, the newest stamp calc took (0 while none): a batch that arrives late does not take it back, a
     * clock that restarts does (and the stamp the seconds above are measured from with it) */
    int64_t timestamp;
    /* samples ignored since initialize (held at 4294967295): beyond the range, or a stamp that repeats or
     * goes back */
    uint32_t ignoredSamples;
    /* 0 */
    uint32_t reserved;
} kelvor_OrientationStatus;

/* The instance in the caller's buffer; opaque. */
typedef struct kelvor_OrientationInstance kelvor_OrientationInstance;

/* The caller's handle. */
typedef struct kelvor_Orientation {
    kelvor_OrientationInstance *instance; /* in the work buffer; null while not initialised */
} kelvor_Orientation;

/* The work-buffer size to supply (50544 bytes in this version; ask, do not assume). Needs no instance. */
KVR_API int32_t kelvor_Orientation_getBufferSize(void);
/* Builds an instance in `buffer` (`size` bytes, 16-byte aligned) with the
 * default settings and points the handle at it; clears the handle first.
 * KVR_ERROR_PARAM: null handle. KVR_ERROR_GENERAL: null or misaligned buffer,
 * or size below getBufferSize(). */
KVR_API kvr_Result kelvor_Orientation_initialize(kelvor_Orientation *handle, void *buffer, int32_t size);
/* Zero-fills the instance and clears the handle. KVR_ERROR_PARAM: null
 * handle; KVR_ERROR_GENERAL: not initialised. */
KVR_API kvr_Result kelvor_Orientation_finalize(kelvor_Orientation *handle);
/* Forgets everything learnt (orientation, bias, reference field, batches);
 * keeps the settings and the screen rotation. */
KVR_API kvr_Result kelvor_Orientation_reset(kelvor_Orientation *handle);

/* Replaces the settings; refused (KVR_ERROR_PARAM, nothing changed) when a
 * value is out of its range. Takes effect at the next sample; what was learnt
 * is kept. */
KVR_API kvr_Result kelvor_Orientation_setSettings(kelvor_Orientation *handle,
                                                  const kelvor_OrientationSettings *settings);
KVR_API kvr_Result kelvor_Orientation_getSettings(kelvor_Orientation *handle, kelvor_OrientationSettings *settings);
/* Screen rotation 0 to 3, as kelvor_SensorFusion_setRotation (1 leaves the
 * matrix unchanged). */
KVR_API kvr_Result kelvor_Orientation_setRotation(kelvor_Orientation *handle, uint32_t rotation);

/* The batch of sensor kind 0 to 3 (KVR_SENSOR_*) for the next calc: `count`
 * (0 to 512) samples, copied; a second batch of the same kind before calc
 * replaces the first. `samples` may be null when `count` is 0: an empty
 * batch (unlike kelvor_SensorFusion_setSensorData, which refuses it).
 * Refused (KVR_ERROR_PARAM, the previous batch kept) for a null `samples`
 * with a count above 0, a kind or count out of range, or a batch holding a NaN,
 * an infinity or a value above 1e100 in magnitude. Finite samples beyond a
 * sensor's range (gyroscopeRange ...) are accepted here and ignored by calc. */
KVR_API kvr_Result kelvor_Orientation_setSensorData(kelvor_Orientation *handle, const kelvor_SensorData *samples,
                                                    int32_t count, uint32_t kind);
/* Takes the batches in timestamp order and empties them. */
KVR_API kvr_Result kelvor_Orientation_calc(kelvor_Orientation *handle);

/* The orientation as of the newest gyroscope sample (identity before the
 * first), nine doubles row-major, times the screen rotation's matrix: the
 * convention of kelvor_SensorFusion's output kind 0 in modes 0 to 3. */
KVR_API kvr_Result kelvor_Orientation_outputRotationMatrix3x3(kelvor_Orientation *handle, double *matrix);
/* The same, carried forward to `timestamp` (ns, the sensors' clock; usually
 * the frame's display time) by the newest bias-corrected rate, at most
 * predictionHorizon ahead; a timestamp before the newest gyroscope sample
 * gives the unpredicted matrix. */
KVR_API kvr_Result kelvor_Orientation_outputPredictedRotationMatrix3x3(kelvor_Orientation *handle, int64_t timestamp,
                                                                       double *matrix);
/* The orientation as a unit quaternion (x, y, z, w), scalar last, rotating
 * device axes into the world frame above (x east, y north, z up); no screen
 * rotation. */
KVR_API kvr_Result kelvor_Orientation_outputQuaternion(kelvor_Orientation *handle, double *quaternion);
KVR_API kvr_Result kelvor_Orientation_getStatus(kelvor_Orientation *handle, kelvor_OrientationStatus *status);

KVR_EXTERN_C_END

#endif /* KELVOR_ORIENTATION_H */
