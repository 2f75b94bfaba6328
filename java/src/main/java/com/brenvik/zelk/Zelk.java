package com.brenvik.zelk;

/**
 * The libzelk host's application interface for Java, as far as programs that
 * play plug-in streams need it, and the host's test controls. Handles are the
 * host's stream handles; calls that fail set the host's error code.
 */
public final class Zelk {
    static {
        loadNative("zelk", "zelk.library");
    }

    private Zelk() {}

    /** Loads a library from the path in a system property, or by name from the library path. */
    static void loadNative(String name, String property) {
        String path = System.getProperty(property);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(name);
        }
    }

    /** Error code of the calling thread's last host call (0: none). */
    public static native int errorGetCode();

    /** Decodes up to {@code length} bytes into {@code buffer}; the count, or -1 for a bad handle. */
    public static native int streamGetData(int handle, byte[] buffer, int length);

    /** True once the stream has delivered its end. */
    public static native boolean streamHasEnded(int handle);

    /** Frees the stream and everything tied to it; false for an unknown handle. */
    public static native boolean streamFree(int handle);

    /** Loads a plug-in library for the host's own creation path; its handle or 0. */
    public static native int pluginLoad(String path);

    /** The host's own creation path: the file offered to each loaded plug-in. */
    public static native int streamCreateFile(String path, long offset, long length, int flags);

    // ---- test controls ----

    public static native int testLiveStreams();

    public static native int testOpenFiles();

    /** Flags given to the open call of the last file opened since the last call, or 0. */
    public static native int testTakeOpenFlags();

    /**
     * Starts watching JNI calls, so that releases by other native code are
     * counted, and counts the calls made from the library at {@code library}.
     */
    public static native boolean testWatchJni(String library);

    /** Arrays pinned by the host and not yet released. */
    public static native int testPins();

    public static native long testAbortReleases();

    public static native long testCopyReleases();

    /** Global references made by the host and not yet deleted. */
    public static native int testGlobalRefs();

    public static native int testWrappers();

    public static native int testBoundBuffers();

    /** Calls made to the slots of the host's Java helper table. */
    public static native long testHelperCalls();

    public static native long testCallbackExceptions();

    public static native long testAttaches();

    /** JNI calls that look at objects or classes made so far from the watched library. */
    public static native long testLibraryCalls();

    /** Class references the watched library got on this thread since the reset, not deleted. */
    public static native int testLibraryClassRefs();

    public static native void testResetClassRefs();
}
