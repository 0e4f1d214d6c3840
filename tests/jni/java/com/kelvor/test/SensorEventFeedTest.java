package com.kelvor.test;

import static com.kelvor.test.KelvorJniTest.check;
import static com.kelvor.test.KelvorOrientationJniTest.run;

import com.kelvor.core.KelvorSensorFusion;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.OrientationSession;
import com.kelvor.core.SensorEventFeed;
import com.kelvor.core.SensorFusionSession;
import com.kelvor.examples.SensorFeedExample.Recording;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The sensor-event feed between two threads: every posted event reaches the estimator once, in order,
 * in steps of at most 512 per kind; the feed's matrices equal those of a session fed directly with the
 * batches the feed reports; a stalled reader loses only the oldest events, counted; the four display
 * rotations give the matrices of the screen's own axes; the frame clock's offset; no allocation.
 */
public final class SensorEventFeedTest {
    private static final long MS = 1000000L;
    private static final String RECORDING = "phone/Jakob_Nexus5_NoDist_AR.txt.gz";

    // ---- what the feed reports, and a session fed with it directly ----

    /** The feed's batches and calcs as its listener saw them, and the frames' matrices. */
    static final class Log implements SensorEventFeed.BatchListener {
        final List<Object> commands = new ArrayList<>();
        int calcs;

        static final class Batch {
            final int kind;
            final KelvorSensorSample[] samples;

            Batch(int kind, KelvorSensorSample[] batch) {
                this.kind = kind;
                samples = new KelvorSensorSample[batch.length];
                for (int i = 0; i < batch.length; i++) {
                    samples[i] = new KelvorSensorSample(batch[i].mTimeStamp, batch[i].mValues[0], batch[i].mValues[1],
                            batch[i].mValues[2]);
                }
            }
        }

        static final class Frame {
            final long displayTime;
            final double[] matrix;

            Frame(long displayTime, double[] matrix) {
                this.displayTime = displayTime;
                this.matrix = matrix.clone();
            }
        }

        static final Object CALC = new Object();

        @Override
        public void onBatch(int kind, KelvorSensorSample[] batch) {
            commands.add(new Batch(kind, batch));
        }

        @Override
        public void onCalc() {
            commands.add(CALC);
            calcs++;
        }

        /** Draws a frame through the feed and logs its matrix. */
        void frame(SensorEventFeed feed, long displayTime) {
            double[] m = new double[9];
            feed.frame(displayTime, m);
            commands.add(new Frame(displayTime, m));
        }
    }

    /** The session a feed drives, and a second one like it that the log is replayed into. */
    interface Estimator {
        SensorEventFeed feed(int capacity);

        void setSensorData(KelvorSensorSample[] batch, int kind);

        void calc();

        void output(long displayTime, double[] matrix);

        void close();
    }

    static Estimator steady() {
        return new Estimator() {
            final OrientationSession fed = new OrientationSession();
            final OrientationSession direct = new OrientationSession();

            public SensorEventFeed feed(int capacity) { return new SensorEventFeed(fed, capacity); }
            public void setSensorData(KelvorSensorSample[] b, int kind) { ok(direct.setSensorData(b, kind)); }
            public void calc() { ok(direct.calc()); }
            public void output(long t, double[] m) { ok(direct.outputPredictedRotationMatrix3x3(t, m)); }
            public void close() { fed.close(); direct.close(); }
            public String toString() { return "steady"; }
        };
    }

    static Estimator sensorFusion(final int mode) {
        return new Estimator() {
            final SensorFusionSession fed = new SensorFusionSession();
            final SensorFusionSession direct = new SensorFusionSession();
            {
                fed.setMode(mode);
                direct.setMode(mode);
            }

            public SensorEventFeed feed(int capacity) { return new SensorEventFeed(fed, capacity); }
            public void setSensorData(KelvorSensorSample[] b, int kind) { ok(direct.setSensorData(b, kind)); }
            public void calc() { ok(direct.calc()); }
            public void output(long t, double[] m) { ok(direct.outputRotationMatrix3x3(KelvorSensorFusion.OUTPUT_FUSED, m)); }
            public void close() { fed.close(); direct.close(); }
            public String toString() { return "mode " + mode; }
        };
    }

    static void ok(int result) {
        check(result == 0, String.format("result 0x%08X", result));
    }

    /** Replays the log into the estimator's second session: every frame's matrix must be the same bits. */
    static void sameAsFedDirectly(Estimator e, Log log) {
        double[] m = new double[9];
        int frames = 0;
        for (Object c : log.commands) {
            if (c instanceof Log.Batch) {
                e.setSensorData(((Log.Batch) c).samples, ((Log.Batch) c).kind);
            } else if (c == Log.CALC) {
                e.calc();
            } else {
                Log.Frame f = (Log.Frame) c;
                e.output(f.displayTime, m);
                for (int k = 0; k < 9; k++) {
                    check(Double.doubleToRawLongBits(m[k]) == Double.doubleToRawLongBits(f.matrix[k]),
                            e + ": frame " + frames + " element " + k + ": " + f.matrix[k] + " fed directly " + m[k]);
                }
                frames++;
            }
        }
    }

    /** Events as posted, in order: the library's kind and the doubles the feed must hand in. */
    static final class Posted {
        int[] kinds = new int[16];
        long[] timestamps = new long[16];
        double[] values = new double[48];
        int size;

        void add(int type, long t, float[] v) {
            if (size == kinds.length) {
                kinds = Arrays.copyOf(kinds, 2 * size);
                timestamps = Arrays.copyOf(timestamps, 2 * size);
                values = Arrays.copyOf(values, 6 * size);
            }
            kinds[size] = type == SensorEventFeed.TYPE_ACCELEROMETER ? 1
                    : type == SensorEventFeed.TYPE_MAGNETIC_FIELD || type == SensorEventFeed.TYPE_MAGNETIC_FIELD_UNCALIBRATED ? 2
                    : type == SensorEventFeed.TYPE_ROTATION_VECTOR ? 3 : 0;
            boolean bias = type == SensorEventFeed.TYPE_GYROSCOPE_UNCALIBRATED
                    || type == SensorEventFeed.TYPE_MAGNETIC_FIELD_UNCALIBRATED;
            timestamps[size] = t;
            for (int i = 0; i < 3; i++) {
                values[3 * size + i] = bias ? (double) v[i] - (double) v[i + 3] : (double) v[i];
            }
            size++;
        }
    }

    /**
     * Every posted event but `dropped` ones reached the estimator exactly once: each step a block of the
     * posted order (its batches, kind by kind, in the order posted), no batch above 512, a step split only
     * where a kind is full. The dropped events, if any, form one block (of a single kind) just before the
     * first step that does not go on where the previous one ended. Returns the steps.
     */
    static int everyEventOnce(Posted posted, Log log, long dropped) {
        int next = 0; // the first posted event not yet matched
        int steps = 0;
        List<Log.Batch> step = new ArrayList<>();
        boolean gapSeen = dropped == 0;
        boolean endedShort = false; // the last step ended with no kind full: its frame must end there
        for (Object c : log.commands) {
            if (c instanceof Log.Batch) {
                Log.Batch b = (Log.Batch) c;
                check(b.samples.length <= SensorEventFeed.BATCH_LIMIT, "batch of " + b.samples.length);
                check(!endedShort || !step.isEmpty(), "step " + steps + " split though no kind was full");
                step.add(b);
            } else if (c == Log.CALC) {
                int total = 0;
                boolean full = false;
                for (Log.Batch b : step) {
                    total += b.samples.length;
                    full |= b.samples.length == SensorEventFeed.BATCH_LIMIT;
                }
                // A single kind only: the first sample of a step after the gap is the first after the dropped block.
                if (!gapSeen && total > 0 && posted.timestamps[next] != firstStamp(step)) {
                    check(posted.timestamps[next + (int) dropped] == firstStamp(step), "the dropped events form one block");
                    next += (int) dropped;
                    gapSeen = true;
                }
                int[] cursor = new int[4];
                for (Log.Batch b : step) {
                    for (KelvorSensorSample s : b.samples) {
                        int i = nextOfKind(posted, b.kind, next, cursor, total);
                        check(s.mTimeStamp == posted.timestamps[i] && s.mValues[0] == posted.values[3 * i]
                                && s.mValues[1] == posted.values[3 * i + 1] && s.mValues[2] == posted.values[3 * i + 2],
                                "step " + steps + ": kind " + b.kind + " sample at " + s.mTimeStamp + " is posted event " + i);
                    }
                }
                next += total;
                endedShort = !full;
                steps++;
                step.clear();
            } else {
                endedShort = false;
            }
        }
        check(gapSeen, "the dropped events were missed");
        check(next == posted.size, "events taken: " + next + " of " + posted.size);
        return steps;
    }

    private static long firstStamp(List<Log.Batch> step) {
        for (Log.Batch b : step) {
            if (b.samples.length > 0) {
                return b.samples[0].mTimeStamp;
            }
        }
        throw new AssertionError("an empty step");
    }

    /** The index of the next posted event of `kind` within the step's block [from, from + length). */
    private static int nextOfKind(Posted posted, int kind, int from, int[] cursor, int length) {
        for (int i = from + cursor[kind]; i < from + length; i++) {
            if (posted.kinds[i] == kind) {
                cursor[kind] = i - from + 1;
                return i;
            }
        }
        throw new AssertionError("kind " + kind + ": more samples in the step than posted in its block");
    }

    static Recording recording() throws Exception {
        String data = System.getProperty("kelvor.data");
        File file = new File(data == null ? "" : data, RECORDING);
        if (!file.isFile()) {
            throw new KelvorOrientationJniTest.Skipped("no recording " + file + " (set -Dkelvor.data to the data folder)");
        }
        return Recording.read(file.getPath());
    }

    // ---- tests ----

    /**
     * A producer thread posts the recording at 50 times real speed while the consumer draws a frame every
     * millisecond; the ring is large enough that nothing may be dropped.
     */
    static void recordingOnTwoThreads() throws Exception {
        final Recording r = recording();
        final double speed = 50;
        final int events = Math.min(r.size, 60000);
        for (Estimator e : new Estimator[] {steady(), sensorFusion(KelvorSensorFusion.MODE_FUSION)}) {
            try {
                final SensorEventFeed feed = e.feed(1 << 16);
                Log log = new Log();
                feed.setBatchListener(log);
                Posted posted = new Posted();
                for (int i = 0; i < events; i++) {
                    posted.add(r.types[i], r.timestamps[i], r.values[i]);
                }
                final long start = System.nanoTime();
                final long first = r.timestamps[0];
                Thread producer = new Thread(() -> {
                    for (int i = 0; i < events; i++) {
                        long due = start + (long) ((r.timestamps[i] - first) / speed);
                        while (System.nanoTime() < due) {
                            Thread.yield();
                        }
                        check(feed.post(r.types[i], r.timestamps[i], r.values[i]), "event " + i + " posted");
                    }
                });
                producer.start();
                while (producer.isAlive()) {
                    long elapsed = System.nanoTime() - start;
                    log.frame(feed, first + (long) (elapsed * speed) + 30 * MS);
                    Thread.sleep(1);
                }
                producer.join();
                log.frame(feed, r.timestamps[events - 1] + 30 * MS);
                check(feed.postedEvents() == events && feed.takenEvents() == events && feed.droppedEvents() == 0
                        && feed.refusedEvents() == 0, e + ": counters " + feed.postedEvents() + " " + feed.takenEvents()
                        + " " + feed.droppedEvents() + " " + feed.refusedEvents());
                int steps = everyEventOnce(posted, log, 0);
                check(steps == feed.steps() && steps > 100, e + ": steps " + steps + " of " + feed.steps());
                sameAsFedDirectly(e, log);
            } finally {
                e.close();
            }
        }
    }

    /** 1300 gyroscope, 650 accelerometer and 130 field events in one frame: three steps, split where a kind is full. */
    static void bursts() {
        for (Estimator e : new Estimator[] {steady(), sensorFusion(KelvorSensorFusion.MODE_FUSION),
                sensorFusion(KelvorSensorFusion.MODE_DIRECT)}) {
            try {
                SensorEventFeed feed = e.feed(SensorEventFeed.DEFAULT_CAPACITY);
                Log log = new Log();
                feed.setBatchListener(log);
                Posted posted = new Posted();
                for (int frame = 0; frame < 3; frame++) {
                    int gyroscopes = frame == 1 ? 1300 : 5;
                    for (int i = 0; i < gyroscopes; i++) {
                        long t = (frame * 2000 + i) * MS;
                        post(feed, posted, SensorEventFeed.TYPE_GYROSCOPE, t, 0.3f, -0.2f + i * 1e-4f, 0.5f);
                        if (i % 2 == 0) {
                            post(feed, posted, SensorEventFeed.TYPE_ACCELEROMETER, t, 0.5f, 9.7f, 1.0f + i * 1e-4f);
                        }
                        if (i % 10 == 0) {
                            post(feed, posted, SensorEventFeed.TYPE_MAGNETIC_FIELD, t, 20f, -30f + i * 1e-3f, -25f);
                        }
                    }
                    log.frame(feed, (frame * 2000 + gyroscopes) * MS);
                }
                int steps = everyEventOnce(posted, log, 0);
                check(steps == 1 + 3 + 1 && feed.steps() == steps, e + ": steps " + steps);
                sameAsFedDirectly(e, log);
            } finally {
                e.close();
            }
        }
    }

    static void post(SensorEventFeed feed, Posted posted, int type, long t, float... values) {
        check(feed.post(type, t, values), "posted");
        posted.add(type, t, values);
    }

    /**
     * The sensor-fusion modes keep a batch until it is replaced: a frame whose gyroscope sent nothing must
     * empty the gyroscope's batch, or the direct mode integrates the last one again (backwards, from
     * its last sample to its first).
     */
    static void heldBatches() {
        try (SensorFusionSession direct = new SensorFusionSession()) {
            SensorEventFeed feed = new SensorEventFeed(direct);
            double[] turned = new double[9];
            for (int frame = 0; frame < 10; frame++) {
                for (int i = 0; i < 4; i++) {
                    feed.post(SensorEventFeed.TYPE_GYROSCOPE, (frame * 4 + i) * 4 * MS, new float[] {0.5f, -0.3f, 1.2f});
                }
                feed.frame(0, turned);
            }
            double[] m = new double[9];
            for (int frame = 10; frame < 15; frame++) {
                feed.post(SensorEventFeed.TYPE_ACCELEROMETER, frame * 16 * MS, new float[] {0.5f, 9.7f, 1.0f});
                feed.frame(0, m);
                check(Arrays.equals(m, turned), "frame " + frame + " without gyroscope events turned the matrix");
            }
        }
    }

    /** The uncalibrated kinds lose their bias; events the library would refuse are refused one by one. */
    static void eventKinds() {
        Estimator e = steady();
        try {
            SensorEventFeed feed = e.feed(100);
            Log log = new Log();
            feed.setBatchListener(log);
            Posted posted = new Posted();
            post(feed, posted, SensorEventFeed.TYPE_GYROSCOPE_UNCALIBRATED, 1 * MS, 0.1f, 0.2f, 0.3f, 0.01f, -0.02f, 0.3f);
            post(feed, posted, SensorEventFeed.TYPE_GYROSCOPE, 2 * MS, 0.1f, 0.2f, 0.3f);
            post(feed, posted, SensorEventFeed.TYPE_ACCELEROMETER, 2 * MS, 0.1f, 9.8f, 0.3f);
            post(feed, posted, SensorEventFeed.TYPE_MAGNETIC_FIELD_UNCALIBRATED, 3 * MS, 20.7f, -31f, -5f, 0.7f, -1f, 20f);
            post(feed, posted, SensorEventFeed.TYPE_MAGNETIC_FIELD, 4 * MS, 20f, -30f, -25f);
            post(feed, posted, SensorEventFeed.TYPE_ROTATION_VECTOR, 4 * MS, 0.1f, 0.2f, 0.3f, 0.927f, 0f);
            Object[][] refused = {
                {5, new float[] {1f, 2f, 3f}}, // a light sensor
                {SensorEventFeed.TYPE_GYROSCOPE, new float[] {1f, 2f}},
                {SensorEventFeed.TYPE_GYROSCOPE_UNCALIBRATED, new float[] {1f, 2f, 3f, 0f, 0f}},
                {SensorEventFeed.TYPE_ACCELEROMETER, null},
                {SensorEventFeed.TYPE_ACCELEROMETER, new float[] {Float.NaN, 9.8f, 0f}},
                {SensorEventFeed.TYPE_MAGNETIC_FIELD, new float[] {20f, Float.POSITIVE_INFINITY, 0f}},
                {SensorEventFeed.TYPE_GYROSCOPE, new float[] {0f, 0f, 2e4f}},
                {SensorEventFeed.TYPE_GYROSCOPE_UNCALIBRATED, new float[] {0f, 0f, 3e38f, 0f, 0f, -3e38f}},
            };
            for (Object[] event : refused) {
                check(!feed.post((Integer) event[0], 5 * MS, (float[]) event[1]), "refused: type " + event[0]);
            }
            // Accelerations beyond a gyroscope's limit are the accelerometer's business.
            post(feed, posted, SensorEventFeed.TYPE_ACCELEROMETER, 6 * MS, 2e4f, 0f, 0f);
            log.frame(feed, 6 * MS);
            check(feed.refusedEvents() == refused.length && feed.postedEvents() == posted.size, "counters");
            everyEventOnce(posted, log, 0);
            Log.Batch gyro = (Log.Batch) log.commands.get(0);
            check(gyro.samples[0].mValues[2] == (double) 0.3f - (double) 0.3f && gyro.samples[0].mValues[1] == (double) 0.2f + (double) 0.02f,
                    "bias subtracted in double: " + Arrays.toString(gyro.samples[0].mValues));
        } finally {
            e.close();
        }
    }

    /**
     * The reader stops for a second while the producer goes on at 4 events per ms: the ring keeps the
     * newest `capacity` events, the older ones are dropped and counted, all of one block.
     */
    static void stalledReader() throws Exception {
        Estimator e = steady();
        try {
            final int capacity = 1000;
            final SensorEventFeed feed = e.feed(capacity);
            Log log = new Log();
            feed.setBatchListener(log);
            final Posted posted = new Posted();
            final float[][] values = new float[8000][];
            for (int i = 0; i < values.length; i++) {
                values[i] = new float[] {0.2f, 0.1f * (float) Math.sin(i * 1e-3), 0.3f};
                posted.add(SensorEventFeed.TYPE_GYROSCOPE, i * 250000L, values[i]);
            }
            final long start = System.nanoTime();
            Thread producer = new Thread(() -> {
                for (int i = 0; i < values.length; i++) {
                    while (System.nanoTime() < start + i * 250000L) {
                        Thread.yield();
                    }
                    feed.post(SensorEventFeed.TYPE_GYROSCOPE, i * 250000L, values[i]);
                }
            });
            producer.start();
            long takenBeforeStall = 0;
            long takenAfterStall = 0;
            boolean stalled = false;
            while (producer.isAlive()) {
                log.frame(feed, 0);
                if (!stalled && System.nanoTime() - start > 400 * MS) {
                    takenBeforeStall = feed.takenEvents();
                    Thread.sleep(1000);
                    stalled = true;
                    // The ring kept the newest: the frame takes up to an event posted after the stall.
                    long postedBefore = feed.postedEvents();
                    log.frame(feed, 0);
                    takenAfterStall = feed.takenEvents() - takenBeforeStall;
                    long newest = -1;
                    for (Object c : log.commands) {
                        if (c instanceof Log.Batch) {
                            KelvorSensorSample[] b = ((Log.Batch) c).samples;
                            newest = b[b.length - 1].mTimeStamp / 250000L;
                        }
                    }
                    check(newest >= postedBefore - 1, "newest event taken " + newest + ", posted " + postedBefore);
                } else {
                    Thread.sleep(2);
                }
            }
            producer.join();
            log.frame(feed, 0);
            long dropped = feed.droppedEvents();
            check(stalled && takenAfterStall == capacity, "the frame after the stall took " + takenAfterStall);
            // A second at 4 events per ms: about 3000 beyond the ring's thousand.
            check(dropped > 2000 && dropped < 4000, "dropped " + dropped);
            check(feed.takenEvents() + dropped == values.length, "taken " + feed.takenEvents() + " + dropped");
            everyEventOnce(posted, log, dropped);
            sameAsFedDirectly(e, log);
        } finally {
            e.close();
        }
    }

    // ---- rotations ----

    /** a b, 3x3 row-major. */
    static double[] times(double[] a, double[] b) {
        double[] c = new double[9];
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
            }
        }
        return c;
    }

    /** The matrix whose columns are the given vectors. */
    static double[] columns(double[] x, double[] y, double[] z) {
        return new double[] {x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]};
    }

    /**
     * The screen's x, y, z axes in the device's axes for each display rotation. Turned a quarter
     * counter-clockwise (ROTATION_90), the device's top points left: the screen's right is the device's
     * -y, its up the device's x. Clockwise (ROTATION_270): right is y, up is -x.
     */
    static final double[][] SCREEN_AXES = {
        columns(new double[] {1, 0, 0}, new double[] {0, 1, 0}, new double[] {0, 0, 1}),
        columns(new double[] {0, -1, 0}, new double[] {1, 0, 0}, new double[] {0, 0, 1}),
        columns(new double[] {-1, 0, 0}, new double[] {0, -1, 0}, new double[] {0, 0, 1}),
        columns(new double[] {0, 1, 0}, new double[] {-1, 0, 0}, new double[] {0, 0, 1}),
    };
    /** Device axes to the engines' (-y, -x, -z), its own inverse. */
    static final double[] TO_ENGINE = {0, -1, 0, -1, 0, 0, 0, 0, -1};
    /** The world (x east, y north, z up) in the engines' world axes: the transpose of (X, Z, -Y). */
    static final double[] WORLD_TO_ENGINE = {1, 0, 0, 0, 0, -1, 0, 1, 0};

    static double[] quaternionMatrix(double[] q) {
        double x = q[0], y = q[1], z = q[2], w = q[3];
        return new double[] {
            1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
            2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y),
        };
    }

    static void near(double[] expected, double[] actual, double tolerance, String what) {
        for (int k = 0; k < 9; k++) {
            check(Math.abs(expected[k] - actual[k]) <= tolerance,
                    what + ": expected " + Arrays.toString(expected) + ", got " + Arrays.toString(actual));
        }
    }

    /** A second of turning about a slanted axis, with gravity and a field, for a pose with no zero element. */
    static void turnedPose(SensorEventFeed feed) {
        for (int i = 1; i <= 200; i++) {
            long t = i * 5 * MS;
            feed.post(SensorEventFeed.TYPE_GYROSCOPE, t, new float[] {0.4f, -0.7f, 0.9f});
            if (i % 4 == 0) {
                feed.post(SensorEventFeed.TYPE_ACCELEROMETER, t, new float[] {2.1f, 6.3f, 7.1f});
                feed.post(SensorEventFeed.TYPE_MAGNETIC_FIELD, t, new float[] {11f, -25f, -33f});
                feed.frame(0, new double[9]);
            }
        }
    }

    /**
     * Each display rotation gives the orientation of the screen's own axes: for the steady estimator
     * W^T Q A E, with Q the device's quaternion and A the screen's axes in the device's; for the
     * sensor-fusion modes the natural matrix times E A E, the same change of axes.
     */
    static void displayRotations() {
        OrientationSession steady = new OrientationSession();
        try {
            SensorEventFeed feed = new SensorEventFeed(steady);
            turnedPose(feed);
            double[] q = steady.quaternion();
            double[] m = new double[9];
            for (int rotation = 0; rotation < 4; rotation++) {
                feed.setDisplayRotation(rotation);
                feed.frame(0, m); // no new events: the same pose
                double[] expected = times(times(times(WORLD_TO_ENGINE, quaternionMatrix(q)), SCREEN_AXES[rotation]), TO_ENGINE);
                near(expected, m, 1e-12, "steady, display rotation " + rotation);
            }
        } finally {
            steady.close();
        }
        for (int mode : new int[] {KelvorSensorFusion.MODE_FUSION, KelvorSensorFusion.MODE_DIRECT}) {
            try (SensorFusionSession session = new SensorFusionSession()) {
                session.setMode(mode);
                SensorEventFeed feed = new SensorEventFeed(session);
                turnedPose(feed);
                double[] natural = new double[9];
                feed.frame(0, natural);
                check(Math.abs(natural[0]) > 1e-3 && Math.abs(natural[1]) > 1e-3 && Math.abs(natural[3]) > 1e-3,
                        "a slanted pose: " + Arrays.toString(natural));
                double[] m = new double[9];
                for (int rotation = 0; rotation < 4; rotation++) {
                    feed.setDisplayRotation(rotation);
                    feed.frame(0, m);
                    double[] screen = times(times(TO_ENGINE, SCREEN_AXES[rotation]), TO_ENGINE);
                    near(times(natural, screen), m, 0, "mode " + mode + ", display rotation " + rotation);
                }
            }
        }
        try (OrientationSession session = new OrientationSession()) {
            new SensorEventFeed(session).setDisplayRotation(4);
            throw new AssertionError("display rotation 4 accepted");
        } catch (IllegalArgumentException expected) {
            // Surface.ROTATION_* ends at 3
        }
    }

    /**
     * A phone facing north, turned on its side or upside down with the display rotation following,
     * shows the view of the upright phone: the screen's right is east and its up is up in all four.
     * The gravity and the field (20 microtesla north, 40 down) are written in each pose's device axes.
     */
    static void turnedDevicesShowTheSameView() {
        float[][][] poses = { // accelerometer, field
            {{0f, 9.81f, 0f}, {0f, -40f, -20f}}, // upright: x east, y up, z south
            {{9.81f, 0f, 0f}, {-40f, 0f, -20f}}, // turned counter-clockwise: x up, y west
            {{0f, -9.81f, 0f}, {0f, 40f, -20f}}, // upside down: x west, y down
            {{-9.81f, 0f, 0f}, {40f, 0f, -20f}}, // turned clockwise: x down, y east
        };
        double[] upright = null;
        for (int rotation = 0; rotation < 4; rotation++) {
            try (OrientationSession steady = new OrientationSession()) {
                SensorEventFeed feed = new SensorEventFeed(steady);
                feed.setDisplayRotation(rotation);
                double[] m = new double[9];
                for (int i = 0; i < 1000; i++) { // ten seconds, still
                    long t = i * 10 * MS;
                    feed.post(SensorEventFeed.TYPE_GYROSCOPE, t, new float[] {0f, 0f, 0f});
                    feed.post(SensorEventFeed.TYPE_ACCELEROMETER, t, poses[rotation][0]);
                    feed.post(SensorEventFeed.TYPE_MAGNETIC_FIELD, t, poses[rotation][1]);
                    if (i % 2 == 1) {
                        feed.frame(t, m);
                    }
                }
                if (rotation == 0) {
                    upright = m.clone();
                }
                near(upright, m, 1e-9, "display rotation " + rotation + " against the upright phone");
            }
        }
    }

    /** The display time converted from the frame clock: the prediction is the session's at the converted time. */
    static void clockOffset() {
        try (OrientationSession steady = new OrientationSession()) {
            SensorEventFeed feed = new SensorEventFeed(steady);
            turnedPose(feed); // the newest gyroscope sample at 1000 ms
            final long offset = -7300 * MS; // the sensors' clock behind the frame clock, as after a deep sleep
            feed.setClockOffset(offset);
            check(feed.clockOffset() == offset && feed.sensorTime(8340 * MS) == 1040 * MS, "sensorTime");
            double[] m = new double[9];
            feed.frame(feed.sensorTime(8340 * MS), m);
            double[] predicted = steady.predictedRotationMatrix(1040 * MS);
            check(Arrays.equals(m, predicted), "the matrix predicted to 1040 ms");
            check(!Arrays.equals(m, steady.predictedRotationMatrix(1000 * MS)), "the prediction moves the matrix");
        }
    }

    /** Posting and framing allocate nothing once warm, on either estimator. */
    static void noAllocation() {
        final com.sun.management.ThreadMXBean threads =
                (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        for (Estimator e : new Estimator[] {steady(), sensorFusion(KelvorSensorFusion.MODE_FUSION)}) {
            try {
                SensorEventFeed feed = e.feed(SensorEventFeed.DEFAULT_CAPACITY);
                float[] gyro = {0.1f, 0.2f, 0.3f};
                float[] accel = {0.5f, 9.7f, 1.0f};
                float[] mag = {20f, -30f, -25f};
                double[] m = new double[9];
                long overhead = -threads.getThreadAllocatedBytes(Thread.currentThread().getId())
                        + threads.getThreadAllocatedBytes(Thread.currentThread().getId());
                long before = 0;
                int frames = 2000;
                int warm = 500;
                for (int frame = 0; frame < frames; frame++) {
                    if (frame == warm) {
                        before = threads.getThreadAllocatedBytes(Thread.currentThread().getId());
                    }
                    long t = frame * 16 * MS;
                    for (int i = 0; i < 4; i++) {
                        feed.post(SensorEventFeed.TYPE_GYROSCOPE, t + i * 4 * MS, gyro);
                    }
                    feed.post(SensorEventFeed.TYPE_ACCELEROMETER, t, accel);
                    feed.post(SensorEventFeed.TYPE_ACCELEROMETER, t + 8 * MS, accel);
                    if (frame % 4 == 0) {
                        feed.post(SensorEventFeed.TYPE_MAGNETIC_FIELD, t, mag);
                    }
                    feed.frame(t + 20 * MS, m);
                }
                long bytes = threads.getThreadAllocatedBytes(Thread.currentThread().getId()) - before - overhead;
                check(bytes == 0, e + ": " + bytes + " bytes allocated over " + (frames - warm) + " frames");
            } finally {
                e.close();
            }
        }
    }

    public static void main(String[] args) {
        run("eventKinds", SensorEventFeedTest::eventKinds);
        run("bursts", SensorEventFeedTest::bursts);
        run("heldBatches", SensorEventFeedTest::heldBatches);
        run("displayRotations", SensorEventFeedTest::displayRotations);
        run("turnedDevicesShowTheSameView", SensorEventFeedTest::turnedDevicesShowTheSameView);
        run("clockOffset", SensorEventFeedTest::clockOffset);
        run("noAllocation", SensorEventFeedTest::noAllocation);
        run("stalledReader", SensorEventFeedTest::stalledReader);
        run("recordingOnTwoThreads", SensorEventFeedTest::recordingOnTwoThreads);
        System.exit(KelvorOrientationJniTest.finish());
    }
}
