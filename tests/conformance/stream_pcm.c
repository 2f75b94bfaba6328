/* stream_pcm INPUT.m4a OUTPUT.raw [--float]
 *
 * Decodes a file through the plug-in's C interface, as an application does
 * (ZELK_ALAC_StreamCreateFile with a path), and writes the stream's samples
 * as they come: interleaved, little-endian, 16-bit or float, in the stream's
 * channel order. Used by the conformance run; exit status 0 when the stream
 * reached its end, 1 on any failure. */
#include "zelk.h"
#include "plugin/zelkalac.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const int floatOutput = argc == 4 && strcmp(argv[3], "--float") == 0;
    if (argc != 3 && !floatOutput) {
        fprintf(stderr, "usage: stream_pcm INPUT.m4a OUTPUT.raw [--float]\n");
        return 2;
    }
    uint32_t stream =
        ZELK_ALAC_StreamCreateFile(0, argv[1], 0, 0, floatOutput ? ZELK_SAMPLE_FLOAT : 0);
    if (!stream) {
        fprintf(stderr, "stream_pcm: %s: no stream (error %d)\n", argv[1], ZELK_ErrorGetCode());
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        ZELK_StreamFree(stream);
        return 1;
    }
    static unsigned char buffer[1 << 16];
    int status = 0;
    /* A local file has all its data: a request that brings nothing without
     * the end means the stream is stuck. */
    while (!ZELK_StreamHasEnded(stream)) {
        uint32_t got = ZELK_StreamGetData(stream, buffer, sizeof buffer);
        if (got == 0xffffffffu || (got == 0 && !ZELK_StreamHasEnded(stream))) {
            fprintf(stderr, "stream_pcm: %s: reading failed (error %d)\n", argv[1],
                    ZELK_ErrorGetCode());
            status = 1;
            break;
        }
        if (fwrite(buffer, 1, got, out) != got) {
            perror(argv[2]);
            status = 1;
            break;
        }
    }
    if (fclose(out) != 0) status = 1;
    ZELK_StreamFree(stream);
    return status;
}
