package com.brenvik.zelk;

/**
 * Apple Lossless (ALAC in MPEG-4) streams for libzelk: the stream-creation
 * functions of the libzelkalac plug-in. Each returns a stream handle of the
 * host, or 0 on failure, with the reason in {@link Zelk#errorGetCode()}.
 *
 * <p>The libraries are found by the system properties {@code zelk.library}
 * and {@code zelkalac.library} (absolute paths) when they are set, and on the
 * library path ({@code libzelk.so}, {@code libzelkalac.so}) otherwise.
 */
public final class ZELKALAC {
    static {
        Zelk.loadNative("zelk", "zelk.library"); // the host first: the plug-in imports it
        Zelk.loadNative("zelkalac", "zelkalac.library");
    }

    private ZELKALAC() {}

    /**
     * A stream on a file or on memory.
     *
     * @param file a {@link String} path, of which {@code length} bytes from
     *     {@code offset} are read (0: to the end of the file); or a
     *     {@link java.nio.ByteBuffer} whose bytes {@code offset} to
     *     {@code offset + length} (counted from the start of the buffer, not
     *     its position) hold the file. A buffer is kept, and not to be
     *     changed, until the stream is freed.
     * @param flags the host's stream flags (0x100: float output)
     */
    public static native int ZELK_ALAC_StreamCreateFile(Object file, long offset, long length,
                                                        int flags);

    /**
     * A stream on a file the host downloads from {@code url}, from byte
     * {@code offset} on. {@code proc}, when not null, receives the bytes as
     * they arrive, with {@code user}.
     */
    public static native int ZELK_ALAC_StreamCreateURL(String url, int offset, int flags,
                                                       DownloadProc proc, Object user);

    /**
     * A stream on a file read through the application's own procedures, each
     * called with {@code user}. Only buffering system 0 exists.
     */
    public static native int ZELK_ALAC_StreamCreateFileUser(int system, int flags,
                                                            FileProcs procs, Object user);
}
