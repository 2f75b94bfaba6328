package com.brenvik.zelk;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Creations that fail return 0 with the host's error and give back all they
 * took: pinned arrays released without copying back, references deleted,
 * wrappers freed, files closed.
 */
class FailedCreationTest {
    static final int ERROR_FILEOPEN = 2;
    static final int ERROR_ILLPARAM = 20;
    static final int ERROR_FILEFORM = 41;
    static final int ERROR_JAVA_BUFFER = 500;

    @BeforeAll
    static void watch() {
        Leaks.startWatch();
    }

    @AfterEach
    void nothingHeld() {
        Leaks.assertNothingHeld();
    }

    /** 4 KB that are not an MPEG-4 file. */
    static byte[] notMpeg4() {
        byte[] bytes = new byte[4096];
        Arrays.fill(bytes, (byte) 0x11);
        return bytes;
    }

    @Test
    void aNullFileTakesTheBufferPathAndFailsWith500() {
        Leaks.assertFails(ERROR_JAVA_BUFFER, () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(null, 0, 100, 0));
    }

    @Test
    void anObjectThatIsNeitherPathNorBufferIsRefused() {
        Leaks.assertFails(ERROR_ILLPARAM,
                          () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(Integer.valueOf(7), 0, 0, 0));
    }

    @Test
    void aMissingPathFailsWithTheHostsError() {
        Leaks.assertFails(ERROR_FILEOPEN, () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(
            TestFiles.fixtureDir().resolve("no such file.m4a").toString(), 0, 0, 0));
    }

    @Test
    void aPathThatIsNotMpeg4IsClosedAgain() {
        Leaks.assertFails(ERROR_FILEFORM, () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(
            TestFiles.fixtureDir().resolve("manifest.tsv").toString(), 0, 0, 0));
    }

    /** A heap buffer whose creation fails: its array is released with JNI_ABORT. */
    static Stream<Arguments> heapBuffers() {
        byte[] bytes = notMpeg4();
        return Stream.of(
            Arguments.of("own array", ByteBuffer.wrap(bytes.clone())),
            Arguments.of("slice", ByteBuffer.wrap(bytes.clone(), 16, 1000).slice()),
            Arguments.of("read-only", ByteBuffer.wrap(bytes.clone()).asReadOnlyBuffer()));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("heapBuffers")
    void aFailedHeapBufferIsReleasedWithoutCopyBack(String what, ByteBuffer buffer) {
        long aborts = Zelk.testAbortReleases();
        long copies = Zelk.testCopyReleases();
        byte[] before = new byte[buffer.capacity()];
        buffer.duplicate().get(before);
        Leaks.assertFails(ERROR_FILEFORM,
                          () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(buffer, 0, buffer.capacity(), 0));
        assertEquals(aborts + 1, Zelk.testAbortReleases(), "released with JNI_ABORT");
        assertEquals(copies, Zelk.testCopyReleases(), "released with a copy back");
        byte[] after = new byte[buffer.capacity()];
        buffer.duplicate().get(after);
        assertArrayEquals(before, after);
    }

    @Test
    void aFailedHeapBufferLeavesNoReferenceToItsArray() throws Exception {
        byte[] bytes = notMpeg4();
        WeakReference<byte[]> weak = new WeakReference<>(bytes);
        Leaks.assertFails(ERROR_FILEFORM,
                          () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(ByteBuffer.wrap(weak.get()), 0, 4096, 0));
        bytes = null;
        DecodeThroughJavaTest.collectGarbage();
        assertNull(weak.get(), "the array is still referenced after the failed call");
    }

    @Test
    void aFailedDirectBufferNeedsNothingReleased() {
        ByteBuffer direct = ByteBuffer.allocateDirect(4096);
        direct.put(notMpeg4());
        long aborts = Zelk.testAbortReleases();
        Leaks.assertFails(ERROR_FILEFORM, () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(direct, 0, 4096, 0));
        assertEquals(aborts, Zelk.testAbortReleases());
    }

    /** The block must lie inside the buffer; nothing outside is ever read. */
    static Stream<Arguments> outsideTheBuffer() {
        return Stream.of(Arguments.of(-1L, 10L), Arguments.of(0L, 4097L), Arguments.of(4096L, 1L),
                         Arguments.of(10L, 4087L), Arguments.of(0L, -1L),
                         Arguments.of(Long.MAX_VALUE, 2L), Arguments.of(2L, Long.MAX_VALUE));
    }

    @ParameterizedTest(name = "offset {0} length {1}")
    @MethodSource("outsideTheBuffer")
    void aBlockOutsideTheBufferIsRefused(long offset, long length) {
        for (ByteBuffer buffer : new ByteBuffer[] {ByteBuffer.wrap(notMpeg4()),
                                                   ByteBuffer.allocateDirect(4096)}) {
            long aborts = Zelk.testAbortReleases();
            Zelk.testTakeOpenFlags();
            Leaks.assertFails(ERROR_ILLPARAM,
                              () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(buffer, offset, length, 0));
            assertEquals(0, Zelk.testTakeOpenFlags(), "the host was asked to open it");
            assertEquals(aborts + (buffer.isDirect() ? 0 : 1), Zelk.testAbortReleases());
        }
    }

    @Test
    void failedFileProceduresAreFreedAndClosedOnce() {
        Object user = new Object();
        MemoryProcs procs = new MemoryProcs(notMpeg4(), 4096, user);
        Leaks.assertFails(ERROR_FILEFORM, () -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, 0, procs, user));
        assertEquals(1, procs.closes, "the entry point closes the file it opened");
        assertEquals(0, procs.wrongUser);
    }

    @Test
    void anotherBufferingSystemIsRefusedWithoutCallingTheProcedures() {
        for (int system : new int[] {1, 2}) {
            MemoryProcs procs = new MemoryProcs(notMpeg4(), 4096, null);
            Leaks.assertFails(ERROR_ILLPARAM,
                              () -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(system, 0, procs, null));
            assertEquals(0, procs.reads + procs.seeks + procs.closes, "procedures were called");
        }
    }

    @Test
    void nullProceduresMakeNoWrapper() {
        Leaks.assertFails(ERROR_ILLPARAM, () -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, 0, null, null));
    }

    @Test
    void anExceptionInACallbackStaysOnTheNativeSide() {
        MemoryProcs procs = new MemoryProcs(notMpeg4(), 4096, null);
        procs.throwOnRead = true;
        long exceptions = Zelk.testCallbackExceptions();
        Leaks.assertFails(ERROR_FILEFORM, () -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, 0, procs, null));
        assertTrue(procs.reads > 0);
        assertEquals(exceptions + procs.reads, Zelk.testCallbackExceptions());
        assertEquals(1, procs.closes);
    }
}
