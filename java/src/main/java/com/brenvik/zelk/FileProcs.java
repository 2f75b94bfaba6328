package com.brenvik.zelk;

/**
 * A file that the application reads itself, for the libzelk host (buffering
 * system 0: every read the host makes goes straight to these methods). Each is
 * called with the user object given at creation. An exception thrown by one of
 * them is dropped, and the call fails: no bytes, an unknown length, a refused
 * seek.
 */
public interface FileProcs {
    /**
     * The host is done with the file; called once.
     *
     * @param user the user object given with the procedures
     */
    void close(Object user);

    /**
     * The length of the file.
     *
     * @param user the user object given with the procedures
     * @return the length in bytes, or -1 when not known
     */
    long length(Object user);

    /**
     * Stores up to {@code length} bytes from the read position at the start of
     * {@code buffer} and moves the position past them. Returns the count; it
     * may be less than asked, and is 0 (or less) at the end of the file.
     *
     * @param buffer where the bytes go, from its start
     * @param length the most bytes to store
     * @param user the user object given with the procedures
     * @return the count of bytes stored
     */
    int read(byte[] buffer, int length, Object user);

    /**
     * Moves the read position.
     *
     * @param offset the new position, in bytes from the start of the file
     * @param user the user object given with the procedures
     * @return true when the position was moved, false if it cannot be
     */
    boolean seek(long offset, Object user);
}
