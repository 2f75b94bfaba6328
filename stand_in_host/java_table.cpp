// The Java helper table handed to plug-ins for option 0x8002: the services a
// plug-in's Java bridge needs from the host (buffer memory, callback
// wrappers, and tying both to a stream). Slots 0 and 1 are empty. Built
// without jni.h, the table still exists, every slot empty, since a plug-in
// refuses a host that has none. Test control, read once from the
// environment: ZELK_TEST_EMPTY_JAVA_SLOTS=1 hands out the table with every
// slot empty.
#include "host_library.h"

#include <stdlib.h>
#include <string.h>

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
        const char *empty = getenv("ZELK_TEST_EMPTY_JAVA_SLOTS");
        if (empty != nullptr && empty[0] != '\0' && strcmp(empty, "0") != 0) return t;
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
