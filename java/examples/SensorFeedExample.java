package com.kelvor.examples;

import com.kelvor.core.OrientationSession;
import com.kelvor.core.SensorEventFeed;
import java.io.BufferedReader;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Locale;
import java.util.zip.GZIPInputStream;

/**
 * An app's two threads around a {@link SensorEventFeed}, on the JVM: a sensor thread posts a
 * recording's events as the platform would deliver them (sensor type, timestamp, float values), paced
 * at a multiple of real time, while the main thread draws 60 frames per second of recording time and
 * takes each frame's matrix for its display time. Prints the feed's counters and the last matrix.
 * From the source tree, after the build:
 *
 * <pre>
 * build/tools/replay/kelvor-replay --simulate panorama --write-log panorama.txt.gz
 * java -Djava.library.path=build -cp build/java/kelvor-sensor-fusion.jar java/examples/SensorFeedExample.java \
 *     panorama.txt.gz [SPEED]
 * </pre>
 *
 * <p>The recording is a sensor log (text, gzip-compressed when its name ends in {@code .gz}; lines
 * {@code kind,timestamp_ns,v0,v1,v2[,v3]}); its kinds gyro, accel, mag and rotvec become the
 * platform's sensor types 4, 1, 2 and 11.
 */
public final class SensorFeedExample {
    private SensorFeedExample() {}

    /** A recording's events in the order delivered, as a sensor listener receives them. */
    public static final class Recording {
        /** The platform's sensor type of each event. */
        public int[] types = new int[1024];
        /** ns, the sensors' clock. */
        public long[] timestamps = new long[1024];
        /** The event's values as the platform delivers them: floats. */
        public float[][] values = new float[1024][];
        /** Events held. */
        public int size;

        /** Reads the events of the kinds gyro, accel, mag and rotvec from a sensor log. */
        public static Recording read(String path) throws IOException {
            Recording r = new Recording();
            InputStream file = new FileInputStream(path);
            try (BufferedReader in = new BufferedReader(new InputStreamReader(
                    path.endsWith(".gz") ? new GZIPInputStream(file) : file, StandardCharsets.US_ASCII))) {
                for (String line; (line = in.readLine()) != null;) {
                    if (line.startsWith("#")) {
                        continue;
                    }
                    String[] f = line.split(",");
                    int type = sensorType(f[0]);
                    if (type != 0) {
                        float[] v = new float[f.length - 2];
                        for (int i = 0; i < v.length; i++) {
                            v[i] = Float.parseFloat(f[2 + i]);
                        }
                        r.add(type, Long.parseLong(f[1]), v);
                    }
                }
            }
            return r;
        }

        private static int sensorType(String kind) {
            switch (kind) {
                case "gyro":
                    return SensorEventFeed.TYPE_GYROSCOPE;
                case "accel":
                    return SensorEventFeed.TYPE_ACCELEROMETER;
                case "mag":
                    return SensorEventFeed.TYPE_MAGNETIC_FIELD;
                case "rotvec":
                    return SensorEventFeed.TYPE_ROTATION_VECTOR;
                default:
                    return 0; // the truth and the uncalibrated kinds are not fed
            }
        }

        private void add(int type, long timestamp, float[] v) {
            if (size == types.length) {
                types = Arrays.copyOf(types, 2 * size);
                timestamps = Arrays.copyOf(timestamps, 2 * size);
                values = Arrays.copyOf(values, 2 * size);
            }
            types[size] = type;
            timestamps[size] = timestamp;
            values[size] = v;
            size++;
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: SensorFeedExample RECORDING.txt.gz [SPEED, times real time, default 20]");
            System.exit(2);
        }
        final Recording recording = Recording.read(args[0]);
        final double speed = args.length > 1 ? Double.parseDouble(args[1]) : 20.0;
        final long start = recording.timestamps[0];
        final long frameNs = 1_000_000_000L / 60;
        final long displayLatencyNs = 2 * frameNs; // a frame reaches the screen about two vsyncs after it starts

        try (OrientationSession steady = new OrientationSession()) {
            final SensorEventFeed feed = new SensorEventFeed(steady);
            final long startNanos = System.nanoTime();
            // The sensor thread: each event when its time has come, scaled by the speed.
            Thread sensorThread = new Thread(() -> {
                for (int i = 0; i < recording.size; i++) {
                    waitUntil(startNanos + (long) ((recording.timestamps[i] - start) / speed));
                    feed.post(recording.types[i], recording.timestamps[i], recording.values[i]);
                }
            }, "sensor");
            sensorThread.start();

            // The render thread: a frame every 1/60 s of recording time, for the display time of that frame.
            double[] matrix = new double[9];
            long frames = 0;
            long end = recording.timestamps[recording.size - 1];
            for (long frameTime = start; sensorThread.isAlive() || frameTime <= end; frameTime += frameNs) {
                waitUntil(startNanos + (long) ((frameTime - start) / speed));
                // The recording's stamps are the frame clock here: the clock offset stays 0.
                feed.frame(feed.sensorTime(frameTime + displayLatencyNs), matrix);
                frames++;
            }
            sensorThread.join();
            feed.frame(feed.sensorTime(end + displayLatencyNs), matrix);

            System.out.printf(Locale.ROOT, "%d events posted, %d taken, %d dropped, in %d steps over %d frames%n",
                    feed.postedEvents(), feed.takenEvents(), feed.droppedEvents(), feed.steps(), frames + 1);
            System.out.printf(Locale.ROOT, "last matrix, first row: %.4f %.4f %.4f%n", matrix[0], matrix[1], matrix[2]);
            System.out.printf(Locale.ROOT, "every event taken once: %b%n",
                    feed.postedEvents() == recording.size && feed.takenEvents() == recording.size);
        }
    }

    private static void waitUntil(long nanos) {
        for (long left; (left = nanos - System.nanoTime()) > 0;) {
            try {
                Thread.sleep(left / 1_000_000, (int) (left % 1_000_000));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return;
            }
        }
    }
}
