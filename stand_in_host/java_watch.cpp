// Bookkeeping of what the host's Java support takes from the JVM, and the
// JNI watch that lets tests see what other native code gives back.
//
// The watch replaces the JVM's JNI function table (through the JVM tool
// interface, which exists for exactly this) with one whose entries note the
// call and then run the JVM's own entry. Only a handful of entries are
// replaced; it never changes what a call does.
#if ZELK_WITH_JNI

#include "java_support.h"
#include "zelk_java.h"

#include <dlfcn.h>
#include <jvmti.h>
#include <link.h>

#include <atomic>
#include <mutex>
#include <set>

namespace {

std::mutex gLock;
std::multiset<const void *> gPins; // guarded by gLock: elements pinned by the host
std::multiset<jobject> gGlobals;   // guarded by gLock: global references made by the host
uint64_t gAbortReleases = 0;       // guarded by gLock
uint64_t gCopyReleases = 0;        // guarded by gLock

std::atomic<int> gWrappers{0};
std::atomic<int> gBoundBuffers{0};
std::atomic<uint64_t> gHelperCalls{0};

// The JVM's own table, set once when the watch starts; never freed.
const JNINativeInterface_ *gJvmTable = nullptr;
std::once_flag gWatchOnce;
std::atomic<bool> gWatching{false}; // set once, inside gWatchOnce

// The library whose JNI calls are counted (its load address), and the count.
std::atomic<const void *> gWatchedBase{nullptr};
std::atomic<uint64_t> gLibraryCalls{0};
// This thread's class references that the library got and did not delete.
thread_local std::multiset<jobject> tClassRefs;

bool FromWatchedLibrary(const void *caller) {
    Dl_info info;
    const void *base = gWatchedBase.load();
    return base != nullptr && dladdr(caller, &info) != 0 && info.dli_fbase == base;
}

bool CountCall(const void *caller) {
    if (!FromWatchedLibrary(caller)) return false;
    ++gLibraryCalls;
    return true;
}

jclass JNICALL WatchFindClass(JNIEnv *env, const char *name) {
    const bool counted = CountCall(__builtin_return_address(0));
    jclass type = gJvmTable->FindClass(env, name);
    if (counted && type != nullptr) tClassRefs.insert(type);
    return type;
}

jclass JNICALL WatchGetObjectClass(JNIEnv *env, jobject object) {
    const bool counted = CountCall(__builtin_return_address(0));
    jclass type = gJvmTable->GetObjectClass(env, object);
    if (counted && type != nullptr) tClassRefs.insert(type);
    return type;
}

jboolean JNICALL WatchIsInstanceOf(JNIEnv *env, jobject object, jclass type) {
    CountCall(__builtin_return_address(0));
    return gJvmTable->IsInstanceOf(env, object, type);
}

jmethodID JNICALL WatchGetMethodID(JNIEnv *env, jclass type, const char *name, const char *sig) {
    CountCall(__builtin_return_address(0));
    return gJvmTable->GetMethodID(env, type, name, sig);
}

const char *JNICALL WatchGetStringUTFChars(JNIEnv *env, jstring text, jboolean *isCopy) {
    CountCall(__builtin_return_address(0));
    return gJvmTable->GetStringUTFChars(env, text, isCopy);
}

void *JNICALL WatchGetDirectBufferAddress(JNIEnv *env, jobject buffer) {
    CountCall(__builtin_return_address(0));
    return gJvmTable->GetDirectBufferAddress(env, buffer);
}

void JNICALL WatchDeleteLocalRef(JNIEnv *env, jobject ref) {
    auto it = tClassRefs.find(ref);
    if (it != tClassRefs.end()) tClassRefs.erase(it);
    gJvmTable->DeleteLocalRef(env, ref);
}

void JNICALL WatchDeleteGlobalRef(JNIEnv *env, jobject ref) {
    JavaNoteGlobalDeleted(ref);
    gJvmTable->DeleteGlobalRef(env, ref);
}

void JNICALL WatchReleaseByteArrayElements(JNIEnv *env, jbyteArray array, jbyte *elements,
                                           jint mode) {
    // JNI_COMMIT copies back but keeps the elements: not a release.
    if (mode != JNI_COMMIT) JavaNotePinReleased(elements, mode);
    gJvmTable->ReleaseByteArrayElements(env, array, elements, mode);
}

template <typename T> void EraseOne(std::multiset<T> &set, T value) {
    auto it = set.find(value);
    if (it != set.end()) set.erase(it);
}

} // namespace

void JavaNotePinned(const void *elements) {
    std::lock_guard<std::mutex> guard(gLock);
    gPins.insert(elements);
}

void JavaNotePinReleased(const void *elements, jint mode) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gPins.find(elements);
    if (it == gPins.end()) return; // not ours, or already noted under the watch
    gPins.erase(it);
    if (mode == JNI_ABORT)
        ++gAbortReleases;
    else
        ++gCopyReleases;
}

void JavaNoteGlobal(jobject ref) {
    std::lock_guard<std::mutex> guard(gLock);
    gGlobals.insert(ref);
}

void JavaNoteGlobalDeleted(jobject ref) {
    std::lock_guard<std::mutex> guard(gLock);
    EraseOne(gGlobals, ref);
}

void JavaNoteWrapper(int delta) {
    gWrappers += delta;
}
void JavaNoteHelperCall() {
    ++gHelperCalls;
}
void JavaNoteBoundBuffer(int delta) {
    gBoundBuffers += delta;
}

jbyte *JavaPinArray(JNIEnv *env, jbyteArray array) {
    jbyte *elements = env->functions->GetByteArrayElements(env, array, nullptr);
    if (elements != nullptr) JavaNotePinned(elements);
    return elements;
}

void JavaReleasePin(JNIEnv *env, jbyteArray array, jbyte *elements) {
    env->functions->ReleaseByteArrayElements(env, array, elements, JNI_ABORT);
    // Under the watch the release has been noted already.
    if (!gWatching) JavaNotePinReleased(elements, JNI_ABORT);
}

jobject JavaNewGlobal(JNIEnv *env, jobject object) {
    if (object == nullptr) return nullptr;
    jobject ref = env->functions->NewGlobalRef(env, object);
    if (ref != nullptr) JavaNoteGlobal(ref);
    return ref;
}

void JavaDeleteGlobal(JNIEnv *env, jobject ref) {
    if (ref == nullptr) return;
    if (!gWatching) JavaNoteGlobalDeleted(ref);
    env->functions->DeleteGlobalRef(env, ref);
}

extern "C" {

ZELK_API int ZELK_TestJavaWatch(JNIEnv *env, const char *library) {
    // The library's load address, as dladdr reports it for its callers.
    const void *base = nullptr;
    if (library != nullptr) {
        void *handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        struct link_map *map = nullptr;
        Dl_info info;
        if (handle != nullptr && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 &&
            dladdr(map->l_ld, &info) != 0) {
            base = info.dli_fbase;
        }
        if (handle != nullptr) dlclose(handle);
        if (base == nullptr) return 0;
    }
    gWatchedBase = base;
    std::call_once(gWatchOnce, [env] {
        JavaVM *vm = nullptr;
        if (env->functions->GetJavaVM(env, &vm) != JNI_OK) return;
        jvmtiEnv *tool = nullptr;
        if (vm->functions->GetEnv(vm, reinterpret_cast<void **>(&tool), JVMTI_VERSION_1_2) !=
            JNI_OK) {
            return;
        }
        jniNativeInterface *current = nullptr;
        if (tool->functions->GetJNIFunctionTable(tool, &current) != JVMTI_ERROR_NONE) return;
        unsigned char *memory = nullptr;
        if (tool->functions->Allocate(tool, sizeof(jniNativeInterface), &memory) !=
            JVMTI_ERROR_NONE) {
            return;
        }
        jniNativeInterface *watched = reinterpret_cast<jniNativeInterface *>(memory);
        *watched = *current;
        watched->FindClass = WatchFindClass;
        watched->GetObjectClass = WatchGetObjectClass;
        watched->IsInstanceOf = WatchIsInstanceOf;
        watched->GetMethodID = WatchGetMethodID;
        watched->GetStringUTFChars = WatchGetStringUTFChars;
        watched->GetDirectBufferAddress = WatchGetDirectBufferAddress;
        watched->DeleteLocalRef = WatchDeleteLocalRef;
        watched->DeleteGlobalRef = WatchDeleteGlobalRef;
        watched->ReleaseByteArrayElements = WatchReleaseByteArrayElements;
        gJvmTable = current; // the copy the tool interface gave us: kept for good
        if (tool->functions->SetJNIFunctionTable(tool, watched) == JVMTI_ERROR_NONE) {
            gWatching = true;
        }
    });
    return gWatching ? 1 : 0;
}

ZELK_API uint32_t ZELK_TestJavaPins(void) {
    std::lock_guard<std::mutex> guard(gLock);
    return uint32_t(gPins.size());
}

ZELK_API uint64_t ZELK_TestJavaAbortReleases(void) {
    std::lock_guard<std::mutex> guard(gLock);
    return gAbortReleases;
}

ZELK_API uint64_t ZELK_TestJavaCopyReleases(void) {
    std::lock_guard<std::mutex> guard(gLock);
    return gCopyReleases;
}

ZELK_API uint32_t ZELK_TestJavaGlobalRefs(void) {
    std::lock_guard<std::mutex> guard(gLock);
    return uint32_t(gGlobals.size());
}

ZELK_API uint32_t ZELK_TestJavaWrappers(void) {
    return uint32_t(gWrappers.load());
}
ZELK_API uint32_t ZELK_TestJavaBoundBuffers(void) {
    return uint32_t(gBoundBuffers.load());
}
ZELK_API uint64_t ZELK_TestJavaHelperCalls(void) {
    return gHelperCalls.load();
}
ZELK_API uint64_t ZELK_TestJavaLibraryCalls(void) {
    return gLibraryCalls.load();
}
ZELK_API uint32_t ZELK_TestJavaLibraryClassRefs(void) {
    return uint32_t(tClassRefs.size());
}
ZELK_API void ZELK_TestJavaResetClassRefs(void) {
    tClassRefs.clear();
}

} // extern "C"

#endif // ZELK_WITH_JNI
