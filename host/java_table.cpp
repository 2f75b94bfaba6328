// The Java helper table handed to plug-ins for option 0x8002. Its slots are
// filled by the Java bridge support; until then every slot is empty, but the
// table itself exists, since a plug-in refuses a host that has none.
#include "host_library.h"

namespace {
void (*gJavaSlots[8])(void) = {};
}

void *HostJavaTable() {
    return gJavaSlots;
}
