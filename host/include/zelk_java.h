/* libzelk 2.4 (stand-in): test controls of the host's Java support.
 *
 * The host counts what it takes from the JVM for Java callers of plug-ins
 * (pinned byte arrays, global references, callback wrappers, buffers bound to
 * streams), so that tests can check that everything is released. While the
 * JNI watch is on, releases made by other native code through the JNI (a
 * plug-in's Java bridge releasing an array the host pinned) are counted too. */
#ifndef ZELK_JAVA_H
#define ZELK_JAVA_H

#include <jni.h>
#include <stdint.h>

#include "zelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts watching the JNI calls of every thread (through the JVM tool
 * interface's JNI function table); 1 on success. Stays on until the JVM ends. */
ZELK_API int ZELK_TestJavaWatch(JNIEnv *env);

/* Arrays pinned by the host and not released yet. */
ZELK_API uint32_t ZELK_TestJavaPins(void);
/* Releases of host-pinned arrays with JNI_ABORT, and with any other mode. */
ZELK_API uint64_t ZELK_TestJavaAbortReleases(void);
ZELK_API uint64_t ZELK_TestJavaCopyReleases(void);
/* Global references made by the host and not deleted yet. */
ZELK_API uint32_t ZELK_TestJavaGlobalRefs(void);
/* Callback wrappers alive, and buffers bound to streams alive. */
ZELK_API uint32_t ZELK_TestJavaWrappers(void);
ZELK_API uint32_t ZELK_TestJavaBoundBuffers(void);
/* Java exceptions thrown by callbacks and cleared by the host. */
ZELK_API uint64_t ZELK_TestJavaCallbackExceptions(void);
/* Threads the host attached to the JVM to run a callback. */
ZELK_API uint64_t ZELK_TestJavaAttaches(void);
/* Under the watch, for the calling thread: the JNI calls made so far that
 * look at objects or classes (FindClass, IsInstanceOf, GetObjectClass,
 * GetMethodID, GetStringUTFChars, GetDirectBufferAddress), and the class
 * references from FindClass and GetObjectClass not deleted yet. */
ZELK_API uint64_t ZELK_TestJavaThreadCalls(void);
ZELK_API uint32_t ZELK_TestJavaThreadClassRefs(void);

#ifdef __cplusplus
}
#endif

#endif
