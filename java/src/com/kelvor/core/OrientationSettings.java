package com.kelvor.core;

/**
 * The settings of the steady orientation estimator, field by field. Times in s, rates in rad/s,
 * accelerations in m/s^2, fields in microtesla, angles in rad; every value must be finite and within its range, both ends included. Read the
 * current ones with {@link OrientationSession#getSettings()}, change fields, and hand them back with
 * {@link OrientationSession#setSettings(OrientationSettings)}, which refuses the whole set when one value
 * is out of its range. The defaults below were tuned for hand-held phones and body-worn sensors alike.
 */
public final class OrientationSettings {
    /** 3.0 (0.001 to 1e6): time constant of the accelerometer's low-pass; longer averages walking out better. */
    public double tiltTimeConstant;
    /** 0.0 (0: off, else 0.1 to 1e6): samples whose magnitude differs from 9.81 by more are left out. */
    public double accelerometerRejection;
    /** true: false leaves the heading to the gyroscope alone. */
    public boolean useMagnetometer;
    /** true: suspend heading corrections while the field is disturbed. */
    public boolean magneticRejection;
    /** 10.0 (0.001 to 1e6): time constant of the heading correction. */
    public double headingTimeConstant;
    /** 1.0 (0 to 3600): after the first field sample the heading settles this fast. */
    public double headingStartTime;
    /**
     * 0.1 (0.001 to 1e6): a field whose magnitude differs from the reference's by more than this fraction is
     * disturbed, unless its direction agrees.
     */
    public double magneticNormThreshold;
    /**
     * 0.174533, 10 degrees (0.001 to 1e6): a field whose dip differs from the reference's by more is disturbed,
     * unless its direction agrees.
     */
    public double magneticDipThreshold;
    /** 20.0 (0.001 to 1e6): the reference follows the undisturbed field this slowly. */
    public double magneticReferenceTimeConstant;
    /** 20.0 (0.001 to 1e6): a disturbance consistent this long is taken as the new reference. */
    public double magneticNewFieldTime;
    /** 60.0 (0.001 to 1e6): corrections suspended this long resume, ten times slower, until the field is accepted. */
    public double magneticMaxRejectionTime;
    /**
     * 0.035, 2 degrees/s (0.001 to 1e6): at rest the rate stays this close to its mean, the mean within
     * biasLimit plus this on every axis, and its part about the vertical this close to the bias learnt so far.
     */
    public double restGyroscopeThreshold;
    /** 0.5 (0.001 to 1e6): at rest the acceleration stays this close to its mean. */
    public double restAccelerometerThreshold;
    /** 1.5 (0.001 to 1e6): both must hold this long for rest. */
    public double restTime;
    /** 3.0 (0.001 to 1e6): at rest the bias follows the mean rate this fast. */
    public double restBiasTimeConstant;
    /**
     * 50.0 (0: off, else 0.001 to 1e6): in calm motion (the acceleration's magnitude within about 2 m/s^2 of g)
     * the bias follows the rate at which the tilt corrections turn, this slowly.
     */
    public double motionBiasTimeConstant;
    /** 0.1 (0 to 1e6): the bias estimate stays within this per axis. */
    public double biasLimit;
    /** 35.0 (1 to 1e300): faster gyroscope samples are ignored as faulty. */
    public double gyroscopeRange;
    /** 160.0 (20 to 1e300): larger accelerometer samples are ignored as faulty. */
    public double accelerometerRange;
    /** 5000.0 (100 to 1e300): larger field samples are ignored as faulty. */
    public double magneticRange;
    /** 0.1 (0.01 to 10; keep it above the sample intervals): longer intervals count as this long. */
    public double maxSampleInterval;
    /** 0.1 (0 to 1): the predicted matrix carries the orientation at most this far ahead. */
    public double predictionHorizon;

    /** Settings with every field 0 (not a valid set): fill them, or start from {@link OrientationSession#getSettings()}. */
    public OrientationSettings() {}

    /** The settings from the {@link KelvorOrientation#SETTING_COUNT} values of the native array form. */
    public static OrientationSettings fromArray(double[] values) {
        OrientationSettings s = new OrientationSettings();
        int i = 0;
        s.tiltTimeConstant = values[i++];
        s.accelerometerRejection = values[i++];
        s.useMagnetometer = values[i++] != 0.0;
        s.magneticRejection = values[i++] != 0.0;
        s.headingTimeConstant = values[i++];
        s.headingStartTime = values[i++];
        s.magneticNormThreshold = values[i++];
        s.magneticDipThreshold = values[i++];
        s.magneticReferenceTimeConstant = values[i++];
        s.magneticNewFieldTime = values[i++];
        s.magneticMaxRejectionTime = values[i++];
        s.restGyroscopeThreshold = values[i++];
        s.restAccelerometerThreshold = values[i++];
        s.restTime = values[i++];
        s.restBiasTimeConstant = values[i++];
        s.motionBiasTimeConstant = values[i++];
        s.biasLimit = values[i++];
        s.gyroscopeRange = values[i++];
        s.accelerometerRange = values[i++];
        s.magneticRange = values[i++];
        s.maxSampleInterval = values[i++];
        s.predictionHorizon = values[i++];
        return s;
    }

    /** The native array form: {@link KelvorOrientation#SETTING_COUNT} values in the order of the fields. */
    public double[] toArray() {
        return new double[] {
            tiltTimeConstant,
            accelerometerRejection,
            useMagnetometer ? 1.0 : 0.0,
            magneticRejection ? 1.0 : 0.0,
            headingTimeConstant,
            headingStartTime,
            magneticNormThreshold,
            magneticDipThreshold,
            magneticReferenceTimeConstant,
            magneticNewFieldTime,
            magneticMaxRejectionTime,
            restGyroscopeThreshold,
            restAccelerometerThreshold,
            restTime,
            restBiasTimeConstant,
            motionBiasTimeConstant,
            biasLimit,
            gyroscopeRange,
            accelerometerRange,
            magneticRange,
            maxSampleInterval,
            predictionHorizon,
        };
    }
}
