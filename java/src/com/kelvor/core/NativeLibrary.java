package com.kelvor.core;

/**
 * Loads the native library once for both Java classes: from the file named by the system property
 * {@code kelvor.library} when set, otherwise by its name from the library path.
 */
public final class NativeLibrary {
    /** The library's name as {@link System#loadLibrary(String)} takes it. */
    public static final String NAME = "kelvor_sensor_fusion_for_viewer";

    private static boolean loaded;

    private NativeLibrary() {}

    /** Loads the library unless already loaded. */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("kelvor.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(NAME);
        }
        loaded = true;
    }
}
