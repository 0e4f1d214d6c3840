import com.kelvor.core.KelvorSensorFusion;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.SensorFusionSession;
import java.util.Locale;

/**
 * Two seconds of a phone held upright and turned slowly about the vertical, fused at 60 frames per
 * second; prints the library's version and the orientation after the last frame. From the source
 * tree, after the build:
 *
 * <pre>
 * java -Djava.library.path=build -cp build/java/kelvor-sensor-fusion.jar java/examples/SensorFusionExample.java
 * </pre>
 */
public final class SensorFusionExample {
    private SensorFusionExample() {}

    public static void main(String[] args) {
        final long frameNs = 1_000_000_000L / 60;
        final double turnRate = 0.2; // rad/s about the device's y axis, up along the long edge
        try (SensorFusionSession session = new SensorFusionSession()) {
            session.setMode(KelvorSensorFusion.MODE_FUSION);
            session.setAppState(1);
            for (int frame = 1; frame <= 120; ++frame) {
                long now = frame * frameNs;
                // three gyroscope samples, one accelerometer and one magnetometer sample per frame
                KelvorSensorSample[] gyro = new KelvorSensorSample[3];
                for (int i = 0; i < gyro.length; ++i) {
                    gyro[i] = new KelvorSensorSample(now - (2 - i) * frameNs / 3, 0.0, turnRate, 0.0);
                }
                double heading = turnRate * now * 1e-9;
                KelvorSensorSample[] accel = {new KelvorSensorSample(now, 0.0, 9.81, 0.0)};
                KelvorSensorSample[] mag = {
                    new KelvorSensorSample(now, -20.0 * Math.sin(heading), -40.0, -20.0 * Math.cos(heading))};
                session.setSensorData(gyro, KelvorSensorFusion.SENSOR_GYROSCOPE);
                session.setSensorData(accel, KelvorSensorFusion.SENSOR_ACCELEROMETER);
                session.setSensorData(mag, KelvorSensorFusion.SENSOR_MAGNETIC_FIELD);
                int result = session.calc();
                if (!KelvorSensorFusion.succeeded(result)) {
                    throw new IllegalStateException(String.format("calc failed: 0x%08X", result));
                }
            }
            double[] m = session.rotationMatrix(KelvorSensorFusion.OUTPUT_FUSED);
            double[] ypr = new double[3];
            session.outputRotationAngle(ypr);
            System.out.println(new KelvorSensorFusion().nativeGetVersion());
            System.out.printf(Locale.ROOT, "fused matrix, first row: %.4f %.4f %.4f%n", m[0], m[1], m[2]);
            System.out.printf(Locale.ROOT, "yaw %.4f pitch %.4f roll %.4f rad%n", ypr[0], ypr[1], ypr[2]);
        }
    }
}
