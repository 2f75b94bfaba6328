package com.brenvik.zelk;

import static com.brenvik.zelk.TestFiles.assertSameBytes;
import static com.brenvik.zelk.TestFiles.decodeAndFree;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.brenvik.zelk.TestFiles.Fixture;
import java.nio.ByteBuffer;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/**
 * Run alone, in a JVM whose host hands out a Java helper table with every
 * slot empty (ZELK_TEST_EMPTY_JAVA_SLOTS): a call that needs a helper fails
 * with error 43 instead of calling an empty slot; a path needs none.
 */
@Tag("empty-java-table")
class EmptyJavaTableTest {
    static final int ERROR_VERSION = 43;

    @BeforeAll
    static void watch() {
        Leaks.startWatch();
    }

    @AfterEach
    void nothingHeld() {
        Leaks.assertNothingHeld();
    }

    @Test
    void callsThatNeedAHelperFailWith43() {
        MemoryProcs procs = new MemoryProcs(new byte[16], 16, null);
        Leaks.assertFails(ERROR_VERSION,
                          () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(ByteBuffer.allocate(64), 0, 64, 0));
        Leaks.assertFails(ERROR_VERSION, () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(null, 0, 0, 0));
        Leaks.assertFails(ERROR_VERSION, () -> ZELKALAC.ZELK_ALAC_StreamCreateURL(
            "http://127.0.0.1:9/x.m4a", 0, 0, new UrlThroughJavaTest.Collector(null), null));
        Leaks.assertFails(ERROR_VERSION, () -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, 0, procs, null));
        assertEquals(0, procs.reads + procs.seeks + procs.closes, "procedures were called");
    }

    @Test
    void aPathNeedsNoHelper() throws Exception {
        Fixture f = TestFiles.fixture("short_2ch_16");
        int handle = Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(f.m4a().toString(), 0, 0, 0));
        assertSameBytes(f.expected(false), decodeAndFree(handle), "path");
    }
}
