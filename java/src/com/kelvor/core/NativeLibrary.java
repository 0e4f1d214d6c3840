package com.kelvor.core;

import java.io.File;

/**
 * Loads the native library once for both Java classes: from the file named by the system property
 * {@code kelvor.library} when set (a relative path counts from the working directory), otherwise by
 * its name from the library path ({@code java.library.path}; in an Android app, the library of the
 * app's ABI that it was packaged with).
 */
public final class NativeLibrary {
    /** The library's name as {@link System#loadLibrary(String)} takes it. */
    public static final String NAME = "kelvor_sensor_fusion_for_viewer";

    /** The system property that names the library's file. */
    public static final String PATH_PROPERTY = "kelvor.library";

    private static boolean loaded;

    private NativeLibrary() {}

    /**
     * Loads the library unless already loaded.
     *
     * @throws UnsatisfiedLinkError when the library cannot be loaded; its message names both ways of
     *     pointing at the library
     */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty(PATH_PROPERTY);
        try {
            if (path != null && !path.isEmpty()) {
                System.load(new File(path).getAbsolutePath());
            } else {
                System.loadLibrary(NAME);
            }
        } catch (UnsatisfiedLinkError e) {
            UnsatisfiedLinkError failure = new UnsatisfiedLinkError(whyNotLoaded(path, e));
            failure.initCause(e);
            throw failure;
        }
        loaded = true;
    }

    private static String whyNotLoaded(String path, UnsatisfiedLinkError cause) {
        String file = System.mapLibraryName(NAME);
        String tried = path != null && !path.isEmpty()
                ? "cannot load " + new File(path).getAbsolutePath() + " (named by -D" + PATH_PROPERTY + ")"
                : "cannot find " + file + " on java.library.path";
        return tried + ": " + cause.getMessage() + ". Point at the library with -D" + PATH_PROPERTY + "=PATH/TO/"
                + file + " (absolute, or relative to the working directory) or with -Djava.library.path=DIR, the"
                + " folder that holds it.";
    }
}
