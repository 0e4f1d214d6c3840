package com.zat.android.vistrelum.roundsight.core;

/**
 * The same native methods as {@link com.kelvor.core.KelvorSensorFusion}, for applications that load
 * the library under this package; both share one native implementation. Constants and documentation:
 * {@link com.kelvor.core.KelvorSensorFusion}.
 */
public class KelvorSensorFusion {
    static {
        com.kelvor.core.NativeLibrary.load();
    }

    /** See {@link com.kelvor.core.KelvorSensorFusion#createNativeObject()}. */
    public native long createNativeObject();

    /** See {@link com.kelvor.core.KelvorSensorFusion#deleteNativeObject(long)}. */
    public native void deleteNativeObject(long nativeObject);

    /** See {@link com.kelvor.core.KelvorSensorFusion#nativeGetVersion()}. */
    public native String nativeGetVersion();

    /** See {@link com.kelvor.core.KelvorSensorFusion#initialize(long)}. */
    public native int initialize(long nativeObject);

    /** See {@link com.kelvor.core.KelvorSensorFusion#finish(long)}. */
    public native int finish(long nativeObject);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setMode(long, int)}. */
    public native int setMode(long nativeObject, int mode);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setAppState(long, int)}. */
    public native int setAppState(long nativeObject, int state);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setRotation(long, int)}. */
    public native int setRotation(long nativeObject, int rotation);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setSensorReliability(long, int, int)}. */
    public native int setSensorReliability(long nativeObject, int value, int kind);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setOffsetMode(long, int)}. */
    public native int setOffsetMode(long nativeObject, int offsetMode);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setOffset(long, Object, int)}. */
    public native int setOffset(long nativeObject, Object sample, int kind);

    /** See {@link com.kelvor.core.KelvorSensorFusion#setSensorData(long, Object[], int)}. */
    public native int setSensorData(long nativeObject, Object[] samples, int kind);

    /** See {@link com.kelvor.core.KelvorSensorFusion#calc(long)}. */
    public native int calc(long nativeObject);

    /** See {@link com.kelvor.core.KelvorSensorFusion#outputRotationMatrix3x3(long, int, double[])}. */
    public native int outputRotationMatrix3x3(long nativeObject, int kind, double[] matrix);

    /** See {@link com.kelvor.core.KelvorSensorFusion#outputRotationAngle(long, double[])}. */
    public native int outputRotationAngle(long nativeObject, double[] angles);
}
