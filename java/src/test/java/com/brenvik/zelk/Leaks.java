package com.brenvik.zelk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.IntSupplier;

/** Checks, through the host's counters, that nothing stays taken. */
final class Leaks {
    private Leaks() {}

    static void startWatch() {
        try {
            Class.forName(ZELKALAC.class.getName()); // loads the plug-in library
        } catch (ClassNotFoundException e) {
            throw new AssertionError(e);
        }
        assertTrue(Zelk.testWatchJni(System.getProperty("zelkalac.library")),
                   "the JNI watch could not start");
    }

    /** Nothing of the host's Java support, no stream and no file is alive. */
    static void assertNothingHeld() {
        assertEquals(0, Zelk.testPins(), "arrays still pinned");
        assertEquals(0, Zelk.testGlobalRefs(), "global references still held");
        assertEquals(0, Zelk.testWrappers(), "wrappers still alive");
        assertEquals(0, Zelk.testBoundBuffers(), "buffers still bound");
        assertEquals(0, Zelk.testLiveStreams(), "streams still alive");
        assertEquals(0, Zelk.testOpenFiles(), "files still open");
    }

    /** Runs one bridge call; it must leave no class reference of its own behind. */
    static int call(IntSupplier bridgeCall) {
        Zelk.testResetClassRefs();
        int handle = bridgeCall.getAsInt();
        assertEquals(0, Zelk.testLibraryClassRefs(), "class references left undeleted");
        return handle;
    }

    /** Runs a bridge call that must fail with the given host error. */
    static void assertFails(int error, IntSupplier bridgeCall) {
        assertEquals(0, call(bridgeCall), "a stream was made");
        assertEquals(error, Zelk.errorGetCode(), "host error");
    }
}
