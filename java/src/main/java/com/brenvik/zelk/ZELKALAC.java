package com.brenvik.zelk;

/**
 * Apple Lossless (ALAC in MPEG-4) streams for libzelk: the stream-creation
 * functions of the libzelkalac plug-in, one for each C function of
 * {@code zelkalac.h} and named after it. Each returns a stream handle of the
 * host, or 0 on failure, with the reason in {@code Zelk.errorGetCode()}; the
 * stream is then read, queried, moved and freed through the host's Java API,
 * and delivers what the C header describes (interleaved 16-bit or float
 * samples in the machine's byte order, the channel order for each count,
 * packet-granular seeking).
 *
 * <p>Error codes left by all three, beside those of the C functions: 43 when
 * the host is not libzelk 2.4 or lacks the Java helper functions the call
 * needs. The methods keep no state and may be called from any thread; one
 * stream is used by one thread at a time.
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
     * @param file a {@code String} path; or a {@code java.nio.ByteBuffer}
     *     (direct or backed by an array) that holds the file. A buffer is
     *     kept, and is not to be changed, until the stream is freed; after a
     *     failed call nothing holds it. Anything else, null included, fails.
     * @param offset for a path, where the file starts in the file on disk;
     *     for a buffer, where it starts in the buffer's bytes, counted from
     *     the start of the buffer (not its position)
     * @param length for a path, the bytes from {@code offset} that make the
     *     file, 0 for all of them to the end; for a buffer, the bytes from
     *     {@code offset} that hold the file, which must lie within the
     *     buffer's capacity and may not be 0
     * @param flags the host's stream flags (0x100: float output, else 16-bit);
     *     for a path, bit 31 (UTF-16 text) is cleared, since the path is
     *     handed on as UTF-8
     * @return the stream handle, or 0: with error 500 when the buffer's bytes
     *     cannot be had (a null file among them), 20 for an offset and length
     *     outside the buffer or a file that is neither a string nor a buffer,
     *     else the codes of the C function (41 not an ALAC file, the host's
     *     own when the file cannot be opened)
     */
    public static native int ZELK_ALAC_StreamCreateFile(Object file, long offset, long length,
                                                        int flags);

    /**
     * A stream on a file the host downloads while it plays. The movie box
     * must come before the media data.
     *
     * @param url the URL ({@code http://} or {@code https://}); null fails
     *     with error 20
     * @param offset the byte of the resource at which the download starts
     * @param flags the host's stream flags (0x100: float output); bit 31 is
     *     cleared, since the URL is handed on as UTF-8
     * @param proc receives the bytes as they arrive, on the host's download
     *     thread, and an empty array when the download has ended; or null
     * @param user handed to {@code proc}; ignored without it
     * @return the stream handle, or 0 with the codes of the C function (6000
     *     media data before the movie box, 41 not an ALAC file, the host's
     *     own when the download cannot start); 0 without a code of its own
     *     when the host cannot wrap {@code proc}
     */
    public static native int ZELK_ALAC_StreamCreateURL(String url, int offset, int flags,
                                                       DownloadProc proc, Object user);

    /**
     * A stream on a file read through the application's own procedures.
     *
     * @param system the host's buffering system; only 0 (every read goes
     *     straight to {@code procs}) exists, any other fails with error 20
     * @param flags the host's stream flags (0x100: float output), unchanged
     * @param procs the application's file procedures, called until the
     *     stream is freed; {@code close} is called once at the end, or before
     *     a failed call returns
     * @param user handed to every procedure
     * @return the stream handle, or 0 with the codes of the C function (20
     *     buffering system, 41 not an ALAC file); 0 without a code of its own
     *     when the host cannot wrap {@code procs}
     */
    public static native int ZELK_ALAC_StreamCreateFileUser(int system, int flags,
                                                            FileProcs procs, Object user);
}
