/* libzelkalac: Apple Lossless (ALAC in MPEG-4) streams for libzelk 2.4.
 * Public C interface of the plug-in. Handles are host stream handles; 0 means
 * failure and the host's error code says why. */
#ifndef ZELKALAC_H
#define ZELKALAC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELKALAC_EXPORT __attribute__((visibility("default")))

/* Host-defined callback types, passed through to the host untouched. */
typedef void (*ZelkalacDownloadProc)(const void *data, uint32_t length, void *user);

/* memory non-zero: file points at a memory block of length bytes. */
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFile(uint32_t memory, const void *file,
                                                     uint64_t offset, uint64_t length,
                                                     uint32_t flags);
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateURL(const char *url, uint32_t offset,
                                                    uint32_t flags, ZelkalacDownloadProc proc,
                                                    void *user);
/* procs: the host's file procedures table; only buffering system 0 is accepted. */
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                         const void *procs, void *user);
/* 0: the plug-in information record; 1: the stream creation procedure. */
ZELKALAC_EXPORT const void *ZELKplugin(uint32_t query);

#ifdef __cplusplus
}
#endif

#endif
