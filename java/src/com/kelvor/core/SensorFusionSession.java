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
 * <p>The methods return the library's result codes ({@code KelvorSensorFusion.OK} and the {@code
 * ERROR_*} constants). Not thread-safe: use one session from one thread at a time.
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

    /** Mode 0 to 4 ({@code KelvorSensorFusion.MODE_*}). */
    public int setMode(int mode) {
        return natives.setMode(object(), mode);
    }

    /** App state 0 (calibrating at rest) or 1 (normal). */
    public int setAppState(int state) {
        return natives.setAppState(object(), state);
    }

    /** Screen rotation 0 to 3. */
    public int setRotation(int rotation) {
        return natives.setRotation(object(), rotation);
    }

    /** The blend weight of sensor kind 0 to 3. */
    public int setSensorReliability(int value, int kind) {
        return natives.setSensorReliability(object(), value, kind);
    }

    /** Offset mode 0 or 1. */
    public int setOffsetMode(int offsetMode) {
        return natives.setOffsetMode(object(), offsetMode);
    }

    /** The offset of sensor kind 0 to 3. */
    public int setOffset(KelvorSensorSample sample, int kind) {
        return natives.setOffset(object(), sample, kind);
    }

    /** Replaces the batch of sensor kind 0 to 3 with up to 512 samples. */
    public int setSensorData(KelvorSensorSample[] samples, int kind) {
        return natives.setSensorData(object(), samples, kind);
    }

    /** One calculation step. */
    public int calc() {
        return natives.calc(object());
    }

    /** Writes output {@code kind} into {@code matrix[0..8]}, row-major. */
    public int outputRotationMatrix3x3(int kind, double[] matrix) {
        return natives.outputRotationMatrix3x3(object(), kind, matrix);
    }

    /**
     * Output {@code kind} as a new array of nine doubles, row-major.
     *
     * @throws IllegalStateException when the library refuses the output
     */
    public double[] rotationMatrix(int kind) {
        double[] matrix = new double[9];
        int result = outputRotationMatrix3x3(kind, matrix);
        if (!KelvorSensorFusion.succeeded(result)) {
            throw new IllegalStateException(String.format("rotation matrix not available: 0x%08X", result));
        }
        return matrix;
    }

    /** Writes yaw, pitch and roll (rad) into {@code angles[0..2]}; fails in the direct mode. */
    public int outputRotationAngle(double[] angles) {
        return natives.outputRotationAngle(object(), angles);
    }

    /** Finalises the instance and frees the native object; later calls throw. Safe to call twice. */
    @Override
    public void close() {
        if (nativeObject != 0) {
            natives.finish(nativeObject);
            natives.deleteNativeObject(nativeObject);
            nativeObject = 0;
        }
    }
}
