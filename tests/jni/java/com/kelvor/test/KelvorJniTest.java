package com.kelvor.test;

import com.kelvor.core.KelvorSensorFusion;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.SensorFusionSession;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The Java binding in a real JVM: both classes, the whole lifecycle, every method, the refusals of
 * arguments the C interface cannot see, memory across many cycles, and a frame loop whose outputs
 * must equal those of the C interface bit for bit. The system property kelvor.reference names the
 * program that prints the C interface's frame loop.
 */
public final class KelvorJniTest {
    private static final int OK = KelvorSensorFusion.OK;
    private static final int PARAM = KelvorSensorFusion.ERROR_PARAM;
    private static final int STATE = KelvorSensorFusion.ERROR_STATE;
    private static final int GENERAL = KelvorSensorFusion.ERROR_GENERAL;
    private static final String VERSION = "Kelvor Sensor Fusion Ver.1.0.0 2013/04/09";
    private static final long MS = 1000000L;

    /** The fifteen methods, so that every test runs through both classes. */
    interface Natives {
        long createNativeObject();
        void deleteNativeObject(long o);
        String nativeGetVersion();
        int initialize(long o);
        int finish(long o);
        int setMode(long o, int mode);
        int setAppState(long o, int state);
        int setRotation(long o, int rotation);
        int setSensorReliability(long o, int value, int kind);
        int setOffsetMode(long o, int offsetMode);
        int setOffset(long o, Object sample, int kind);
        int setSensorData(long o, Object[] samples, int kind);
        int calc(long o);
        int outputRotationMatrix3x3(long o, int kind, double[] matrix);
        int outputRotationAngle(long o, double[] angles);
    }

    static Natives kelvor() {
        final KelvorSensorFusion n = new KelvorSensorFusion();
        return new Natives() {
            public long createNativeObject() { return n.createNativeObject(); }
            public void deleteNativeObject(long o) { n.deleteNativeObject(o); }
            public String nativeGetVersion() { return n.nativeGetVersion(); }
            public int initialize(long o) { return n.initialize(o); }
            public int finish(long o) { return n.finish(o); }
            public int setMode(long o, int v) { return n.setMode(o, v); }
            public int setAppState(long o, int v) { return n.setAppState(o, v); }
            public int setRotation(long o, int v) { return n.setRotation(o, v); }
            public int setSensorReliability(long o, int v, int k) { return n.setSensorReliability(o, v, k); }
            public int setOffsetMode(long o, int v) { return n.setOffsetMode(o, v); }
            public int setOffset(long o, Object s, int k) { return n.setOffset(o, s, k); }
            public int setSensorData(long o, Object[] s, int k) { return n.setSensorData(o, s, k); }
            public int calc(long o) { return n.calc(o); }
            public int outputRotationMatrix3x3(long o, int k, double[] m) { return n.outputRotationMatrix3x3(o, k, m); }
            public int outputRotationAngle(long o, double[] a) { return n.outputRotationAngle(o, a); }
            public String toString() { return "com.kelvor.core"; }
        };
    }

    static Natives roundsight() {
        final com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion n =
                new com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion();
        return new Natives() {
            public long createNativeObject() { return n.createNativeObject(); }
            public void deleteNativeObject(long o) { n.deleteNativeObject(o); }
            public String nativeGetVersion() { return n.nativeGetVersion(); }
            public int initialize(long o) { return n.initialize(o); }
            public int finish(long o) { return n.finish(o); }
            public int setMode(long o, int v) { return n.setMode(o, v); }
            public int setAppState(long o, int v) { return n.setAppState(o, v); }
            public int setRotation(long o, int v) { return n.setRotation(o, v); }
            public int setSensorReliability(long o, int v, int k) { return n.setSensorReliability(o, v, k); }
            public int setOffsetMode(long o, int v) { return n.setOffsetMode(o, v); }
            public int setOffset(long o, Object s, int k) { return n.setOffset(o, s, k); }
            public int setSensorData(long o, Object[] s, int k) { return n.setSensorData(o, s, k); }
            public int calc(long o) { return n.calc(o); }
            public int outputRotationMatrix3x3(long o, int k, double[] m) { return n.outputRotationMatrix3x3(o, k, m); }
            public int outputRotationAngle(long o, double[] a) { return n.outputRotationAngle(o, a); }
            public String toString() { return "com.zat.android.vistrelum.roundsight.core"; }
        };
    }

    // ---- a minimal harness: every check throws, every test is counted ----

    interface Test {
        void run(Natives n) throws Exception;
    }

    private static int passed;
    private static int failed;

    static void check(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    static void checkResult(int expected, int actual, String what) {
        check(expected == actual, String.format("%s: expected 0x%08X, got 0x%08X", what, expected, actual));
    }

    static void run(String name, Natives n, Test test) {
        try {
            test.run(n);
            passed++;
            System.out.println("PASS " + name + " [" + n + "]");
        } catch (Throwable t) {
            failed++;
            System.out.println("FAIL " + name + " [" + n + "]: " + t);
            t.printStackTrace(System.out);
        }
    }

    static KelvorSensorSample sample(long t, double x, double y, double z) {
        return new KelvorSensorSample(t, x, y, z);
    }

    static double[] filled(int length, double value) {
        double[] a = new double[length];
        Arrays.fill(a, value);
        return a;
    }

    /** A sample class of its own, as an application would have. */
    static final class AppSample {
        long mTimeStamp;
        double[] mValues;

        AppSample(long t, double... values) {
            mTimeStamp = t;
            mValues = values;
        }
    }

    static final class NoTimeStamp {
        double[] mValues = {1, 2, 3};
    }

    static final class WrongValuesType {
        long mTimeStamp;
        float[] mValues = {1, 2, 3};
    }

    // ---- tests ----

    static void version(Natives n) {
        check(VERSION.equals(n.nativeGetVersion()), "version text: " + n.nativeGetVersion());
    }

    static void lifecycle(Natives n) {
        long o = n.createNativeObject();
        check(o != 0, "native object");
        // Created but not initialised: every call is refused, finish has nothing to finalise.
        checkResult(PARAM, n.calc(o), "calc before initialize");
        checkResult(OK, n.initialize(o), "initialize");
        double[] m = filled(9, -1);
        checkResult(OK, n.outputRotationMatrix3x3(o, 0, m), "output after initialize");
        check(Arrays.equals(m, new double[] {1, 0, 0, 0, 1, 0, 0, 0, 1}), "identity after initialize");
        checkResult(OK, n.finish(o), "finish");
        checkResult(GENERAL, n.finish(o), "second finish");
        checkResult(PARAM, n.calc(o), "calc after finish");
        // The same native object may be initialised again.
        checkResult(OK, n.initialize(o), "initialize again");
        checkResult(OK, n.finish(o), "finish again");
        n.deleteNativeObject(o);
        n.deleteNativeObject(0);
    }

    static void everyMethod(Natives n) {
        long o = n.createNativeObject();
        checkResult(OK, n.initialize(o), "initialize");
        checkResult(OK, n.setMode(o, 2), "setMode 2");
        checkResult(PARAM, n.setMode(o, 5), "setMode 5");
        checkResult(PARAM, n.setMode(o, -1), "setMode -1");
        checkResult(OK, n.setAppState(o, 0), "setAppState 0");
        checkResult(PARAM, n.setAppState(o, 2), "setAppState 2");
        checkResult(OK, n.setRotation(o, 3), "setRotation 3");
        checkResult(PARAM, n.setRotation(o, 4), "setRotation 4");
        checkResult(OK, n.setSensorReliability(o, -5, 3), "setSensorReliability");
        checkResult(PARAM, n.setSensorReliability(o, 1, 4), "setSensorReliability kind 4");
        checkResult(OK, n.setOffsetMode(o, 0), "setOffsetMode 0");
        checkResult(PARAM, n.setOffsetMode(o, 2), "setOffsetMode 2");
        checkResult(OK, n.setOffset(o, sample(0, 0.01, 0.02, 0.03), 0), "setOffset");
        checkResult(PARAM, n.setOffset(o, sample(0, Double.NaN, 0, 0), 0), "setOffset NaN");
        checkResult(PARAM, n.setOffset(o, sample(0, 0, 0, 0), 4), "setOffset kind 4");
        checkResult(OK, n.setSensorData(o, new Object[] {sample(0, 0.1, 0.2, 0.3), sample(MS, 0.1, 0.2, 0.3)}, 0),
                "setSensorData");
        checkResult(OK, n.setSensorData(o, new Object[] {new AppSample(0, 0.3, 9.7, 0.2)}, 1), "own sample class");
        checkResult(PARAM, n.setSensorData(o, new Object[] {sample(0, 1, 1, Double.POSITIVE_INFINITY)}, 1),
                "setSensorData infinite");
        checkResult(PARAM, n.setSensorData(o, new Object[0], 4), "setSensorData kind 4");
        checkResult(OK, n.calc(o), "calc");
        double[] m = filled(9, 0);
        checkResult(OK, n.outputRotationMatrix3x3(o, 1, m), "outputRotationMatrix3x3");
        double[] angles = filled(3, 9);
        checkResult(OK, n.outputRotationAngle(o, angles), "outputRotationAngle in mode 2");
        checkResult(OK, n.setMode(o, 4), "setMode 4");
        angles = filled(3, 9);
        checkResult(STATE, n.outputRotationAngle(o, angles), "outputRotationAngle in the direct mode");
        check(Arrays.equals(angles, filled(3, 9)), "angles untouched on failure");
        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    /** Runs one calculation and returns the matrix of output kind `kind`. */
    static double[] outputAfterCalc(Natives n, long o, int kind) {
        checkResult(OK, n.calc(o), "calc");
        double[] m = new double[9];
        checkResult(OK, n.outputRotationMatrix3x3(o, kind, m), "output " + kind);
        return m;
    }

    /** Runs one calculation and returns the tilt matrix, which shows which accelerometer batch is held. */
    static double[] tiltAfterCalc(Natives n, long o) {
        return outputAfterCalc(n, o, KelvorSensorFusion.OUTPUT_TILT);
    }

    static void batches(Natives n) {
        long o = n.createNativeObject();
        checkResult(OK, n.initialize(o), "initialize");
        checkResult(OK, n.setSensorData(o, new Object[] {sample(0, 0.5, 9.0, 2.0)}, 1), "batch A");
        double[] a = tiltAfterCalc(n, o);

        // 513 elements are refused; the held batch stays.
        Object[] tooMany = new Object[513];
        Arrays.fill(tooMany, sample(0, 5.0, 1.0, 1.0));
        checkResult(PARAM, n.setSensorData(o, tooMany, 1), "513 samples");
        check(Arrays.equals(a, tiltAfterCalc(n, o)), "batch unchanged after 513");

        // 512 are accepted, all of them: the tilt is that of the 512th sample
        // alone, not of a sample left in the binding's scratch array.
        Object[] full = new Object[512];
        Arrays.fill(full, sample(0, 5.0, 1.0, 1.0));
        full[511] = sample(1, 0.0, 3.0, 9.8);
        checkResult(OK, n.setSensorData(o, full, 1), "512 samples");
        double[] b = tiltAfterCalc(n, o);
        long fresh = n.createNativeObject();
        checkResult(OK, n.initialize(fresh), "initialize another");
        checkResult(OK, n.setSensorData(fresh, new Object[] {full[511]}, 1), "the 512th sample alone");
        double[] last = tiltAfterCalc(n, fresh);
        checkResult(OK, n.finish(fresh), "finish another");
        n.deleteNativeObject(fresh);
        check(Arrays.equals(last, b), "batch of 512 used up to its last sample: " + Arrays.toString(b));
        check(!Arrays.equals(a, b), "the tilt moved");

        // Five values: only the first three count, and the Java array is not written.
        double[] five = {0.5, 9.0, 2.0, 100.0, -100.0};
        double[] copy = five.clone();
        checkResult(OK, n.setSensorData(o, new Object[] {new AppSample(0, five)}, 1), "five values");
        check(Arrays.equals(a, tiltAfterCalc(n, o)), "only three values read");
        check(Arrays.equals(copy, five), "values array unchanged");

        // An empty array empties the batch: the tilt then stays as it was.
        checkResult(OK, n.setSensorData(o, new Object[0], 1), "empty batch");
        checkResult(OK, n.setSensorData(o, new Object[] {sample(0, 1, 2, 3)}, 2), "other kind");
        check(Arrays.equals(a, tiltAfterCalc(n, o)), "empty batch leaves the tilt");
        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    static void outputs(Natives n) {
        long o = n.createNativeObject();
        // Not initialised: the public call fails and the array is left as it was.
        double[] m = filled(12, -7);
        checkResult(PARAM, n.outputRotationMatrix3x3(o, 0, m), "output before initialize");
        check(Arrays.equals(m, filled(12, -7)), "array untouched before initialize");

        checkResult(OK, n.initialize(o), "initialize");
        checkResult(OK, n.setRotation(o, 0), "setRotation 0");
        checkResult(OK, n.outputRotationMatrix3x3(o, 2, m), "output into a longer array");
        double[] expected = {0, 1, 0, -1, 0, 0, 0, 0, 1, -7, -7, -7};
        check(Arrays.equals(m, expected), "nine elements written: " + Arrays.toString(m));
        checkResult(OK, n.outputRotationMatrix3x3(o, 7, m), "output kind 7");
        check(Arrays.equals(m, expected), "kind 7 gives the screen matrix");

        checkResult(OK, n.setMode(o, 0), "setMode 0");
        checkResult(OK, n.calc(o), "calc");
        double[] angles = filled(5, -7);
        checkResult(OK, n.outputRotationAngle(o, angles), "angles into a longer array");
        check(angles[3] == -7 && angles[4] == -7, "three angles written");
        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    /**
     * Arguments only the binding can see, and values the C interface refuses: refused, nothing changed, no
     * exception left pending.
     */
    static void refusals(Natives n) {
        long o = n.createNativeObject();
        checkResult(OK, n.initialize(o), "initialize");
        checkResult(OK, n.setSensorData(o, new Object[] {sample(0, 0.5, 9.0, 2.0)}, 1), "batch A");
        double[] a = tiltAfterCalc(n, o);

        Object[][] badBatches = {
            null,
            {sample(0, 1, 2, 3), null},
            {new Object()},
            {new NoTimeStamp()},
            {new WrongValuesType()},
            {new AppSample(0, (double[]) null)},
            {new AppSample(0, 1.0, 2.0)},
            {"a string"},
            // Values the C interface refuses: NaN, and finite but absurd ones.
            {sample(0, 1, Double.NaN, 3)},
            {sample(0, 1, 2, 3), sample(1, Math.nextUp(1e100), 2, 3)},
            {sample(0, -Double.MAX_VALUE, 2, 3)},
        };
        for (Object[] batch : badBatches) {
            checkResult(PARAM, n.setSensorData(o, batch, 1), "batch " + Arrays.toString(batch));
            checkResult(PARAM, n.setOffset(o, batch == null ? null : batch[batch.length - 1], 0),
                    "offset " + Arrays.toString(batch));
        }
        check(Arrays.equals(a, tiltAfterCalc(n, o)), "batch unchanged by refusals");

        checkResult(PARAM, n.outputRotationMatrix3x3(o, 0, null), "null matrix");
        double[] shortMatrix = filled(8, -7);
        checkResult(PARAM, n.outputRotationMatrix3x3(o, 0, shortMatrix), "matrix of 8");
        check(Arrays.equals(shortMatrix, filled(8, -7)), "short matrix untouched");
        checkResult(OK, n.setMode(o, 0), "setMode 0");
        checkResult(PARAM, n.outputRotationAngle(o, null), "null angles");
        double[] shortAngles = filled(2, -7);
        checkResult(PARAM, n.outputRotationAngle(o, shortAngles), "angles of 2");
        check(Arrays.equals(shortAngles, filled(2, -7)), "short angles untouched");

        // A native object of 0.
        double[] m = filled(9, -7);
        checkResult(PARAM, n.initialize(0), "initialize 0");
        checkResult(PARAM, n.finish(0), "finish 0");
        checkResult(PARAM, n.setMode(0, 0), "setMode 0");
        checkResult(PARAM, n.setAppState(0, 0), "setAppState 0");
        checkResult(PARAM, n.setRotation(0, 0), "setRotation 0");
        checkResult(PARAM, n.setSensorReliability(0, 0, 0), "setSensorReliability 0");
        checkResult(PARAM, n.setOffsetMode(0, 0), "setOffsetMode 0");
        checkResult(PARAM, n.setOffset(0, sample(0, 1, 2, 3), 0), "setOffset 0");
        checkResult(PARAM, n.setSensorData(0, new Object[] {sample(0, 1, 2, 3)}, 0), "setSensorData 0");
        checkResult(PARAM, n.calc(0), "calc 0");
        checkResult(PARAM, n.outputRotationMatrix3x3(0, 0, m), "outputRotationMatrix3x3 0");
        checkResult(PARAM, n.outputRotationAngle(0, m), "outputRotationAngle 0");
        check(Arrays.equals(m, filled(9, -7)), "array untouched for object 0");
        n.deleteNativeObject(0);

        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    static long residentKilobytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.US_ASCII)) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException("no VmRSS in /proc/self/status");
    }

    interface Cycle {
        void run();
    }

    /**
     * Resident memory after warming up, then after a thousand cycles. Each cycle writes about 240 KiB
     * of its work buffer (the instance record and the zero-filled sample buffers), so a buffer leaked per
     * cycle adds some 240 MiB; the JVM's own growth (code cache, class data) stays far below 64 MiB
     * with its heap committed up front.
     */
    static void checkFlat(String what, Cycle cycle) throws IOException {
        checkFlat(what, 64 * 1024, cycle);
    }

    /** The same with a bound of its own, for work buffers smaller than the sensor fusion's. */
    static void checkFlat(String what, long limitKilobytes, Cycle cycle) throws IOException {
        for (int i = 0; i < 100; i++) {
            cycle.run();
        }
        long before = residentKilobytes();
        for (int i = 0; i < 1000; i++) {
            cycle.run();
        }
        long growth = residentKilobytes() - before;
        System.out.println("  " + what + ": resident memory grew by " + growth + " KiB");
        check(growth < limitKilobytes, what + ": resident memory grew by " + growth + " KiB");
    }

    /**
     * Gyroscope samples and offsets above 1e4 rad/s are refused, writing nothing, while the other kinds keep the
     * 1e100 limit: an object that saw the refused calls integrates exactly as one that did not.
     */
    static void gyroscopeLimit(Natives n) {
        long seen = n.createNativeObject();
        long spared = n.createNativeObject();
        Object[] turn = {sample(0, 0.5, -0.2, 1.0), sample(5 * MS, 0.5, -0.2, 1.0)};
        for (long o : new long[] {seen, spared}) {
            checkResult(OK, n.initialize(o), "initialize");
            checkResult(OK, n.setOffset(o, sample(0, 0.01, 0.02, 0.03), 0), "gyroscope offset");
            checkResult(OK, n.setSensorData(o, turn, 0), "gyroscope batch");
            outputAfterCalc(n, o, KelvorSensorFusion.OUTPUT_FUSED);
        }
        double above = Math.nextUp(1e4);
        for (double value : new double[] {above, -above, 1e20}) {
            checkResult(PARAM, n.setSensorData(seen, new Object[] {sample(10 * MS, 0.5, value, 1.0)}, 0),
                    "gyroscope sample " + value);
            checkResult(PARAM, n.setOffset(seen, sample(0, 0, 0, value), 0), "gyroscope offset " + value);
        }
        int fused = KelvorSensorFusion.OUTPUT_FUSED;
        check(Arrays.equals(outputAfterCalc(n, seen, fused), outputAfterCalc(n, spared, fused)),
                "refusals changed nothing");
        Object[] atTheLimit = {sample(10 * MS, 1e4, -1e4, 1e4)};
        checkResult(OK, n.setSensorData(seen, atTheLimit, 0), "gyroscope at 1e4");
        checkResult(OK, n.setOffset(seen, sample(0, -1e4, 0, 0), 0), "gyroscope offset at 1e4");
        checkResult(OK, n.setSensorData(seen, new Object[] {sample(0, 1.5e4, 1e100, 9.8)}, 1), "accelerometer 1e100");
        checkResult(OK, n.setOffset(seen, sample(0, 1.5e4, 1e100, 0), 2), "field offset 1e100");
        for (long o : new long[] {seen, spared}) {
            checkResult(OK, n.finish(o), "finish");
            n.deleteNativeObject(o);
        }
    }

    static void memory(Natives n) throws IOException {
        checkFlat("initialize/finish/delete", () -> {
            long o = n.createNativeObject();
            checkResult(OK, n.initialize(o), "initialize");
            checkResult(OK, n.finish(o), "finish");
            n.deleteNativeObject(o);
        });
        // Delete without finish frees the buffer still held.
        checkFlat("initialize/delete", () -> {
            long o = n.createNativeObject();
            checkResult(OK, n.initialize(o), "initialize");
            n.deleteNativeObject(o);
        });
        // Initialise again without finish reuses the buffer held.
        long o = n.createNativeObject();
        checkFlat("initialize again", () -> checkResult(OK, n.initialize(o), "initialize"));
        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    /** Replays the C interface's frame loop and compares every result and every bit. */
    /** The lines the program named by kelvor.reference prints, run with `args`. */
    static List<String> referenceLines(String... args) throws Exception {
        String reference = System.getProperty("kelvor.reference");
        check(reference != null, "system property kelvor.reference not set");
        List<String> command = new ArrayList<>();
        command.add(reference);
        command.addAll(Arrays.asList(args));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        List<String> lines = new ArrayList<>();
        try (BufferedReader in = new BufferedReader(
                new InputStreamReader(process.getInputStream(), StandardCharsets.US_ASCII))) {
            for (String line; (line = in.readLine()) != null;) {
                lines.add(line);
            }
        }
        check(process.waitFor() == 0, "reference program failed: " + lines);
        return lines;
    }

    static void sameAsTheCInterface(Natives n) throws Exception {
        List<String> lines = referenceLines();
        long o = n.createNativeObject();
        checkResult(OK, n.initialize(o), "initialize");
        int matrices = 0;
        for (int i = 0; i < lines.size(); i++) {
            String[] f = lines.get(i).split(" ");
            String where = "line " + (i + 1) + ": ";
            switch (f[0]) {
                case "mode":
                    checkResult(OK, n.setMode(o, Integer.parseInt(f[1])), where + "setMode");
                    break;
                case "rotation":
                    checkResult(OK, n.setRotation(o, Integer.parseInt(f[1])), where + "setRotation");
                    break;
                case "batch": {
                    Object[] batch = new Object[Integer.parseInt(f[2])];
                    for (int k = 0; k < batch.length; k++) {
                        String[] s = lines.get(++i).split(" ");
                        batch[k] = sample(Long.parseLong(s[0]), bits(s[1]), bits(s[2]), bits(s[3]));
                    }
                    checkResult(OK, n.setSensorData(o, batch, Integer.parseInt(f[1])), where + "setSensorData");
                    break;
                }
                case "calc":
                    checkResult(Integer.parseUnsignedInt(f[1], 16), n.calc(o), where + "calc");
                    break;
                case "matrix": {
                    double[] m = new double[9];
                    checkResult(Integer.parseUnsignedInt(f[2], 16),
                            n.outputRotationMatrix3x3(o, Integer.parseInt(f[1]), m), where + "matrix");
                    for (int k = 0; k < 9; k++) {
                        check(Double.doubleToRawLongBits(m[k]) == Long.parseUnsignedLong(f[3 + k], 16),
                                where + "matrix element " + k + " = " + m[k]);
                    }
                    matrices++;
                    break;
                }
                case "angle": {
                    double[] a = new double[3];
                    checkResult(Integer.parseUnsignedInt(f[1], 16), n.outputRotationAngle(o, a), where + "angle");
                    for (int k = 0; k < 3; k++) {
                        check(Double.doubleToRawLongBits(a[k]) == Long.parseUnsignedLong(f[2 + k], 16),
                                where + "angle " + k + " = " + a[k]);
                    }
                    break;
                }
                default:
                    throw new AssertionError(where + "unknown command " + f[0]);
            }
        }
        check(matrices >= 4 * 200, "frames replayed: " + matrices / 4);
        checkResult(OK, n.finish(o), "finish");
        n.deleteNativeObject(o);
    }

    static double bits(String hex) {
        return Double.longBitsToDouble(Long.parseUnsignedLong(hex, 16));
    }

    static void session(Natives unused) {
        try (SensorFusionSession s = new SensorFusionSession()) {
            checkResult(OK, s.setMode(KelvorSensorFusion.MODE_FUSION), "setMode");
            // Every refused setting throws, naming the code, and changes nothing.
            KelvorSensorSample infinite = sample(0, Double.POSITIVE_INFINITY, 0, 0);
            KelvorOrientationJniTest.Test[] refusedSettings = {
                () -> s.setMode(5), () -> s.setAppState(2), () -> s.setRotation(4), () -> s.setSensorReliability(1, 4),
                () -> s.setOffsetMode(2), () -> s.setOffset(infinite, KelvorSensorFusion.SENSOR_GYROSCOPE),
                () -> s.setOffset(null, KelvorSensorFusion.SENSOR_GYROSCOPE), () -> s.setOffset(sample(0, 0, 0, 0), 4),
            };
            for (KelvorOrientationJniTest.Test call : refusedSettings) {
                KelvorOrientationJniTest.refused(call, "a refused setting");
            }
            KelvorSensorSample[] gyro = {sample(0, 0, 0, 0.5), sample(5 * MS, 0, 0, 0.5)};
            checkResult(OK, s.setSensorData(gyro, KelvorSensorFusion.SENSOR_GYROSCOPE), "setSensorData");
            checkResult(OK, s.calc(), "calc");
            check(s.rotationMatrix(KelvorSensorFusion.OUTPUT_FUSED).length == 9, "matrix");
            s.close();
            try {
                s.calc();
                throw new AssertionError("calc after close");
            } catch (IllegalStateException expected) {
                // a closed session refuses
            }
        }
    }

    public static void main(String[] args) {
        for (Natives n : new Natives[] {kelvor(), roundsight()}) {
            run("version", n, KelvorJniTest::version);
            run("lifecycle", n, KelvorJniTest::lifecycle);
            run("everyMethod", n, KelvorJniTest::everyMethod);
            run("batches", n, KelvorJniTest::batches);
            run("outputs", n, KelvorJniTest::outputs);
            run("refusals", n, KelvorJniTest::refusals);
            run("gyroscopeLimit", n, KelvorJniTest::gyroscopeLimit);
            run("memory", n, KelvorJniTest::memory);
            run("sameAsTheCInterface", n, KelvorJniTest::sameAsTheCInterface);
        }
        run("session", kelvor(), KelvorJniTest::session);
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
