// The Java helper table handed to plug-ins for option 0x8002: the services a
// plug-in's Java bridge needs from the host (buffer memory, callback
// wrappers, and tying both to a stream). Slots 0 and 1 are empty. Built
// without jni.h, the table still exists, every slot empty, since a plug-in
// refuses a host that has none.
#include "host_library.h"

#if ZELK_WITH_JNI
#include "java_support.h"
#endif

namespace {

typedef void (*Slot)(void);

template <typename Fn> Slot AsSlot(Fn fn) {
    return reinterpret_cast<Slot>(fn);
}

struct JavaTable {
    Slot slot[8];
};

const JavaTable &Table() {
    static const JavaTable table = [] {
        JavaTable t{};
#if ZELK_WITH_JNI
        t.slot[2] = AsSlot(&JavaBufferMemory);
        t.slot[3] = AsSlot(&JavaBindBuffer);
        t.slot[4] = AsSlot(&JavaMakeDownloadProc);
        t.slot[5] = AsSlot(&JavaMakeFileProcs);
        t.slot[6] = AsSlot(&JavaFreeWrapper);
        t.slot[7] = AsSlot(&JavaBindWrapper);
#endif
        return t;
    }();
    return table;
}

} // namespace

void *HostJavaTable() {
    return const_cast<JavaTable *>(&Table());
}
