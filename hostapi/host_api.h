// The plug-in's view of the host library libzelk.so 2.4: the two imports, the
// core function table (option 0x8000) and the Java helper table (option 0x8002).
// The host's tables are arrays of function slots; the plug-in calls them by
// index through the typed wrappers below and touches no other slot.
#pragma once

#include <stdint.h>

extern "C" {
uint32_t ZELK_GetVersion(void);
void *ZELK_GetConfigPtr(uint32_t option);
}

// Opaque, pointer-sized host file handle; always passed back unchanged.
typedef void *HostFile;

// A generic function slot; each wrapper casts it to the slot's real signature.
typedef void (*HostSlot)(void);

// Core table. The host's table may be longer; only slots 0..23 are ever read.
struct HostFunctions {
    HostSlot slot[24];
};

// Java helper table; slots 2..7 are used by the Java bridge.
struct HostJavaFunctions {
    HostSlot slot[8];
};

enum : uint32_t {
    HostOptionCore = 0x8000,
    HostOptionJava = 0x8002,
};

// Error codes given to ReportError.
enum : int {
    ErrorNone = 0,
    ErrorBadPosition = 7,
    ErrorUnknownAttribute = 19,
    ErrorBadArgument = 20,
    ErrorUnsupportedMode = 37,
    ErrorNotAlacFile = 41,
    ErrorHostVersion = 43,
    ErrorJavaBuffer = 500,
    ErrorMoovAfterMdat = 6000,
};

// FilePos's answer for a position it does not have (PosAvailable of a file
// that is not a download, PosEnd of a file of unknown length).
constexpr uint64_t kNoPosition = ~uint64_t(0);

// FilePos modes.
enum : uint32_t {
    PosCurrent = 0,   // read position
    PosAvailable = 1, // end of the data received so far; all ones when meaningless
    PosEnd = 2,       // end of the file
    PosReceiving = 4, // non-zero while data is still arriving
};

enum : uint32_t {
    FlagFloat = 0x100,         // 32-bit float output instead of 16-bit signed
    EndOfStream = 0x80000000u, // set in the sample procedure's result at the end
    FileFlagProgressive = 0x1, // FileFlags bit 0: the file arrives progressively
    FileFlagPassed = 0x100000, // FileFlags bit that is copied into the stream flags
};

// Signatures handed through to the host untouched: the plug-in never calls them.
typedef uint32_t (*HostStreamProc)(uint32_t handle, void *buffer, uint32_t length, void *user);
typedef void (*HostDownloadProc)(const void *data, uint32_t length, void *user);

// Written once by the load-time initialiser, read-only afterwards.
extern const HostFunctions *gHost;
extern const HostJavaFunctions *gHostJava;
extern uint32_t gHostUnusable; // 1 when the host is not 2.4 or a table is missing

// The test every C entry point and Java native starts with: true when the host
// was refused at load time, after reporting ErrorHostVersion through the core
// table when there is one to report through.
bool RefuseUnusableHost();

template <typename Fn> inline Fn HostCall(unsigned index) {
    return reinterpret_cast<Fn>(gHost->slot[index]);
}

inline void ReportError(int code) {
    HostCall<void (*)(int)>(0)(code);
}
inline uint32_t NewStream(uint32_t rate, uint32_t channels, uint32_t flags, HostStreamProc proc,
                          void *user, const void *callbacks) {
    return HostCall<uint32_t (*)(uint32_t, uint32_t, uint32_t, HostStreamProc, void *,
                                 const void *)>(2)(rate, channels, flags, proc, user, callbacks);
}
inline HostFile FileOpen(uint32_t memory, const void *file, uint64_t offset, uint64_t length,
                         uint32_t flags) {
    return HostCall<HostFile (*)(uint32_t, const void *, uint64_t, uint64_t, uint32_t, uint32_t)>(
        10)(memory, file, offset, length, flags, 0);
}
inline HostFile FileOpenUrl(const char *url, uint32_t offset, uint32_t flags, HostDownloadProc proc,
                            void *user) {
    return HostCall<HostFile (*)(const char *, uint32_t, uint32_t, HostDownloadProc, void *,
                                 uint32_t)>(11)(url, offset, flags, proc, user, 1);
}
inline HostFile FileOpenProcs(uint32_t flags, const void *procs, void *user) {
    return HostCall<HostFile (*)(uint32_t, uint32_t, const void *, void *, uint32_t)>(12)(
        0, flags, procs, user, 0);
}
inline void FileClose(HostFile file) {
    HostCall<void (*)(HostFile)>(13)(file);
}
inline void FileBindStream(HostFile file, uint32_t handle) {
    HostCall<int (*)(HostFile, uint32_t)>(15)(file, handle);
}
inline uint32_t FileFlags(HostFile file) {
    return HostCall<uint32_t (*)(HostFile)>(16)(file);
}
inline uint32_t FileRead(HostFile file, void *buffer, uint32_t length) {
    return HostCall<uint32_t (*)(HostFile, void *, uint32_t)>(18)(file, buffer, length);
}
inline int FileSeek(HostFile file, uint64_t position) {
    return HostCall<int (*)(HostFile, uint64_t)>(19)(file, position);
}
inline uint64_t FilePos(HostFile file, uint32_t mode) {
    return HostCall<uint64_t (*)(HostFile, uint32_t)>(20)(file, mode);
}
inline int FileAtEnd(HostFile file) {
    return HostCall<int (*)(HostFile)>(21)(file);
}
inline void FileSetRate(HostFile file, uint32_t bytesPerSecond) {
    HostCall<int (*)(HostFile, uint32_t, uint32_t)>(23)(file, bytesPerSecond, 0);
}
