package com.kelvor.core;

/**
 * Carries an Android app's sensor events from the sensor thread to the render thread and turns
 * them, once per frame, into the orientation matrix for the frame's display time. Plain Java: it
 * takes the three fields of a {@code SensorEvent} and never sees the platform's classes.
 *
 * <pre>{@code
 * SensorEventFeed feed = new SensorEventFeed(new OrientationSession());
 * // sensor thread, SensorEventListener.onSensorChanged(SensorEvent event):
 * feed.post(event.sensor.getType(), event.timestamp, event.values);
 * // render thread, once per frame:
 * feed.setDisplayRotation(display.getRotation());           // Surface.ROTATION_0 .. ROTATION_270
 * feed.frame(feed.sensorTime(frameTimeNanos + latencyNanos), matrix);   // 9 doubles, row-major
 * }</pre>
 *
 * <p><b>Events.</b> {@link #post} takes the sensor types {@link #TYPE_ACCELEROMETER}, {@link
 * #TYPE_MAGNETIC_FIELD}, {@link #TYPE_GYROSCOPE}, {@link #TYPE_ROTATION_VECTOR} and the uncalibrated
 * {@link #TYPE_GYROSCOPE_UNCALIBRATED} and {@link #TYPE_MAGNETIC_FIELD_UNCALIBRATED}, whose bias
 * (values 3 to 5) is subtracted as the calibrated sensor would: {@code (double) values[i] - (double)
 * values[i + 3]}. Values are widened from float to double; units are the platform's, which are the
 * library's. Register one sensor of each kind: a calibrated and an uncalibrated gyroscope together
 * would feed every rotation twice.
 *
 * <p><b>Frames.</b> {@link #frame} takes every event posted since the previous frame, in the order
 * posted, and hands it to the estimator exactly once: one step (a batch per kind, then {@code calc})
 * for the whole frame, or several when a kind has more than 512 events, each step ending before the
 * event that would be a kind's 513th. A frame without new events runs no step. The steady estimator
 * ({@link OrientationSession}) consumes its batches, so a kind without events in a step gets no batch;
 * the sensor-fusion modes 0 to 4 ({@link SensorFusionSession}) keep a batch until it is replaced, so there a
 * gyroscope without events gets an empty batch (integrating the previous one again would count its
 * rotation twice), while the accelerometer, the field and the rotation vector keep their last batch,
 * the latest measurement of the pose.
 *
 * <p><b>Display time.</b> The steady estimator's matrix is predicted to the display time given, in
 * the sensors' clock ({@code outputPredictedRotationMatrix3x3}, at most its prediction horizon ahead).
 * The sensor-fusion modes have no prediction: their matrix is output kind 0 ({@code OUTPUT_FUSED}) as of
 * the newest samples, and the display time is not used. Frame times (a vsync's, {@code
 * System.nanoTime()}) may come from another clock than the sensors' stamps; {@link #sensorTime} adds
 * the offset the app measured and set with {@link #setClockOffset}.
 *
 * <p><b>Bounds.</b> Events wait in a ring of a fixed capacity ({@link #DEFAULT_CAPACITY} unless
 * given). When the sensor thread outruns the frames, the oldest waiting events give way to the newest
 * and are counted in {@link #droppedEvents()}; nothing else is lost or taken twice. Nothing is
 * allocated per event or per frame: the constructor allocates everything, 0.58 MB plus 72 bytes per
 * event of capacity (0.87 MB by default), most of it one array per batch length up to 512, since the
 * binding reads a batch's length from its array.
 *
 * <p><b>Threads.</b> {@link #post} from one or more sensor threads, {@link #frame} from the render
 * thread; the settings and counters from any thread. The feed does not own the session: close the
 * session after the last frame, once the listener is unregistered.
 */
public final class SensorEventFeed {
    /** {@code Sensor.TYPE_ACCELEROMETER}: m/s^2, gravity included. */
    public static final int TYPE_ACCELEROMETER = 1;
    /** {@code Sensor.TYPE_MAGNETIC_FIELD}: microtesla. */
    public static final int TYPE_MAGNETIC_FIELD = 2;
    /** {@code Sensor.TYPE_GYROSCOPE}: rad/s. */
    public static final int TYPE_GYROSCOPE = 4;
    /** {@code Sensor.TYPE_ROTATION_VECTOR}: values 0 to 2, the x, y, z of the orientation quaternion. */
    public static final int TYPE_ROTATION_VECTOR = 11;
    /** {@code Sensor.TYPE_MAGNETIC_FIELD_UNCALIBRATED}: values 0 to 2 the field, 3 to 5 its bias. */
    public static final int TYPE_MAGNETIC_FIELD_UNCALIBRATED = 14;
    /** {@code Sensor.TYPE_GYROSCOPE_UNCALIBRATED}: values 0 to 2 the rate, 3 to 5 its drift. */
    public static final int TYPE_GYROSCOPE_UNCALIBRATED = 16;

    /** {@code Surface.ROTATION_0}: the display in its natural orientation. */
    public static final int ROTATION_0 = 0;
    /** {@code Surface.ROTATION_90}: the device turned a quarter counter-clockwise, the image clockwise. */
    public static final int ROTATION_90 = 1;
    /** {@code Surface.ROTATION_180}: upside down. */
    public static final int ROTATION_180 = 2;
    /** {@code Surface.ROTATION_270}: the device turned a quarter clockwise. */
    public static final int ROTATION_270 = 3;

    /** Events the ring holds unless the constructor is told otherwise: two seconds of four sensors at 500 Hz. */
    public static final int DEFAULT_CAPACITY = 4096;
    /** The most samples of one kind the library takes per step. */
    public static final int BATCH_LIMIT = 512;
    /**
     * rad/s: no gyroscope measures a rate beyond this in any component; {@link #post} refuses such an
     * event, which the sensor-fusion modes would refuse with its whole batch.
     */
    public static final double GYROSCOPE_LIMIT = 1e4;

    private static final int KIND_COUNT = 4;
    private static final int GYROSCOPE = 0;

    /** Sees each batch as it is handed to the estimator and each {@code calc}, on the frame's thread. */
    public interface BatchListener {
        /**
         * A batch of library sensor kind {@code kind} (0 gyroscope ... 3 rotation vector), exactly the
         * array handed in; it is reused once the call returns, so copy what you keep.
         */
        void onBatch(int kind, KelvorSensorSample[] batch);

        /** The step's {@code calc}, after its batches. */
        void onCalc();
    }

    /** Events in the order posted, up to a capacity; the oldest give way. */
    private static final class EventRing {
        final int[] kinds;
        final long[] timestamps;
        final double[] values;
        int first;
        int count;

        EventRing(int capacity) {
            kinds = new int[capacity];
            timestamps = new long[capacity];
            values = new double[3 * capacity];
        }

        /** Appends an event; returns true when the oldest one had to make room. */
        boolean add(int kind, long timestamp, double x, double y, double z) {
            int capacity = kinds.length;
            boolean full = count == capacity;
            int slot = first + count;
            if (slot >= capacity) {
                slot -= capacity;
            }
            if (full) {
                first = first + 1 == capacity ? 0 : first + 1;
            } else {
                count++;
            }
            kinds[slot] = kind;
            timestamps[slot] = timestamp;
            values[3 * slot] = x;
            values[3 * slot + 1] = y;
            values[3 * slot + 2] = z;
            return full;
        }

        int slot(int index) {
            int slot = first + index;
            return slot >= kinds.length ? slot - kinds.length : slot;
        }

        void clear() {
            first = 0;
            count = 0;
        }
    }

    // One of the two is set: the estimator the feed drives.
    private final OrientationSession steady;
    private final SensorFusionSession fusion;

    // The sensor threads write into `filling`; a frame swaps it with the empty `draining` and reads that.
    private final Object queueLock = new Object();
    private EventRing filling;
    private EventRing draining;
    private long postedEvents; // guarded by queueLock, as is droppedEvents
    private long droppedEvents;
    private long refusedEvents;

    // The frame's own state, guarded by the feed's monitor.
    private final KelvorSensorSample[] samples = new KelvorSensorSample[BATCH_LIMIT];
    private final KelvorSensorSample[][] batchOfLength = new KelvorSensorSample[BATCH_LIMIT + 1][];
    private final int[][] stepSlots = new int[KIND_COUNT][BATCH_LIMIT];
    private final int[] stepCounts = new int[KIND_COUNT];
    private final boolean[] batchHeld = new boolean[KIND_COUNT];
    private int appliedRotation = -1;
    private BatchListener listener;
    private volatile long takenEvents;
    private volatile long steps;

    private volatile int displayRotation = ROTATION_0;
    private volatile long clockOffset;

    /**
     * A feed for the steady estimator, with a ring of {@link #DEFAULT_CAPACITY} events. The settings
     * are the app's to set; the feed sets the screen rotation, from the display rotation, at each frame
     * that follows a change (the first one included).
     */
    public SensorEventFeed(OrientationSession session) {
        this(session, DEFAULT_CAPACITY);
    }

    /** A feed for the steady estimator whose ring holds {@code capacity} events (at least 1). */
    public SensorEventFeed(OrientationSession session, int capacity) {
        this(nonNull(session), null, capacity);
    }

    /**
     * A feed for the sensor-fusion modes, with a ring of {@link #DEFAULT_CAPACITY} events. The session's
     * mode, app state and offsets are the app's to set; the feed sets only the screen rotation, as for
     * the steady estimator.
     */
    public SensorEventFeed(SensorFusionSession session) {
        this(session, DEFAULT_CAPACITY);
    }

    /** A feed for the sensor-fusion modes whose ring holds {@code capacity} events (at least 1). */
    public SensorEventFeed(SensorFusionSession session, int capacity) {
        this(null, nonNull(session), capacity);
    }

    private SensorEventFeed(OrientationSession steady, SensorFusionSession fusion, int capacity) {
        if (capacity < 1) {
            throw new IllegalArgumentException("capacity " + capacity);
        }
        this.steady = steady;
        this.fusion = fusion;
        filling = new EventRing(capacity);
        draining = new EventRing(capacity);
        for (int i = 0; i < BATCH_LIMIT; i++) {
            samples[i] = new KelvorSensorSample();
        }
        for (int n = 0; n <= BATCH_LIMIT; n++) {
            batchOfLength[n] = new KelvorSensorSample[n];
            System.arraycopy(samples, 0, batchOfLength[n], 0, n);
        }
    }

    private static <T> T nonNull(T session) {
        if (session == null) {
            throw new NullPointerException("session");
        }
        return session;
    }

    // The estimator's calls. The steady estimator's calc empties its batches, the sensor-fusion modes' keeps them.

    private int setSensorData(KelvorSensorSample[] batch, int kind) {
        return steady != null ? steady.setSensorData(batch, kind) : fusion.setSensorData(batch, kind);
    }

    private int calc() {
        return steady != null ? steady.calc() : fusion.calc();
    }

    private int setRotation(int rotation) {
        return steady != null ? steady.setRotation(rotation) : fusion.setRotation(rotation);
    }

    private int outputMatrix(long displayTime, double[] matrix) {
        return steady != null
                ? steady.outputPredictedRotationMatrix3x3(displayTime, matrix)
                : fusion.outputRotationMatrix3x3(KelvorSensorFusion.OUTPUT_FUSED, matrix);
    }

    // ---- sensor thread ----

    /**
     * Queues one event: the platform's sensor type, its timestamp (ns, the sensors' clock) and its
     * values, copied. Returns false, queueing nothing, for a type the feed does not take, fewer values
     * than the type has (3, or 6 with a bias), a value that is not finite, or a gyroscope rate beyond
     * {@link #GYROSCOPE_LIMIT}: the library would refuse the whole batch that held it.
     */
    public boolean post(int sensorType, long timestampNanos, float[] values) {
        int kind;
        boolean withBias = sensorType == TYPE_GYROSCOPE_UNCALIBRATED || sensorType == TYPE_MAGNETIC_FIELD_UNCALIBRATED;
        switch (sensorType) {
            case TYPE_GYROSCOPE:
            case TYPE_GYROSCOPE_UNCALIBRATED:
                kind = KelvorOrientation.SENSOR_GYROSCOPE;
                break;
            case TYPE_ACCELEROMETER:
                kind = KelvorOrientation.SENSOR_ACCELEROMETER;
                break;
            case TYPE_MAGNETIC_FIELD:
            case TYPE_MAGNETIC_FIELD_UNCALIBRATED:
                kind = KelvorOrientation.SENSOR_MAGNETIC_FIELD;
                break;
            case TYPE_ROTATION_VECTOR:
                kind = KelvorOrientation.SENSOR_ROTATION_VECTOR;
                break;
            default:
                return refused();
        }
        if (values == null || values.length < (withBias ? 6 : 3)) {
            return refused();
        }
        double x = values[0];
        double y = values[1];
        double z = values[2];
        if (withBias) {
            x -= values[3];
            y -= values[4];
            z -= values[5];
        }
        if (!Double.isFinite(x) || !Double.isFinite(y) || !Double.isFinite(z)
                || (kind == GYROSCOPE && (Math.abs(x) > GYROSCOPE_LIMIT || Math.abs(y) > GYROSCOPE_LIMIT
                        || Math.abs(z) > GYROSCOPE_LIMIT))) {
            return refused();
        }
        synchronized (queueLock) {
            postedEvents++;
            if (filling.add(kind, timestampNanos, x, y, z)) {
                droppedEvents++;
            }
        }
        return true;
    }

    private boolean refused() {
        synchronized (queueLock) {
            refusedEvents++;
        }
        return false;
    }

    // ---- render thread ----

    /**
     * Hands every event posted since the previous frame to the estimator and writes the orientation
     * for {@code displayTimeNanos} (the sensors' clock) into {@code matrix[0..8]}, row-major, turned to
     * the display rotation. See the class comment for the steps and the prediction.
     *
     * @throws IllegalArgumentException for a matrix shorter than 9
     * @throws IllegalStateException when the session is closed or the library refuses a call
     */
    public synchronized void frame(long displayTimeNanos, double[] matrix) {
        if (matrix == null || matrix.length < KelvorOrientation.MATRIX_LENGTH) {
            throw new IllegalArgumentException("the matrix needs 9 elements");
        }
        int rotation = displayRotation;
        if (rotation != appliedRotation) {
            require(setRotation(libraryRotation(rotation)), "screen rotation");
            appliedRotation = rotation;
        }
        EventRing events;
        synchronized (queueLock) {
            events = filling;
            filling = draining;
            draining = events;
        }
        try {
            runSteps(events);
        } finally {
            events.clear(); // a refused step's events are not tried again
        }
        require(outputMatrix(displayTimeNanos, matrix), "matrix");
        if (rotation == ROTATION_90) {
            halfTurn(matrix);
        }
    }

    /** The events in steps of at most {@link #BATCH_LIMIT} per kind, each step in the order posted. */
    private void runSteps(EventRing events) {
        int index = 0;
        while (index < events.count) {
            for (int kind = 0; kind < KIND_COUNT; kind++) {
                stepCounts[kind] = 0;
            }
            while (index < events.count) {
                int slot = events.slot(index);
                int kind = events.kinds[slot];
                if (stepCounts[kind] == BATCH_LIMIT) {
                    break;
                }
                stepSlots[kind][stepCounts[kind]++] = slot;
                index++;
            }
            for (int kind = 0; kind < KIND_COUNT; kind++) {
                handIn(events, kind);
            }
            require(calc(), "calc");
            steps++;
            if (listener != null) {
                listener.onCalc();
            }
        }
    }

    private void handIn(EventRing events, int kind) {
        int count = stepCounts[kind];
        if (count == 0 && (steady != null || kind != GYROSCOPE || !batchHeld[kind])) {
            return;
        }
        int[] slots = stepSlots[kind];
        for (int i = 0; i < count; i++) {
            int slot = slots[i];
            KelvorSensorSample sample = samples[i];
            sample.mTimeStamp = events.timestamps[slot];
            sample.mValues[0] = events.values[3 * slot];
            sample.mValues[1] = events.values[3 * slot + 1];
            sample.mValues[2] = events.values[3 * slot + 2];
        }
        KelvorSensorSample[] batch = batchOfLength[count];
        if (listener != null) {
            listener.onBatch(kind, batch);
        }
        require(setSensorData(batch, kind), "batch");
        batchHeld[kind] = count > 0;
        takenEvents += count;
    }

    private static void require(int result, String what) {
        if (!KelvorOrientation.succeeded(result)) {
            throw new IllegalStateException(String.format("%s refused: 0x%08X", what, result));
        }
    }

    /**
     * The library's screen rotation for a display rotation: its quarter turn (0) is the screen of a
     * device turned clockwise, so {@code ROTATION_270}; a device turned counter-clockwise has no
     * rotation of its own there (the library's 2 is a reflection) and gets the quarter turn followed
     * by a half turn, see {@link #halfTurn}.
     */
    static int libraryRotation(int displayRotation) {
        switch (displayRotation) {
            case ROTATION_0:
                return 1;
            case ROTATION_90:
            case ROTATION_270:
                return 0;
            case ROTATION_180:
                return 3;
            default:
                throw new IllegalArgumentException("display rotation " + displayRotation);
        }
    }

    /** Turns the matrix's screen axes by half a turn: its first two columns change sign, exactly. */
    private static void halfTurn(double[] matrix) {
        for (int row = 0; row < 3; row++) {
            matrix[3 * row] = -matrix[3 * row];
            matrix[3 * row + 1] = -matrix[3 * row + 1];
        }
    }

    // ---- settings, any thread ----

    /**
     * The display rotation as the platform reports it ({@code Display.getRotation()}: {@link
     * #ROTATION_0} to {@link #ROTATION_270}), applied from the next frame on.
     *
     * @throws IllegalArgumentException for another value
     */
    public void setDisplayRotation(int surfaceRotation) {
        libraryRotation(surfaceRotation);
        displayRotation = surfaceRotation;
    }

    /** The display rotation set last ({@link #ROTATION_0} at the start). */
    public int displayRotation() {
        return displayRotation;
    }

    /**
     * The sensors' clock minus the frame clock, in ns, as the app measured it (0 at the start, for
     * devices whose sensor stamps and frame times share a clock).
     */
    public void setClockOffset(long sensorMinusFrameNanos) {
        clockOffset = sensorMinusFrameNanos;
    }

    /** The offset set last. */
    public long clockOffset() {
        return clockOffset;
    }

    /** A time of the frame clock (ns, such as a vsync's) in the sensors' clock: plus the offset. */
    public long sensorTime(long frameClockNanos) {
        return frameClockNanos + clockOffset;
    }

    /** Sets the listener that sees every batch and calc (null for none); for diagnostics and recording. */
    public synchronized void setBatchListener(BatchListener listener) {
        this.listener = listener;
    }

    // ---- counters, any thread ----

    /** Events queued by {@link #post} since the start. */
    public long postedEvents() {
        synchronized (queueLock) {
            return postedEvents;
        }
    }

    /** Events that gave way to newer ones in a full ring: queued, never handed to the estimator. */
    public long droppedEvents() {
        synchronized (queueLock) {
            return droppedEvents;
        }
    }

    /** Events {@link #post} refused (type not taken, too few values, not finite, beyond the gyroscope limit). */
    public long refusedEvents() {
        synchronized (queueLock) {
            return refusedEvents;
        }
    }

    /** Events handed to the estimator. Posted = taken + dropped + those still waiting. */
    public long takenEvents() {
        return takenEvents;
    }

    /** Steps run (calc calls). */
    public long steps() {
        return steps;
    }
}
