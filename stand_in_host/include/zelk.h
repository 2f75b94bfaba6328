/* libzelk 2.4 (stand-in): the host audio library's public interface.
 *
 * Applications open streams through plug-ins, pull decoded audio from them and
 * query them; plug-ins reach the host through the function tables returned by
 * ZELK_GetConfigPtr. Every function that can fail sets a per-thread error code,
 * read back with ZELK_ErrorGetCode. */
#ifndef ZELK_H
#define ZELK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELK_API __attribute__((visibility("default")))

#define ZELK_VERSION 0x02040000u /* 2.4.0.0, one byte per component */

/* ZELK_GetConfigPtr options */
#define ZELK_CONFIG_CORE_TABLE 0x8000u /* plug-in core function table */
#define ZELK_CONFIG_JAVA_TABLE 0x8002u /* plug-in Java helper table */

/* error codes */
#define ZELK_OK 0
#define ZELK_ERROR_MEM 1
#define ZELK_ERROR_FILEOPEN 2
#define ZELK_ERROR_HANDLE 5
#define ZELK_ERROR_POSITION 7
#define ZELK_ERROR_ILLPARAM 20 /* also: unknown attribute is 19 */
#define ZELK_ERROR_ATTRIB 19
#define ZELK_ERROR_NOTAVAIL 37
#define ZELK_ERROR_FILEFORM 41
#define ZELK_ERROR_VERSION 43
#define ZELK_ERROR_TIMEOUT 40
#define ZELK_ERROR_NONET 32
#define ZELK_ERROR_JAVA_BUFFER 500
#define ZELK_ERROR_MOOV_AFTER_MDAT 6000
#define ZELK_ERROR_UNKNOWN (-1)

/* stream flags */
#define ZELK_SAMPLE_FLOAT 0x100u
#define ZELK_UNICODE 0x80000000u /* file and URL texts are UTF-16 (cleared by the Java bridge) */
/* sample procedure result bit: the stream has ended */
#define ZELK_STREAMPROC_END 0x80000000u

/* host file flags (FileFlags) */
#define ZELK_FILE_PROGRESSIVE 0x1u /* the file arrives progressively (a download) */
#define ZELK_FILE_RESTRATE 0x100000u

/* FilePos modes */
#define ZELK_FILEPOS_CURRENT 0u
#define ZELK_FILEPOS_AVAILABLE 1u /* end of the data received so far; all ones if meaningless */
#define ZELK_FILEPOS_END 2u
#define ZELK_FILEPOS_RECEIVING 4u /* non-zero while data is still arriving */

/* stream attribute: average bit rate in kbps */
#define ZELK_ATTRIB_BITRATE 12u

typedef void *ZELK_FILE; /* opaque host file handle */

/* Called with the raw bytes of a download as they arrive (length 0: done).
 * Runs on the download's own thread: every byte of the file (from the open's
 * offset on) once, in order; then exactly one call with null and length 0 when
 * the download is over, complete or not, or is stopped because the file is
 * closed (always before FileClose returns). Never called when the open fails.
 * It must not call the file layer on its own file (a read waiting for the
 * bytes it is being given would wait for ever). */
typedef void (*ZELK_DOWNLOADPROC)(const void *data, uint32_t length, void *user);

/* Application file procedures (buffering system 0). */
typedef struct {
    void (*close)(void *user);
    uint64_t (*length)(void *user); /* all ones when unknown */
    uint32_t (*read)(void *buffer, uint32_t length, void *user); /* bytes read; 0 at the end */
    int (*seek)(uint64_t offset, void *user); /* non-zero on success */
} ZELK_FILEPROCS;

/* A plug-in stream's sample procedure: bytes written, | ZELK_STREAMPROC_END at the end. */
typedef uint32_t (*ZELK_STREAMPROC)(uint32_t handle, void *buffer, uint32_t length, void *user);

/* Stream information record, filled by the host and then by the plug-in. */
typedef struct {
    uint32_t freq;    /* offset 0: sample rate */
    uint32_t chans;   /* offset 4 */
    uint32_t flags;   /* offset 8: stream flags */
    uint32_t ctype;   /* offset 12: format type code (plug-in) */
    uint32_t origres; /* offset 16: source bit depth (plug-in) */
    uint32_t plugin;  /* offset 20: plug-in handle, 0 when created directly */
    uint32_t reserved[2];
} ZELK_STREAMINFO;

/* A plug-in stream's callbacks: 15 words, each a function or 0. The first
 * argument of each is the user pointer given to NewStream. */
typedef struct {
    void *word0;
    void (*free)(void *user);
    uint64_t (*getLength)(void *user, uint32_t mode);
    void *word3;
    void *word4;
    void (*getInfo)(void *user, ZELK_STREAMINFO *info);
    uint32_t (*canSetPosition)(void *user, uint64_t position, uint32_t mode);
    uint64_t (*setPosition)(void *user, uint64_t position, uint32_t mode);
    void *word8[5];
    uint32_t (*getAttribute)(void *user, uint32_t attribute, float *value, uint32_t size);
    void *word14;
} ZELK_STREAMCALLBACKS;

/* Plug-in description records, as returned by a plug-in's ZELKplugin(0). */
typedef struct {
    uint32_t ctype;
    const char *name;
    const char *exts;
} ZELK_PLUGINFORM;
typedef struct {
    uint32_t version;
    uint32_t formatc;
    const ZELK_PLUGINFORM *formats;
} ZELK_PLUGININFO;
typedef const void *(*ZELK_PLUGINPROC)(uint32_t query);
typedef uint32_t (*ZELK_STREAMCREATEPROC)(ZELK_FILE file, uint32_t flags);

/* ---- library ---- */
ZELK_API uint32_t ZELK_GetVersion(void);
ZELK_API void *ZELK_GetConfigPtr(uint32_t option);
ZELK_API int ZELK_ErrorGetCode(void);

/* ---- streams, application side ---- */
/* Pulls up to length decoded bytes: calls the sample procedure until the buffer
 * is full, the procedure reports the end, or it returns without data (nothing
 * has arrived yet). Returns the bytes written; all ones for a bad handle.
 * Once the end has been reported, returns 0 without calling the procedure. */
ZELK_API uint32_t ZELK_StreamGetData(uint32_t handle, void *buffer, uint32_t length);
/* 1 once the sample procedure has reported the end (cleared by a position change). */
ZELK_API int ZELK_StreamHasEnded(uint32_t handle);
ZELK_API uint64_t ZELK_StreamGetLength(uint32_t handle, uint32_t mode);
/* Fills freq, chans, flags and plugin (the rest 0), then lets the plug-in's
 * getInfo callback add its words; without that callback the record stays so. */
ZELK_API int ZELK_StreamGetInfo(uint32_t handle, ZELK_STREAMINFO *info);
ZELK_API int ZELK_StreamGetAttribute(uint32_t handle, uint32_t attribute, float *value,
                                     uint32_t size);
ZELK_API int ZELK_StreamCanSetPosition(uint32_t handle, uint64_t position, uint32_t mode);
ZELK_API uint64_t ZELK_StreamSetPosition(uint32_t handle, uint64_t position, uint32_t mode);
/* Frees the stream through its callbacks, then closes the file bound to it. */
ZELK_API int ZELK_StreamFree(uint32_t handle);

/* ---- the host's own plug-in path ---- */
/* Loads a plug-in library and asks its ZELKplugin for its records; 0 on failure. */
ZELK_API uint32_t ZELK_PluginLoad(const char *path);
ZELK_API const ZELK_PLUGININFO *ZELK_PluginGetInfo(uint32_t plugin);
ZELK_API int ZELK_PluginFree(uint32_t plugin);
/* Opens the file itself and offers it to every loaded plug-in's creation
 * procedure in turn; the file is closed when none takes it. */
ZELK_API uint32_t ZELK_StreamCreateFile(uint32_t memory, const void *file, uint64_t offset,
                                        uint64_t length, uint32_t flags);
ZELK_API uint32_t ZELK_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                            const ZELK_FILEPROCS *procs, void *user);
ZELK_API uint32_t ZELK_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags,
                                       ZELK_DOWNLOADPROC proc, void *user);

/* ---- downloads ---- */
/* What became of a URL download (ZELK_DOWNLOADINFO.state). */
#define ZELK_DOWNLOAD_RECEIVING 0 /* still running */
#define ZELK_DOWNLOAD_COMPLETE 1  /* every byte arrived */
#define ZELK_DOWNLOAD_STOPPED 2   /* its file was closed while it ran */
#define ZELK_DOWNLOAD_HTTP 3      /* the server answered with an error status (httpStatus) */
#define ZELK_DOWNLOAD_STALLED 4   /* the server sent nothing for the stall time-out */
#define ZELK_DOWNLOAD_BROKEN 5    /* the connection failed or closed before the end */
#define ZELK_DOWNLOAD_NOCONNECT 6 /* no connection: refused, not resolved, timed out */
#define ZELK_DOWNLOAD_STORE 7     /* its temporary file could not be made, written or read */
#define ZELK_DOWNLOAD_UNUSABLE 8  /* not opened: a bad or unsupported URL, an offset past
                                     the end, no libcurl, no memory */

typedef struct {
    uint32_t state;      /* ZELK_DOWNLOAD_ */
    uint32_t httpStatus; /* status of the server's final answer; 0 when none came */
    uint64_t received;   /* bytes received, from the open's offset */
    uint64_t length;     /* bytes announced from the offset; all ones when unknown */
    uint32_t silentMs;   /* how long nothing had arrived when it ended (or now, while running) */
    uint32_t stallMs;    /* the stall time-out it ran with */
    char text[256];      /* the cause in words ("HTTP 404 Not Found", "cannot write the
                            download's temporary file in /tmp: No space left on device"),
                            "" when there is nothing to say */
} ZELK_DOWNLOADINFO;

/* Fills info with the state of the download behind a stream made on a URL
 * (handle non-zero), or, with handle 0, with the last URL download on the
 * calling thread that failed to open or whose file was closed (so that an
 * application learns why a stream could not be made). Returns 1; 0 with
 * ZELK_ERROR_HANDLE for an unknown stream, ZELK_ERROR_NOTAVAIL when the stream
 * has no download or this thread has seen none. May wait for a read of the
 * stream's file in progress on another thread. */
ZELK_API int ZELK_StreamGetDownload(uint32_t handle, ZELK_DOWNLOADINFO *info);

/* ---- settings ---- */
/* Time-outs of URL downloads, in milliseconds: connect (0 selects the default
 * of 5000), and stalled transfer, the longest silence of the server once
 * connected, its answer included (0 selects the default of 10000). Applies to
 * URLs opened afterwards. */
ZELK_API void ZELK_SetNetTimeouts(uint32_t connectMs, uint32_t stallMs);

/* ---- test controls ----
 * Load-time controls are read from the environment on first use:
 *   ZELK_TEST_VERSION=0x02030000  version that ZELK_GetVersion reports
 *   ZELK_TEST_NO_CORE_TABLE=1     ZELK_GetConfigPtr(0x8000) returns null
 *   ZELK_TEST_NO_JAVA_TABLE=1     ZELK_GetConfigPtr(0x8002) returns null
 *   ZELK_TEST_NET_TIMEOUTS=C,S    the time-outs' defaults, in milliseconds, in place
 *                                 of 5000 and 10000 (a test runs a program with short ones) */

/* A file over a copy of data whose bytes arrive under the caller's control:
 * FileFlags has bit 0 set, nothing is available until ZELK_TestFeedSetAvailable. */
ZELK_API ZELK_FILE ZELK_TestFileOpenFeed(const void *data, uint64_t length, uint32_t flags);
/* Bytes that have arrived, counted from the start: the count only grows, is
 * capped at the data's length, and no longer changes once the feed is finished. */
ZELK_API void ZELK_TestFeedSetAvailable(ZELK_FILE file, uint64_t available);
/* The download is over: PosReceiving becomes 0 (what arrived stays readable)
 * and the file ends where its data stopped (PosEnd = the bytes that arrived). */
ZELK_API void ZELK_TestFeedFinish(ZELK_FILE file);
/* Bytes of the newest part of a download kept in memory, for URLs opened
 * afterwards (at least 65536; 0 restores the default of 1 MiB): a test makes
 * small downloads go through the temporary file with it. */
ZELK_API void ZELK_TestUrlWindow(uint32_t bytes);
/* URLs opened afterwards (within non-zero) refuse a FileSeek beyond the data
 * received so far instead of waiting for it; 0 restores the waiting seek. */
ZELK_API void ZELK_TestUrlSeeksWithinArrived(int within);
/* Makes every later FileSeek on the file fail (fail non-zero) or work again. */
ZELK_API void ZELK_TestFileFailSeeks(ZELK_FILE file, int fail);
/* Number of reads made on the file, and the last length FileSetRate gave it. */
ZELK_API uint64_t ZELK_TestFileReadCount(ZELK_FILE file);
ZELK_API uint32_t ZELK_TestFileRate(ZELK_FILE file);
/* Stream handle the file is bound to (0 when none). */
ZELK_API uint32_t ZELK_TestFileStream(ZELK_FILE file);
/* Flags given to the open call of the last file opened since the previous
 * call (0 when none was opened), as FileOpen, FileOpenUrl or FileOpenProcs
 * received them. */
ZELK_API uint32_t ZELK_TestTakeOpenFlags(void);
/* Host files open now, and streams alive now (leak checks). */
ZELK_API uint32_t ZELK_TestOpenFileCount(void);
ZELK_API uint32_t ZELK_TestLiveStreamCount(void);

#ifdef __cplusplus
}
#endif

#endif
