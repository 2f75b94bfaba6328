// Natives of the host's Java class com.brenvik.zelk.Zelk: the part of the
// application interface that Java programs (and the Java tests) use, and the
// test controls. Handles travel as Java ints; u32 results that mean failure
// (all ones) arrive as -1.
#if ZELK_WITH_JNI

#include "host_error.h"
#include "java_support.h"
#include "zelk.h"
#include "zelk_java.h"

#include <stdlib.h>

extern "C" {

// Each native here converts its Java arguments, forwards to one ZELK_ function and casts the
// result back, keeping no state of its own. The error code is per thread, so Java must ask for it
// on the thread whose call failed, before another host call there replaces it.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_errorGetCode(JNIEnv *, jclass) {
    return ZELK_ErrorGetCode();
}

// Decoded bytes into buffer[0, length); -1 for a bad handle or arguments.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_streamGetData(JNIEnv *env, jclass, jint handle,
                                                               jbyteArray buffer, jint length) {
    const JNINativeInterface_ *jni = env->functions;
    // The null test comes first because GetArrayLength needs a real array. Bounding length by the
    // array also keeps the later SetByteArrayRegion from throwing, since no more than length bytes
    // come back.
    if (buffer == nullptr || length < 0 || length > jni->GetArrayLength(env, buffer)) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return -1;
    }
    // Decoding may call back into Java (file procedures), so the array is not
    // held critical across it: the bytes go through memory of our own.
    void *bytes = malloc(length > 0 ? size_t(length) : 1);
    // At least one byte is requested above, so null means lack of memory even when length is 0.
    if (bytes == nullptr) {
        HostSetError(ZELK_ERROR_MEM);
        return -1;
    }
    const uint32_t got = ZELK_StreamGetData(uint32_t(handle), bytes, uint32_t(length));
    // All ones must be ruled out before the cast, which would turn it into a region length of -1.
    // Only the bytes written are copied; the rest of the Java array keeps its contents.
    if (got != ~uint32_t(0) && got > 0) {
        jni->SetByteArrayRegion(env, buffer, 0, jsize(got), static_cast<const jbyte *>(bytes));
    }
    free(bytes);
    return got == ~uint32_t(0) ? -1 : jint(got);
}

// Tells apart the two meanings of a 0 from streamGetData: the end of the stream, or no data yet.
ZELK_API jboolean JNICALL Java_com_brenvik_zelk_Zelk_streamHasEnded(JNIEnv *, jclass, jint handle) {
    return ZELK_StreamHasEnded(uint32_t(handle)) ? JNI_TRUE : JNI_FALSE;
}

// The stream's cleanups run after its file is closed; for a bound Java buffer that is where
// ReleaseBound gives back the pin and the global references.
ZELK_API jboolean JNICALL Java_com_brenvik_zelk_Zelk_streamFree(JNIEnv *, jclass, jint handle) {
    return ZELK_StreamFree(uint32_t(handle)) ? JNI_TRUE : JNI_FALSE;
}

ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_pluginLoad(JNIEnv *env, jclass, jstring path) {
    if (path == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    const JNINativeInterface_ *jni = env->functions;
    const char *text = jni->GetStringUTFChars(env, path, nullptr);
    // Nothing was obtained, so there is nothing to release.
    if (text == nullptr) return 0;
    const uint32_t plugin = ZELK_PluginLoad(text);
    // The characters are valid only until this call, so it has to follow the load.
    jni->ReleaseStringUTFChars(env, path, text);
    return jint(plugin);
}

// The host's own creation path: the file offered to every loaded plug-in.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_streamCreateFile(JNIEnv *env, jclass, jstring path,
                                                                  jlong offset, jlong length,
                                                                  jint flags) {
    if (path == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return 0;
    }
    const JNINativeInterface_ *jni = env->functions;
    const char *text = jni->GetStringUTFChars(env, path, nullptr);
    if (text == nullptr) return 0;
    // The leading 0 marks text as a path, not a memory block. ZELK_UNICODE is cleared because
    // these are 8-bit characters, which the flag would declare to be UTF-16. A Java length of -1
    // arrives as all ones.
    const uint32_t handle = ZELK_StreamCreateFile(0, text, uint64_t(offset), uint64_t(length),
                                                  uint32_t(flags) & ~ZELK_UNICODE);
    jni->ReleaseStringUTFChars(env, path, text);
    return jint(handle);
}

// ---- test controls ----

ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testLiveStreams(JNIEnv *, jclass) {
    return jint(ZELK_TestLiveStreamCount());
}
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testOpenFiles(JNIEnv *, jclass) {
    return jint(ZELK_TestOpenFileCount());
}
// Reading consumes the value: a second call with no open in between gives 0.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testTakeOpenFlags(JNIEnv *, jclass) {
    return jint(ZELK_TestTakeOpenFlags());
}
ZELK_API jboolean JNICALL Java_com_brenvik_zelk_Zelk_testWatchJni(JNIEnv *env, jclass,
                                                                  jstring library) {
    const JNINativeInterface_ *jni = env->functions;
    const char *path = library != nullptr ? jni->GetStringUTFChars(env, library, nullptr) : nullptr;
    // A null library is allowed and watches none, so a failed conversion must be told apart from
    // it here; otherwise the watch would start without the library asked for.
    if (library != nullptr && path == nullptr) return JNI_FALSE;
    const int started = ZELK_TestJavaWatch(env, path);
    if (path != nullptr) jni->ReleaseStringUTFChars(env, library, path);
    return started ? JNI_TRUE : JNI_FALSE;
}
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testPins(JNIEnv *, jclass) {
    return jint(ZELK_TestJavaPins());
}
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testAbortReleases(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaAbortReleases());
}
// Counts the modes that copy the elements back into the Java array, where JNI_ABORT discards them.
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testCopyReleases(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaCopyReleases());
}
// A bound buffer that had to be pinned holds two of these until its stream is freed, one for the
// array and one for the buffer; a direct buffer holds one.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testGlobalRefs(JNIEnv *, jclass) {
    return jint(ZELK_TestJavaGlobalRefs());
}
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testWrappers(JNIEnv *, jclass) {
    return jint(ZELK_TestJavaWrappers());
}
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testBoundBuffers(JNIEnv *, jclass) {
    return jint(ZELK_TestJavaBoundBuffers());
}
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testCallbackExceptions(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaCallbackExceptions());
}
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testAttaches(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaAttaches());
}
// JavaBufferMemory counts itself before checking its arguments, so refused buffers are included.
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testHelperCalls(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaHelperCalls());
}
ZELK_API jlong JNICALL Java_com_brenvik_zelk_Zelk_testLibraryCalls(JNIEnv *, jclass) {
    return jlong(ZELK_TestJavaLibraryCalls());
}
// Counted per thread, so call this and the reset on the thread that ran the library's code.
ZELK_API jint JNICALL Java_com_brenvik_zelk_Zelk_testLibraryClassRefs(JNIEnv *, jclass) {
    return jint(ZELK_TestJavaLibraryClassRefs());
}
ZELK_API void JNICALL Java_com_brenvik_zelk_Zelk_testResetClassRefs(JNIEnv *, jclass) {
    ZELK_TestJavaResetClassRefs();
}

} // extern "C"

#endif // ZELK_WITH_JNI
