// The native methods of com.brenvik.zelk.ZELKALAC: each turns its Java
// arguments into the arguments of one C creation function, calls it, and ties
// what must outlive the call to the new stream or lets it go on failure.
// The JVM is reached only through the JNIEnv function table, so the plug-in
// never links against a JVM. A host refused at load time is turned away
// first, before anything is asked of the JVM.
#if ZELKALAC_WITH_JNI

#include "hostapi/host_api.h"
#include "hostapi/java_host.h"
#include "plugin/zelkalac.h"

#include <jni.h>
#include <stdint.h>

namespace {

// The flag that marks file and URL texts as UTF-16; the texts handed on from
// Java are always UTF-8.
constexpr uint32_t kFlagUnicode = 0x80000000u;

// Every helper slot the call will need, tested before anything is taken from
// the JVM, so that a partial table fails cleanly instead of calling null.
// slots: one bit per slot index.
bool HostJavaServes(uint32_t slots) {
    for (unsigned slot = 0; slot < 8; ++slot) {
        if ((slots >> slot & 1u) != 0 && !HostJavaHas(slot)) {
            ReportError(ErrorHostVersion);
            return false;
        }
    }
    return true;
}

constexpr uint32_t Slot(unsigned index) {
    return 1u << index;
}

// Looks the class up afresh (never cached: the class loader may differ
// between calls) and tests the object; a null object is an instance of every
// class. False with a Java exception pending when the class is not found.
bool TestInstance(JNIEnv *env, jobject object, const char *className, bool *isInstance) {
    const JNINativeInterface_ *jni = env->functions;
    jclass type = jni->FindClass(env, className);
    if (type == nullptr) return false;
    *isInstance = jni->IsInstanceOf(env, object, type) == JNI_TRUE;
    jni->DeleteLocalRef(env, type);
    return true;
}

// The buffer's capacity in bytes, or -1 with a Java exception pending.
jlong BufferCapacity(JNIEnv *env, jobject buffer) {
    const JNINativeInterface_ *jni = env->functions;
    jclass type = jni->GetObjectClass(env, buffer);
    jmethodID capacity = jni->GetMethodID(env, type, "capacity", "()I");
    jni->DeleteLocalRef(env, type);
    if (capacity == nullptr) return -1;
    const jint bytes = jni->CallIntMethod(env, buffer, capacity);
    if (jni->ExceptionCheck(env)) return -1;
    return bytes;
}

// Lets go of a pinned array that no stream took: its elements without copying
// back, then the reference that the host handed over.
void ReleaseArray(JNIEnv *env, jbyteArray array, void *bytes, jobjectRefType refType) {
    const JNINativeInterface_ *jni = env->functions;
    jni->ReleaseByteArrayElements(env, array, static_cast<jbyte *>(bytes), JNI_ABORT);
    if (refType == JNIGlobalRefType)
        jni->DeleteGlobalRef(env, array);
    else if (refType == JNILocalRefType)
        jni->DeleteLocalRef(env, array);
}

jint CreateFromBuffer(JNIEnv *env, jobject buffer, jlong offset, jlong length, jint flags) {
    if (!HostJavaServes(Slot(JavaSlotBufferMemory) | Slot(JavaSlotBindBuffer))) return 0;
    const JNINativeInterface_ *jni = env->functions;
    jbyteArray array = nullptr;
    uint8_t *bytes = static_cast<uint8_t *>(JavaBufferMemory(env, buffer, &array));
    if (bytes == nullptr) {
        ReportError(ErrorJavaBuffer);
        return 0;
    }
    // Known now, while no exception is pending, so that the failure path can
    // drop the reference the way it was made.
    const jobjectRefType refType =
        array != nullptr ? jni->GetObjectRefType(env, array) : JNIInvalidRefType;

    // The block handed on must lie inside the buffer: offset and length come
    // from the application and are checked against the buffer's capacity.
    uint32_t handle = 0;
    const jlong capacity = BufferCapacity(env, buffer);
    if (capacity >= 0) {
        if (offset < 0 || length < 0 || offset > capacity || length > capacity - offset) {
            ReportError(ErrorBadArgument);
        } else {
            // Memory blocks are not texts: the flags go on untouched.
            handle =
                ZELK_ALAC_StreamCreateFile(1, bytes + offset, 0, uint64_t(length), uint32_t(flags));
        }
    }
    if (handle != 0) {
        JavaBindBuffer(env, handle, buffer, array, bytes);
        return jint(handle);
    }
    if (array != nullptr) ReleaseArray(env, array, bytes, refType);
    return 0;
}

jint CreateFromPath(JNIEnv *env, jobject path, jlong offset, jlong length, jint flags) {
    const JNINativeInterface_ *jni = env->functions;
    // Anything but a string would be read as one by GetStringUTFChars.
    bool isString = false;
    if (!TestInstance(env, path, "java/lang/String", &isString)) return 0;
    if (!isString) {
        ReportError(ErrorBadArgument);
        return 0;
    }
    jstring text = static_cast<jstring>(path);
    const char *utf8 = jni->GetStringUTFChars(env, text, nullptr);
    if (utf8 == nullptr) return 0;
    const uint32_t handle = ZELK_ALAC_StreamCreateFile(0, utf8, uint64_t(offset), uint64_t(length),
                                                       uint32_t(flags) & ~kFlagUnicode);
    jni->ReleaseStringUTFChars(env, text, utf8);
    return jint(handle);
}

} // namespace

extern "C" {

ZELKALAC_EXPORT jint JNICALL Java_com_brenvik_zelk_ZELKALAC_ZELK_1ALAC_1StreamCreateFile(
    JNIEnv *env, jclass, jobject file, jlong offset, jlong length, jint flags) {
    if (RefuseUnusableHost()) return 0;
    bool isBuffer = false;
    if (!TestInstance(env, file, "java/nio/ByteBuffer", &isBuffer)) return 0;
    if (isBuffer) return CreateFromBuffer(env, file, offset, length, flags);
    return CreateFromPath(env, file, offset, length, flags);
}

ZELKALAC_EXPORT jint JNICALL Java_com_brenvik_zelk_ZELKALAC_ZELK_1ALAC_1StreamCreateURL(
    JNIEnv *env, jclass, jstring url, jint offset, jint flags, jobject proc, jobject user) {
    if (RefuseUnusableHost()) return 0;
    if (url == nullptr) {
        ReportError(ErrorBadArgument);
        return 0;
    }
    if (proc != nullptr && !HostJavaServes(Slot(JavaSlotMakeDownloadProc) |
                                           Slot(JavaSlotFreeWrapper) | Slot(JavaSlotBindWrapper))) {
        return 0;
    }
    const JNINativeInterface_ *jni = env->functions;
    const char *utf8 = jni->GetStringUTFChars(env, url, nullptr);
    if (utf8 == nullptr) return 0;
    const uint32_t textFlags = uint32_t(flags) & ~kFlagUnicode;
    uint32_t handle = 0;
    if (proc != nullptr) {
        HostDownloadProc native = nullptr;
        void *wrapper = JavaMakeDownloadProc(env, proc, user, &native);
        if (wrapper != nullptr) {
            handle = ZELK_ALAC_StreamCreateURL(utf8, uint32_t(offset), textFlags, native, wrapper);
            if (handle != 0)
                JavaBindWrapper(env, handle, wrapper);
            else
                JavaFreeWrapper(wrapper);
        }
    } else {
        // Without a procedure the user object has nothing to go with.
        handle = ZELK_ALAC_StreamCreateURL(utf8, uint32_t(offset), textFlags, nullptr, nullptr);
    }
    jni->ReleaseStringUTFChars(env, url, utf8);
    return jint(handle);
}

ZELKALAC_EXPORT jint JNICALL Java_com_brenvik_zelk_ZELKALAC_ZELK_1ALAC_1StreamCreateFileUser(
    JNIEnv *env, jclass, jint system, jint flags, jobject procs, jobject user) {
    if (RefuseUnusableHost()) return 0;
    if (!HostJavaServes(Slot(JavaSlotMakeFileProcs) | Slot(JavaSlotFreeWrapper) |
                        Slot(JavaSlotBindWrapper)))
        return 0;
    const void *table = nullptr;
    void *wrapper = JavaMakeFileProcs(env, procs, user, &table);
    if (wrapper == nullptr) return 0;
    // Procedures are not texts: the flags go on untouched.
    const uint32_t handle =
        ZELK_ALAC_StreamCreateFileUser(uint32_t(system), uint32_t(flags), table, wrapper);
    if (handle != 0)
        JavaBindWrapper(env, handle, wrapper);
    else
        JavaFreeWrapper(wrapper);
    return jint(handle);
}

} // extern "C"

#endif // ZELKALAC_WITH_JNI
