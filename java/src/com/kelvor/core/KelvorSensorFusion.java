package com.kelvor.core;

/**
 * Native methods of the Kelvor sensor-fusion library.
 *
 * <p>Each method forwards to the library's C interface and returns its 32-bit result code as an
 * {@code int}: {@link #OK} (0) on success, a negative value (top bit set) on failure. The library
 * works inside one native work buffer per native object:
 *
 * <pre>{@code
 * KelvorSensorFusion sf = new KelvorSensorFusion();
 * long obj = sf.createNativeObject();       // 0 when out of memory
 * sf.initialize(obj);                       // direct mode 4, screen rotation 1
 * sf.setMode(obj, KelvorSensorFusion.MODE_FUSION);
 * // per frame: one setSensorData per kind that delivered samples, then calc and an output
 * sf.setSensorData(obj, gyroSamples, KelvorSensorFusion.SENSOR_GYROSCOPE);
 * sf.calc(obj);
 * sf.outputRotationMatrix3x3(obj, KelvorSensorFusion.OUTPUT_FUSED, matrix);  // 9 doubles, row-major
 * sf.finish(obj);
 * sf.deleteNativeObject(obj);
 * }</pre>
 *
 * <p>{@link SensorFusionSession} pairs these calls for try-with-resources. A native object must not be
 * used from two threads at once. Samples are any objects whose class has a {@code long mTimeStamp}
 * (ns) and a {@code double[] mValues} of at least three elements, such as {@link KelvorSensorSample}.
 */
public class KelvorSensorFusion {
    static {
        NativeLibrary.load();
    }

    /** Success. */
    public static final int OK = 0;
    /** A null or unreadable argument, a value out of range, or a native object not initialised. */
    public static final int ERROR_PARAM = 0x80000001;
    /** Not available in the current mode (the angles in the direct mode). */
    public static final int ERROR_STATE = 0x80000002;
    /** The work buffer could not be allocated, or was too small. */
    public static final int ERROR_MALLOC = 0x80000004;
    /** A general failure: finishing a native object that is not initialised, among others. */
    public static final int ERROR_GENERAL = 0xC0000000;

    /** Gyroscope, accelerometer and magnetic field fused. */
    public static final int MODE_FUSION = 0;
    /** Gyroscope only. */
    public static final int MODE_GYROSCOPE = 1;
    /** Gyroscope with the tilt corrected by the accelerometer. */
    public static final int MODE_TILT = 2;
    /** Accelerometer and magnetic field, no gyroscope. */
    public static final int MODE_MEASURED = 3;
    /** Gyroscope integrated and rotation vector converted without fusion; the mode after initialize. */
    public static final int MODE_DIRECT = 4;

    /** Angular rate, rad/s. */
    public static final int SENSOR_GYROSCOPE = 0;
    /** Acceleration, m/s^2. */
    public static final int SENSOR_ACCELEROMETER = 1;
    /** Magnetic field, microtesla. */
    public static final int SENSOR_MAGNETIC_FIELD = 2;
    /** The x, y, z of the device's orientation quaternion. */
    public static final int SENSOR_ROTATION_VECTOR = 3;

    /** The fused orientation (in the direct mode: the integrated gyroscope). */
    public static final int OUTPUT_FUSED = 0;
    /** The orientation of gravity alone, from the last accelerometer sample. */
    public static final int OUTPUT_TILT = 1;
    /** The identity. */
    public static final int OUTPUT_IDENTITY = 2;
    /** In the direct mode the last rotation-vector sample; otherwise the fused orientation, y and z exchanged. */
    public static final int OUTPUT_ROTATION_VECTOR = 3;

    /** Returns true for a result code that reports success. */
    public static boolean succeeded(int result) {
        return result >= 0;
    }

    /** Allocates a native object; returns its address, or 0 when the system heap is exhausted. */
    public native long createNativeObject();

    /** Frees a native object and any work buffer it still holds; 0 is ignored. */
    public native void deleteNativeObject(long nativeObject);

    /** The library's version text. */
    public native String nativeGetVersion();

    /** Allocates the work buffer (or reuses the one held) and initialises the instance in it. */
    public native int initialize(long nativeObject);

    /** Finalises the instance and frees the work buffer. */
    public native int finish(long nativeObject);

    /** Mode 0 to 4 ({@code MODE_*}). */
    public native int setMode(long nativeObject, int mode);

    /** App state 0 (calibrating the gyroscope at rest) or 1 (normal). */
    public native int setAppState(long nativeObject, int state);

    /** Screen rotation 0 to 3, applied to the output matrices. */
    public native int setRotation(long nativeObject, int rotation);

    /** The blend weight {@code value} of sensor kind 0 to 3. */
    public native int setSensorReliability(long nativeObject, int value, int kind);

    /** Offset mode 0 (the gyroscope bias stays as set) or 1 (estimated on line). */
    public native int setOffsetMode(long nativeObject, int offsetMode);

    /** The offset of sensor kind 0 to 3; for the gyroscope its three values are the rate bias in rad/s. */
    public native int setOffset(long nativeObject, Object sample, int kind);

    /** Replaces the batch of sensor kind 0 to 3 with up to 512 samples; an empty array empties it. */
    public native int setSensorData(long nativeObject, Object[] samples, int kind);

    /** One calculation step over the batches set. */
    public native int calc(long nativeObject);

    /**
     * Writes the nine elements (row-major) of output {@code kind} ({@code OUTPUT_*}), turned to the screen
     * rotation, into the start of {@code matrix}; the array is left as it was when the call fails.
     */
    public native int outputRotationMatrix3x3(long nativeObject, int kind, double[] matrix);

    /**
     * Writes yaw, pitch and roll (rad) into {@code angles[0..2]}; {@link #ERROR_STATE} in the direct mode,
     * the array then left as it was.
     */
    public native int outputRotationAngle(long nativeObject, double[] angles);
}
