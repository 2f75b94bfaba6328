package com.brenvik.zelk;

/** Receives the bytes of a URL download as they arrive (libzelk host). */
public interface DownloadProc {
    /**
     * Called on the host's download thread with the bytes just received, in
     * order, each byte once; an empty array when the download has ended.
     * Exceptions thrown here are dropped: they cannot reach the application.
     *
     * @param data the bytes received, or an empty array at the end
     * @param user the user object given with the procedure
     */
    void download(byte[] data, Object user);
}
