/* libzelk 2.4 (stand-in): test controls of the host's Java support.
 *
 * The host counts what it takes from the JVM for Java callers of plug-ins
 * (pinned byte arrays, global references, callback wrappers, buffers bound to
 * streams), so that tests can check that everything is released. While the
 * JNI watch is on, releases made by other native code through the JNI (a
 * plug-in's Java bridge releasing an array the host pinned) are counted too.
 *
 * Load-time control, read from the environment on first use:
 *   ZELK_TEST_EMPTY_JAVA_SLOTS=1  the Java helper table has every slot empty */
#ifndef ZELK_JAVA_H
#define ZELK_JAVA_H

#include <jni.h>
#include <stdint.h>

#include "zelk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Starts watching the JNI calls of every thread (through the JVM tool
 * interface's JNI function table), and counts those made from code in the
 * loaded library at the path `library` (null: none). 1 on success; 0 when the
 * watch cannot start or the library is not loaded. The watch stays on until
 * the JVM ends; a later call only changes the library. */
ZELK_API int ZELK_TestJavaWatch(JNIEnv *env, const char *library);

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
/* Calls made to the slots of the Java helper table. */
ZELK_API uint64_t ZELK_TestJavaHelperCalls(void);
/* Java exceptions thrown by callbacks and cleared by the host. */
ZELK_API uint64_t ZELK_TestJavaCallbackExceptions(void);
/* Threads the host attached to the JVM to run a callback. */
ZELK_API uint64_t ZELK_TestJavaAttaches(void);
/* Under the watch: the JNI calls that look at objects or classes
 * (FindClass, IsInstanceOf, GetObjectClass, GetMethodID, GetStringUTFChars,
 * GetDirectBufferAddress) made so far from the watched library; and, for the
 * calling thread, the class references that the library got from FindClass
 * and GetObjectClass since the last reset and has not deleted. */
ZELK_API uint64_t ZELK_TestJavaLibraryCalls(void);
ZELK_API uint32_t ZELK_TestJavaLibraryClassRefs(void);
ZELK_API void ZELK_TestJavaResetClassRefs(void);

#ifdef __cplusplus
}
#endif

#endif
