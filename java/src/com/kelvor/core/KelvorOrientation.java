package com.kelvor.core;

/**
 * Native methods of the steady orientation estimator, a second estimator beside {@link
 * KelvorSensorFusion} that holds the view still where the fusion modes let it swing: the tilt comes
 * from the accelerometer low-pass filtered over seconds, the heading from the horizontal magnetic
 * field (left to the gyroscope while the field is disturbed), and the gyroscope bias is learnt.
 *
 * <p>Each method forwards to the library's C interface and returns its 32-bit result code as an
 * {@code int}: {@link #OK} (0) on success, a negative value (top bit set) on failure; a refused call
 * changes nothing and leaves the Java arrays as they were. The estimator works inside one native
 * work buffer per native object:
 *
 * <pre>{@code
 * KelvorOrientation o = new KelvorOrientation();
 * long obj = o.createNativeObject();        // 0 when out of memory
 * o.initialize(obj);                        // default settings, screen rotation 1
 * // per frame: one setSensorData per kind that delivered samples, then calc and an output
 * o.setSensorData(obj, gyroSamples, KelvorOrientation.SENSOR_GYROSCOPE);
 * o.setSensorData(obj, accelSamples, KelvorOrientation.SENSOR_ACCELEROMETER);
 * o.setSensorData(obj, magSamples, KelvorOrientation.SENSOR_MAGNETIC_FIELD);
 * o.calc(obj);
 * o.outputPredictedRotationMatrix3x3(obj, displayTimeNs, matrix);  // 9 doubles, row-major
 * o.finish(obj);
 * o.deleteNativeObject(obj);
 * }</pre>
 *
 * <p>{@link OrientationSession} pairs these calls for try-with-resources. Unlike {@link
 * KelvorSensorFusion}, {@code calc} consumes the batches: a kind without a new batch contributes
 * nothing to the next {@code calc}. The output matrix follows the convention of {@code
 * KelvorSensorFusion.OUTPUT_FUSED} in the fusion modes, so an app can switch between the two. A
 * native object must not be used from two threads at once. Samples are any objects whose class has a
 * {@code long mTimeStamp} (ns) and a {@code double[] mValues} of at least three elements, such as
 * {@link KelvorSensorSample}.
 */
public class KelvorOrientation {
    static {
        NativeLibrary.load();
    }

    /** Success. */
    public static final int OK = 0;
    /**
     * A null, short or unreadable argument, a value out of range, or a native object not initialised
     * (also after {@link #finish}).
     */
    public static final int ERROR_PARAM = 0x80000001;
    /** The work buffer could not be allocated. */
    public static final int ERROR_MALLOC = 0x80000004;
    /** A general failure: finishing a native object that is not initialised, among others. */
    public static final int ERROR_GENERAL = 0xC0000000;

    /** Angular rate, rad/s. */
    public static final int SENSOR_GYROSCOPE = 0;
    /** Acceleration, m/s^2, gravity included. */
    public static final int SENSOR_ACCELEROMETER = 1;
    /** Magnetic field, microtesla. */
    public static final int SENSOR_MAGNETIC_FIELD = 2;
    /** The rotation vector: accepted and checked like the others, but not used. */
    public static final int SENSOR_ROTATION_VECTOR = 3;

    /** Status flag: gyroscope and accelerometer have been steady for the rest time. */
    public static final long STATUS_AT_REST = 1;
    /** Status flag: the field differs from the learnt reference (heading corrections suspended). */
    public static final long STATUS_MAGNETIC_DISTURBANCE = 2;
    /** Status flag: the newest accelerometer sample was left out of the tilt. */
    public static final long STATUS_ACCELEROMETER_REJECTED = 4;
    /** Status flag: a field sample has fixed the heading. */
    public static final long STATUS_HEADING_VALID = 8;

    /** Elements of an output matrix (row-major). */
    public static final int MATRIX_LENGTH = 9;
    /** Elements of the quaternion: x, y, z, w (scalar last). */
    public static final int QUATERNION_LENGTH = 4;
    /** Elements of the settings array; their order is that of the fields of {@link OrientationSettings}. */
    public static final int SETTING_COUNT = 22;
    /** Elements of the status's {@code long[]}: the {@code STATUS_*} flags, the timestamp (ns), the ignored samples. */
    public static final int STATUS_LONG_COUNT = 3;
    /**
     * Elements of the status's {@code double[]}: the gyroscope bias x, y, z (rad/s), the seconds since the
     * last heading correction, the reference field's magnitude (microtesla) and dip (rad).
     */
    public static final int STATUS_DOUBLE_COUNT = 6;

    /** Returns true for a result code that reports success. */
    public static boolean succeeded(int result) {
        return result >= 0;
    }

    /** Allocates a native object; returns its address, or 0 when the system heap is exhausted. */
    public native long createNativeObject();

    /** Frees a native object and any work buffer it still holds; 0 is ignored. */
    public native void deleteNativeObject(long nativeObject);

    /** Allocates the work buffer (or reuses the one held) and initialises the estimator with the default settings. */
    public native int initialize(long nativeObject);

    /** Finalises the estimator and frees the work buffer; later calls return {@link #ERROR_PARAM}. */
    public native int finish(long nativeObject);

    /** Forgets everything learnt (orientation, bias, reference field, batches); keeps settings and screen rotation. */
    public native int reset(long nativeObject);

    /**
     * Replaces the settings with the {@link #SETTING_COUNT} values at the start of {@code settings}, in the
     * order of {@link OrientationSettings}'s fields (the two switches as 0 or 1); refused as a whole when
     * one is out of its range.
     */
    public native int setSettings(long nativeObject, double[] settings);

    /** Writes the {@link #SETTING_COUNT} settings into the start of {@code settings}. */
    public native int getSettings(long nativeObject, double[] settings);

    /** Screen rotation 0 to 3, as {@code KelvorSensorFusion.setRotation} (1 leaves the matrix unchanged). */
    public native int setRotation(long nativeObject, int rotation);

    /**
     * The batch of sensor kind 0 to 3 for the next {@link #calc}: up to 512 samples, copied; a second
     * batch of the same kind before {@code calc} replaces the first. Refused for a NaN, an infinity or a
     * value above 1e100 in magnitude.
     */
    public native int setSensorData(long nativeObject, Object[] samples, int kind);

    /** Takes the batches of all kinds in timestamp order and empties them. */
    public native int calc(long nativeObject);

    /** Writes the orientation (nine elements, row-major, screen rotation applied) into the start of {@code matrix}. */
    public native int outputRotationMatrix3x3(long nativeObject, double[] matrix);

    /**
     * The same, carried forward to {@code timestamp} (ns, the sensors' clock; usually the frame's display
     * time) by the newest bias-corrected rate, at most the prediction horizon ahead.
     */
    public native int outputPredictedRotationMatrix3x3(long nativeObject, long timestamp, double[] matrix);

    /**
     * Writes the orientation as a unit quaternion x, y, z, w into the start of {@code quaternion}: device
     * axes into the world (x east, y north, z up), no screen rotation.
     */
    public native int outputQuaternion(long nativeObject, double[] quaternion);

    /**
     * Writes the status into the starts of {@code longs} ({@link #STATUS_LONG_COUNT} elements) and {@code
     * doubles} ({@link #STATUS_DOUBLE_COUNT} elements).
     */
    public native int getStatus(long nativeObject, long[] longs, double[] doubles);
}
