import com.kelvor.core.KelvorOrientation;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.OrientationSession;
import com.kelvor.core.SensorEventFeed;
import com.kelvor.core.SensorFusionSession;
import java.util.Locale;

/**
 * Costs on the Java side, run by hand after the build, from the source tree:
 *
 * <pre>
 * java -Djava.library.path=build -cp build/java/kelvor-sensor-fusion.jar bench/java/FeedBenchmark.java
 * </pre>
 *
 * <ul>
 *   <li>the session's lock, uncontended: a session call against the same native call made directly;
 *   <li>{@code SensorEventFeed.post}, per event (into a full ring, the oldest event dropped);
 *   <li>a frame of a 200 Hz gyroscope, a 100 Hz accelerometer and a 50 Hz field at 60 frames per
 *       second (about 3.3, 1.7 and 0.8 events), through the feed and through the session directly
 *       with batches built beforehand: the difference is the feed's own cost.
 * </ul>
 *
 * Each figure is the median of seven rounds, in ns.
 */
public final class FeedBenchmark {
    private FeedBenchmark() {}

    interface Body {
        void run(int iterations);
    }

    static double nanosPer(int iterations, Body body) {
        body.run(iterations); // warm the compiler up
        double[] rounds = new double[7];
        for (int r = 0; r < rounds.length; r++) {
            long start = System.nanoTime();
            body.run(iterations);
            rounds[r] = (double) (System.nanoTime() - start) / iterations;
        }
        java.util.Arrays.sort(rounds);
        return rounds[rounds.length / 2];
    }

    static final long FRAME_NS = 16_666_667L;

    public static void main(String[] args) {
        final KelvorOrientation natives = new KelvorOrientation();
        final long object = natives.createNativeObject();
        natives.initialize(object);
        final OrientationSession steady = new OrientationSession();
        final SensorFusionSession fusion = new SensorFusionSession();

        double raw = nanosPer(2_000_000, n -> {
            for (int i = 0; i < n; i++) {
                natives.setRotation(object, 1);
            }
        });
        double locked = nanosPer(2_000_000, n -> {
            for (int i = 0; i < n; i++) {
                steady.setRotation(1);
            }
        });

        System.out.printf(Locale.ROOT, "setRotation: native %.1f ns, through the session %.1f ns: lock and checks %.1f ns%n",
                raw, locked, locked - raw);

        final float[] values = {0.1f, 0.2f, 0.3f};
        final float[] gravity = {0.1f, 9.8f, 0.3f};
        final float[] field = {20f, -30f, -25f};
        final double[] sink = new double[9];
        // A small ring that is never read: every post past the first thousand also drops the oldest.
        final SensorEventFeed postOnly = new SensorEventFeed(new OrientationSession(), 1024);
        double post = nanosPer(1 << 20, n -> {
            for (int i = 0; i < n; i++) {
                postOnly.post(SensorEventFeed.TYPE_GYROSCOPE, i, values);
            }
        });
        System.out.printf(Locale.ROOT, "post: %.1f ns per event%n", post);

        for (final boolean steadyEstimator : new boolean[] {true, false}) {
            final SensorEventFeed feed = steadyEstimator ? new SensorEventFeed(steady) : new SensorEventFeed(fusion);
            final long[] clock = {0};
            double viaFeed = nanosPer(20_000, n -> {
                for (int f = 0; f < n; f++) {
                    long frameStart = clock[0];
                    for (long t = frameStart; t < frameStart + FRAME_NS; t += 5_000_000L) {
                        feed.post(SensorEventFeed.TYPE_GYROSCOPE, t, values);
                        if (t % 10_000_000L < 5_000_000L) {
                            feed.post(SensorEventFeed.TYPE_ACCELEROMETER, t, gravity);
                        }
                        if (t % 20_000_000L < 5_000_000L) {
                            feed.post(SensorEventFeed.TYPE_MAGNETIC_FIELD, t, field);
                        }
                    }
                    clock[0] += FRAME_NS;
                    feed.frame(clock[0] + 2 * FRAME_NS, sink);
                }
            });
            // The same samples handed in directly: three or four gyroscope, one or two accelerometer, a field sample.
            final KelvorSensorSample[] gyro = {
                new KelvorSensorSample(0, 0.1, 0.2, 0.3), new KelvorSensorSample(0, 0.1, 0.2, 0.3),
                new KelvorSensorSample(0, 0.1, 0.2, 0.3)};
            final KelvorSensorSample[] accel = {new KelvorSensorSample(0, 0.1, 9.8, 0.3), new KelvorSensorSample(0, 0.1, 9.8, 0.3)};
            final KelvorSensorSample[] mag = {new KelvorSensorSample(0, 20, -30, -25)};
            final long[] direct = {clock[0]};
            double viaSession = nanosPer(20_000, n -> {
                for (int f = 0; f < n; f++) {
                    long t = direct[0];
                    for (int i = 0; i < gyro.length; i++) {
                        gyro[i].mTimeStamp = t + i * 5_000_000L;
                    }
                    accel[0].mTimeStamp = t;
                    accel[1].mTimeStamp = t + 10_000_000L;
                    mag[0].mTimeStamp = t;
                    if (steadyEstimator) {
                        steady.setSensorData(gyro, 0);
                        steady.setSensorData(accel, 1);
                        steady.setSensorData(mag, 2);
                        steady.calc();
                        steady.outputPredictedRotationMatrix3x3(t + 2 * FRAME_NS, sink);
                    } else {
                        fusion.setSensorData(gyro, 0);
                        fusion.setSensorData(accel, 1);
                        fusion.setSensorData(mag, 2);
                        fusion.calc();
                        fusion.outputRotationMatrix3x3(0, sink);
                    }
                    direct[0] += FRAME_NS;
                }
            });
            System.out.printf(Locale.ROOT, "%s: a frame through the feed %.0f ns (posting included), fed directly %.0f ns%n",
                    steadyEstimator ? "steady estimator" : "sensor fusion, mode 4", viaFeed, viaSession);
        }
        natives.finish(object);
        natives.deleteNativeObject(object);
    }
}
