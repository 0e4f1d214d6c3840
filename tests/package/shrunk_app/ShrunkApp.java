package shrunk;

import com.kelvor.core.KelvorOrientation;

/**
 * An app as a minified release build leaves it: it drives each class with native methods
 * through the library, with samples of a class of its own, and prints one line of result codes
 * per class. A shrinker that renamed a native method or a sample field makes the line differ
 * (or the call throw UnsatisfiedLinkError).
 */
public final class ShrunkApp {
    /** The app's own sample class, shaped as the library reads samples. */
    static final class Reading {
        long mTimeStamp;
        double[] mValues;

        Reading(long timeStamp, double x, double y, double z) {
            mTimeStamp = timeStamp;
            mValues = new double[] {x, y, z};
        }
    }

    private static Object[] upright() {
        return new Object[] {new Reading(1000000L, 0.0, 9.81, 0.0), new Reading(11000000L, 0.0, 9.81, 0.0)};
    }

    public static void main(String[] args) {
        com.kelvor.core.KelvorSensorFusion kelvor = new com.kelvor.core.KelvorSensorFusion();
        long object = kelvor.createNativeObject();
        System.out.println("com.kelvor.core.KelvorSensorFusion: " + kelvor.nativeGetVersion()
                + ", initialize " + kelvor.initialize(object)
                + ", setSensorData " + kelvor.setSensorData(object, upright(), 1)
                + ", calc " + kelvor.calc(object)
                + ", finish " + kelvor.finish(object));
        kelvor.deleteNativeObject(object);

        com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion zat =
                new com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion();
        object = zat.createNativeObject();
        System.out.println("com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion: " + zat.nativeGetVersion()
                + ", initialize " + zat.initialize(object)
                + ", setSensorData " + zat.setSensorData(object, upright(), 1)
                + ", calc " + zat.calc(object)
                + ", finish " + zat.finish(object));
        zat.deleteNativeObject(object);

        KelvorOrientation steady = new KelvorOrientation();
        object = steady.createNativeObject();
        System.out.println("com.kelvor.core.KelvorOrientation: initialize " + steady.initialize(object)
                + ", setSensorData " + steady.setSensorData(object, upright(), KelvorOrientation.SENSOR_ACCELEROMETER)
                + ", calc " + steady.calc(object)
                + ", finish " + steady.finish(object));
        steady.deleteNativeObject(object);
    }
}
