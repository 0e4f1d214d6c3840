package com.kelvor.core;

/**
 * One sensor sample as the native methods read it: a timestamp and at least three values in the
 * device's axes (only the first three are read).
 */
public class KelvorSensorSample {
    /** Timestamp in nanoseconds; any zero point, only differences matter. */
    public long mTimeStamp;
    /** The sensor's x, y and z values (rad/s, m/s^2, microtesla, or quaternion components). */
    public double[] mValues;

    /** A sample with three zero values at time 0. */
    public KelvorSensorSample() {
        this(0L, 0.0, 0.0, 0.0);
    }

    /** A sample of three values taken at {@code timeStamp} ns. */
    public KelvorSensorSample(long timeStamp, double x, double y, double z) {
        mTimeStamp = timeStamp;
        mValues = new double[] {x, y, z};
    }
}
