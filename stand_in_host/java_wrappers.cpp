// Java callback objects as native procedures: slots 4 to 7 of the Java helper
// table. A wrapper holds global references to the Java object and its user
// object, and is the user pointer of the native procedure that forwards to
// the object. Callbacks may come from any thread (a download runs on its own)
// and attach it to the JVM for the call. Java exceptions never cross into the
// native caller: they are cleared and the call fails the way its native
// contract fails (no bytes, unknown length, seek refused).
#if ZELK_WITH_JNI

#include "host_error.h"
#include "host_stream.h"
#include "java_support.h"

#include <stdint.h>
#include <stdlib.h>

namespace {

struct JavaWrapper {
    JavaVM *vm;           // for callbacks and for freeing on any thread
    jobject target;       // global reference to the DownloadProc or FileProcs object
    jobject user;         // global reference to the user object, or null
    jmethodID methods[4]; // download: [0]; file procedures: close, length, read, seek
    ZELK_FILEPROCS procs; // the table handed out for a FileProcs wrapper
};

struct MethodSpec {
    const char *name;
    const char *signature;
};

const MethodSpec kDownloadMethods[] = {{"download", "([BLjava/lang/Object;)V"}};
const MethodSpec kFileMethods[] = {{"close", "(Ljava/lang/Object;)V"},
                                   {"length", "(Ljava/lang/Object;)J"},
                                   {"read", "([BILjava/lang/Object;)I"},
                                   {"seek", "(JLjava/lang/Object;)Z"}};

// Largest byte array handed to a callback at once.
constexpr uint32_t kMaxPiece = 1u << 20;

// The object must implement the named interface; its methods are looked up
// here, on the caller's thread, where the interface's class loader is found.
JavaWrapper *MakeWrapper(JNIEnv *env, jobject target, jobject user, const char *interfaceName,
                         const MethodSpec *specs, unsigned count) {
    if (env == nullptr || target == nullptr) {
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    const JNINativeInterface_ *jni = env->functions;
    jclass type = jni->FindClass(env, interfaceName);
    if (type == nullptr) {
        jni->ExceptionClear(env);
        HostSetError(ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    JavaWrapper *w = nullptr;
    jmethodID methods[4] = {};
    bool ok = jni->IsInstanceOf(env, target, type) == JNI_TRUE;
    for (unsigned i = 0; ok && i < count; ++i) {
        methods[i] = jni->GetMethodID(env, type, specs[i].name, specs[i].signature);
        ok = methods[i] != nullptr;
    }
    jni->DeleteLocalRef(env, type);
    JavaVM *vm = nullptr;
    if (ok) ok = jni->GetJavaVM(env, &vm) == JNI_OK;
    if (ok) {
        w = static_cast<JavaWrapper *>(calloc(1, sizeof(JavaWrapper)));
        if (w == nullptr) {
            HostSetError(ZELK_ERROR_MEM);
            return nullptr;
        }
        w->vm = vm;
        for (unsigned i = 0; i < count; ++i)
            w->methods[i] = methods[i];
        w->target = JavaNewGlobal(env, target);
        w->user = JavaNewGlobal(env, user);
        if (w->target == nullptr || (user != nullptr && w->user == nullptr)) {
            JavaDeleteGlobal(env, w->target);
            JavaDeleteGlobal(env, w->user);
            free(w);
            w = nullptr;
        }
    }
    if (w == nullptr) {
        if (jni->ExceptionCheck(env)) jni->ExceptionClear(env);
        HostSetError(ok ? ZELK_ERROR_MEM : ZELK_ERROR_ILLPARAM);
        return nullptr;
    }
    JavaNoteWrapper(1);
    return w;
}

void FreeWrapper(void *arg) {
    JavaWrapper *w = static_cast<JavaWrapper *>(arg);
    JavaThread thread = JavaEnterThread(w->vm);
    if (thread.env != nullptr) {
        JavaDeleteGlobal(thread.env, w->target);
        JavaDeleteGlobal(thread.env, w->user);
        JavaLeaveThread(w->vm, thread);
    }
    free(w);
    JavaNoteWrapper(-1);
}

// ---- the download procedure ----

// Hands the bytes to DownloadProc.download in pieces; length 0 (the end of
// the download) arrives as one empty array.
void DownloadCall(const void *data, uint32_t length, void *user) {
    JavaWrapper *w = static_cast<JavaWrapper *>(user);
    JavaThread thread = JavaEnterThread(w->vm);
    JNIEnv *env = thread.env;
    if (env == nullptr) return;
    const JNINativeInterface_ *jni = env->functions;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    uint32_t done = 0;
    do {
        const uint32_t piece = length - done < kMaxPiece ? length - done : kMaxPiece;
        jbyteArray chunk = jni->NewByteArray(env, jsize(piece));
        if (chunk == nullptr) break;
        if (piece != 0) {
            jni->SetByteArrayRegion(env, chunk, 0, jsize(piece),
                                    reinterpret_cast<const jbyte *>(bytes + done));
        }
        jni->CallVoidMethod(env, w->target, w->methods[0], chunk, w->user);
        jni->DeleteLocalRef(env, chunk);
        if (JavaDropException(env)) break;
        done += piece;
    } while (done < length);
    JavaDropException(env); // an allocation failure's OutOfMemoryError
    JavaLeaveThread(w->vm, thread);
}

// ---- the file procedures ----

void CallClose(void *user) {
    JavaWrapper *w = static_cast<JavaWrapper *>(user);
    JavaThread thread = JavaEnterThread(w->vm);
    if (thread.env == nullptr) return;
    thread.env->functions->CallVoidMethod(thread.env, w->target, w->methods[0], w->user);
    JavaDropException(thread.env);
    JavaLeaveThread(w->vm, thread);
}

uint64_t CallLength(void *user) {
    JavaWrapper *w = static_cast<JavaWrapper *>(user);
    JavaThread thread = JavaEnterThread(w->vm);
    if (thread.env == nullptr) return ~uint64_t(0);
    const jlong length =
        thread.env->functions->CallLongMethod(thread.env, w->target, w->methods[1], w->user);
    const bool failed = JavaDropException(thread.env);
    JavaLeaveThread(w->vm, thread);
    // A negative length is the Java side's "not known".
    return failed || length < 0 ? ~uint64_t(0) : uint64_t(length);
}

// Reads until `length` bytes have come or FileProcs.read reports the end (0
// or less), so that a Java reader that returns short, as streams do, still
// fills the request; returns the bytes stored.
uint32_t CallRead(void *buffer, uint32_t length, void *user) {
    JavaWrapper *w = static_cast<JavaWrapper *>(user);
    if (length == 0) return 0;
    JavaThread thread = JavaEnterThread(w->vm);
    JNIEnv *env = thread.env;
    if (env == nullptr) return 0;
    const JNINativeInterface_ *jni = env->functions;
    const uint32_t size = length < kMaxPiece ? length : kMaxPiece;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t filled = 0;
    jbyteArray chunk = jni->NewByteArray(env, jsize(size));
    while (chunk != nullptr && filled < length) {
        const uint32_t want = length - filled < size ? length - filled : size;
        const jint got =
            jni->CallIntMethod(env, w->target, w->methods[2], chunk, jint(want), w->user);
        if (JavaDropException(env) || got <= 0) break;
        // Never trust the count beyond what was asked for.
        const uint32_t take = uint32_t(got) < want ? uint32_t(got) : want;
        jni->GetByteArrayRegion(env, chunk, 0, jsize(take),
                                reinterpret_cast<jbyte *>(out + filled));
        filled += take;
    }
    if (chunk != nullptr) jni->DeleteLocalRef(env, chunk);
    JavaDropException(env); // an allocation failure's OutOfMemoryError
    JavaLeaveThread(w->vm, thread);
    return filled;
}

int CallSeek(uint64_t offset, void *user) {
    JavaWrapper *w = static_cast<JavaWrapper *>(user);
    if (offset > uint64_t(INT64_MAX)) return 0;
    JavaThread thread = JavaEnterThread(w->vm);
    if (thread.env == nullptr) return 0;
    const jboolean moved = thread.env->functions->CallBooleanMethod(
        thread.env, w->target, w->methods[3], jlong(offset), w->user);
    const bool failed = JavaDropException(thread.env);
    JavaLeaveThread(w->vm, thread);
    return !failed && moved ? 1 : 0;
}

} // namespace

void *JavaMakeDownloadProc(JNIEnv *env, jobject proc, jobject user, ZELK_DOWNLOADPROC *native) {
    JavaNoteHelperCall();
    if (native == nullptr) return nullptr;
    *native = nullptr;
    JavaWrapper *w =
        MakeWrapper(env, proc, user, "com/brenvik/zelk/DownloadProc", kDownloadMethods, 1);
    if (w != nullptr) *native = DownloadCall;
    return w;
}

void *JavaMakeFileProcs(JNIEnv *env, jobject procs, jobject user, const void **table) {
    JavaNoteHelperCall();
    if (table == nullptr) return nullptr;
    *table = nullptr;
    JavaWrapper *w = MakeWrapper(env, procs, user, "com/brenvik/zelk/FileProcs", kFileMethods, 4);
    if (w == nullptr) return nullptr;
    w->procs.close = CallClose;
    w->procs.length = CallLength;
    w->procs.read = CallRead;
    w->procs.seek = CallSeek;
    *table = &w->procs;
    return w;
}

void JavaFreeWrapper(void *wrapper) {
    JavaNoteHelperCall();
    if (wrapper != nullptr) FreeWrapper(wrapper);
}

void JavaBindWrapper(JNIEnv *, uint32_t stream, void *wrapper) {
    JavaNoteHelperCall();
    if (wrapper == nullptr) return;
    // A stream that is already gone uses the wrapper no more.
    if (!HostStreamAddCleanup(stream, FreeWrapper, wrapper)) FreeWrapper(wrapper);
}

#endif // ZELK_WITH_JNI
