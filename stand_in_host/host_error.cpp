// The per-thread error code of the host: each call of the host's API leaves
// its outcome here for ZELK_ErrorGetCode on the same thread.
#include "host_error.h"

#include "zelk.h"

namespace {

thread_local int tErrorCode = ZELK_OK;

} // namespace

void HostSetError(int code) {
    tErrorCode = code;
}

extern "C" {

ZELK_API int ZELK_ErrorGetCode(void) {
    return tErrorCode;
}

} // extern "C"
