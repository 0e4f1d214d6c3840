package com.kelvor.test;

import static com.kelvor.test.KelvorJniTest.check;
import static com.kelvor.test.KelvorJniTest.sample;

import com.kelvor.core.KelvorOrientation;
import com.kelvor.core.KelvorSensorFusion;
import com.kelvor.core.KelvorSensorSample;
import com.kelvor.core.OrientationSession;
import com.kelvor.core.SensorFusionSession;
import java.util.concurrent.atomic.AtomicLong;

/**
 * One session shared by a thread that feeds and calculates and a thread that reads the output, as a
 * sensor thread and a render thread share it in an app: every output read must be a whole one (a unit
 * quaternion, an orthonormal matrix), which a read in the middle of a calc is not.
 */
public final class SessionThreadsTest {
    private static final long MS = 1000000L;
    private static final int CALCS = 20000;

    interface Feeder {
        void step(KelvorSensorSample[] gyro);
    }

    interface Reader {
        /** One output read; returns its distance from a whole orientation. */
        double error();
    }

    /** Runs the feeder for CALCS turning batches or more while the reader reads; returns the torn reads seen. */
    static long tornReads(Feeder feeder, Reader reader) throws InterruptedException {
        final AtomicLong torn = new AtomicLong();
        final AtomicLong reads = new AtomicLong();
        final boolean[] done = {false};
        Thread readerThread = new Thread(() -> {
            while (true) {
                synchronized (done) {
                    if (done[0]) {
                        return;
                    }
                }
                if (!(reader.error() < 1e-9)) {
                    torn.incrementAndGet();
                }
                reads.incrementAndGet();
            }
        });
        readerThread.start();
        KelvorSensorSample[] gyro = new KelvorSensorSample[4];
        for (int i = 0; i < gyro.length; i++) {
            gyro[i] = sample(0, 0, 0, 0);
        }
        long t = 0;
        // The lock is not fair: go on until the reader, too, has had its share.
        for (int c = 0; c < CALCS || reads.get() < CALCS / 10; c++) {
            for (KelvorSensorSample s : gyro) {
                t += 5 * MS;
                s.mTimeStamp = t;
                s.mValues[0] = 0.6;
                s.mValues[1] = -1.1;
                s.mValues[2] = 2.3 * Math.sin(c * 0.01);
            }
            feeder.step(gyro);
        }
        synchronized (done) {
            done[0] = true;
        }
        readerThread.join();
        return torn.get();
    }

    static void steadySession() throws Exception {
        try (OrientationSession steady = new OrientationSession()) {
            final double[] q = new double[4];
            long torn = tornReads(gyro -> {
                steady.setSensorData(gyro, KelvorOrientation.SENSOR_GYROSCOPE);
                steady.calc();
            }, () -> {
                steady.outputQuaternion(q);
                return Math.abs(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] - 1.0);
            });
            check(torn == 0, torn + " quaternions read that are not of unit length");
        }
    }

    static void sensorFusionSession() throws Exception {
        try (SensorFusionSession direct = new SensorFusionSession()) {
            final double[] m = new double[9];
            long torn = tornReads(gyro -> {
                direct.setSensorData(gyro, KelvorSensorFusion.SENSOR_GYROSCOPE);
                direct.calc();
            }, () -> {
                direct.outputRotationMatrix3x3(KelvorSensorFusion.OUTPUT_FUSED, m);
                return orthonormalityError(m);
            });
            check(torn == 0, torn + " matrices read that are not orthonormal");
        }
    }

    /** The largest element of M M^T - I. */
    static double orthonormalityError(double[] m) {
        double worst = 0;
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                double dot = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
                worst = Math.max(worst, Math.abs(dot - (i == j ? 1.0 : 0.0)));
            }
        }
        return worst;
    }

    public static void main(String[] args) {
        KelvorOrientationJniTest.run("steadySession", SessionThreadsTest::steadySession);
        KelvorOrientationJniTest.run("sensorFusionSession", SessionThreadsTest::sensorFusionSession);
        System.exit(KelvorOrientationJniTest.finish());
    }
}
