package com.kelvor.core;

/**
 * One initialised steady orientation estimator, released by {@link #close()}; for
 * try-with-resources:
 *
 * <pre>{@code
 * try (OrientationSession steady = new OrientationSession()) {
 *     // once per displayed frame, the samples that arrived since the last one
 *     steady.setSensorData(gyroSamples, KelvorOrientation.SENSOR_GYROSCOPE);
 *     steady.setSensorData(accelSamples, KelvorOrientation.SENSOR_ACCELEROMETER);
 *     steady.setSensorData(magSamples, KelvorOrientation.SENSOR_MAGNETIC_FIELD);
 *     steady.calc();
 *     double[] matrix = steady.predictedRotationMatrix(displayTimeNs);
 * }
 * }</pre>
 *
 * <p>The input, calc and output methods return the library's result codes ({@code KelvorOrientation.OK}
 * and the {@code ERROR_*} constants); a refused setting ({@link #setSettings}, {@link #setRotation})
 * throws {@link IllegalArgumentException}, and after {@link #close()} every method but {@code close}
 * throws {@link IllegalStateException}.
 *
 * <p>Thread-safe: every method holds the session's lock for its native call, so a sensor thread and
 * a render thread may share one session, and each call sees the estimator between two whole calls.
 * The lock costs about 2 ns per call when uncontended ({@code bench/java/FeedBenchmark.java}, JDK 17 on an
 * x86-64 host); a sequence of calls that must not be interleaved (a batch per kind, then {@code
 * calc}) is made under {@code synchronized (session)}.
 */
public final class OrientationSession implements AutoCloseable {
    private final KelvorOrientation natives = new KelvorOrientation();
    private long nativeObject;

    /**
     * Creates the native object and initialises it (default settings, screen rotation 1).
     *
     * @throws OutOfMemoryError when the native object or its work buffer cannot be allocated
     * @throws IllegalStateException when the initialisation fails otherwise
     */
    public OrientationSession() {
        nativeObject = natives.createNativeObject();
        if (nativeObject == 0) {
            throw new OutOfMemoryError("no memory for the native orientation object");
        }
        int result = natives.initialize(nativeObject);
        if (!KelvorOrientation.succeeded(result)) {
            close();
            if (result == KelvorOrientation.ERROR_MALLOC) {
                throw new OutOfMemoryError("no memory for the orientation work buffer");
            }
            throw new IllegalStateException(String.format("orientation initialisation failed: 0x%08X", result));
        }
    }

    private long object() {
        if (nativeObject == 0) {
            throw new IllegalStateException("session closed");
        }
        return nativeObject;
    }

    private static void require(int result, String what) {
        if (!KelvorOrientation.succeeded(result)) {
            throw new IllegalStateException(String.format("%s: 0x%08X", what, result));
        }
    }

    /** The result when it is a success; otherwise throws, naming the setting. */
    private static int requireAccepted(int result, String setting) {
        if (!KelvorOrientation.succeeded(result)) {
            throw new IllegalArgumentException(String.format("%s refused: 0x%08X", setting, result));
        }
        return result;
    }

    /** Forgets everything learnt; keeps the settings and the screen rotation. */
    public synchronized int reset() {
        return natives.reset(object());
    }

    /**
     * Replaces the settings; returns {@code OK}.
     *
     * @throws IllegalArgumentException when a value is out of its range (the whole set is refused,
     *     nothing changed)
     */
    public synchronized int setSettings(OrientationSettings settings) {
        if (settings == null) {
            throw new NullPointerException("settings");
        }
        return requireAccepted(natives.setSettings(object(), settings.toArray()), "settings");
    }

    /** The current settings, as a new object. */
    public synchronized OrientationSettings getSettings() {
        double[] values = new double[KelvorOrientation.SETTING_COUNT];
        require(natives.getSettings(object(), values), "settings not available");
        return OrientationSettings.fromArray(values);
    }

    /**
     * Screen rotation 0 to 3; returns {@code OK}.
     *
     * @throws IllegalArgumentException for another value
     */
    public synchronized int setRotation(int rotation) {
        return requireAccepted(natives.setRotation(object(), rotation), "screen rotation");
    }

    /** The batch of sensor kind 0 to 3 ({@code KelvorOrientation.SENSOR_*}) for the next calc, up to 512 samples. */
    public synchronized int setSensorData(KelvorSensorSample[] samples, int kind) {
        return natives.setSensorData(object(), samples, kind);
    }

    /** Takes the batches in timestamp order and empties them. */
    public synchronized int calc() {
        return natives.calc(object());
    }

    /** Writes the orientation into {@code matrix[0..8]}, row-major, screen rotation applied. */
    public synchronized int outputRotationMatrix3x3(double[] matrix) {
        return natives.outputRotationMatrix3x3(object(), matrix);
    }

    /** The orientation as a new array of nine doubles, row-major, screen rotation applied. */
    public synchronized double[] rotationMatrix() {
        double[] matrix = new double[KelvorOrientation.MATRIX_LENGTH];
        require(outputRotationMatrix3x3(matrix), "rotation matrix not available");
        return matrix;
    }

    /** Writes the orientation carried forward to {@code timestamp} (ns) into {@code matrix[0..8]}. */
    public synchronized int outputPredictedRotationMatrix3x3(long timestamp, double[] matrix) {
        return natives.outputPredictedRotationMatrix3x3(object(), timestamp, matrix);
    }

    /** The orientation carried forward to {@code timestamp} (ns, usually the display time), as a new array of nine. */
    public synchronized double[] predictedRotationMatrix(long timestamp) {
        double[] matrix = new double[KelvorOrientation.MATRIX_LENGTH];
        require(outputPredictedRotationMatrix3x3(timestamp, matrix), "predicted rotation matrix not available");
        return matrix;
    }

    /** Writes the unit quaternion x, y, z, w (device into x east, y north, z up) into {@code quaternion[0..3]}. */
    public synchronized int outputQuaternion(double[] quaternion) {
        return natives.outputQuaternion(object(), quaternion);
    }

    /** The unit quaternion x, y, z, w as a new array. */
    public synchronized double[] quaternion() {
        double[] quaternion = new double[KelvorOrientation.QUATERNION_LENGTH];
        require(outputQuaternion(quaternion), "quaternion not available");
        return quaternion;
    }

    /** Fills {@code status}; on failure it stays as it was. */
    public synchronized int getStatus(OrientationStatus status) {
        if (status == null) {
            throw new NullPointerException("status");
        }
        return status.fill(natives, object());
    }

    /** The status as a new object. */
    public synchronized OrientationStatus status() {
        OrientationStatus status = new OrientationStatus();
        require(getStatus(status), "status not available");
        return status;
    }

    /** Finalises the estimator and frees the native object; later calls throw. Safe to call twice. */
    @Override
    public synchronized void close() {
        if (nativeObject != 0) {
            natives.finish(nativeObject);
            natives.deleteNativeObject(nativeObject);
            nativeObject = 0;
        }
    }
}
