// Typed calls into the host's Java helper table (option 0x8002, kept in
// gHostJava). Only the Java bridge includes this header; it needs jni.h.
#pragma once

#include "hostapi/host_api.h"

#include <jni.h>
#include <stdint.h>

enum : unsigned {
    JavaSlotBufferMemory = 2,
    JavaSlotBindBuffer = 3,
    JavaSlotMakeDownloadProc = 4,
    JavaSlotMakeFileProcs = 5,
    JavaSlotFreeWrapper = 6,
    JavaSlotBindWrapper = 7,
};

// A host whose helper table lacks a slot the call needs cannot serve it; the
// bridge tests this before it takes anything from the JVM.
inline bool HostJavaHas(unsigned index) {
    return gHostJava->slot[index] != nullptr;
}

template <typename Fn> inline Fn HostJavaCall(unsigned index) {
    return reinterpret_cast<Fn>(gHostJava->slot[index]);
}

// Address of the buffer's bytes, or null. *array is set to the pinned byte
// array when the bytes belong to one (released by the caller on failure).
inline void *JavaBufferMemory(JNIEnv *env, jobject buffer, jbyteArray *array) {
    return HostJavaCall<void *(*)(JNIEnv *, jobject, jbyteArray *)>(JavaSlotBufferMemory)(
        env, buffer, array);
}
// From here on the host keeps buffer and bytes alive until the stream is freed.
inline void JavaBindBuffer(JNIEnv *env, uint32_t handle, jobject buffer, jbyteArray array,
                           void *bytes) {
    HostJavaCall<void (*)(JNIEnv *, uint32_t, jobject, jbyteArray, void *)>(JavaSlotBindBuffer)(
        env, handle, buffer, array, bytes);
}
// Both return the wrapper (the user pointer for the native side) or null.
inline void *JavaMakeDownloadProc(JNIEnv *env, jobject proc, jobject user,
                                  HostDownloadProc *native) {
    return HostJavaCall<void *(*)(JNIEnv *, jobject, jobject, HostDownloadProc *)>(
        JavaSlotMakeDownloadProc)(env, proc, user, native);
}
inline void *JavaMakeFileProcs(JNIEnv *env, jobject procs, jobject user, const void **table) {
    return HostJavaCall<void *(*)(JNIEnv *, jobject, jobject, const void **)>(
        JavaSlotMakeFileProcs)(env, procs, user, table);
}
inline void JavaFreeWrapper(void *wrapper) {
    HostJavaCall<void (*)(void *)>(JavaSlotFreeWrapper)(wrapper);
}
inline void JavaBindWrapper(JNIEnv *env, uint32_t handle, void *wrapper) {
    HostJavaCall<void (*)(JNIEnv *, uint32_t, void *)>(JavaSlotBindWrapper)(env, handle, wrapper);
}
