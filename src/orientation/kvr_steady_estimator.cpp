// The steady estimator's settings, gyroscope integration, inclination and
// output. The heading is in kvr_steady_heading.cpp, rest and bias in
// kvr_steady_rest.cpp.
#include "orientation/kvr_steady_estimator.h"

#include "core/kvr_raw_double_inline.h"
#include "kelvor/kvr_memory.h"
#include "orientation/kvr_steady_internal.h"
#include "orientation/kvr_steady_rest.h"
#include "rotation/kvr_rot3d_inline.h"

extern "C" const kelvor_OrientationSettings kelvor_Orientation_defaultSettings = {
    /* tiltTimeConstant */ 3.0,
    /* accelerometerRejection */ 0.0,
    /* useMagnetometer */ 1,
    /* magneticRejection */ 1,
    /* headingTimeConstant */ 10.0,
    /* headingStartTime */ 1.0,
    /* magneticNormThreshold */ 0.1,
    /* magneticDipThreshold */ 0.17453292519943295, // 10 degrees
    /* magneticReferenceTimeConstant */ 20.0,
    /* magneticNewFieldTime */ 20.0,
    /* magneticMaxRejectionTime */ 60.0,
    /* restGyroscopeThreshold */ 0.03490658503988659, // 2 degrees/s
    /* restAccelerometerThreshold */ 0.5,
    /* restTime */ 1.5,
    /* restBiasTimeConstant */ 3.0,
    /* motionBiasTimeConstant */ 50.0,
    /* biasLimit */ 0.1,
    /* gyroscopeRange */ 35.0,
    /* accelerometerRange */ 160.0,
    /* magneticRange */ 5000.0,
    /* maxSampleInterval */ 0.1,
    /* predictionHorizon */ 0.1,
};

namespace {

// Every accepted value gives a working filter: its halves, squares and
// reciprocals stay normal doubles, and the sensors' ordinary readings stay
// within their ranges. Bounds are inclusive; NaN fails every comparison.
bool within(double value, double low, double high) { return value >= low && value <= high; }
// 0 switches the feature off.
bool offOrWithin(double value, double low, double high) { return value == 0.0 || within(value, low, high); }

// s: time constants and durations. A millisecond is shorter than any sample
// interval (the gain of one step is then about 1 already); 1e6 s is 11 days.
constexpr double kShortestTime = 0.001;
constexpr double kLongestTime = 1e6;
// Thresholds, in their own units.
constexpr double kSmallestThreshold = 0.001;
constexpr double kLargestThreshold = 1e6;
// m/s^2: a rejection tighter than this would leave out a still device's
// samples where gravity differs from its standard value.
constexpr double kTightestRejection = 0.1;
// Sensor ranges: below these a still device's ordinary readings (a slow turn,
// gravity, the Earth's field) would be ignored and the tilt or heading never start.
constexpr double kSmallestGyroscopeRange = 1.0;      // rad/s
constexpr double kSmallestAccelerometerRange = 20.0; // m/s^2
constexpr double kSmallestMagneticRange = 100.0;     // microtesla
constexpr double kLargestRange = 1e300;
// s, maxSampleInterval: it must exceed the sensors' sample intervals (100 Hz
// and faster at its lowest); ten seconds is a lost stretch, not an interval.
constexpr double kSmallestMaxSampleInterval = 0.01;
constexpr double kLargestMaxSampleInterval = 10.0;

// m/s^2: motion whose acceleration deviates from g by this much (rms) doubles
// the tilt's time constant. Under running or swinging the accelerations are
// not zero-mean in the gyroscope's frame over a few seconds (the phone's pose
// moves in step with them), so a longer average is needed there, while a calm
// hand keeps the short one that takes gyroscope drift back fast.
constexpr double kIntenseMotion = 7.0;
// The stretch is bounded, so that drift is still corrected in long shaking.
constexpr double kLongestTiltStretch = 4.0;
// rad/s: turning this fast (rms) halves the tilt's time constant, and the
// shortening grows with the fourth power of the rate (the squared rate's
// square: no root once a frame). The gyroscope's scale and axis
// errors, a few tenths of a percent, let its frame drift by that fraction of
// the rate: at 7 rad/s a degree or two each second, which a long average
// turns into degrees of tilt (and, through the field's vertical part, of
// heading). Hand-held views, walking, running and swinging turn at 3 rad/s
// or less, where the time constant shortens by a thirtieth at most.
constexpr double kFastTurn = 7.0;

// rad: the low-passed vector moves this little between two frames once the
// tilt has settled, and the correction then needs no square root.
constexpr double kSmallTilt = 0.01;

// The rotation that levels `up` (the low-passed accelerometer in the tilted
// frame); false when it is too short to have a direction.
bool levelCorrection(double *up, double *correction) {
    const double horizontal = up[0] * up[0] + up[1] * up[1];
    const double bound = kSmallTilt * up[2];
    if (up[2] > 0.0 && horizontal < bound * bound) {
        // The small-angle form of the rotation about up x z, scaled to unit
        // length: the next frame's correction takes up what it leaves.
        const double k = 0.5 / up[2];
        correction[0] = up[1] * k;
        correction[1] = -(up[0] * k);
        correction[2] = 0.0;
        correction[3] = 1.0;
        kvr_steady::renormalize(correction);
        return true;
    }
    const double norm = kvr_raw::sqrt(horizontal + up[2] * up[2]);
    if (!(norm > kvr_steady::kMinimumGravity)) {
        return false;
    }
    const double k = 1.0 / norm;
    const double unit[3] = {up[0] * k, up[1] * k, up[2] * k};
    kvr_steady::levelQuaternion(correction, unit);
    return true;
}

// Samples that must go back behind a kind's clock together, each advancing
// on the one before by at most maxSampleInterval, before the clock is taken
// to have restarted: fewer are stale stamps (a batch delivered twice, say)
// and are ignored.
constexpr uint32_t kRestartRun = 8;

// Adds a sample that went back to the run of such samples, or starts a new
// run with it; true once the run is long enough to be a restarted clock.
bool extendsRestart(kvr_SteadyClockRestart *run, int64_t timestamp, double longest) {
    const double step = run->samples != 0 ? kvr_steady::secondsBetween(run->newest, timestamp) : 0.0;
    if (step > 0.0 && step <= longest) {
        run->samples += 1;
    } else {
        run->samples = 1;
    }
    run->newest = timestamp;
    return run->samples >= kRestartRun;
}

int64_t shifted(int64_t timestamp, uint64_t shift) {
    return static_cast<int64_t>(static_cast<uint64_t>(timestamp) + shift);
}

// A kind's clock restarted at `timestamp` from `oldClock`. While the newest
// stamp is still on the old clock (no other kind has restarted before), the
// status goes back with the restart, and the stamps it measures from with it,
// so that the seconds since the last heading correction keep their meaning.
void carryStatusTimeBack(kvr_SteadyEstimator *estimator, int64_t oldClock, int64_t timestamp) {
    if (kvr_steady::secondsBetween(oldClock, estimator->newestTime) < 0.0) {
        return;
    }
    const uint64_t shift = static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(estimator->newestTime);
    estimator->newestTime = timestamp;
    estimator->firstTime = shifted(estimator->firstTime, shift);
    estimator->headingTime = shifted(estimator->headingTime, shift);
}

void setIdentity(double *q) {
    q[0] = 0.0;
    q[1] = 0.0;
    q[2] = 0.0;
    q[3] = 1.0;
}

} // namespace

bool kvr_SteadyEstimator_settingsValid(const kelvor_OrientationSettings *s) {
    const bool switches = (s->useMagnetometer == 0 || s->useMagnetometer == 1) &&
                          (s->magneticRejection == 0 || s->magneticRejection == 1);
    const bool tilt = within(s->tiltTimeConstant, kShortestTime, kLongestTime) &&
                      offOrWithin(s->accelerometerRejection, kTightestRejection, kLargestThreshold);
    const bool heading = within(s->headingTimeConstant, kShortestTime, kLongestTime) &&
                         within(s->headingStartTime, 0.0, 3600.0) &&
                         within(s->magneticNormThreshold, kSmallestThreshold, kLargestThreshold) &&
                         within(s->magneticDipThreshold, kSmallestThreshold, kLargestThreshold) &&
                         within(s->magneticReferenceTimeConstant, kShortestTime, kLongestTime) &&
                         within(s->magneticNewFieldTime, kShortestTime, kLongestTime) &&
                         within(s->magneticMaxRejectionTime, kShortestTime, kLongestTime);
    const bool rest = within(s->restGyroscopeThreshold, kSmallestThreshold, kLargestThreshold) &&
                      within(s->restAccelerometerThreshold, kSmallestThreshold, kLargestThreshold) &&
                      within(s->restTime, kShortestTime, kLongestTime) &&
                      within(s->restBiasTimeConstant, kShortestTime, kLongestTime) &&
                      offOrWithin(s->motionBiasTimeConstant, kShortestTime, kLongestTime) &&
                      within(s->biasLimit, 0.0, kLargestThreshold);
    const bool input = within(s->gyroscopeRange, kSmallestGyroscopeRange, kLargestRange) &&
                       within(s->accelerometerRange, kSmallestAccelerometerRange, kLargestRange) &&
                       within(s->magneticRange, kSmallestMagneticRange, kLargestRange) &&
                       within(s->maxSampleInterval, kSmallestMaxSampleInterval, kLargestMaxSampleInterval) &&
                       within(s->predictionHorizon, 0.0, 1.0);
    return switches && tilt && heading && rest && input;
}

void kvr_SteadyEstimator_reset(kvr_SteadyEstimator *estimator, const kelvor_OrientationSettings *settings) {
    kvr_custom_memset(estimator, 0, sizeof(*estimator));
    kvr_custom_memcpy(&estimator->settings, settings, sizeof(*settings));
    setIdentity(estimator->gyroQuaternion);
    setIdentity(estimator->tiltQuaternion);
    setIdentity(estimator->orientation);
    estimator->tiltStretch = 1.0;
    estimator->nearHeadingUnit[0] = 1.0;
    estimator->nearHalfUnit[0] = 1.0;
    estimator->nearDipUnit[0] = 1.0;
}

bool kvr_steady::takeFirstOrStaleInterval(kvr_SteadyEstimator *estimator, uint32_t *seen, int64_t *last,
                                          kvr_SteadyClockRestart *restart, int64_t timestamp, double interval,
                                          double *seconds) {
    if (*seen == 0) {
        *seen = 1;
        *last = timestamp;
        *seconds = 0.0;
        return true;
    }
    if (interval < 0.0 && extendsRestart(restart, timestamp, estimator->settings.maxSampleInterval)) {
        // The clock restarted: this sample starts it afresh, like a first one.
        carryStatusTimeBack(estimator, *last, timestamp);
        restart->samples = 0;
        *last = timestamp;
        *seconds = 0.0;
        return true;
    }
    // A repeated or stale stamp: measuring the next good sample from it would
    // integrate an interval that no two good samples span.
    estimator->ignoredSamples = kvr_steady::saturatingIncrement(estimator->ignoredSamples);
    return false;
}

void kvr_SteadyEstimator_gyroscope(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample) {
    double squared;
    if (!kvr_steady::withinRange(sample, estimator->settings.gyroscopeRange, &squared)) {
        // The next good sample then spans this one's interval too.
        estimator->ignoredSamples = kvr_steady::saturatingIncrement(estimator->ignoredSamples);
        return;
    }
    double seconds;
    if (!kvr_steady::takeInterval(estimator, &estimator->gyroSeen, &estimator->gyroTime, &estimator->gyroRestart,
                                  sample->timestamp, &seconds)) {
        return;
    }
    kvr_steady::noteTime(estimator, sample->timestamp);
    const double raw[3] = {sample->x, sample->y, sample->z};
    kvr_steady::restGyroscope(estimator, raw, seconds);

    estimator->rate[0] = raw[0] - estimator->bias[0];
    estimator->rate[1] = raw[1] - estimator->bias[1];
    estimator->rate[2] = raw[2] - estimator->bias[2];
    if (seconds > 0.0) {
        double step[4];
        kvr_steady::stepQuaternion(step, estimator->rate, seconds);
        kvr_steady::multiply(estimator->gyroQuaternion, estimator->gyroQuaternion, step);
    }
}

void kvr_SteadyEstimator_accelerometer(kvr_SteadyEstimator *estimator, const kelvor_SensorData *sample) {
    const kelvor_OrientationSettings &s = estimator->settings;
    double squared;
    if (!kvr_steady::withinRange(sample, s.accelerometerRange, &squared)) {
        estimator->ignoredSamples = kvr_steady::saturatingIncrement(estimator->ignoredSamples);
        estimator->accelRejected = 1;
        return;
    }
    double seconds;
    if (!kvr_steady::takeInterval(estimator, &estimator->accelSeen, &estimator->accelTime, &estimator->accelRestart,
                                  sample->timestamp, &seconds)) {
        return;
    }
    kvr_steady::noteTime(estimator, sample->timestamp);
    const double device[3] = {sample->x, sample->y, sample->z};
    kvr_steady::restAccelerometer(estimator, device, seconds);

    // m/s^2, how far the sample's magnitude is from g: the rejection's test
    // and the motion's intensity.
    const double deviation = kvr_steady::rootOfSquare(squared) - kvr_steady::kGravity;
    if (s.accelerometerRejection > 0.0) {
        if (deviation > s.accelerometerRejection || -deviation > s.accelerometerRejection) {
            estimator->accelRejected = 1;
            return;
        }
    }
    estimator->accelRejected = 0;

    const double motionGain = kvr_steady::keptGain(&estimator->motionGain, seconds, s.tiltTimeConstant);
    estimator->motionIntensity =
        estimator->motionIntensity + motionGain * (deviation * deviation - estimator->motionIntensity);
    estimator->turnIntensity =
        estimator->turnIntensity + motionGain * (kvr_rot::squaredLength(estimator->rate) - estimator->turnIntensity);

    // Gravity stays put in the gyroscope's frame while the device turns, so
    // there walking and shaking average out over the time constant. The tilt
    // is levelled to it once a frame (endFrame): between two frames the
    // low-passed vector moves by a fraction of a degree.
    double inGyroFrame[3];
    kvr_steady::rotate(inGyroFrame, estimator->gyroQuaternion, device);
    kvr_steady::lowPassUpdate(&estimator->gravity, inGyroFrame, seconds, s.tiltTimeConstant * estimator->tiltStretch);
    estimator->gravityFresh = 1;
}

namespace {

// The tilt's time constant over tiltTimeConstant for the next frame's
// samples: the motion's intensity moves over seconds, a frame is a
// sixtieth, and one stretch a frame keeps the stages' gain fixed at a fixed
// rate.
double tiltStretch(double motionIntensity, double turnIntensity) {
    const double stretch = 1.0 + motionIntensity * (1.0 / (kIntenseMotion * kIntenseMotion));
    const double bounded = stretch < kLongestTiltStretch ? stretch : kLongestTiltStretch;
    const double turn = turnIntensity * (1.0 / (kFastTurn * kFastTurn)); // (rate / kFastTurn)^2
    return bounded / (1.0 + turn * turn);
}

} // namespace

void kvr_SteadyEstimator_endFrame(kvr_SteadyEstimator *estimator) {
    double correction[4];
    bool levelled = false;
    const bool wasValid = estimator->tiltValid != 0;
    if (estimator->gravityFresh != 0) {
        estimator->gravityFresh = 0;
        estimator->tiltStretch = tiltStretch(estimator->motionIntensity, estimator->turnIntensity);
        double up[3];
        kvr_steady::rotate(up, estimator->tiltQuaternion, estimator->gravity.stage2);
        // False in free fall or for a filter still at zero: no direction to level.
        levelled = levelCorrection(up, correction);
        if (levelled) {
            kvr_steady::multiply(estimator->tiltQuaternion, correction, estimator->tiltQuaternion);
            estimator->tiltValid = 1;
        }
    }
    // The products since the last frame leave the quaternions off unit length
    // by rounding only (each step is unit up to rounding): one Newton step
    // here keeps them unit, off the per-sample chain.
    kvr_steady::renormalize(estimator->gyroQuaternion);
    kvr_steady::renormalize(estimator->tiltQuaternion);
    kvr_steady::fieldFrame(estimator);
    double six[4];
    kvr_steady::sixAxisQuaternion(estimator, six);
    static const double kNoTilt[4] = {0.0, 0.0, 0.0, 1.0};
    kvr_steady::motionBias(estimator, levelled && wasValid ? correction : kNoTilt, six, estimator->frameHeadingStep);
    estimator->frameHeadingStep = 0.0;
    kvr_steady::residueFit(estimator);
    double offset = kvr_steady::wrapAngle(estimator->heading - estimator->nearHeading);
    if (!kvr_steady::isSmallTurn(offset)) {
        const double half = estimator->heading * 0.5;
        const double sinHalf = kvr_raw::sin(half), cosHalf = kvr_raw::cos(half);
        estimator->nearHeading = estimator->heading;
        estimator->nearHalfUnit[0] = cosHalf;
        estimator->nearHalfUnit[1] = sinHalf;
        estimator->nearHeadingUnit[0] = cosHalf * cosHalf - sinHalf * sinHalf;
        estimator->nearHeadingUnit[1] = 2.0 * (sinHalf * cosHalf);
        offset = 0.0;
    }
    double halfUnit[2];
    kvr_steady::turnBySmallAngle(halfUnit, estimator->nearHalfUnit, offset * 0.5);
    const double heading[4] = {0.0, 0.0, halfUnit[1], halfUnit[0]};
    kvr_steady::multiply(estimator->orientation, heading, six);
    kvr_steady::renormalize(estimator->orientation);
    const double dip = estimator->field.referenceDip;
    if (!kvr_steady::isSmallTurn(dip - estimator->nearDip)) {
        estimator->nearDip = dip;
        estimator->nearDipUnit[0] = kvr_raw::cos(dip);
        estimator->nearDipUnit[1] = kvr_raw::sin(dip);
    }
}

void kvr_SteadyEstimator_predict(const kvr_SteadyEstimator *estimator, double seconds, double *quaternion) {
    for (int i = 0; i < 4; ++i) {
        quaternion[i] = estimator->orientation[i];
    }
    if (!(seconds > 0.0)) {
        return;
    }
    double step[4];
    kvr_steady::stepQuaternion(step, estimator->rate, seconds);
    kvr_steady::multiply(quaternion, quaternion, step);
    kvr_steady::renormalize(quaternion);
}

void kvr_SteadyEstimator_status(const kvr_SteadyEstimator *estimator, kelvor_OrientationStatus *status) {
    kvr_custom_memset(status, 0, sizeof(*status));
    status->atRest = estimator->rest.steadySeconds >= estimator->settings.restTime ? 1 : 0;
    // The field's judgement describes what the estimator uses: nothing while
    // the magnetometer is off, whatever its last sample was.
    const bool fieldUsed = estimator->settings.useMagnetometer != 0;
    status->magneticDisturbance = fieldUsed ? static_cast<int32_t>(estimator->field.disturbed) : 0;
    status->accelerometerRejected = static_cast<int32_t>(estimator->accelRejected);
    status->headingValid = static_cast<int32_t>(estimator->headingValid);
    for (int i = 0; i < 3; ++i) {
        status->gyroscopeBias[i] = estimator->bias[i];
    }
    if (estimator->timeSeen != 0) {
        const int64_t since = estimator->headingValid != 0 ? estimator->headingTime : estimator->firstTime;
        status->secondsSinceHeadingCorrection = kvr_steady::secondsBetween(since, estimator->newestTime);
    }
    status->magneticReferenceNorm = estimator->field.referenceNorm;
    status->magneticReferenceDip = estimator->field.referenceDip;
    status->timestamp = estimator->newestTime;
    status->ignoredSamples = estimator->ignoredSamples;
}
