// Stream creation: checks the file, finds the ALAC track, configures the
// decoder and registers the stream with the host.
#include "stream/stream_create.h"

#include "plugin/host_api.h"

#include <stdint.h>

uint32_t CreateAlacStream(HostFile file, uint32_t flags) {
    (void)flags;
    uint8_t head[12];
    const uint32_t got = FileRead(file, head, sizeof head);
    if (got != sizeof head || head[4] != 'f' || head[5] != 't' || head[6] != 'y' ||
        head[7] != 'p') {
        ReportError(ErrorNotAlacFile);
        return 0;
    }
    // The track reader is not connected yet: every file is refused for now.
    ReportError(ErrorNotAlacFile);
    return 0;
}
