// The steady orientation estimator: records and steps. Not exported; the
// public calls in kelvor_orientation.cpp wrap it, and the tests reach its
// steps through the static archive.
//
// Frames: the gyroscope integrates device axes into its own frame (gyroQuaternion);
// the tilt quaternion turns that frame so that the low-passed accelerometer
// points up; the heading, a rotation about the vertical, turns the horizontal
// part of the field to north. Orientation = heading x tilt x gyro, a rotation
// of device vectors into the world (x east, y north, z up). Quaternions are
// (x, y, z, w), scalar last.
#ifndef KVR_SRC_ORIENTATION_KVR_STEADY_ESTIMATOR_H
#define KVR_SRC_ORIENTATION_KVR_STEADY_ESTIMATOR_H

#include <cstdint>

#include "kelvor/orientation.h"
#include "orientation/kvr_steady_helpers.h"

// Rest detection: every sample's deviation from a short low-pass, for both
// sensors, stays below a threshold for long enough.
struct kvr_SteadyRest {
    double gyroMean[3];   // rad/s, short low-pass of the raw rate
    double accelMean[3];  // m/s^2, short low-pass of the acceleration
    uint32_t gyroSeen;    // 1 once gyroMean holds a sample
    uint32_t accelSeen;   // 1 once accelMean holds a sample
    double steadySeconds; // how long both have stayed steady
    uint32_t gyroSteady;  // the newest gyroscope sample was steady
    uint32_t accelSteady; // the newest accelerometer sample was steady
    kvr_SteadyGain gyroMeanGain;
    kvr_SteadyGain accelMeanGain;
    kvr_SteadyGain biasGain; // the bias learnt at rest
};

// The magnetic reference and the disturbance bookkeeping.
struct kvr_SteadyField {
    double referenceNorm;    // microtesla; 0 while no reference
    double referenceDip;     // rad, positive below the horizon
    double candidateNorm;    // the disturbed field seen lately, microtesla; 0 while none
    double candidateDip;     // rad
    double candidateSeconds; // how long the candidate has stayed consistent
    double rejectedSeconds;  // how long corrections have been suspended (decays while undisturbed)
    uint32_t disturbed;      // the newest field sample was disturbed
    uint32_t reserved;
};

// The calibrated field's constant offset in device axes (the calibration's
// residue, a few microtesla on phones), fitted from the turns: the Earth's
// field is fixed in the level frame, so G (m - offset) stays put while G,
// device into level, turns. Running means over the undisturbed samples, and
// the field's mean at rest, which shows a new offset (a magnet attached).
struct kvr_SteadyResidue {
    double meanRotation[9];       // mean of G, row-major
    double meanField[3];          // microtesla, mean of m (device axes)
    double meanLevelField[3];     // microtesla, mean of G m
    double meanSquare;            // microtesla^2, mean of |m|^2
    double weight;                // s, rate-weighted time fed, while below the time constant
    double fedSeconds;            // s, time fed since the means (re)started
    double offset[3];             // microtesla, device axes: taken off every field sample
    double headingSensitivity[3]; // rad/microtesla: how the heading would move with the offset
    double restField[3];          // microtesla, mean of G (m - offset) over the rest's current block
    double restSeconds;           // s, field time in that block; 0 while in motion
    uint32_t taken;               // 1 once a fit has been taken
    uint32_t unfitted;            // 1 while samples fed since the frame's fit
};

// The frame's field samples, gathered for the once-a-frame judgement,
// correction, lag and residue steps: each sample needs its own attitude only
// to reach the level frame, and between two frames the heading, the
// reference and the fit move too little to judge the samples apart. Sums
// are over the samples' intervals (seconds x value).
struct kvr_SteadyFieldFrame {
    double levelSum[3];        // microtesla s: the level field (offset off, lag forward)
    double newestLevel[3];     // microtesla: the newest sample's, for a frame whose samples span no time
    double seconds;            // s, the samples' intervals
    double verticalRateSum;    // rad: the rate about the vertical
    double newestVerticalRate; // rad/s: the newest sample's
    double verticalSquareSum;  // rad^2/s: its square
    // For the residue, while it may fit:
    double attitudeSum[4];    // s: the six-axis quaternion (tilt x gyro)
    double newestAttitude[4]; // the newest sample's
    double fieldSum[3];       // microtesla s: m, as measured
    double shiftSum[3];       // microtesla s: m less what was rotated into the level field (offset, lag)
    double squareSum;         // microtesla^2 s: |m|^2
    double residueWeight;     // s, the intervals weighed down by the turn's rate
    int64_t newestTime;       // ns, the newest sample gathered
    uint32_t samples;         // gathered since the last frame
    uint32_t residueSamples;  // of them, gathered for the residue
};

// Samples of one kind whose stamps went back behind the kind's clock but
// advance among themselves: a clock that may have restarted.
struct kvr_SteadyClockRestart {
    int64_t newest;   // ns, the run's newest stamp
    uint32_t samples; // in the run; 0 while none
    uint32_t reserved;
};

struct kvr_SteadyEstimator {
    kelvor_OrientationSettings settings;

    // Gyroscope
    double gyroQuaternion[4]; // device axes into the gyroscope's frame
    double bias[3];           // rad/s, device axes
    double rate[3];           // rad/s, the newest bias-corrected rate
    int64_t gyroTime;         // ns, newest gyroscope sample taken
    uint32_t gyroSeen;        // 1 once gyroTime is set

    // Inclination
    uint32_t accelSeen;        // 1 once accelTime is set
    int64_t accelTime;         // ns
    kvr_SteadyLowPass gravity; // the accelerometer in the gyroscope's frame, low-passed
    double tiltQuaternion[4];  // the gyroscope's frame into one whose z axis is up (along the low-passed accelerometer)
    uint32_t tiltValid;        // 1 once an accelerometer sample has set the tilt
    uint32_t accelRejected;    // the newest accelerometer sample was left out
    uint32_t gravityFresh;     // 1 when the low-pass took a sample since the tilt was last levelled
    uint32_t reservedTilt;
    double motionIntensity; // (m/s^2)^2, low-passed squared deviation of the acceleration's magnitude from g
    double turnIntensity;   // (rad/s)^2, low-passed squared rate, sampled with the accelerometer
    kvr_SteadyGain motionGain;
    // The tilt's time constant over tiltTimeConstant, from motionIntensity and
    // turnIntensity at the end of the last frame (1 before any): a frame's
    // samples share it.
    double tiltStretch;

    // Heading
    uint32_t magSeen;        // 1 once magTime is set
    uint32_t headingValid;   // 1 once a field sample has corrected the heading
    int64_t magTime;         // ns
    double heading;          // rad, turn about the vertical, in (-pi, pi]
    uint32_t headingSamples; // corrections since the heading started, for the fast start
    uint32_t reserved;
    double headingStartSeconds; // time since the first correction, while below headingStartTime
    double headingUncertainty;  // rad, how far the heading may have drifted: grows without corrections
    double headingStartSpread;  // rad^2, mean squared scatter of the field's heading during the fast start
    double frameHeadingStep;    // rad, the heading's corrections since the last frame, after the fast start
    double magLag;              // s, how long the field samples lag the gyroscope, learnt
    double verticalRateSquare;  // (rad/s)^2, low-passed square of the rate about the vertical
    int64_t headingTime;        // ns, the last field sample that corrected the heading
    kvr_SteadyField field;
    kvr_SteadyResidue residue;
    kvr_SteadyFieldFrame fieldFrame;

    kvr_SteadyRest rest;

    // Per kind: gyroscope, accelerometer, magnetic field.
    kvr_SteadyClockRestart gyroRestart;
    kvr_SteadyClockRestart accelRestart;
    kvr_SteadyClockRestart magRestart;

    int64_t firstTime;       // ns, the first sample taken
    int64_t newestTime;      // ns, the newest sample taken
    uint32_t timeSeen;       // 1 once firstTime is set
    uint32_t ignoredSamples; // beyond the range or out of order

    double orientation[4]; // heading x tilt x gyro, formed at the end of each calc

    // Angles near the heading and the reference dip, with their cosines and
    // sines, formed anew only once the angles have moved further than
    // kvr_steady::kSmallTurn from them: the field samples are turned back by
    // these, the differences left being small angles, and the heading
    // quaternion is the half angle's turned by its small difference.
    double nearHeading;        // rad
    double nearHeadingUnit[2]; // (cos, sin) of nearHeading
    double nearHalfUnit[2];    // (cos, sin) of nearHeading / 2
    double nearDip;            // rad
    double nearDipUnit[2];     // (cos, sin) of nearDip
};

// Settings
bool kvr_SteadyEstimator_settingsValid(const kelvor_OrientationSettings *settings);

// Starts afresh with the given settings.
void kvr_SteadyEstimator_reset(kvr_SteadyEstimator *estimator, const kelvor_OrientationSettings *settings);

// One sample of each kind. Samples must come in timestamp order across kinds;
// each step checks its own kind's order and range.
void kvr_SteadyEstimator_gyroscope(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample);
void kvr_SteadyEstimator_accelerometer(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample);
void kvr_SteadyEstimator_magneticField(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample);

// The end of a frame (calc): the tilt levelled to the low-passed
// accelerometer and the bias learnt in motion from that step, once for all
// the frame's samples; the quaternions brought back to unit length; then
// orientation = heading x tilt x gyro.
void kvr_SteadyEstimator_endFrame(kvr_SteadyEstimator *estimator);
// The orientation carried `seconds` further by the newest rate (0: as it is).
void kvr_SteadyEstimator_predict(const kvr_SteadyEstimator *estimator, double seconds, double *quaternion);
void kvr_SteadyEstimator_status(const kvr_SteadyEstimator *estimator, kelvor_OrientationStatus *status);

#endif // KVR_SRC_ORIENTATION_KVR_STEADY_ESTIMATOR_H
