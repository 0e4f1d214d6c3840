package com.kelvor.test;

import com.kelvor.core.KelvorSensorFusion;

/**
 * Loading the native library: {@code expect-loaded} checks that the library named by the JVM's
 * options (here a relative kelvor.library) loads and answers; {@code expect-failure} that a library
 * that cannot be found fails with a message naming both ways to point at it.
 */
public final class LibraryLoadingTest {
    private LibraryLoadingTest() {}

    public static void main(String[] args) {
        boolean expectLoaded = args.length > 0 && args[0].equals("expect-loaded");
        try {
            String version = new KelvorSensorFusion().nativeGetVersion();
            if (!expectLoaded) {
                fail("the library loaded, although it should not be found");
            }
            if (!version.equals("Kelvor Sensor Fusion Ver.1.0.0 2013/04/09")) {
                fail("unexpected version " + version);
            }
        } catch (UnsatisfiedLinkError e) {
            if (expectLoaded) {
                fail("not loaded: " + e.getMessage());
            }
            String message = e.getMessage();
            if (!message.contains("-Dkelvor.library=") || !message.contains("-Djava.library.path=")) {
                fail("the message does not name both ways: " + message);
            }
        }
        System.out.println("1 passed, 0 failed");
    }

    private static void fail(String why) {
        System.out.println("FAIL " + why);
        System.exit(1);
    }
}
