// Library-wide parts of the host: version, configuration pointers (the
// plug-in tables) and the load-time test controls.
#include "host_error.h"
#include "host_file.h"
#include "host_library.h"
#include "host_stream.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Test controls, read from the environment once, on first use.
struct TestControls {
    uint32_t version; // what ZELK_GetVersion reports
    bool noCoreTable; // option 0x8000 answers null
    bool noJavaTable; // option 0x8002 answers null
};

bool EnvFlag(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

const TestControls &Controls() {
    static const TestControls controls = [] {
        TestControls c{ZELK_VERSION, false, false};
        if (const char *text = getenv("ZELK_TEST_VERSION")) {
            char *end = nullptr;
            const unsigned long long value = strtoull(text, &end, 16); // "0x" prefix allowed
            if (end != text && *end == '\0' && value <= 0xffffffffull) c.version = uint32_t(value);
        }
        c.noCoreTable = EnvFlag("ZELK_TEST_NO_CORE_TABLE");
        c.noJavaTable = EnvFlag("ZELK_TEST_NO_JAVA_TABLE");
        return c;
    }();
    return controls;
}

void HostReportError(int code) {
    HostSetError(code);
}

typedef void (*Slot)(void);
template <typename Fn> Slot AsSlot(Fn fn) {
    return reinterpret_cast<Slot>(fn);
}

// The core table: function slots at fixed indices, every other slot empty.
struct CoreTable {
    Slot slot[24];
};

const CoreTable &Core() {
    static const CoreTable table = [] {
        CoreTable t{};
        t.slot[0] = AsSlot(&HostReportError);
        t.slot[2] = AsSlot(&HostNewStream);
        t.slot[10] = AsSlot(&HostFileOpen);
        t.slot[11] = AsSlot(&HostFileOpenUrl);
        t.slot[12] = AsSlot(&HostFileOpenProcs);
        t.slot[13] = AsSlot(&HostFileClose);
        t.slot[15] = AsSlot(&HostFileBindStream);
        t.slot[16] = AsSlot(&HostFileFlags);
        t.slot[18] = AsSlot(&HostFileRead);
        t.slot[19] = AsSlot(&HostFileSeek);
        t.slot[20] = AsSlot(&HostFilePos);
        t.slot[21] = AsSlot(&HostFileAtEnd);
        t.slot[23] = AsSlot(&HostFileSetRate);
        return t;
    }();
    return table;
}

} // namespace

extern "C" {

ZELK_API uint32_t ZELK_GetVersion(void) {
    return Controls().version;
}

ZELK_API void *ZELK_GetConfigPtr(uint32_t option) {
    switch (option) {
    case ZELK_CONFIG_CORE_TABLE:
        if (Controls().noCoreTable) return nullptr;
        return const_cast<CoreTable *>(&Core());
    case ZELK_CONFIG_JAVA_TABLE:
        if (Controls().noJavaTable) return nullptr;
        return HostJavaTable();
    default:
        return nullptr;
    }
}

} // extern "C"
