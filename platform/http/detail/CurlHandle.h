#pragma once

// The one owner of a libcurl easy handle for every transfer of this layer (the transport's
// requests and the downloads); not for use outside platform/http.
//
// Options are set through Set, which keeps the first one libcurl refuses: a transfer asks
// SetupError before it starts and never runs without an option it asked for.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpError.h"
#include "platform/http/RedirectPolicy.h"
#include "platform/http/TestHooks.h"

namespace qubrelo::http::detail {

// What every transfer of this layer is allowed; set in one place by ApplyCommon.
struct CommonLimits {
    std::chrono::milliseconds connectTimeout{60000};  // resolve + connect + TLS; 0 for none
    std::chrono::milliseconds deadline{0};            // the whole transfer; 0 for none
    std::uint64_t maxAnnouncedBody = 0;  // refuse a larger announced length up front; 0 for none
    // Let libcurl read the proxy variables as curl does (http_proxy, never HTTP_PROXY; https_proxy
    // or HTTPS_PROXY; all_proxy or ALL_PROXY), instead of connecting directly whatever they say.
    // A proxy set afterwards wins; no_proxy or NO_PROXY is heeded either way.
    bool proxyFromEnvironment = false;
    // Where the transfer finds an idle connection and leaves its own; none: a connection of
    // its own, closed when the handle goes.
    std::shared_ptr<ConnectionCache> connections;
    // Ends the transfer soon after it is set; none: it runs to its end.
    const std::atomic<bool>* stop = nullptr;
    // Test seams: the certificates to trust instead of the system's store.
    const TestHooks* testHooks = nullptr;
};

inline constexpr long kMaxRedirects = 10;

class CurlHandle {
  public:
    // A handle with no options set; an Internal error when libcurl cannot make one.
    static CurlHandle Create(Error& error);

    CurlHandle();  // no handle, until one is moved in
    CurlHandle(CurlHandle&&) noexcept;
    CurlHandle& operator=(CurlHandle&&) noexcept;
    ~CurlHandle();

    CURL* get() const;
    explicit operator bool() const { return get() != nullptr; }

    // Sets one option; the first refusal is kept for SetupError.
    void Set(CURLoption option, long value);
    // curl_off_t options: a curl_off_t is a long on Linux, which the overload above takes, and a
    // long long on Windows, which this one takes (libcurl reads 64 bits for them).
    template <typename Offset>
    requires(std::is_same_v<Offset, curl_off_t> &&
             !std::is_same_v<Offset, long>) void Set(CURLoption option, Offset value) {
        Check(option, curl_easy_setopt(get(), option, value));
    }
    void Set(CURLoption option, const char* value);
    void Set(CURLoption option, void* value);
    template <typename Result, typename... Args>
    void Set(CURLoption option, Result (*function)(Args...)) {
        Check(option, curl_easy_setopt(get(), option, function));
    }
    // Header lines, kept as long as the handle.
    void SetHeaders(const std::vector<std::string>& lines);

    // What every transfer does: no signals, http and https only, redirects (when followed) at
    // most kMaxRedirects and never from https down to http, TLS verified (with the test hooks'
    // trusted certificates), a direct connection unless a proxy is set afterwards or the limits
    // ask for the environment's, no waiting
    // for a stalled name lookup when the transfer is stopped, the limits' stop flag, and the
    // limits. With a connection cache the handle holds one of its pools until it goes.
    void ApplyCommon(std::string_view url, const CommonLimits& limits);

    // Redirects are followed only to targets the policy allows (every one when it is empty).
    void SetRedirectPolicy(RedirectPolicy policy);
    // Reads one header line as libcurl hands it to the header callback. At the end of the
    // headers of a redirect libcurl is about to follow (a 3xx with a Location), resolves its
    // target as libcurl will and says why it must not be followed: RedirectRefused from https
    // down to http, RedirectTargetRefused when the policy refuses the target (or it cannot be
    // resolved while a policy is set). No error otherwise. The header callbacks end the transfer
    // on an error, before anything is asked of the target.
    Error CheckRedirect(std::string_view headerLine);

    // The first option libcurl refused (None when every one was taken).
    const Error& SetupError() const;
    // Our error for a finished transfer's libcurl result, with libcurl's message.
    Error ResultError(CURLcode code) const;

  private:
    struct State;
    explicit CurlHandle(std::unique_ptr<State> state);
    void Check(CURLoption option, CURLcode code);

    std::unique_ptr<State> state_;
};

}  // namespace qubrelo::http::detail
