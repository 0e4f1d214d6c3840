package com.kelvor.core;

/**
 * One initialised native instance, released by {@link #close()}; for try-with-resources:
 *
 * <pre>{@code
 * try (SensorFusionSession session = new SensorFusionSession()) {
 *     session.setMode(KelvorSensorFusion.MODE_FUSION);
 *     session.setSensorData(gyroSamples, KelvorSensorFusion.SENSOR_GYROSCOPE);
 *     session.calc();
 *     double[] matrix = session.rotationMatrix(KelvorSensorFusion.OUTPUT_FUSED);
 * }
 * }</pre>
 *
 * <p>The input, calc and output methods return the library's result codes ({@code
 * KelvorSensorFusion.OK} and the {@code ERROR_*} constants); a refused setting (mode, app state,
 * screen rotation, reliability, offset mode, offset) throws {@link IllegalArgumentException}, and
 * after {@link #close()} every method but {@code close} throws {@link IllegalStateException}.
 *
 * <p>Thread-safe: every method holds the session's lock for its native call, so a sensor thread and
 * a render thread may share one session, and each call sees the instance between two whole calls.
 * The lock costs about 2 ns per call when uncontended ({@code bench/java/FeedBenchmark.java}, JDK 17 on an
 * x86-64 host); a sequence of calls that must not be interleaved (a batch per kind, then {@code
 * calc}) is made under {@code synchronized (session)}.
 */
public final class SensorFusionSession implements AutoCloseable {
    private final KelvorSensorFusion natives = new KelvorSensorFusion();
    private long nativeObject;

    /**
     * Creates the native object and initialises it (direct mode 4, screen rotation 1).
     *
     * @throws OutOfMemoryError when the native object cannot be allocated
     * @throws IllegalStateException when the initialisation fails
     */
    public SensorFusionSession() {
        nativeObject = natives.createNativeObject();
        if (nativeObject == 0) {
            throw new OutOfMemoryError("no memory for the native sensor-fusion object");
        }
        int result = natives.initialize(nativeObject);
        if (!KelvorSensorFusion.succeeded(result)) {
            close();
            throw new IllegalStateException(String.format("sensor-fusion initialisation failed: 0x%08X", result));
        }
    }

    private long object() {
        if (nativeObject == 0) {
            throw new IllegalStateException("session closed");
        }
        return nativeObject;
    }

    /** The result when it is a success; otherwise throws, naming the setting and its value. */
    private static int requireAccepted(int result, String setting, int value) {
        if (!KelvorSensorFusion.succeeded(result)) {
            throw new IllegalArgumentException(String.format("%s %d refused: 0x%08X", setting, value, result));
        }
        return result;
    }

    /** Mode 0 to 4 ({@code KelvorSensorFusion.MODE_*}); returns {@code OK}, throws {@link IllegalArgumentException} for another. */
    public synchronized int setMode(int mode) {
        return requireAccepted(natives.setMode(object(), mode), "mode", mode);
    }

    /** App state 0 (calibrating at rest) or 1 (normal); returns {@code OK}, throws {@link IllegalArgumentException} for another. */
    public synchronized int setAppState(int state) {
        return requireAccepted(natives.setAppState(object(), state), "app state", state);
    }

    /** Screen rotation 0 to 3; returns {@code OK}, throws {@link IllegalArgumentException} for another. */
    public synchronized int setRotation(int rotation) {
        return requireAccepted(natives.setRotation(object(), rotation), "screen rotation", rotation);
    }

    /** The blend weight of sensor kind 0 to 3; returns {@code OK}, throws {@link IllegalArgumentException} for another kind. */
    public synchronized int setSensorReliability(int value, int kind) {
        return requireAccepted(natives.setSensorReliability(object(), value, kind), "reliability of kind", kind);
    }

    /** Offset mode 0 or 1; returns {@code OK}, throws {@link IllegalArgumentException} for another. */
    public synchronized int setOffsetMode(int offsetMode) {
        return requireAccepted(natives.setOffsetMode(object(), offsetMode), "offset mode", offsetMode);
    }

    /**
     * The offset of sensor kind 0 to 3; returns {@code OK}.
     *
     * @throws IllegalArgumentException for another kind, a null or short sample, or a value the
     *     library refuses (not finite, or beyond its limit)
     */
    public synchronized int setOffset(KelvorSensorSample sample, int kind) {
        return requireAccepted(natives.setOffset(object(), sample, kind), "offset of kind", kind);
    }

    /** Replaces the batch of sensor kind 0 to 3 with up to 512 samples. */
    public synchronized int setSensorData(KelvorSensorSample[] samples, int kind) {
        return natives.setSensorData(object(), samples, kind);
    }

    /** One calculation step. */
    public synchronized int calc() {
        return natives.calc(object());
    }

    /** Writes output {@code kind} into {@code matrix[0..8]}, row-major. */
    public synchronized int outputRotationMatrix3x3(int kind, double[] matrix) {
        return natives.outputRotationMatrix3x3(object(), kind, matrix);
    }

    /**
     * Output {@code kind} as a new array of nine doubles, row-major.
     *
     * @throws IllegalStateException when the library refuses the output
     */
    public synchronized double[] rotationMatrix(int kind) {
        double[] matrix = new double[9];
        int result = outputRotationMatrix3x3(kind, matrix);
        if (!KelvorSensorFusion.succeeded(result)) {
            throw new IllegalStateException(String.format("rotation matrix not available: 0x%08X", result));
        }
        return matrix;
    }

    /** Writes yaw, pitch and roll (rad) into {@code angles[0..2]}; fails in the direct mode. */
    public synchronized int outputRotationAngle(double[] angles) {
        return natives.outputRotationAngle(object(), angles);
    }

    /** Finalises the instance and frees the native object; later calls throw. Safe to call twice. */
    @Override
    public synchronized void close() {
        if (nativeObject != 0) {
            natives.finish(nativeObject);
            natives.deleteNativeObject(nativeObject);
            nativeObject = 0;
        }
    }
}
