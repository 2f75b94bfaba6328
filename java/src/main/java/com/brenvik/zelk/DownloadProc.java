package com.brenvik.zelk;

/** Receives the bytes of a URL download as they arrive (libzelk host). */
public interface DownloadProc {
    /**
     * Called on the host's download thread with the bytes just received, in
     * order, each byte once; an empty array when the download has ended.
     * Exceptions thrown here are dropped: they cannot reach the application.
     */
    void download(byte[] data, Object user);
}
