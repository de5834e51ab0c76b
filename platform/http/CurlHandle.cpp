#include "platform/http/detail/CurlHandle.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/Cancellation.h"
#include "platform/http/detail/ConnectionLease.h"
#include "platform/http/detail/CurlLibrary.h"
#include "platform/http/detail/CurlShared.h"
#include "platform/http/detail/SystemProxy.h"

namespace qubrelo::http::detail {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

int AbortWhenStopRequested(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return StopRequested(static_cast<const std::atomic<bool>*>(stop)) ? 1 : 0;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// A header line without its line break.
std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// The absolute address libcurl goes to when it follows location from current: resolved with the
// URL parser and the flags libcurl's own follow uses, so that a policy judges the address that
// is fetched. Only the scheme and authority are judged, so the path's dot segments (which
// CURLOPT_PATH_AS_IS keeps) may differ. None when libcurl cannot read it either.
std::optional<std::string> ResolveRedirect(const char* current, const std::string& location) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    char* resolved = nullptr;
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, current, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || resolved == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CurlTextDeleter> owned(resolved);
    return std::string(resolved);
}

// Where an address leads: its host (an IPv6 address without brackets, a name in punycode) and
// port, the scheme's default when it names none. None when libcurl cannot read it.
std::optional<std::pair<std::string, std::string>> HostAndPort(const char* url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    char* port = nullptr;
    // The name in punycode, as libcurl names the host it connects to.
    const bool read =
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    const std::unique_ptr<char, CurlTextDeleter> ownedHost(host);
    const std::unique_ptr<char, CurlTextDeleter> ownedPort(port);
    if (!read || host == nullptr || port == nullptr) return std::nullopt;
    std::string_view name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    return std::pair<std::string, std::string>(std::string(name), std::string(port));
}

// What libcurl's message for a connection that could not be made names: "Failed to connect to
// HOST port PORT after ...". libcurl names the peer it tried, which is the proxy when the
// transfer goes through one. None for a message of another shape.
std::optional<std::pair<std::string, std::string>> FailedConnectPeer(std::string_view message) {
    constexpr std::string_view kStart = "Failed to connect to ";
    constexpr std::string_view kPort = " port ";
    if (!message.starts_with(kStart)) return std::nullopt;
    message.remove_prefix(kStart.size());
    const std::size_t portAt = message.find(kPort);
    if (portAt == std::string_view::npos || portAt == 0) return std::nullopt;
    const std::string_view host = message.substr(0, portAt);
    std::string_view port = message.substr(portAt + kPort.size());
    port = port.substr(0, port.find_first_not_of("0123456789"));
    if (port.empty()) return std::nullopt;
    return std::pair<std::string, std::string>(std::string(host), std::string(port));
}

// libcurl takes a long: clamp our milliseconds into it; a limit beyond 24 days is no limit.
long Milliseconds(std::chrono::milliseconds limit) {
    return static_cast<long>(std::clamp<std::int64_t>(limit.count(), 0, INT_MAX));
}

}  // namespace

struct CurlHandle::State {
    // Before the handle: its pool goes back to the cache only once the handle is cleaned up.
    ConnectionLease connections;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, ListDeleter> headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Error setupError;
    RedirectPolicy redirectPolicy;
    // Of the response whose headers arrive: its status, and the Location libcurl follows.
    int responseStatus = 0;
    std::string location;
};

CurlHandle::CurlHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
CurlHandle::CurlHandle() = default;
CurlHandle::CurlHandle(CurlHandle&&) noexcept = default;
CurlHandle& CurlHandle::operator=(CurlHandle&&) noexcept = default;
CurlHandle::~CurlHandle() = default;

CurlHandle CurlHandle::Create(Error& error) {
    auto state = std::make_unique<State>();
    state->easy.reset(curl_easy_init());
    if (!state->easy) {
        const std::string& unloaded = LoadCurl();
        error = {ErrorCode::Internal,
                 unloaded.empty() ? "could not create a transfer handle" : unloaded};
        state.reset();
    }
    return CurlHandle(std::move(state));
}

CURL* CurlHandle::get() const { return state_ ? state_->easy.get() : nullptr; }

void CurlHandle::Check(CURLoption option, CURLcode code) {
    if (code != CURLE_OK && state_->setupError.ok()) {
        state_->setupError = {ErrorCode::Internal, "libcurl refused option " +
                                                       std::to_string(static_cast<int>(option)) +
                                                       ": " + curl_easy_strerror(code)};
    }
}

void CurlHandle::Set(CURLoption option, long value) {
    Check(option, curl_easy_setopt(get(), option, value));
}
void CurlHandle::Set(CURLoption option, const char* value) {
    Check(option, curl_easy_setopt(get(), option, value));
}
void CurlHandle::Set(CURLoption option, void* value) {
    Check(option, curl_easy_setopt(get(), option, value));
}

void CurlHandle::SetHeaders(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            state_->setupError = {ErrorCode::Internal, "could not hold the header lines"};
            return;
        }
        list = grown;
    }
    state_->headers.reset(list);
    Set(CURLOPT_HTTPHEADER, static_cast<void*>(list));
}

void CurlHandle::ApplyCommon(std::string_view url, const CommonLimits& limits) {
    const bool secure = StartsWithIgnoringAsciiCase(url, "https://");
    Set(CURLOPT_ERRORBUFFER, static_cast<void*>(state_->errorBuffer));
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    Set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // An explicit empty proxy: direct, whatever http_proxy/https_proxy/all_proxy say. Left unset,
    // libcurl reads them (and no_proxy) itself, after the system's own proxy where it has one
    // (Windows' manual proxy, "" for an address it bypasses).
    if (!limits.proxyFromEnvironment) {
        Set(CURLOPT_PROXY, "");
    } else if (const std::optional<std::string> system = SystemProxyFor(url)) {
        Set(CURLOPT_PROXY, system->c_str());
    }
    Set(CURLOPT_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_SSL_VERIFYHOST, 2L);
    Set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (limits.testHooks != nullptr && !limits.testHooks->trustedCertificates.empty()) {
        Set(CURLOPT_CAINFO, limits.testHooks->trustedCertificates.c_str());
        Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // A stopped transfer leaves a stalled name lookup behind instead of waiting for it.
    Set(CURLOPT_QUICK_EXIT, 1L);
    Set(CURLOPT_NOPROGRESS, 0L);
    Set(CURLOPT_XFERINFOFUNCTION, &AbortWhenStopRequested);
    // libcurl hands the data back as it was given; the callback only reads the flag.
    Set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(limits.stop)));
    // libcurl takes 0 as its own default (300 s): a day stands for no limit.
    constexpr std::chrono::milliseconds kNoLimit = std::chrono::hours(24);
    Set(CURLOPT_CONNECTTIMEOUT_MS,
        Milliseconds(limits.connectTimeout.count() > 0 ? limits.connectTimeout : kNoLimit));
    Set(CURLOPT_TIMEOUT_MS, Milliseconds(limits.deadline));
    if (limits.maxAnnouncedBody > 0) {
        Set(CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(std::min<std::uint64_t>(limits.maxAnnouncedBody, INT64_MAX)));
    }
    if (limits.connections && state_->connections.share() == nullptr) {
        state_->connections = ConnectionLease::Take(limits.connections);
        // Without a pool (libcurl could not make one) the transfer connects for itself.
        if (CURLSH* share = state_->connections.share()) Set(CURLOPT_SHARE, share);
    }
}

void CurlHandle::SetRedirectPolicy(RedirectPolicy policy) {
    state_->redirectPolicy = std::move(policy);
}

Error CurlHandle::CheckRedirect(std::string_view headerLine) {
    State& s = *state_;
    const std::string_view line = TrimLineEnd(headerLine);
    if (StartsWithIgnoringAsciiCase(line, "HTTP/")) {
        s.responseStatus = ParseStatusCode(line);  // a new response: after a redirect, or a 1xx
        s.location.clear();
        return {};
    }
    if (!line.empty()) {
        // libcurl follows the first Location with a value.
        if (s.location.empty() && StartsWithIgnoringAsciiCase(line, "location:")) {
            s.location = TrimBlanks(line.substr(9));
        }
        return {};
    }
    if (s.responseStatus < 300 || s.responseStatus >= 400 || s.location.empty()) return {};
    const char* current = nullptr;
    if (curl_easy_getinfo(get(), CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK) current = nullptr;
    const std::optional<std::string> target =
        current == nullptr ? std::nullopt : ResolveRedirect(current, s.location);
    if (!target) {
        // libcurl fails on such a target by itself; a policy cannot vouch for it.
        if (!s.redirectPolicy) return {};
        return {ErrorCode::RedirectTargetRefused, "redirect target unreadable: " + s.location};
    }
    if (StartsWithIgnoringAsciiCase(current, "https://") &&
        StartsWithIgnoringAsciiCase(*target, "http://")) {
        return {ErrorCode::RedirectRefused, "redirect from https to http refused"};
    }
    bool allowed = true;
    if (s.redirectPolicy) {
        try {
            allowed = s.redirectPolicy(*target);
        } catch (...) {
            allowed = false;  // no exception may cross libcurl
        }
    }
    if (!allowed) return {ErrorCode::RedirectTargetRefused, "redirect to " + *target + " refused"};
    return {};
}

const Error& CurlHandle::SetupError() const { return state_->setupError; }

Error CurlHandle::ResultError(CURLcode code) const {
    Error error = ErrorFromCurl(code, state_->errorBuffer);
    // libcurl has one code for a refused host and a refused proxy, and reports a tunnel the proxy
    // would not open as a failed receive: which it was is told by whom the failed connection was
    // to, and by the proxy's answer to CONNECT.
    if (error.code == ErrorCode::ConnectFailed) {
        const char* url = nullptr;
        if (curl_easy_getinfo(get(), CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK) url = nullptr;
        const auto peer = FailedConnectPeer(error.message);
        const auto target = url == nullptr ? std::nullopt : HostAndPort(url);
        if (peer && target &&
            (!EqualIgnoringAsciiCase(peer->first, target->first) ||
             peer->second != target->second)) {
            error.code = ErrorCode::ProxyConnectFailed;
        }
    } else if (error.code == ErrorCode::ReceiveFailed) {
        long connectStatus = 0;
        if (curl_easy_getinfo(get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK &&
            connectStatus == 407) {
            error.code = ErrorCode::ProxyAuthRequired;
        }
    }
    return error;
}

}  // namespace qubrelo::http::detail
