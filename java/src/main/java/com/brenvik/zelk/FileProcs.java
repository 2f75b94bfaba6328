package com.brenvik.zelk;

/**
 * A file that the application reads itself, for the libzelk host (buffering
 * system 0: every read the host makes goes straight to these methods). Each is
 * called with the user object given at creation. An exception thrown by one of
 * them is dropped, and the call fails: no bytes, an unknown length, a refused
 * seek.
 */
public interface FileProcs {
    /** The host is done with the file; called once. */
    void close(Object user);

    /** Length of the file in bytes, or -1 when not known. */
    long length(Object user);

    /**
     * Stores up to {@code length} bytes from the read position at the start of
     * {@code buffer} and moves the position past them. Returns the count; it
     * may be less than asked, and is 0 (or less) at the end of the file.
     */
    int read(byte[] buffer, int length, Object user);

    /** Moves the read position to {@code offset} bytes from the start; false if it cannot. */
    boolean seek(long offset, Object user);
}
