// The host's Java side: what the Java helper table (option 0x8002), the
// natives of the host's own Java classes and the JNI watch used by the tests
// share. Everything reaches the JVM through the JNIEnv and JavaVM function
// tables; the host library never links a JVM.
#pragma once

#include "zelk.h"

#include <jni.h>
#include <stdint.h>

// ---- threads ----

// The calling thread's JNIEnv for `vm`. A thread the JVM does not know (a
// download thread) is attached as a daemon and detached again by
// JavaLeaveThread, so that callbacks work from any thread.
struct JavaThread {
    JNIEnv *env;   // null when the thread could not be attached
    bool attached; // attached here: JavaLeaveThread detaches it
};
JavaThread JavaEnterThread(JavaVM *vm);
void JavaLeaveThread(JavaVM *vm, const JavaThread &thread);

// Clears an exception a callback left pending (nobody on the native side can
// take it) and counts it; true if there was one.
bool JavaDropException(JNIEnv *env);

// ---- bookkeeping of what the host took from the JVM ----
// The host notes every array it pins and every global reference it makes,
// and forgets them when they are released. While the JNI watch is on, the
// releases that others (the plug-in's bridge) make through the JNI are seen
// too, so the counters tell whether a failed call let go of what it got.

void JavaNotePinned(const void *elements);
void JavaNotePinReleased(const void *elements, jint mode);
void JavaNoteGlobal(jobject ref);
void JavaNoteGlobalDeleted(jobject ref);
void JavaNoteWrapper(int delta);     // +1 made, -1 freed
void JavaNoteBoundBuffer(int delta); // +1 bound to a stream, -1 released
void JavaNoteHelperCall();           // a slot of the helper table was called

// Pins with GetByteArrayElements / releases with JNI_ABORT, noting both.
jbyte *JavaPinArray(JNIEnv *env, jbyteArray array);
void JavaReleasePin(JNIEnv *env, jbyteArray array, jbyte *elements);
// NewGlobalRef / DeleteGlobalRef, noting both (null in, null out).
jobject JavaNewGlobal(JNIEnv *env, jobject object);
void JavaDeleteGlobal(JNIEnv *env, jobject ref);

// ---- the Java helper table's slots ----

void *JavaBufferMemory(JNIEnv *env, jobject buffer, jbyteArray *array);
void JavaBindBuffer(JNIEnv *env, uint32_t stream, jobject buffer, jbyteArray array, void *bytes);
void *JavaMakeDownloadProc(JNIEnv *env, jobject proc, jobject user, ZELK_DOWNLOADPROC *native);
void *JavaMakeFileProcs(JNIEnv *env, jobject procs, jobject user, const void **table);
void JavaFreeWrapper(void *wrapper);
void JavaBindWrapper(JNIEnv *env, uint32_t stream, void *wrapper);
