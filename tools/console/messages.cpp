/*
 * Builds the tool's message lines and puts them, like the progress bar, on standard error through
 * one locked writer. The reporting functions all end in WriteStderr, which offers each Line to
 * FilterMessage and then clears or ends a bar left by the previous write. The download functions
 * write nothing: they ask the host about a download and return words or a byte count for the
 * caller to use.
 */
#include "tools/console/messages.h"

#include "tools/console/message_filter.h"

#include "zelk.h"

#include <stdio.h>

#include <mutex>

namespace {

std::mutex gStderrLock;      // one writer of standard error at a time
// Both flags describe the previous write and are read and changed only with gStderrLock held.
bool gBarShown = false;      // the last thing written is a bar, without newline
bool gBarOnTerminal = false; // ... drawn on a terminal (wiped rather than ended)

} // namespace

void WriteStderr(const std::string &text, StderrText kind, bool terminal) {
    // A kept or dropped line returns before the flags change: nothing was written, so a bar on the
    // line is still there.
    if (kind == StderrText::Line && FilterMessage(text)) return;
    std::lock_guard<std::mutex> guard(gStderrLock);
    // On a terminal the cursor returns to the first column and the line is erased; elsewhere a
    // newline ends the bar. Bar and BarEnd texts are written as they come, so they must carry
    // their own control characters.
    if (kind == StderrText::Line && gBarShown) fputs(gBarOnTerminal ? "\r\033[K" : "\n", stderr);
    fputs(text.c_str(), stderr);
    fflush(stderr);
    gBarShown = kind == StderrText::Bar;
    gBarOnTerminal = terminal;
}

const char *HostErrorText(int code) {
    switch (code) {
    case ZELK_OK:
        return "failed without an error code";
    case ZELK_ERROR_MEM:
        return "out of memory";
    case ZELK_ERROR_FILEOPEN:
        return "cannot open the file";
    case ZELK_ERROR_HANDLE:
        return "not a valid stream handle";
    case ZELK_ERROR_POSITION:
        return "position not available";
    case ZELK_ERROR_ATTRIB:
        return "attribute not known";
    case ZELK_ERROR_ILLPARAM:
        return "invalid argument";
    case ZELK_ERROR_NONET:
        return "cannot connect to the server";
    case ZELK_ERROR_NOTAVAIL:
        return "not available";
    case ZELK_ERROR_TIMEOUT:
        return "the server did not answer in time";
    case ZELK_ERROR_FILEFORM:
        return "not an MPEG-4 file with Apple Lossless audio";
    case ZELK_ERROR_VERSION:
        return "wrong libzelk version (2.4 is required)";
    case ZELK_ERROR_JAVA_BUFFER:
        return "unusable Java buffer";
    case ZELK_ERROR_MOOV_AFTER_MDAT:
        return "media data before the movie box, which a download cannot play";
    default:
        return "host error";
    }
}

void ReportHostError(const std::string &subject, const std::string &what, int code) {
    ReportHostErrorBecause(subject, what, code, "");
}

void ReportHostErrorBecause(const std::string &subject, const std::string &what, int code,
                            const std::string &reason) {
    std::string line = "zelkalac: ";
    // An empty part is left out together with its colon, so no separator is doubled.
    if (!subject.empty()) line += subject + ": ";
    if (!what.empty()) line += what + ": ";
    line += HostErrorText(code);
    if (!reason.empty()) line += ": " + reason;
    line += " (error " + std::to_string(code) + ")\n";
    WriteStderr(line, StderrText::Line);
}

void ReportHostErrorInWords(const std::string &subject, const std::string &words, int code) {
    PrintError(subject, words + " (error " + std::to_string(code) + ")");
}

namespace {

// A download closed while nothing had come for this long was given up by the
// plug-in's own wait (a host that ends stalled downloads itself ends most of
// them first); one closed in the middle of its data was simply not needed.
constexpr uint32_t kGivenUpSilenceMs = 1000;

// "after 4096 of 52920 bytes" (of an unknown length: "after 4096 bytes").
std::string AfterBytes(const ZELK_DOWNLOADINFO &info) {
    std::string text = "after " + std::to_string(info.received);
    // All ones means the length is unknown. A total that received has reached is left out too:
    // 52920 of 52920 gives "after 52920 bytes".
    if (info.length != ~uint64_t(0) && info.length > info.received)
        text += " of " + std::to_string(info.length);
    return text + " bytes";
}

std::string WholeSeconds(uint32_t ms) {
    char text[32];
    // Rounds to the nearest second in integers: 1499 ms gives "1 s", 1500 ms gives "2 s".
    snprintf(text, sizeof text, "%g s", double((ms + 500) / 1000));
    return text;
}

} // namespace

std::string DownloadTrouble(uint32_t handle) {
    ZELK_DOWNLOADINFO info;
    // When the host has no answer, info is unset and must not be read.
    if (!ZELK_StreamGetDownload(handle, &info)) return "";
    switch (info.state) {
    case ZELK_DOWNLOAD_STALLED:
        return "the download stalled for " + WholeSeconds(info.silentMs) + " " + AfterBytes(info);
    case ZELK_DOWNLOAD_STOPPED:
        // From 1000 ms on, the stop counts as a stall, so the message never says "0 s".
        if (info.silentMs < kGivenUpSilenceMs) return "";
        return "the download stalled for " + WholeSeconds(info.silentMs) + " " + AfterBytes(info);
    case ZELK_DOWNLOAD_BROKEN:
        return "the download broke off " + AfterBytes(info) + ": " + info.text;
    case ZELK_DOWNLOAD_STORE:
        return "the download stopped " + AfterBytes(info) + ": " + info.text;
    case ZELK_DOWNLOAD_HTTP:
    case ZELK_DOWNLOAD_NOCONNECT:
    case ZELK_DOWNLOAD_UNUSABLE:
        return info.text;
    default:
        return "";
    }
}

uint64_t DownloadReceived(uint32_t handle) {
    ZELK_DOWNLOADINFO info;
    // Zero is a real count, a download that has brought nothing yet, and so differs from all ones.
    return ZELK_StreamGetDownload(handle, &info) ? info.received : ~uint64_t(0);
}

void PrintError(const std::string &subject, const std::string &message) {
    std::string line = "zelkalac: ";
    if (!subject.empty()) line += subject + ": ";
    line += message + "\n";
    WriteStderr(line, StderrText::Line);
}
