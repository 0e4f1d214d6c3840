package com.kelvor.test;

import static com.kelvor.test.KelvorJniTest.check;
import static com.kelvor.test.KelvorJniTest.checkResult;
import static com.kelvor.test.KelvorJniTest.filled;
import static com.kelvor.test.KelvorJniTest.sample;

import com.kelvor.core.KelvorOrientation;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.OrientationSession;
import com.kelvor.core.OrientationSettings;
import com.kelvor.core.OrientationStatus;
import java.util.Arrays;
import java.util.List;

/**
 * The steady estimator's Java binding in a real JVM: the lifecycle, the refusals of every argument
 * the C interface cannot see, the settings in both directions, memory across many cycles, the
 * session wrapper, and a frame loop whose outputs must equal those of the C interface bit for bit
 * (the program named by the system property kelvor.reference prints it).
 */
public final class KelvorOrientationJniTest {
    private static final int OK = KelvorOrientation.OK;
    private static final int PARAM = KelvorOrientation.ERROR_PARAM;
    private static final int GENERAL = KelvorOrientation.ERROR_GENERAL;
    private static final long MS = 1000000L;
    private static final KelvorOrientation N = new KelvorOrientation();

    /** The default settings as the binding reads them (their order is checked against the C interface's). */
    private static double[] DEFAULTS;

    interface Test {
        void run() throws Exception;
    }

    private static int passed;
    private static int failed;
    private static int skipped;

    /** Thrown by a test that cannot run here (its data is absent); counted apart from the passed. */
    static final class Skipped extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Skipped(String why) {
            super(why);
        }
    }

    static void run(String name, Test test) {
        try {
            test.run();
            passed++;
            System.out.println("PASS " + name);
        } catch (Skipped s) {
            skipped++;
            System.out.println("SKIP " + name + ": " + s.getMessage());
        } catch (Throwable t) {
            failed++;
            System.out.println("FAIL " + name + ": " + t);
            t.printStackTrace(System.out);
        }
    }

    static long created() {
        long o = N.createNativeObject();
        check(o != 0, "native object");
        checkResult(OK, N.initialize(o), "initialize");
        return o;
    }

    static void destroyed(long o) {
        checkResult(OK, N.finish(o), "finish");
        N.deleteNativeObject(o);
    }

    /** Two gyroscope samples turning about z, so that the quaternion shows the batch taken. */
    static Object[] turning(long t) {
        return new Object[] {sample(t, 0.1, 0.2, 1.5), sample(t + 5 * MS, 0.1, 0.2, 1.5), sample(t + 10 * MS, 0.1, 0.2, 1.5)};
    }

    static double[] quaternionAfterCalc(long o) {
        checkResult(OK, N.calc(o), "calc");
        double[] q = new double[4];
        checkResult(OK, N.outputQuaternion(o, q), "quaternion");
        return q;
    }

    /** Every call on a native object of the given state returns `expected` and writes no array. */
    static void everyCallRefused(long o, int expected, String state) {
        double[] m = filled(9, -7);
        double[] q = filled(4, -7);
        double[] s = filled(22, -7);
        long[] longs = {-7, -7, -7};
        double[] doubles = filled(6, -7);
        checkResult(expected, N.reset(o), state + ": reset");
        checkResult(expected, N.setSettings(o, DEFAULTS.clone()), state + ": setSettings");
        checkResult(expected, N.getSettings(o, s), state + ": getSettings");
        checkResult(expected, N.setRotation(o, 0), state + ": setRotation");
        checkResult(expected, N.setSensorData(o, turning(0), 0), state + ": setSensorData");
        checkResult(expected, N.calc(o), state + ": calc");
        checkResult(expected, N.outputRotationMatrix3x3(o, m), state + ": outputRotationMatrix3x3");
        checkResult(expected, N.outputPredictedRotationMatrix3x3(o, 0, m), state + ": outputPredictedRotationMatrix3x3");
        checkResult(expected, N.outputQuaternion(o, q), state + ": outputQuaternion");
        checkResult(expected, N.getStatus(o, longs, doubles), state + ": getStatus");
        check(Arrays.equals(m, filled(9, -7)) && Arrays.equals(q, filled(4, -7)) && Arrays.equals(s, filled(22, -7))
                && Arrays.equals(longs, new long[] {-7, -7, -7}) && Arrays.equals(doubles, filled(6, -7)),
                state + ": arrays untouched");
    }

    static void lifecycle() {
        long o = N.createNativeObject();
        check(o != 0, "native object");
        everyCallRefused(o, PARAM, "before initialize");
        checkResult(GENERAL, N.finish(o), "finish before initialize");
        checkResult(OK, N.initialize(o), "initialize");
        double[] q = filled(4, -7);
        checkResult(OK, N.outputQuaternion(o, q), "quaternion after initialize");
        check(Arrays.equals(q, new double[] {0, 0, 0, 1}), "identity after initialize: " + Arrays.toString(q));
        checkResult(OK, N.finish(o), "finish");
        checkResult(GENERAL, N.finish(o), "second finish");
        everyCallRefused(o, PARAM, "after finish");
        // The same native object may be initialised again, and initialised afresh while it holds a buffer.
        checkResult(OK, N.initialize(o), "initialize again");
        checkResult(OK, N.setSensorData(o, turning(0), 0), "batch");
        check(!Arrays.equals(quaternionAfterCalc(o), new double[] {0, 0, 0, 1}), "turned");
        checkResult(OK, N.initialize(o), "initialize while holding a buffer");
        checkResult(OK, N.outputQuaternion(o, q), "quaternion");
        check(Arrays.equals(q, new double[] {0, 0, 0, 1}), "initialize starts afresh");
        destroyed(o);
        everyCallRefused(0, PARAM, "native object 0");
        checkResult(PARAM, N.initialize(0), "initialize 0");
        checkResult(PARAM, N.finish(0), "finish 0");
        N.deleteNativeObject(0);
    }

    /** Arguments only the binding can see, and batches the C interface refuses: the held batch stays. */
    static void refusedBatches() {
        long o = created();
        long reference = created();
        checkResult(OK, N.setSensorData(o, turning(0), 0), "batch A");
        checkResult(OK, N.setSensorData(reference, turning(0), 0), "batch A");

        Object[] tooMany = new Object[513];
        Arrays.fill(tooMany, sample(0, 0.1, 0.1, 0.1));
        List<Object[]> bad = Arrays.asList(
                null,
                new Object[] {sample(0, 1, 2, 3), null},
                new Object[] {new Object()},
                new Object[] {new KelvorJniTest.NoTimeStamp()},
                new Object[] {new KelvorJniTest.WrongValuesType()},
                new Object[] {new KelvorJniTest.AppSample(0, (double[]) null)},
                new Object[] {new KelvorJniTest.AppSample(0, 1.0, 2.0)},
                new Object[] {"a string"},
                tooMany,
                new Object[] {sample(0, Double.NaN, 0, 0)},
                new Object[] {sample(0, 0, Double.NEGATIVE_INFINITY, 0)},
                new Object[] {sample(0, 0, 0, 1e101)});
        for (Object[] batch : bad) {
            String what = batch == null ? "null" : batch.length + " x " + Arrays.toString(Arrays.copyOf(batch, 2));
            checkResult(PARAM, N.setSensorData(o, batch, 0), "batch " + what);
        }
        checkResult(PARAM, N.setSensorData(o, turning(0), 4), "kind 4");
        checkResult(PARAM, N.setSensorData(o, turning(0), -1), "kind -1");
        check(Arrays.equals(quaternionAfterCalc(reference), quaternionAfterCalc(o)), "batch A kept through the refusals");

        // What is accepted: 512 samples, an application's own sample class with extra values (the array
        // not written), an empty batch, the rotation vector.
        Object[] full = new Object[512];
        for (int i = 0; i < full.length; i++) {
            full[i] = sample(20 * MS + i * MS, 0.0, 0.0, 0.5);
        }
        checkResult(OK, N.setSensorData(o, full, 0), "512 samples");
        double[] five = {0.3, 9.7, 0.2, 100.0, -100.0};
        checkResult(OK, N.setSensorData(o, new Object[] {new KelvorJniTest.AppSample(0, five)}, 1), "own sample class");
        check(Arrays.equals(five, new double[] {0.3, 9.7, 0.2, 100.0, -100.0}), "values array unchanged");
        checkResult(OK, N.setSensorData(o, new Object[0], 2), "empty batch");
        checkResult(OK, N.setSensorData(o, new Object[] {sample(0, 0.1, 0.2, 0.3)}, 3), "rotation vector");
        checkResult(OK, N.calc(o), "calc");
        destroyed(o);
        destroyed(reference);
    }

    static void refusedOutputsAndSettings() {
        long o = created();
        checkResult(PARAM, N.setRotation(o, 4), "rotation 4");
        checkResult(PARAM, N.setRotation(o, -1), "rotation -1");
        double[] m8 = filled(8, -7);
        checkResult(PARAM, N.outputRotationMatrix3x3(o, null), "null matrix");
        checkResult(PARAM, N.outputRotationMatrix3x3(o, m8), "matrix of 8");
        checkResult(PARAM, N.outputPredictedRotationMatrix3x3(o, 0, null), "null predicted matrix");
        checkResult(PARAM, N.outputPredictedRotationMatrix3x3(o, 0, m8), "predicted matrix of 8");
        double[] q3 = filled(3, -7);
        checkResult(PARAM, N.outputQuaternion(o, null), "null quaternion");
        checkResult(PARAM, N.outputQuaternion(o, q3), "quaternion of 3");
        long[] longs2 = {-7, -7};
        double[] doubles5 = filled(5, -7);
        checkResult(PARAM, N.getStatus(o, null, new double[6]), "null status longs");
        checkResult(PARAM, N.getStatus(o, new long[3], null), "null status doubles");
        checkResult(PARAM, N.getStatus(o, longs2, new double[6]), "status longs of 2");
        checkResult(PARAM, N.getStatus(o, new long[3], doubles5), "status doubles of 5");
        double[] s21 = filled(21, -7);
        checkResult(PARAM, N.getSettings(o, null), "null settings");
        checkResult(PARAM, N.getSettings(o, s21), "settings of 21");
        checkResult(PARAM, N.setSettings(o, null), "set null settings");
        checkResult(PARAM, N.setSettings(o, Arrays.copyOf(DEFAULTS, 21)), "set settings of 21");
        check(Arrays.equals(m8, filled(8, -7)) && Arrays.equals(q3, filled(3, -7)) && Arrays.equals(s21, filled(21, -7))
                && Arrays.equals(longs2, new long[] {-7, -7}) && Arrays.equals(doubles5, filled(5, -7)),
                "short arrays untouched");

        // Settings refused as a whole: out of range, not finite, a switch that is no 0 or 1.
        double[][] badSettings = {
            {0, 0.0}, {0, Double.NaN}, {1, -1.0}, {2, 0.5}, {2, 2.0}, {3, 1e10}, {3, Double.POSITIVE_INFINITY},
            {13, 0.0}, {20, 11.0}, {21, 1.5}, {21, -0.1},
        };
        for (double[] change : badSettings) {
            double[] values = DEFAULTS.clone();
            values[(int) change[0]] = change[1];
            checkResult(PARAM, N.setSettings(o, values), "setting " + (int) change[0] + " = " + change[1]);
        }
        double[] now = new double[22];
        checkResult(OK, N.getSettings(o, now), "getSettings");
        check(Arrays.equals(now, DEFAULTS), "settings unchanged by refusals: " + Arrays.toString(now));
        destroyed(o);
    }

    static void settings() {
        long o = created();
        double[] values = filled(24, -7);
        checkResult(OK, N.getSettings(o, values), "defaults");
        check(Arrays.equals(Arrays.copyOf(values, 22), DEFAULTS), "defaults: " + Arrays.toString(values));
        check(values[22] == -7 && values[23] == -7, "22 elements written");

        // Every field changed at once comes back as it went in, through the object form.
        OrientationSettings s = OrientationSettings.fromArray(values);
        double[] changed = s.toArray();
        for (int i = 0; i < changed.length; i++) {
            changed[i] = i == 2 || i == 3 ? 0.0 : i == 21 ? 0.05 : changed[i] * 1.5 + (i == 1 ? 0.25 : 0.0);
        }
        checkResult(OK, N.setSettings(o, changed), "setSettings");
        double[] back = new double[22];
        checkResult(OK, N.getSettings(o, back), "getSettings");
        check(Arrays.equals(back, changed), "settings round trip: " + Arrays.toString(back));
        OrientationSettings object = OrientationSettings.fromArray(back);
        check(!object.useMagnetometer && !object.magneticRejection && object.predictionHorizon == 0.05
                && Arrays.equals(object.toArray(), changed), "object form");
        // Kept by reset.
        checkResult(OK, N.reset(o), "reset");
        checkResult(OK, N.getSettings(o, back), "getSettings after reset");
        check(Arrays.equals(back, changed), "reset keeps the settings");
        destroyed(o);
    }

    /**
     * 22 distinct values set field by field (the switches one off, one on) reach the native array in
     * the C record's declaration order, written out here, and come back field by field.
     */
    static void settingsByName() {
        OrientationSettings s = new OrientationSettings();
        s.tiltTimeConstant = 2.5;
        s.accelerometerRejection = 1.5;
        s.useMagnetometer = false;
        s.magneticRejection = true;
        s.headingTimeConstant = 12.0;
        s.headingStartTime = 0.75;
        s.magneticNormThreshold = 0.15;
        s.magneticDipThreshold = 0.25;
        s.magneticReferenceTimeConstant = 30.0;
        s.magneticNewFieldTime = 18.0;
        s.magneticMaxRejectionTime = 50.0;
        s.restGyroscopeThreshold = 0.04;
        s.restAccelerometerThreshold = 0.6;
        s.restTime = 1.75;
        s.restBiasTimeConstant = 3.5;
        s.motionBiasTimeConstant = 150.0;
        s.biasLimit = 0.09;
        s.gyroscopeRange = 32.0;
        s.accelerometerRange = 140.0;
        s.magneticRange = 4500.0;
        s.maxSampleInterval = 0.07;
        s.predictionHorizon = 0.06;
        double[] declarationOrder = {
            2.5, 1.5, 0.0, 1.0, 12.0, 0.75, 0.15, 0.25, 30.0, 18.0, 50.0, 0.04, 0.6, 1.75, 3.5, 150.0, 0.09, 32.0,
            140.0, 4500.0, 0.07, 0.06,
        };
        check(Arrays.stream(declarationOrder).distinct().count() == 22, "22 distinct values");
        check(Arrays.equals(s.toArray(), declarationOrder), "the array form: " + Arrays.toString(s.toArray()));
        try (OrientationSession steady = new OrientationSession()) {
            checkResult(OK, steady.setSettings(s), "setSettings");
            OrientationSettings back = steady.getSettings();
            check(back.tiltTimeConstant == 2.5 && back.accelerometerRejection == 1.5 && !back.useMagnetometer
                    && back.magneticRejection && back.headingTimeConstant == 12.0 && back.headingStartTime == 0.75
                    && back.magneticNormThreshold == 0.15 && back.magneticDipThreshold == 0.25
                    && back.magneticReferenceTimeConstant == 30.0 && back.magneticNewFieldTime == 18.0
                    && back.magneticMaxRejectionTime == 50.0 && back.restGyroscopeThreshold == 0.04
                    && back.restAccelerometerThreshold == 0.6 && back.restTime == 1.75
                    && back.restBiasTimeConstant == 3.5 && back.motionBiasTimeConstant == 150.0 && back.biasLimit == 0.09
                    && back.gyroscopeRange == 32.0 && back.accelerometerRange == 140.0 && back.magneticRange == 4500.0
                    && back.maxSampleInterval == 0.07 && back.predictionHorizon == 0.06,
                    "every field back: " + Arrays.toString(back.toArray()));
        }
    }

    static void memory() throws Exception {
        // A leaked work buffer (about 49 KiB, every page written by initialize) or native object (about 16
        // KiB) per cycle would add 16 MiB or more over the thousand cycles.
        final long limit = 8 * 1024;
        KelvorJniTest.checkFlat("orientation initialize/finish/delete", limit, () -> {
            long o = created();
            checkResult(OK, N.setSensorData(o, turning(0), 0), "batch");
            checkResult(OK, N.calc(o), "calc");
            destroyed(o);
        });
        KelvorJniTest.checkFlat("orientation initialize/delete", limit, () -> N.deleteNativeObject(created()));
        KelvorJniTest.checkFlat("orientation session", limit, () -> {
            try (OrientationSession s = new OrientationSession()) {
                s.setSensorData(new KelvorSensorSample[] {sample(0, 0, 0, 1), sample(5 * MS, 0, 0, 1)},
                        KelvorOrientation.SENSOR_GYROSCOPE);
                s.calc();
                s.status();
            }
        });
    }

    static double bits(String hex) {
        return Double.longBitsToDouble(Long.parseUnsignedLong(hex, 16));
    }

    static void sameBits(double[] actual, String[] f, int first, String where) {
        for (int k = 0; k < actual.length; k++) {
            check(Double.doubleToRawLongBits(actual[k]) == Long.parseUnsignedLong(f[first + k], 16),
                    where + "element " + k + " = " + actual[k]);
        }
    }

    /**
     * Replays the C interface's frame loop through the natives and, alongside, through a session, and
     * compares every result and every bit: the session's status accessors against the C record.
     */
    static void sameAsTheCInterface() throws Exception {
        List<String> lines = KelvorJniTest.referenceLines("orientation");
        long o = created();
        OrientationSession session = new OrientationSession();
        OrientationStatus sessionStatus = new OrientationStatus();
        int frames = 0;
        long flagsSeen = 0;
        int largestBatch = 0;
        for (int i = 0; i < lines.size(); i++) {
            String[] f = lines.get(i).split(" ");
            String where = "line " + (i + 1) + ": ";
            switch (f[0]) {
                case "defaults": {
                    double[] values = new double[22];
                    checkResult(OK, N.getSettings(o, values), where + "getSettings");
                    sameBits(values, f, 1, where + "default setting ");
                    break;
                }
                case "rotation":
                    checkResult(OK, N.setRotation(o, Integer.parseInt(f[1])), where + "setRotation");
                    session.setRotation(Integer.parseInt(f[1]));
                    break;
                case "reset":
                    checkResult(OK, N.reset(o), where + "reset");
                    checkResult(OK, session.reset(), where + "session reset");
                    break;
                case "settings": {
                    double[] values = new double[22];
                    for (int k = 0; k < 22; k++) {
                        values[k] = bits(f[1 + k]);
                    }
                    checkResult(OK, N.setSettings(o, values), where + "setSettings");
                    double[] back = new double[22];
                    checkResult(OK, N.getSettings(o, back), where + "getSettings");
                    sameBits(back, f, 1, where + "setting ");
                    session.setSettings(OrientationSettings.fromArray(values));
                    sameBits(session.getSettings().toArray(), f, 1, where + "session setting ");
                    break;
                }
                case "batch": {
                    KelvorSensorSample[] batch = new KelvorSensorSample[Integer.parseInt(f[2])];
                    for (int k = 0; k < batch.length; k++) {
                        String[] s = lines.get(++i).split(" ");
                        batch[k] = sample(Long.parseLong(s[0]), bits(s[1]), bits(s[2]), bits(s[3]));
                    }
                    checkResult(OK, N.setSensorData(o, batch, Integer.parseInt(f[1])), where + "setSensorData");
                    checkResult(OK, session.setSensorData(batch, Integer.parseInt(f[1])), where + "session batch");
                    largestBatch = Math.max(largestBatch, batch.length);
                    break;
                }
                case "calc":
                    checkResult(Integer.parseUnsignedInt(f[1], 16), N.calc(o), where + "calc");
                    checkResult(Integer.parseUnsignedInt(f[1], 16), session.calc(), where + "session calc");
                    frames++;
                    break;
                case "matrix": {
                    double[] m = new double[9];
                    checkResult(Integer.parseUnsignedInt(f[1], 16), N.outputRotationMatrix3x3(o, m), where + "matrix");
                    sameBits(m, f, 2, where + "matrix ");
                    break;
                }
                case "predicted": {
                    double[] m = new double[9];
                    checkResult(Integer.parseUnsignedInt(f[2], 16),
                            N.outputPredictedRotationMatrix3x3(o, Long.parseLong(f[1]), m), where + "predicted");
                    sameBits(m, f, 3, where + "predicted ");
                    break;
                }
                case "quaternion": {
                    double[] q = new double[4];
                    checkResult(Integer.parseUnsignedInt(f[1], 16), N.outputQuaternion(o, q), where + "quaternion");
                    sameBits(q, f, 2, where + "quaternion ");
                    sameBits(session.quaternion(), f, 2, where + "session quaternion ");
                    break;
                }
                case "status": {
                    long[] longs = new long[3];
                    double[] doubles = new double[6];
                    checkResult(Integer.parseUnsignedInt(f[1], 16), N.getStatus(o, longs, doubles), where + "status");
                    check(longs[0] == Long.parseLong(f[2]), where + "flags " + longs[0]);
                    check(longs[1] == Long.parseLong(f[3]), where + "timestamp " + longs[1]);
                    check(longs[2] == Long.parseLong(f[4]), where + "ignored samples " + longs[2]);
                    sameBits(doubles, f, 5, where + "status ");
                    flagsSeen |= longs[0];
                    // Every accessor of the session's status, read against the C record's fields.
                    checkResult(Integer.parseUnsignedInt(f[1], 16), session.getStatus(sessionStatus), where + "session status");
                    long flags = Long.parseLong(f[2]);
                    OrientationStatus st = sessionStatus;
                    check(st.atRest() == ((flags & 1) != 0) && st.magneticDisturbance() == ((flags & 2) != 0)
                            && st.accelerometerRejected() == ((flags & 4) != 0) && st.headingValid() == ((flags & 8) != 0)
                            && st.flags == flags, where + "session status flags " + st.flags);
                    check(st.timestamp == Long.parseLong(f[3]) && st.ignoredSamples == Long.parseLong(f[4]),
                            where + "session status timestamp " + st.timestamp + ", ignored " + st.ignoredSamples);
                    sameBits(new double[] {st.gyroscopeBias[0], st.gyroscopeBias[1], st.gyroscopeBias[2],
                        st.secondsSinceHeadingCorrection, st.magneticReferenceNorm, st.magneticReferenceDip}, f, 5,
                            where + "session status ");
                    break;
                }
                default:
                    throw new AssertionError(where + "unknown command " + f[0]);
            }
        }
        check(frames >= 700, "frames replayed: " + frames);
        check(flagsSeen == 15, "every status flag seen: " + flagsSeen);
        check(largestBatch == 512, "the largest batch replayed: " + largestBatch);
        session.close();
        destroyed(o);
    }

    static void session() {
        OrientationSession closed;
        try (OrientationSession steady = new OrientationSession()) {
            closed = steady;
            OrientationSettings settings = steady.getSettings();
            check(settings.tiltTimeConstant == 3.0 && settings.useMagnetometer, "default settings");
            settings.predictionHorizon = 0.05;
            checkResult(OK, steady.setSettings(settings), "setSettings");
            settings.restTime = -1;
            refused(() -> steady.setSettings(settings), "bad settings");
            check(steady.getSettings().predictionHorizon == 0.05 && steady.getSettings().restTime == 1.5, "kept");
            checkResult(OK, steady.setRotation(0), "setRotation");
            refused(() -> steady.setRotation(4), "screen rotation 4");
            KelvorSensorSample[] gyro = {sample(0, 0, 0, 0.5), sample(5 * MS, 0, 0, 0.5), sample(10 * MS, 0, 0, 0.5)};
            KelvorSensorSample[] accel = {sample(1 * MS, 0, 0.2, 9.8)};
            checkResult(OK, steady.setSensorData(gyro, KelvorOrientation.SENSOR_GYROSCOPE), "gyroscope");
            checkResult(OK, steady.setSensorData(accel, KelvorOrientation.SENSOR_ACCELEROMETER), "accelerometer");
            checkResult(PARAM, steady.setSensorData(null, KelvorOrientation.SENSOR_MAGNETIC_FIELD), "null batch");
            checkResult(OK, steady.calc(), "calc");
            double[] m = steady.rotationMatrix();
            double[] p = steady.predictedRotationMatrix(10 * MS + 50 * MS);
            check(m.length == 9 && p.length == 9 && !Arrays.equals(m, p), "prediction turns on");
            double[] q = steady.quaternion();
            check(Math.abs(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] - 1) < 1e-12, "unit quaternion");
            OrientationStatus status = steady.status();
            check(status.timestamp == 10 * MS && !status.headingValid() && !status.atRest(), "status " + status.timestamp);
            checkResult(PARAM, steady.outputRotationMatrix3x3(new double[3]), "short matrix");
            checkResult(OK, steady.reset(), "reset");
        }
        closed.close(); // a second close is harmless
        Test[] afterClose = {
            closed::calc, closed::reset, closed::getSettings, closed::rotationMatrix, closed::quaternion,
            closed::status, () -> closed.setRotation(0), () -> closed.predictedRotationMatrix(0),
            () -> closed.setSensorData(new KelvorSensorSample[0], 0), () -> closed.getStatus(new OrientationStatus()),
            () -> closed.setSettings(new OrientationSettings()),
        };
        for (Test call : afterClose) {
            try {
                call.run();
                throw new AssertionError("a call after close did not throw");
            } catch (IllegalStateException expected) {
                // a closed session refuses
            } catch (Exception e) {
                throw new AssertionError(e);
            }
        }
    }

    /** The call throws IllegalArgumentException, as a session does for a refused setting. */
    static void refused(Test call, String what) {
        try {
            call.run();
        } catch (IllegalArgumentException expected) {
            check(expected.getMessage().contains("0x80000001"), what + ": the message names the code: " + expected);
            return;
        } catch (Exception e) {
            throw new AssertionError(what + ": " + e, e);
        }
        throw new AssertionError(what + " accepted");
    }

    public static void main(String[] args) {
        long o = created();
        DEFAULTS = new double[22];
        checkResult(OK, N.getSettings(o, DEFAULTS), "default settings");
        destroyed(o);
        run("lifecycle", KelvorOrientationJniTest::lifecycle);
        run("refusedBatches", KelvorOrientationJniTest::refusedBatches);
        run("refusedOutputsAndSettings", KelvorOrientationJniTest::refusedOutputsAndSettings);
        run("settings", KelvorOrientationJniTest::settings);
        run("settingsByName", KelvorOrientationJniTest::settingsByName);
        run("memory", KelvorOrientationJniTest::memory);
        run("sameAsTheCInterface", KelvorOrientationJniTest::sameAsTheCInterface);
        run("session", KelvorOrientationJniTest::session);
        System.exit(finish());
    }

    /** Prints the tally of the tests run; returns the exit status. */
    static int finish() {
        System.out.println(passed + " passed, " + failed + " failed" + (skipped > 0 ? ", " + skipped + " skipped" : ""));
        return failed == 0 ? 0 : 1;
    }
}
