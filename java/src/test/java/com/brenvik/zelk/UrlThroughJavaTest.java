package com.brenvik.zelk;

import static com.brenvik.zelk.TestFiles.FLAG_FLOAT;
import static com.brenvik.zelk.TestFiles.FLAG_UNICODE;
import static com.brenvik.zelk.TestFiles.assertSameBytes;
import static com.brenvik.zelk.TestFiles.decodeAndFree;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.brenvik.zelk.TestFiles.Fixture;
import java.io.ByteArrayOutputStream;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** URL streams from Java, downloaded by the host from the loopback test server. */
class UrlThroughJavaTest {
    static LoopbackServer server;

    @BeforeAll
    static void start() throws Exception {
        Leaks.startWatch();
        server = new LoopbackServer();
    }

    @AfterAll
    static void stop() throws Exception {
        if (server != null) server.close();
    }

    @AfterEach
    void nothingHeld() {
        Leaks.assertNothingHeld();
    }

    /** Keeps what the download thread hands over. */
    static final class Collector implements DownloadProc {
        final ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        final Object expectedUser;
        final Thread testThread = Thread.currentThread();
        final AtomicInteger otherThreadCalls = new AtomicInteger();
        final AtomicInteger wrongUser = new AtomicInteger();

        Collector(Object expectedUser) {
            this.expectedUser = expectedUser;
        }

        @Override
        public void download(byte[] data, Object user) {
            if (user != expectedUser) wrongUser.incrementAndGet();
            if (Thread.currentThread() != testThread) otherThreadCalls.incrementAndGet();
            synchronized (bytes) {
                bytes.write(data, 0, data.length);
            }
        }
    }

    @Test
    void withoutADownloadProcedure() throws Exception {
        Fixture f = TestFiles.fixture("faststart_2ch_16");
        Zelk.testTakeOpenFlags();
        long helpers = Zelk.testHelperCalls();
        // The user object goes nowhere without a procedure: no wrapper is made.
        int handle = Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateURL(
            server.url(f.name + ".m4a"), 0, FLAG_UNICODE, null, new Object()));
        assertEquals(0, Zelk.testTakeOpenFlags(), "bit 31 is cleared for a URL");
        assertEquals(helpers, Zelk.testHelperCalls(), "the Java helper table was called");
        assertEquals(0, Zelk.testWrappers());
        assertEquals(0, Zelk.testGlobalRefs());
        assertSameBytes(f.expected(false), decodeAndFree(handle), "URL without a procedure");
    }

    @Test
    void withADownloadProcedure() throws Exception {
        Fixture f = TestFiles.fixture("faststart_2ch_16");
        Object user = new Object();
        Collector collector = new Collector(user);
        long attaches = Zelk.testAttaches();
        Zelk.testTakeOpenFlags();
        int handle = Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateURL(
            server.url(f.name + ".m4a?chunk=4096"), 0, FLAG_UNICODE | FLAG_FLOAT, collector, user));
        assertEquals(FLAG_FLOAT, Zelk.testTakeOpenFlags(), "bit 31 is cleared for a URL");
        assertEquals(1, Zelk.testWrappers(), "the wrapper lives with the stream");
        assertSameBytes(f.expected(true), decodeAndFree(handle), "URL with a procedure");
        synchronized (collector.bytes) {
            assertSameBytes(f.fileBytes(), collector.bytes.toByteArray(), "downloaded bytes");
        }
        assertEquals(0, collector.wrongUser.get());
        assertTrue(collector.otherThreadCalls.get() > 0, "the procedure ran on the download thread");
        assertTrue(Zelk.testAttaches() > attaches, "the download thread was attached for the calls");
    }

    @Test
    void aFailedDownloadFreesTheWrapper() {
        Collector collector = new Collector(null);
        int handle = Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateURL(
            server.url("faststart_2ch_16.m4a?status=404"), 0, 0, collector, null));
        assertEquals(0, handle);
        assertNotEquals(0, Zelk.errorGetCode());
    }

    @Test
    void aNullUrlIsRefused() {
        Leaks.assertFails(20, () -> ZELKALAC.ZELK_ALAC_StreamCreateURL(null, 0, 0, new Collector(null), null));
    }
}
