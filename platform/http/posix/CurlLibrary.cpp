#include "platform/http/detail/CurlLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/console/Console.h"

// The functions below take the names of the libcurl functions this layer calls and forward to
// the library once it is open. Declared hidden, they never stand in for libcurl in other
// libraries of the process.
#pragma GCC visibility push(hidden)
#include <curl/curl.h>
#pragma GCC visibility pop

// libcurl is opened here on the first transfer rather than linked: it brings 26 more shared
// libraries (TLS, Kerberos, LDAP, SSH, IDN...) whose loading cost the window about 7 ms of its
// start-up and 7 MB of its idle memory, for a tool that makes no transfer until the user asks.

namespace qubrelo::http::detail {

namespace {

// The SONAME libcurl has kept since 7.16.
constexpr const char* kLibraryName = "libcurl.so.4";

#define QUBRELO_CURL_FUNCTIONS(X) \
    X(global_init)                \
    X(global_cleanup)             \
    X(version_info)               \
    X(easy_init)                  \
    X(easy_cleanup)               \
    X(easy_setopt)                \
    X(easy_getinfo)               \
    X(easy_perform)               \
    X(easy_pause)                 \
    X(easy_strerror)              \
    X(slist_append)               \
    X(slist_free_all)             \
    X(multi_init)                 \
    X(multi_cleanup)              \
    X(multi_add_handle)           \
    X(multi_remove_handle)        \
    X(multi_perform)              \
    X(multi_poll)                 \
    X(multi_info_read)            \
    X(multi_strerror)             \
    X(share_init)                 \
    X(share_setopt)               \
    X(share_cleanup)              \
    X(url)                        \
    X(url_cleanup)                \
    X(url_set)                    \
    X(url_get)                    \
    X(free)

struct Functions {
// A member's name cannot stand in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define QUBRELO_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    QUBRELO_CURL_FUNCTIONS(QUBRELO_CURL_MEMBER)
#undef QUBRELO_CURL_MEMBER
};

struct Library {
    Functions functions;
    std::string error;  // "" once loaded and initialised
};

// Set once the library is loaded, for ReleaseCurl, which must not load it only to release it.
std::atomic<bool> g_loaded{false};

Library Open() {
    Library library;
    // Never closed: libcurl's TLS library keeps process-wide state until exit.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        library.error = std::string("libcurl could not be loaded: ") + (why ? why : kLibraryName);
        return library;
    }
    Functions& f = library.functions;
    const auto resolve = [&](auto& slot, const char* name) {
        // dlsym gives an object pointer; the function's type is the one its header declares.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        if (slot == nullptr && library.error.empty()) {
            library.error = std::string(kLibraryName) + " lacks " + name;
        }
    };
#define QUBRELO_CURL_RESOLVE(name) resolve(f.name, "curl_" #name);
    QUBRELO_CURL_FUNCTIONS(QUBRELO_CURL_RESOLVE)
#undef QUBRELO_CURL_RESOLVE
    if (!library.error.empty()) return library;
    if (const CURLcode code = f.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        library.error = std::string("libcurl could not initialise: ") + f.easy_strerror(code);
        return library;
    }
    g_loaded.store(true, std::memory_order_release);
    return library;
}

const Library& Loaded() {
    static const Library library = [] {
        Library opened = Open();
        // Said once on standard error: the paths that fail a transfer for it (a lookup, an
        // update check) give their own short reason, and a broken installation needs this one.
        if (!opened.error.empty()) {
            static_cast<void>(console::Write(console::Stream::Error, opened.error + "\n"));
        }
        return opened;
    }();
    return library;
}

// The loaded functions, or nullptr when libcurl could not be loaded.
const Functions* Curl() {
    const Library& library = Loaded();
    return library.error.empty() ? &library.functions : nullptr;
}

}  // namespace

const std::string& LoadCurl() { return Loaded().error; }

void ReleaseCurl() {
    if (g_loaded.exchange(false, std::memory_order_acq_rel)) Loaded().functions.global_cleanup();
}

}  // namespace qubrelo::http::detail

using qubrelo::http::detail::Curl;

// The variadic functions start their lists after an enum, as libcurl declares them; its
// enumerators fit an int, so no promotion takes place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

// What each stand-in gives when libcurl is missing is what the real one gives on failure, so the
// callers' error paths report it (with LoadCurl's reason where they can).

curl_version_info_data* curl_version_info(CURLversion stamp) {
    const auto* f = Curl();
    return f ? f->version_info(stamp) : nullptr;
}

CURL* curl_easy_init() {
    const auto* f = Curl();
    return f ? f->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
    if (const auto* f = Curl()) f->easy_cleanup(easy);
}

// The one argument after the option is read with the type the option's number range gives it,
// as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    const auto* f = Curl();
    if (f == nullptr) return CURLE_FAILED_INIT;
    std::va_list args;
    va_start(args, option);
    CURLcode code = CURLE_OK;
    // curl_off_t is a long on some platforms only: the branches stay apart.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = f->easy_setopt(easy, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        code = f->easy_setopt(easy, option, va_arg(args, AnyFunction));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = f->easy_setopt(easy, option, va_arg(args, curl_off_t));
    } else {
        // Objects, strings, lists, callback data and blobs: all pointers.
        code = f->easy_setopt(easy, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

// Every piece of information is written through the one pointer after it.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    const auto* f = Curl();
    if (f == nullptr) return CURLE_FAILED_INIT;
    std::va_list args;
    va_start(args, info);
    const CURLcode code = f->easy_getinfo(easy, info, va_arg(args, void*));
    va_end(args);
    return code;
}

// Each option of a share handle takes one argument of its own type.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    const auto* f = Curl();
    if (f == nullptr) return CURLSHE_NOT_BUILT_IN;
    std::va_list args;
    va_start(args, option);
    CURLSHcode code = CURLSHE_BAD_OPTION;
    switch (option) {
        // The branches differ in the type they read only.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            code = f->share_setopt(share, option, va_arg(args, int));
            break;
        case CURLSHOPT_LOCKFUNC:
            code = f->share_setopt(share, option, va_arg(args, curl_lock_function));
            break;
        case CURLSHOPT_UNLOCKFUNC:
            code = f->share_setopt(share, option, va_arg(args, curl_unlock_function));
            break;
        case CURLSHOPT_USERDATA:
            code = f->share_setopt(share, option, va_arg(args, void*));
            break;
        default:
            break;
    }
    va_end(args);
    return code;
}

#pragma GCC diagnostic pop

CURLcode curl_easy_perform(CURL* easy) {
    const auto* f = Curl();
    return f ? f->easy_perform(easy) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* easy, int bitmask) {
    const auto* f = Curl();
    return f ? f->easy_pause(easy, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    const auto* f = Curl();
    return f ? f->easy_strerror(code) : qubrelo::http::detail::LoadCurl().c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const auto* f = Curl();
    return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const auto* f = Curl()) f->slist_free_all(list);
}

CURLM* curl_multi_init() {
    const auto* f = Curl();
    return f ? f->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto* f = Curl();
    return f ? f->multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    const auto* f = Curl();
    return f ? f->multi_add_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    const auto* f = Curl();
    return f ? f->multi_remove_handle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto* f = Curl();
    return f ? f->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned extraCount, int timeoutMs,
                          int* ready) {
    const auto* f = Curl();
    return f ? f->multi_poll(multi, extra, extraCount, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    const auto* f = Curl();
    return f ? f->multi_info_read(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    const auto* f = Curl();
    return f ? f->multi_strerror(code) : qubrelo::http::detail::LoadCurl().c_str();
}

CURLSH* curl_share_init() {
    const auto* f = Curl();
    return f ? f->share_init() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    const auto* f = Curl();
    return f ? f->share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

CURLU* curl_url() {
    const auto* f = Curl();
    return f ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const auto* f = Curl()) f->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned flags) {
    const auto* f = Curl();
    return f ? f->url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned flags) {
    const auto* f = Curl();
    return f ? f->url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* memory) {
    if (const auto* f = Curl()) f->free(memory);
}
