package com.brenvik.zelk;

import static com.brenvik.zelk.TestFiles.FLAG_FLOAT;
import static com.brenvik.zelk.TestFiles.FLAG_UNICODE;
import static com.brenvik.zelk.TestFiles.assertSameBytes;
import static com.brenvik.zelk.TestFiles.decodeAndFree;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.brenvik.zelk.TestFiles.Fixture;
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
 * Whole files decoded from Java through each native method give exactly the
 * source samples, as the C path does; the flags reach the host's open call as
 * they should; buffers live as long as their stream and no longer.
 */
class DecodeThroughJavaTest {
    /** Bytes around the file in the buffers, so that offsets matter. */
    static final int LEAD = 100;
    static final int TAIL = 37;

    @BeforeAll
    static void watch() {
        Leaks.startWatch();
    }

    @AfterEach
    void nothingHeld() {
        Leaks.assertNothingHeld();
    }

    /** How a test hands the file to the bridge. */
    enum Source {
        PATH, DIRECT_BUFFER, HEAP_BUFFER, HEAP_SLICE, READ_ONLY_BUFFER, FILE_PROCS
    }

    static byte[] withJunkAround(byte[] file) {
        byte[] all = new byte[LEAD + file.length + TAIL];
        Arrays.fill(all, (byte) 0x5a);
        System.arraycopy(file, 0, all, LEAD, file.length);
        return all;
    }

    /** Creates a stream on the fixture from the given source; procs records the procedures. */
    static int create(Source source, Fixture f, int flags, MemoryProcs[] procs) throws Exception {
        byte[] file = f.fileBytes();
        switch (source) {
        case PATH:
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(f.m4a().toString(), 0, 0, flags));
        case DIRECT_BUFFER: {
            ByteBuffer direct = ByteBuffer.allocateDirect(file.length + LEAD);
            direct.position(LEAD);
            direct.put(file);
            direct.position(7); // the position is not where the bytes are taken from
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(direct, LEAD, file.length, flags));
        }
        case HEAP_BUFFER: {
            ByteBuffer heap = ByteBuffer.wrap(withJunkAround(file));
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(heap, LEAD, file.length, flags));
        }
        case HEAP_SLICE: {
            // A buffer whose bytes start 64 bytes into its array (arrayOffset 64).
            ByteBuffer whole = ByteBuffer.wrap(withJunkAround(file));
            whole.position(64);
            ByteBuffer slice = whole.slice();
            assertEquals(64, slice.arrayOffset());
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(slice, LEAD - 64, file.length, flags));
        }
        case READ_ONLY_BUFFER: {
            ByteBuffer readOnly = ByteBuffer.wrap(withJunkAround(file)).asReadOnlyBuffer();
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(readOnly, LEAD, file.length, flags));
        }
        case FILE_PROCS: {
            Object user = new Object();
            procs[0] = new MemoryProcs(file, 1000, user);
            return Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFileUser(0, flags, procs[0], user));
        }
        default:
            throw new AssertionError(source);
        }
    }

    static Stream<Arguments> sourcesAndFormats() {
        Stream.Builder<Arguments> cases = Stream.builder();
        for (Source s : Source.values()) {
            cases.add(Arguments.of(s, "music_2ch_16", false));
            cases.add(Arguments.of(s, "faststart_6ch_24", true));
        }
        return cases.build();
    }

    @ParameterizedTest(name = "{0} {1} float={2}")
    @MethodSource("sourcesAndFormats")
    void wholeFileEqualsTheSource(Source source, String name, boolean asFloat) throws Exception {
        Fixture f = TestFiles.fixture(name);
        MemoryProcs[] procs = new MemoryProcs[1];
        int handle = create(source, f, asFloat ? FLAG_FLOAT : 0, procs);
        assertSameBytes(f.expected(asFloat), decodeAndFree(handle), source + " " + name);
        if (procs[0] != null) {
            assertEquals(1, procs[0].closes, "the procedures are closed once, with the stream");
            assertEquals(0, procs[0].wrongUser, "callbacks got another user object");
            assertTrue(procs[0].reads > 0);
        }
    }

    @Test
    void theCPathGivesTheSameBytes() throws Exception {
        Fixture f = TestFiles.fixture("music_2ch_16");
        assertNotEquals(0, Zelk.pluginLoad(System.getProperty("zelkalac.library")));
        int cHandle = Zelk.streamCreateFile(f.m4a().toString(), 0, 0, 0);
        byte[] fromC = decodeAndFree(cHandle);
        byte[] fromJava = decodeAndFree(create(Source.HEAP_BUFFER, f, 0, null));
        assertSameBytes(fromC, fromJava, "Java buffer against the host's C path");
        assertSameBytes(f.expected(false), fromC, "C path against the source");
    }

    /** Bit 31 (UTF-16 texts) is cleared only where a path text is handed on. */
    static Stream<Arguments> flagCases() {
        return Stream.of(
            Arguments.of(Source.PATH, FLAG_UNICODE | FLAG_FLOAT, FLAG_FLOAT),
            Arguments.of(Source.PATH, FLAG_UNICODE, 0),
            Arguments.of(Source.DIRECT_BUFFER, FLAG_UNICODE | FLAG_FLOAT, FLAG_UNICODE | FLAG_FLOAT),
            Arguments.of(Source.HEAP_BUFFER, FLAG_UNICODE, FLAG_UNICODE),
            Arguments.of(Source.HEAP_BUFFER, FLAG_FLOAT, FLAG_FLOAT),
            Arguments.of(Source.FILE_PROCS, FLAG_UNICODE | FLAG_FLOAT, FLAG_UNICODE | FLAG_FLOAT),
            Arguments.of(Source.FILE_PROCS, FLAG_FLOAT, FLAG_FLOAT));
    }

    @ParameterizedTest(name = "{0} flags {1} open with {2}")
    @MethodSource("flagCases")
    void flagsReachTheOpenCall(Source source, int flags, int opened) throws Exception {
        Fixture f = TestFiles.fixture("short_2ch_16");
        Zelk.testTakeOpenFlags();
        int handle = create(source, f, flags, new MemoryProcs[1]);
        int taken = Zelk.testTakeOpenFlags();
        assertEquals(opened, taken, String.format("open flags 0x%08x", taken));
        if (handle != 0) {
            // A path with bit 31 still set would have been read as UTF-16 text.
            if (source == Source.PATH) {
                assertSameBytes(f.expected((flags & FLAG_FLOAT) != 0), decodeAndFree(handle), "path");
            } else {
                assertTrue(Zelk.streamFree(handle));
            }
        }
    }

    /** The stream keeps its buffer: the application may drop it at once. */
    @Test
    void aDirectBufferLivesAsLongAsItsStream() throws Exception {
        Fixture f = TestFiles.fixture("music_2ch_16");
        byte[] file = f.fileBytes();
        ByteBuffer direct = ByteBuffer.allocateDirect(file.length);
        direct.put(file);
        WeakReference<ByteBuffer> weak = new WeakReference<>(direct);
        int handle = Leaks.call(() -> ZELKALAC.ZELK_ALAC_StreamCreateFile(weak.get(), 0, file.length, 0));
        direct = null;
        collectGarbage();
        assertTrue(weak.get() != null, "the buffer was collected under its stream");
        assertEquals(1, Zelk.testBoundBuffers());
        assertSameBytes(f.expected(false), decodeAndFree(handle), "dropped direct buffer");
        collectGarbage();
        assertNull(weak.get(), "the buffer is still held after its stream was freed");
    }

    @Test
    void aHeapArrayIsReleasedWhenItsStreamIsFreed() throws Exception {
        Fixture f = TestFiles.fixture("short_2ch_16");
        byte[] file = f.fileBytes();
        long aborts = Zelk.testAbortReleases();
        long copies = Zelk.testCopyReleases();
        int handle = Leaks.call(
            () -> ZELKALAC.ZELK_ALAC_StreamCreateFile(ByteBuffer.wrap(file), 0, file.length, 0));
        assertEquals(1, Zelk.testPins());
        assertEquals(1, Zelk.testBoundBuffers());
        assertTrue(Zelk.streamFree(handle));
        assertEquals(aborts + 1, Zelk.testAbortReleases(), "released without copying back");
        assertEquals(copies, Zelk.testCopyReleases());
        Leaks.assertNothingHeld();
    }

    static void collectGarbage() throws InterruptedException {
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(20);
        }
    }
}
