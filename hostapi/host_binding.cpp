// Load-time binding to the host: runs once from the library's initialiser list,
// before dlopen returns, and is the only writer of the three globals. Also the
// one refusal that every entry point applies to a host found unusable here.
#include "hostapi/host_api.h"

#include <stdio.h>

const HostFunctions *gHost = nullptr;
const HostJavaFunctions *gHostJava = nullptr;
uint32_t gHostUnusable = 0;

__attribute__((constructor)) static void BindToHost(void) {
    // Any 2.4 release is accepted, whatever its two low bytes.
    const bool wrongVersion = (ZELK_GetVersion() & 0xffff0000u) != 0x02040000u;
    gHost = static_cast<const HostFunctions *>(ZELK_GetConfigPtr(HostOptionCore));
    gHostUnusable = (wrongVersion || gHost == nullptr) ? 1 : 0;
    gHostJava = static_cast<const HostJavaFunctions *>(ZELK_GetConfigPtr(HostOptionJava));
    if (gHostJava == nullptr) gHostUnusable = 1;
    if (gHostUnusable) fputs("ZELKALAC: Incorrect ZELK version (2.4 is required)\n", stderr);
}

bool RefuseUnusableHost() {
    if (!gHostUnusable) return false;
    if (gHost != nullptr) ReportError(ErrorHostVersion);
    return true;
}
