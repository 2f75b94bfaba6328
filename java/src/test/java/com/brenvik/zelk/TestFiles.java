package com.brenvik.zelk;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The ffmpeg-made fixtures (manifest.tsv, NAME.m4a, NAME.s32 in the directory
 * of the system property zelk.fixtures), what they must decode to, and the
 * reading of a whole stream through the host.
 */
final class TestFiles {
    static final int FLAG_FLOAT = 0x100;
    static final int FLAG_UNICODE = 0x80000000;

    private TestFiles() {}

    static Path fixtureDir() {
        String dir = System.getProperty("zelk.fixtures");
        if (dir == null) fail("zelk.fixtures is not set");
        return Paths.get(dir);
    }

    static Path sourceDir() {
        String dir = System.getProperty("zelk.source");
        if (dir == null) fail("zelk.source is not set");
        return Paths.get(dir);
    }

    /** One line of the manifest. */
    static final class Fixture {
        final String name;
        final int channels;
        final int bits;
        final int frames;
        final String layout;

        Fixture(String[] columns) {
            name = columns[0];
            channels = Integer.parseInt(columns[1]);
            bits = Integer.parseInt(columns[2]);
            frames = Integer.parseInt(columns[4]);
            layout = columns[5];
        }

        Path m4a() {
            return fixtureDir().resolve(name + ".m4a");
        }

        byte[] fileBytes() throws IOException {
            return Files.readAllBytes(m4a());
        }

        /** The source samples, interleaved, at the source bit depth. */
        int[] source() throws IOException {
            byte[] raw = Files.readAllBytes(fixtureDir().resolve(name + ".s32"));
            assertEquals((long) frames * channels * 4, raw.length, name + ".s32 size");
            int[] samples = new int[raw.length / 4];
            ByteBuffer.wrap(raw).order(ByteOrder.LITTLE_ENDIAN).asIntBuffer().get(samples);
            return samples;
        }

        /** What the stream must give: 16-bit or float little-endian samples. */
        byte[] expected(boolean asFloat) throws IOException {
            int[] samples = source();
            ByteBuffer out = ByteBuffer.allocate(samples.length * (asFloat ? 4 : 2))
                                 .order(ByteOrder.LITTLE_ENDIAN);
            float scale = (float) Math.scalb(1.0, -(bits - 1));
            for (int v : samples) {
                if (asFloat) out.putFloat(v * scale);
                else out.putShort((short) (v >> (bits - 16)));
            }
            return out.array();
        }
    }

    static Fixture fixture(String name) throws IOException {
        List<String> lines = Files.readAllLines(fixtureDir().resolve("manifest.tsv"));
        for (String line : lines) {
            String[] columns = line.split("\t");
            if (columns[0].equals(name)) return new Fixture(columns);
        }
        fail("no fixture " + name);
        return null;
    }

    /**
     * Reads the stream to its end, with requests of {@code request} bytes;
     * waits (a bounded time) while a download has not brought data yet.
     */
    static byte[] readAll(int handle, int request) throws InterruptedException {
        assertNotEquals(0, handle, "no stream; error " + Zelk.errorGetCode());
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buffer = new byte[request];
        long deadline = System.nanoTime() + 60_000_000_000L;
        while (!Zelk.streamHasEnded(handle)) {
            int got = Zelk.streamGetData(handle, buffer, buffer.length);
            assertTrue(got >= 0, "streamGetData failed: error " + Zelk.errorGetCode());
            out.write(buffer, 0, got);
            if (got == 0 && !Zelk.streamHasEnded(handle)) {
                assertTrue(System.nanoTime() < deadline, "the stream stalled");
                Thread.sleep(5);
            }
        }
        return out.toByteArray();
    }

    /** Reads the whole stream and frees it. */
    static byte[] decodeAndFree(int handle) throws InterruptedException {
        byte[] bytes = readAll(handle, 65536);
        assertTrue(Zelk.streamFree(handle), "streamFree");
        return bytes;
    }

    /** Equal arrays, and where they first differ when not. */
    static void assertSameBytes(byte[] expected, byte[] actual, String what) {
        int n = Math.min(expected.length, actual.length);
        for (int i = 0; i < n; i++) {
            if (expected[i] != actual[i]) fail(what + ": first difference at byte " + i);
        }
        assertEquals(expected.length, actual.length, what + ": length");
    }
}
