import com.kelvor.core.KelvorOrientation;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.OrientationSession;
import com.kelvor.core.OrientationStatus;
import java.util.Locale;

/**
 * The steady estimator on two seconds of a phone held upright and turned slowly about the vertical,
 * at 60 frames per second; prints the matrix predicted for the next frame's display time, the
 * quaternion and the status after the last frame. From the source tree, after the build:
 *
 * <pre>
 * java -Djava.library.path=build -cp build/java/kelvor-sensor-fusion.jar java/examples/OrientationExample.java
 * </pre>
 */
public final class OrientationExample {
    private OrientationExample() {}

    public static void main(String[] args) {
        final long frameNs = 1_000_000_000L / 60;
        final double turnRate = 0.2; // rad/s about the device's y axis, up along the long edge
        try (OrientationSession steady = new OrientationSession()) {
            long now = 0;
            for (int frame = 1; frame <= 120; ++frame) {
                now = frame * frameNs;
                // three gyroscope samples, one accelerometer and one magnetometer sample per frame
                KelvorSensorSample[] gyro = new KelvorSensorSample[3];
                for (int i = 0; i < gyro.length; ++i) {
                    gyro[i] = new KelvorSensorSample(now - (2 - i) * frameNs / 3, 0.0, turnRate, 0.0);
                }
                // the field turns against the device, as a fixed one seen from a turning device does
                double heading = turnRate * now * 1e-9;
                KelvorSensorSample[] accel = {new KelvorSensorSample(now, 0.0, 9.81, 0.0)};
                KelvorSensorSample[] mag = {
                    new KelvorSensorSample(now, 20.0 * Math.sin(heading), -40.0, -20.0 * Math.cos(heading))};
                steady.setSensorData(gyro, KelvorOrientation.SENSOR_GYROSCOPE);
                steady.setSensorData(accel, KelvorOrientation.SENSOR_ACCELEROMETER);
                steady.setSensorData(mag, KelvorOrientation.SENSOR_MAGNETIC_FIELD);
                int result = steady.calc();
                if (!KelvorOrientation.succeeded(result)) {
                    throw new IllegalStateException(String.format("calc failed: 0x%08X", result));
                }
            }
            double[] m = steady.predictedRotationMatrix(now + frameNs);
            double[] q = steady.quaternion();
            OrientationStatus status = steady.status();
            System.out.printf(Locale.ROOT, "predicted matrix, first row: %.4f %.4f %.4f%n", m[0], m[1], m[2]);
            System.out.printf(Locale.ROOT, "quaternion x y z w: %.4f %.4f %.4f %.4f%n", q[0], q[1], q[2], q[3]);
            System.out.printf(Locale.ROOT, "heading valid: %b, at rest: %b, magnetic disturbance: %b%n",
                    status.headingValid(), status.atRest(), status.magneticDisturbance());
        }
    }
}
