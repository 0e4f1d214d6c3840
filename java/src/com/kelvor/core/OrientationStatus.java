package com.kelvor.core;

/**
 * What the steady orientation estimator knows about its inputs, as of the newest sample {@code calc}
 * took; filled by {@link OrientationSession#getStatus(OrientationStatus)} or {@link
 * OrientationSession#status()}.
 */
public final class OrientationStatus {
    /** The {@code KelvorOrientation.STATUS_*} flags. */
    public long flags;
    /**
     * ns, the newest sample {@code calc} took (0 while none); a batch that arrives late does not take it back,
     * a sensor clock that restarts does.
     */
    public long timestamp;
    /** Samples ignored since the start: beyond a sensor's range, repeated or going back; held at 4294967295. */
    public long ignoredSamples;
    /** rad/s, device axes x, y, z: the bias removed from the gyroscope. */
    public final double[] gyroscopeBias = new double[3];
    /** s since the last field sample that corrected the heading (from the start while none has). */
    public double secondsSinceHeadingCorrection;
    /** microtesla, the learnt reference field's magnitude (0 while none). */
    public double magneticReferenceNorm;
    /** rad, the learnt reference field's dip angle, positive below the horizon. */
    public double magneticReferenceDip;

    private final long[] longs = new long[KelvorOrientation.STATUS_LONG_COUNT];
    private final double[] doubles = new double[KelvorOrientation.STATUS_DOUBLE_COUNT];

    /** An empty status, to be filled. */
    public OrientationStatus() {}

    /** Gyroscope and accelerometer have been steady for the rest time. */
    public boolean atRest() {
        return (flags & KelvorOrientation.STATUS_AT_REST) != 0;
    }

    /** The field differs from the learnt reference; false while the magnetometer is not used. */
    public boolean magneticDisturbance() {
        return (flags & KelvorOrientation.STATUS_MAGNETIC_DISTURBANCE) != 0;
    }

    /** The newest accelerometer sample was left out of the tilt. */
    public boolean accelerometerRejected() {
        return (flags & KelvorOrientation.STATUS_ACCELEROMETER_REJECTED) != 0;
    }

    /** A field sample has fixed the heading. */
    public boolean headingValid() {
        return (flags & KelvorOrientation.STATUS_HEADING_VALID) != 0;
    }

    /** Fills this status from the native object; on failure it stays as it was. */
    int fill(KelvorOrientation natives, long nativeObject) {
        int result = natives.getStatus(nativeObject, longs, doubles);
        if (KelvorOrientation.succeeded(result)) {
            flags = longs[0];
            timestamp = longs[1];
            ignoredSamples = longs[2];
            System.arraycopy(doubles, 0, gyroscopeBias, 0, 3);
            secondsSinceHeadingCorrection = doubles[3];
            magneticReferenceNorm = doubles[4];
            magneticReferenceDip = doubles[5];
        }
        return result;
    }
}
