// JNIEnv pointers for callbacks that may run on any thread, and the clearing
// of exceptions that Java callbacks throw into native callers.
#if ZELK_WITH_JNI

#include "java_support.h"
#include "zelk_java.h"

#include <atomic>

namespace {
std::atomic<uint64_t> gCallbackExceptions{0};
std::atomic<uint64_t> gAttaches{0};
} // namespace

JavaThread JavaEnterThread(JavaVM *vm) {
    JavaThread thread = {nullptr, false};
    void *env = nullptr;
    const jint known = vm->functions->GetEnv(vm, &env, JNI_VERSION_1_6);
    if (known == JNI_OK) {
        thread.env = static_cast<JNIEnv *>(env);
    } else if (known == JNI_EDETACHED &&
               vm->functions->AttachCurrentThreadAsDaemon(vm, &env, nullptr) == JNI_OK) {
        // A daemon, so that a download thread never keeps the JVM from ending.
        thread.env = static_cast<JNIEnv *>(env);
        thread.attached = true;
        ++gAttaches;
    }
    return thread;
}

void JavaLeaveThread(JavaVM *vm, const JavaThread &thread) {
    if (thread.attached) vm->functions->DetachCurrentThread(vm);
}

bool JavaDropException(JNIEnv *env) {
    if (!env->functions->ExceptionCheck(env)) return false;
    env->functions->ExceptionClear(env);
    ++gCallbackExceptions;
    return true;
}

extern "C" {
ZELK_API uint64_t ZELK_TestJavaCallbackExceptions(void) {
    return gCallbackExceptions.load();
}
ZELK_API uint64_t ZELK_TestJavaAttaches(void) {
    return gAttaches.load();
}
}

#endif // ZELK_WITH_JNI
