package com.brenvik.zelk;

/**
 * File procedures over a byte array, as an application would write them,
 * returning at most {@code piece} bytes per read (so that short reads occur),
 * and counting what the host asked. (An assertion failing inside a callback
 * would be dropped by the host, so a wrong user object is counted instead.)
 */
class MemoryProcs implements FileProcs {
    final byte[] data;
    final int piece;
    final Object expectedUser;
    long position;
    int closes;
    int reads;
    int seeks;
    int wrongUser;
    boolean throwOnRead;

    MemoryProcs(byte[] data, int piece, Object expectedUser) {
        this.data = data;
        this.piece = piece;
        this.expectedUser = expectedUser;
    }

    private void checkUser(Object user) {
        if (user != expectedUser) wrongUser++;
    }

    @Override
    public void close(Object user) {
        checkUser(user);
        closes++;
    }

    @Override
    public long length(Object user) {
        checkUser(user);
        return data.length;
    }

    @Override
    public int read(byte[] buffer, int length, Object user) {
        checkUser(user);
        reads++;
        if (throwOnRead) throw new IllegalStateException("read refused");
        int n = (int) Math.min(Math.min(length, piece), data.length - position);
        if (n <= 0) return 0;
        System.arraycopy(data, (int) position, buffer, 0, n);
        position += n;
        return n;
    }

    @Override
    public boolean seek(long offset, Object user) {
        checkUser(user);
        seeks++;
        if (offset < 0 || offset > data.length) return false;
        position = offset;
        return true;
    }
}
