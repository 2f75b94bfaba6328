// libcurl, loaded the first time a URL is opened rather than linked, so that
// a program that only plays files (or asks for a version) never loads it and
// its dependencies, and a machine without libcurl still plays files.
#pragma once

#include <curl/curl.h>

// The libcurl functions the downloads call, looked up in the loaded library.
struct CurlLibrary {
    CURLcode (*easySetopt)(CURL *easy, CURLoption option, ...);
    CURLcode (*easyGetinfo)(CURL *easy, CURLINFO info, ...);
    CURL *(*easyInit)(void);
    void (*easyCleanup)(CURL *easy);
    const char *(*easyStrerror)(CURLcode code);
    CURLM *(*multiInit)(void);
    CURLMcode (*multiAddHandle)(CURLM *multi, CURL *easy);
    CURLMcode (*multiRemoveHandle)(CURLM *multi, CURL *easy);
    CURLMcode (*multiCleanup)(CURLM *multi);
    CURLMcode (*multiPerform)(CURLM *multi, int *running);
    CURLMsg *(*multiInfoRead)(CURLM *multi, int *queued);
    CURLMcode (*multiPoll)(CURLM *multi, struct curl_waitfd *fds, unsigned count, int timeoutMs,
                           int *ready);
    CURLMcode (*multiWakeup)(CURLM *multi);
};

// Loads and initialises libcurl once per process; later calls return the
// same answer. Null when it cannot be used, with *why saying so ("libcurl.so.4:
// cannot open shared object file: ..."); the library then stays unloaded.
const CurlLibrary *LoadCurlLibrary(const char **why);
