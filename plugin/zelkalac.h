/** \file zelkalac.h
 * \brief libzelkalac: Apple Lossless (ALAC in MPEG-4) streams for libzelk 2.4.
 *
 * The public C interface of the plug-in `libzelkalac.so`. Include it beside
 * the host's header `zelk.h`; link with `libzelkalac.so` and `libzelk.so`
 * (`pkg-config --cflags --libs zelkalac`, or `zelkalac::zelkalac` of the
 * CMake package).
 *
 * The plug-in adds one format to the host: Apple Lossless audio in MPEG-4
 * files (".m4a"). Three functions create a host stream on a file:
 * ZELK_ALAC_StreamCreateFile() (a path or a memory block),
 * ZELK_ALAC_StreamCreateURL() (a download) and
 * ZELK_ALAC_StreamCreateFileUser() (file procedures of the application's
 * own). The fourth, ZELKplugin(), is the query through which the host finds
 * the plug-in when it is loaded with `ZELK_PluginLoad`, after which the
 * host's own `ZELK_StreamCreateFile` plays ".m4a" files too. A stream, once
 * created, is used and freed through the host's functions (`zelk.h`), as
 * described below.
 *
 * \section zelkalac_errors Results and error codes
 *
 * Each creation function returns a host stream handle, or 0 on failure. The
 * reason is the host's error code, read with `ZELK_ErrorGetCode()` on the
 * thread that made the call. The codes a creation function can leave:
 *
 * - 0, `ZELK_OK`: the stream was created.
 * - 43, `ZELK_ERROR_VERSION`: the host beside the plug-in is not libzelk 2.4, or
 *   gave the plug-in no function tables; the plug-in refuses every call (see
 *   below).
 * - 20, `ZELK_ERROR_ILLPARAM`: ZELK_ALAC_StreamCreateFileUser() with a
 *   buffering system other than 0. The host's file layer also reports it for
 *   arguments it refuses (for example a memory block of length 0).
 * - 41, `ZELK_ERROR_FILEFORM`: the file is not an MPEG-4 file (it does not
 *   start with an "ftyp" box, or holds fewer than 12 bytes); or it has no ALAC
 *   track the plug-in can play (the first track with a single "alac" sample
 *   description, MPEG-4 or QuickTime of version 0, 1 or 2, is played; a box
 *   inside the movie box with a 64-bit size is not read); or the track's
 *   decoder configuration (the magic cookie) is malformed; or the memory for
 *   the stream could not be allocated; or a download ended, or brought
 *   nothing for 10 s, before the boxes the stream needs had arrived.
 * - 6000, `ZELK_ERROR_MOOV_AFTER_MDAT`: a file that arrives progressively (a
 *   download) has its media data before its movie box, so it could only be
 *   played once complete. The same file plays from a path or a memory block.
 * - Any other code: the host could not open the source or register the
 *   stream, and its own code stands; for the stand-in host, for example,
 *   `ZELK_ERROR_FILEOPEN` (2), `ZELK_ERROR_MEM` (1), `ZELK_ERROR_NONET` (32)
 *   or `ZELK_ERROR_TIMEOUT` (40).
 *
 * When the plug-in was loaded beside a wrong host, it wrote the line
 * "ZELKALAC: Incorrect ZELK version (2.4 is required)" on the standard error
 * stream at load, once, and stays unusable until it is unloaded: every
 * creation function returns 0 with code 43, and ZELKplugin() returns null.
 * A host that gave no core table at all cannot take an error code: the
 * functions then return 0 and leave the code as it was.
 *
 * When a source was opened but did not become a stream, the plug-in closes it
 * again before returning 0: a download is stopped, and the `close` procedure
 * of the application's file procedures has been called.
 *
 * \section zelkalac_output What a stream delivers
 *
 * The stream's sample rate and channel count (1 to 8) are those of the
 * track's decoder configuration; `ZELK_StreamGetInfo` gives them in `freq`
 * and `chans`, the format type code 0x10e00 (69120) in `ctype` and the bit
 * depth of the source (16, 20, 24 or 32 in ALAC files) in `origres`.
 *
 * `ZELK_StreamGetData` gives interleaved PCM in the machine's byte order,
 * one frame (one sample of every channel) after the other: 16-bit signed
 * integers, or with the flag `ZELK_SAMPLE_FLOAT` 32-bit floats in [-1, 1].
 * Decoding is lossless: 16-bit sources in either output, and sources of up
 * to 24 bits in float output, give exactly the samples the encoder was given
 * (in float scaled to [-1, 1]). Sources of more than 16 bits keep their full
 * resolution only in float output (32-bit sources to float precision);
 * 16-bit output keeps their upper 16 bits. The order of the channels within
 * a frame depends on their count:
 *
 * | channels | order delivered |
 * |---|---|
 * | 1 | mono |
 * | 2 | left, right |
 * | 3 | centre, left, right |
 * | 4 | centre, left, right, centre surround |
 * | 5 | centre, left, right, left surround, right surround |
 * | 6 | left, right, centre, LFE, left surround, right surround |
 * | 7 | centre, left, right, left surround, right surround, centre surround, LFE |
 * | 8 | left, right, centre, LFE, left surround, right surround, left centre, right centre |
 *
 * 6 and 8 channels are reordered into the host's order and come in whole
 * frames only (a request with room for less than one frame gets 0 bytes).
 * Every other count comes in the order of the ALAC format's own layouts, as
 * the file holds them, and a request may end inside a frame: the next one goes
 * on with the rest of it.
 *
 * - Length: `ZELK_StreamGetLength(stream, 0)` is the decoded length in bytes
 *   (frames x channels x 2, or x 4 in float). Any other mode gives all ones
 *   with `ZELK_ERROR_NOTAVAIL` (37).
 * - Bit rate: `ZELK_StreamGetAttribute(stream, ZELK_ATTRIB_BITRATE, &kbps, 0)`
 *   stores the average bit rate of the compressed audio in kilobits per
 *   second. Another attribute fails with `ZELK_ERROR_ATTRIB` (19), a size
 *   other than 0 with `ZELK_ERROR_NOTAVAIL` (37).
 * - Seeking is packet-granular. `ZELK_StreamSetPosition(stream, bytes, 0)`
 *   rounds the byte position down to a frame and moves to the start of the
 *   packet that holds that frame (4096 frames for most encoders), and
 *   returns the byte position reached: a multiple of the frame size, at most
 *   the position asked for. Playback goes on from there. A position at or
 *   past the end, or a packet the file cannot be moved to, fails with all
 *   ones and `ZELK_ERROR_POSITION` (7); samples of the current packet not
 *   yet delivered are dropped either way.
 *   `ZELK_StreamCanSetPosition(stream, bytes, 0)` tells without moving: 0
 *   with code 7 at or past the end, or when the packet lies beyond the data a
 *   download has brought so far; only the low 8 bits of its mode are read,
 *   and non-zero ones give 0 with code 37.
 * - End: a download that has not brought the next packet yet makes
 *   `ZELK_StreamGetData` return what it has (possibly 0 bytes) without
 *   ending; ask again later. A packet that does not decode is dropped:
 *   nothing is delivered in its place, so the stream then delivers fewer
 *   bytes than its length. `ZELK_StreamHasEnded` turns 1 once the last packet
 *   has been delivered (or the file ended early), and a seek starts the
 *   stream again.
 * - `ZELK_StreamFree` frees the stream, with everything the plug-in holds
 *   for it, and closes its file.
 *
 * \section zelkalac_threads Threads
 *
 * The plug-in starts no threads and takes no locks. The creation functions
 * and ZELKplugin() keep no state and may be called from any thread, at the
 * same time. Different streams share nothing: each may be used on a thread of
 * its own, all at once. One stream is not safe to use from two threads at the
 * same time: its calls (reading, seeking, queries, freeing) must not overlap,
 * which the application ensures, for example with a lock of its own per
 * stream. Handing a stream from one thread to another between calls is fine,
 * when the hand-over is synchronised (a lock, a queue, a thread join).
 * A download procedure runs on the host's download thread.
 */
/** \mainpage libzelkalac
 *
 * Apple Lossless (ALAC in MPEG-4, ".m4a") streams for the audio library
 * libzelk 2.4.
 *
 * - From C: zelkalac.h, its creation functions, the error codes they leave,
 *   what a stream delivers and the rules for threads; the version macros in
 *   zelkalac_version.h.
 * - From Java: the class com.brenvik.zelk.ZELKALAC in `zelkalac.jar`, with
 *   the host's callback interfaces com.brenvik.zelk.DownloadProc and
 *   com.brenvik.zelk.FileProcs.
 *
 * libzelkalac is distributed under the MIT licence (the file `LICENSE`). */
#ifndef ZELKALAC_H
#define ZELKALAC_H

#include <stdint.h>

#include "zelkalac_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Marks the plug-in's exported functions (default visibility); the
 * library exports these four and the three Java native methods only. */
#define ZELKALAC_EXPORT __attribute__((visibility("default")))

/** The host's download procedure (`ZELK_DOWNLOADPROC` in zelk.h), passed
 * through to the host untouched; the plug-in never calls it itself.
 *
 * The host calls it on the download's own thread with every byte of the
 * file, from the requested offset on, once and in order; then exactly once
 * with null and length 0 when the download is over, complete or not, or
 * stopped because the stream was freed (before `ZELK_StreamFree` returns).
 * It must not call the host's file functions on its own file.
 *
 * \param data the bytes just received; null in the last call
 * \param length how many bytes `data` holds; 0 in the last call
 * \param user the user pointer given to ZELK_ALAC_StreamCreateURL() */
typedef void (*ZelkalacDownloadProc)(const void *data, uint32_t length, void *user);

/** Creates a stream on a file given by its path, or on a file held in memory.
 *
 * The file is opened by the host's file layer (its `FileOpen`), which
 * receives all five arguments unchanged, and walked to its ALAC track.
 *
 * \param memory 0: `file` is a path. Non-zero: `file` points at a memory
 *     block that holds the file.
 * \param file a zero-terminated path (UTF-8 text, or UTF-16 with the flag
 *     `ZELK_UNICODE`), which may be freed as soon as the call returns; or the
 *     memory block, which is not copied: it must stay valid and unchanged
 *     until the stream is freed (after a failed call it may be freed at once).
 * \param offset a path: where the file starts, in bytes from the start of
 *     the file on disk. A memory block: where the file starts, in bytes from
 *     `file`.
 * \param length a path: how many bytes from `offset` make the file, 0 for
 *     all of them up to the end (a length reaching past the end stops
 *     there). A memory block: its length in bytes from `offset`, which must
 *     not be 0.
 * \param flags the host's stream flags. `ZELK_SAMPLE_FLOAT` (0x100): 32-bit
 *     float output, else 16-bit integers. `ZELK_UNICODE` (0x80000000): the
 *     path is UTF-16 text. The whole value is given to the host's open call;
 *     the stream keeps only the bits of 0x3f24019c (bits 2, 3, 4, 7, 8, 18,
 *     21 and 24 to 29, `ZELK_SAMPLE_FLOAT` among them), which the host may
 *     use for its own purposes.
 * \return the host's stream handle, or 0 on failure with the reason in
 *     `ZELK_ErrorGetCode()`: 0 on success, or 43, 41 or the host's own code
 *     from opening the file (see \ref zelkalac_errors). Error 6000 applies to
 *     downloads only. The stream owns the open file and closes it when it is
 *     freed with `ZELK_StreamFree`. */
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFile(uint32_t memory, const void *file,
                                                    uint64_t offset, uint64_t length,
                                                    uint32_t flags);

/** Creates a stream on a file that the host downloads while the stream plays.
 *
 * The host's `FileOpenUrl` receives the arguments unchanged and downloads in
 * the background; the stream reads what has arrived, and a request for audio
 * not yet downloaded returns early (see \ref zelkalac_output). The movie box
 * must come before the media data (`ffmpeg -movflags +faststart` writes
 * files so).
 *
 * \param url the zero-terminated URL (`http://` or `https://`; UTF-8 text, or
 *     UTF-16 with the flag `ZELK_UNICODE`); it may be freed as soon as the
 *     call returns.
 * \param offset the byte of the resource at which the download starts (0:
 *     the whole file; the file must still start with its "ftyp" box there).
 * \param flags the host's stream flags, as for ZELK_ALAC_StreamCreateFile():
 *     `ZELK_SAMPLE_FLOAT` for float output, `ZELK_UNICODE` for a UTF-16 URL.
 * \param proc called by the host with the downloaded bytes as they arrive
 *     (see ::ZelkalacDownloadProc), or null. It is never called after a failed
 *     call has returned, nor after `ZELK_StreamFree` of the stream has returned.
 * \param user handed to `proc` unchanged; the plug-in never looks at it. It
 *     must stay valid as long as `proc` may be called.
 * \return the host's stream handle, or 0 on failure with the reason in
 *     `ZELK_ErrorGetCode()`: 0 on success, 43, 41, 6000 (media data before
 *     the movie box), or the host's own code from opening the URL, such as a
 *     connection or time-out error (see \ref zelkalac_errors). The stream owns
 *     the download; freeing the stream stops it. */
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags,
                                                   ZelkalacDownloadProc proc, void *user);

/** Creates a stream on a file that the application reads itself, through file
 * procedures of its own.
 *
 * The host's `FileOpenProcs` receives the flags, the procedures and the user
 * pointer (and buffering system 0); every read and seek of the stream then
 * goes straight to the procedures' `read` and `seek`.
 *
 * \param system the host's buffering system. Only 0 (no buffering: every read
 *     goes to the procedures) is accepted; any other value fails with
 *     `ZELK_ERROR_ILLPARAM` (20) without touching the procedures.
 * \param flags the host's stream flags, as for ZELK_ALAC_StreamCreateFile():
 *     `ZELK_SAMPLE_FLOAT` for float output.
 * \param procs the application's file procedures, a `ZELK_FILEPROCS` of
 *     zelk.h. The table, its procedures and what they read must stay valid
 *     until the stream is freed; the host calls `close` once when it is done
 *     with the file: when the stream is freed, or before a failed call
 *     returns.
 * \param user handed to every procedure unchanged; the plug-in never looks at
 *     it. It must stay valid as long as the procedures may be called.
 * \return the host's stream handle, or 0 on failure with the reason in
 *     `ZELK_ErrorGetCode()`: 0 on success, 43, 20 (buffering system), 41, or
 *     the host's own code when it refuses the procedures (see
 *     \ref zelkalac_errors). */
ZELKALAC_EXPORT uint32_t ZELK_ALAC_StreamCreateFileUser(uint32_t system, uint32_t flags,
                                                        const void *procs, void *user);

/** The plug-in query, through which the host discovers the plug-in
 * (`ZELK_PluginLoad` calls it). Applications need not call it.
 *
 * It reports nothing in the host's error code.
 *
 * \param query 0: the plug-in's information record. 1: its creation
 *     procedure. Any other value: nothing.
 * \return for query 0, a `const ZELK_PLUGININFO *` (zelk.h): version
 *     #ZELKALAC_VERSION and one format, type code 0x10e00 (69120), name
 *     "Apple Lossless Audio Codec", filter "*.m4a". For query 1, a
 *     `ZELK_STREAMCREATEPROC`: given a file that the host has opened and the
 *     stream flags, it returns a stream handle, leaving code 0, or 0 with
 *     code 41 (as for ZELK_ALAC_StreamCreateFile()), 6000 (a file arriving
 *     progressively with its media data first) or the host's own code when it
 *     could not register the stream; it never closes the file, which stays
 *     the host's when it fails. Both are constant and stay valid while the library
 *     is loaded; the same address comes back on every call. Null for any
 *     other query, and for every query when the host beside the plug-in is
 *     unusable (see \ref zelkalac_errors). */
ZELKALAC_EXPORT const void *ZELKplugin(uint32_t query);

#ifdef __cplusplus
}
#endif

#endif
