// libcurl on Windows: linked statically (built with Schannel, the system's TLS, by
// scripts/build-windows.sh), so there is no library to open as on Linux
// (posix/CurlLibrary.cpp) and no reason to: it brings no other DLL. It is initialised on the
// first transfer as there, and released by HttpGlobalInit.

#include "platform/http/detail/CurlLibrary.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace qubrelo::http::detail {
namespace {

// Set once libcurl is initialised, for ReleaseCurl.
std::atomic<bool> g_initialised{false};

const std::string& Initialised() {
    static const std::string error = [] {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            std::string why =
                std::string("libcurl could not initialise: ") + curl_easy_strerror(code);
            std::fprintf(stderr, "%s\n", why.c_str());
            return why;
        }
        g_initialised.store(true, std::memory_order_release);
        return std::string();
    }();
    return error;
}

}  // namespace

const std::string& LoadCurl() { return Initialised(); }

// A transfer made before LoadCurl initialised libcurl through curl_easy_init, which does so
// by itself (thread-safe since libcurl 7.84); one cleanup undoes either.
void ReleaseCurl() {
    g_initialised.store(false, std::memory_order_release);
    curl_global_cleanup();
}

}  // namespace qubrelo::http::detail
