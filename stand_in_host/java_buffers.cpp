// Java byte buffers as memory blocks for the file layer: slots 2 and 3 of the
// Java helper table. A direct buffer gives its own memory; any other buffer
// gives the pinned elements of a byte array, handed to the caller as a global
// reference so that it can be released whether or not a stream takes it.
#if ZELK_WITH_JNI

#include "host_stream.h"
#include "java_support.h"

#include <new>

namespace {

struct BufferMethods {
    jmethodID hasArray;    // boolean hasArray()
    jmethodID arrayOffset; // int arrayOffset()
    jmethodID array;       // byte[] array()
    jmethodID capacity;    // int capacity()
    jmethodID getAt;       // ByteBuffer get(int index, byte[] dst): absolute, any buffer
};

bool FindMethods(JNIEnv *env, jclass type, BufferMethods *m) {
    const JNINativeInterface_ *jni = env->functions;
    m->hasArray = jni->GetMethodID(env, type, "hasArray", "()Z");
    if (m->hasArray == nullptr) return false;
    m->arrayOffset = jni->GetMethodID(env, type, "arrayOffset", "()I");
    if (m->arrayOffset == nullptr) return false;
    m->array = jni->GetMethodID(env, type, "array", "()[B");
    if (m->array == nullptr) return false;
    m->capacity = jni->GetMethodID(env, type, "capacity", "()I");
    if (m->capacity == nullptr) return false;
    m->getAt = jni->GetMethodID(env, type, "get", "(I[B)Ljava/nio/ByteBuffer;");
    return m->getAt != nullptr;
}

// The byte array whose elements, from index 0, are the buffer's bytes: the
// buffer's own backing array when it starts at index 0 of it, otherwise a
// copy (a slice, a read-only view, a direct buffer without an address).
// Null with an exception pending on failure.
jbyteArray BytesAsArray(JNIEnv *env, jobject buffer, const BufferMethods &m) {
    const JNINativeInterface_ *jni = env->functions;
    const jboolean hasArray = jni->CallBooleanMethod(env, buffer, m.hasArray);
    if (jni->ExceptionCheck(env)) return nullptr;
    if (hasArray) {
        const jint offset = jni->CallIntMethod(env, buffer, m.arrayOffset);
        if (jni->ExceptionCheck(env)) return nullptr;
        if (offset == 0) {
            jobject own = jni->CallObjectMethod(env, buffer, m.array);
            if (jni->ExceptionCheck(env)) return nullptr;
            return static_cast<jbyteArray>(own);
        }
    }
    const jint capacity = jni->CallIntMethod(env, buffer, m.capacity);
    if (jni->ExceptionCheck(env)) return nullptr;
    jbyteArray copy = jni->NewByteArray(env, capacity);
    if (copy == nullptr) return nullptr;
    jobject self = jni->CallObjectMethod(env, buffer, m.getAt, jint(0), copy);
    if (jni->ExceptionCheck(env)) {
        jni->DeleteLocalRef(env, copy);
        return nullptr;
    }
    jni->DeleteLocalRef(env, self);
    return copy;
}

// What a stream keeps of a Java buffer until it is freed.
struct BoundBuffer {
    JavaVM *vm;       // for the thread that frees the stream
    jobject buffer;   // global reference: keeps a direct buffer's memory alive
    jbyteArray array; // global reference to the pinned array, or null
    jbyte *elements;  // the pinned elements of array
};

void ReleaseBound(void *arg) {
    BoundBuffer *b = static_cast<BoundBuffer *>(arg);
    JavaThread thread = JavaEnterThread(b->vm);
    // Without a JNIEnv nothing can be given back: the memory stays pinned,
    // which is safe, rather than freed under someone still holding it.
    if (thread.env != nullptr) {
        if (b->array != nullptr) {
            JavaReleasePin(thread.env, b->array, b->elements);
            JavaDeleteGlobal(thread.env, b->array);
        }
        JavaDeleteGlobal(thread.env, b->buffer);
        JavaLeaveThread(b->vm, thread);
    }
    delete b;
    JavaNoteBoundBuffer(-1);
}

} // namespace

void *JavaBufferMemory(JNIEnv *env, jobject buffer, jbyteArray *array) {
    JavaNoteHelperCall();
    if (env == nullptr || buffer == nullptr || array == nullptr) return nullptr;
    *array = nullptr;
    const JNINativeInterface_ *jni = env->functions;
    jclass type = jni->FindClass(env, "java/nio/ByteBuffer");
    if (type == nullptr) {
        jni->ExceptionClear(env);
        return nullptr;
    }
    void *memory = nullptr;
    BufferMethods methods;
    if (jni->IsInstanceOf(env, buffer, type) != JNI_TRUE) {
        // Not a byte buffer: no memory to give.
    } else if ((memory = jni->GetDirectBufferAddress(env, buffer)) != nullptr) {
        // A direct buffer: its own memory, nothing to pin.
    } else if (FindMethods(env, type, &methods)) {
        jbyteArray bytes = BytesAsArray(env, buffer, methods);
        if (bytes != nullptr) {
            jbyte *elements = JavaPinArray(env, bytes);
            jobject global = elements != nullptr ? JavaNewGlobal(env, bytes) : nullptr;
            if (global != nullptr) {
                *array = static_cast<jbyteArray>(global);
                memory = elements;
            } else if (elements != nullptr) {
                JavaReleasePin(env, bytes, elements);
            }
            jni->DeleteLocalRef(env, bytes);
        }
    }
    // The caller learns of a failure from the null result; an exception of
    // ours must not stay pending in its thread.
    if (memory == nullptr && jni->ExceptionCheck(env)) jni->ExceptionClear(env);
    jni->DeleteLocalRef(env, type);
    return memory;
}

void JavaBindBuffer(JNIEnv *env, uint32_t stream, jobject buffer, jbyteArray array, void *bytes) {
    JavaNoteHelperCall();
    const JNINativeInterface_ *jni = env->functions;
    BoundBuffer *b =
        new (std::nothrow) BoundBuffer{nullptr, nullptr, array, static_cast<jbyte *>(bytes)};
    // Without a record the stream's memory must stay as it is: left pinned.
    if (b == nullptr) return;
    JavaNoteBoundBuffer(1);
    if (jni->GetJavaVM(env, &b->vm) != JNI_OK) {
        // No way to release later either: keep everything pinned.
        delete b;
        JavaNoteBoundBuffer(-1);
        return;
    }
    b->buffer = JavaNewGlobal(env, buffer);
    if (b->buffer == nullptr && jni->ExceptionCheck(env)) jni->ExceptionClear(env);
    // An unknown stream reads nothing of it any more: give it back at once.
    if (!HostStreamAddCleanup(stream, ReleaseBound, b)) ReleaseBound(b);
}

#endif // ZELK_WITH_JNI
