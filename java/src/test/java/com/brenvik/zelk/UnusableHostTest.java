package com.brenvik.zelk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Run alone, in a JVM whose host reports version 2.5 (ZELK_TEST_VERSION):
 * every native method returns 0 with error 43 and makes no JNI call, whatever
 * it was given.
 */
@Tag("unusable-host")
class UnusableHostTest {
    static final int ERROR_VERSION = 43;

    static void assertRefusedUntouched(IntSupplier bridgeCall) {
        long calls = Zelk.testLibraryCalls();
        long helpers = Zelk.testHelperCalls();
        Leaks.assertFails(ERROR_VERSION, bridgeCall);
        assertEquals(calls, Zelk.testLibraryCalls(), "the bridge called the JNI");
        assertEquals(helpers, Zelk.testHelperCalls(), "the bridge called the Java helper table");
        Leaks.assertNothingHeld();
    }

    @Test
    void everyMethodRefusesWithoutTouchingTheJni() {
        // The watch counts what a library calls: the host's own natives call the JNI.
        assertTrue(Zelk.testWatchJni(System.getProperty("zelk.library")));
        long before = Zelk.testLibraryCalls();
        Zelk.streamCreateFile("/nonexistent.m4a", 0, 0, 0);
        assertTrue(Zelk.testLibraryCalls() > before, "the JNI watch counts nothing");
        Leaks.startWatch();
        MemoryProcs procs = new MemoryProcs(new byte[16], 16, null);
        UrlThroughJavaTest.Collector collector = new UrlThroughJavaTest.Collector(null);
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile("/nonexistent.m4a", 0, 0, 0));
        assertRefusedUntouched(
            () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(ByteBuffer.allocate(64), 0, 64, 0));
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(null, 0, 0, 0));
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateURL(
            "http://127.0.0.1:9/x.m4a", 0, 0, collector, new Object()));
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateURL(null, 0, 0, null, null));
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, 0, procs, null));
        assertRefusedUntouched(() -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(1, 0, null, null));
        assertEquals(0, procs.reads + procs.seeks + procs.closes, "procedures were called");
    }
}
