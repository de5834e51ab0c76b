#pragma once

// A small synchronous HTTP client over libcurl with the shape of a session / connection /
// request API: open a session (direct or through a named proxy), connect to a host and port,
// open a request, set time-outs, credentials and options, add headers, send, receive the
// response headers, then read the body in the chunks that have arrived.
//
// Strings cross this interface as UTF-16 (as the page fetch holds them); on the wire they are
// code-page-936 bytes, the tool's own code page, so a header that the caller built from GBK text
// arrives byte for byte, and header bytes received come back as the same characters.
//
// Every request owns its own libcurl handles and closes them when it is destroyed. Requests
// share nothing (no cookie store across requests), and each has a connection of its own unless
// its session names a connection cache (ConnectionCache.h): then a request reuses an idle
// connection of the cache and leaves its own there when its response has been read whole. The
// stop flag of the request's TransferLimits (platform/http/Cancellation.h) aborts a transfer in
// progress.
// Call HttpGlobalInit (platform/http/HttpGlobal.h) once before any thread uses this.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpError.h"
#include "platform/http/RedirectPolicy.h"
#include "platform/http/TestHooks.h"
#include "platform/http/TransferLimits.h"
#include "platform/http/Url.h"

namespace qubrelo::http {

enum class AccessType {
    NoProxy,           // direct connection, whatever proxy the environment names
    NamedProxy,        // the proxy list given to OpenSession
    EnvironmentProxy,  // the proxy variables as libcurl reads them (http_proxy in lower case only)
};

// Proxy settings of a session. The list holds entries separated by ";" or blanks, each either
// "host:port" (for every scheme) or "scheme=host:port" (for that scheme only, "http" or
// "https"). A request whose scheme no entry names connects directly.
class HttpSession {
  public:
    // testHooks (TestHooks.h; none in production) go with the session's connections and
    // requests.
    static Result<HttpSession> Open(AccessType access, std::u16string_view proxyList,
                                    const TestHooks* testHooks = nullptr);
    // The proxy ("host:port") for a request of scheme, or "" for a direct connection.
    std::string ProxyFor(Scheme scheme) const;
    bool ProxyFromEnvironment() const { return access_ == AccessType::EnvironmentProxy; }

    // Where the session's requests find idle connections and leave theirs; none (the default):
    // each request connects for itself.
    void SetConnectionCache(std::shared_ptr<ConnectionCache> connections) {
        connections_ = std::move(connections);
    }
    const std::shared_ptr<ConnectionCache>& Connections() const { return connections_; }
    const TestHooks* Hooks() const { return testHooks_; }

  private:
    const TestHooks* testHooks_ = nullptr;
    AccessType access_ = AccessType::NoProxy;
    std::string proxyList_;
    std::shared_ptr<ConnectionCache> connections_;
};

class HttpConnection {
  public:
    // An empty host is refused. Nothing goes on the network before the request is sent.
    static Result<HttpConnection> Connect(const HttpSession& session, std::u16string_view host,
                                          std::uint16_t port);

  private:
    friend class HttpRequest;
    HttpSession session_;
    std::string host_;
    std::uint16_t port_ = 0;
};

enum class AuthTarget { Server, Proxy };

// Move-only owner of one request and its libcurl handles.
class HttpRequest {
  public:
    // verb is sent as given ("GET", "POST", "HEAD", "PUT", ...); objectName is the path and
    // query ("/" when empty). secure selects TLS; certificates are always verified.
    static Result<HttpRequest> Open(const HttpConnection& connection, std::u16string_view verb,
                                    std::u16string_view objectName, bool secure);

    HttpRequest(HttpRequest&&) noexcept;
    HttpRequest& operator=(HttpRequest&&) noexcept;
    ~HttpRequest();

    // Milliseconds; 0 means no limit. resolve and connect bound the connection set-up (TLS
    // handshake included), send and receive the longest pause while sending or receiving.
    Error SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    // Basic authentication, sent with the first request.
    Error SetCredentials(AuthTarget target, std::u16string_view user, std::u16string_view password);
    // The transport's own cookie handling: when on, cookies set by a response are sent on the
    // redirects of the same request (nothing is kept after the request).
    Error SetCookieHandling(bool enabled);
    Error SetFollowRedirects(bool follow);
    // While redirects are followed, each one only where policy allows (every one when it is
    // empty, the default); a refused one makes the transfer fail with RedirectTargetRefused.
    Error SetRedirectPolicy(RedirectPolicy policy);
    // Bounds the whole transfer and the body (TransferLimits.h); none until this is called.
    // Test hooks named there replace the session's from here on.
    Error SetTransferLimits(TransferLimits limits);
    // Header lines separated by "\r\n" (empty lines skipped); each must be "Name: value".
    // A later line whose name equals an earlier one (letter case ignored) replaces it when
    // replace is true, else both are sent. An Accept line of our own keeps libcurl from adding
    // its own; libcurl adds no User-Agent and no "Expect: 100-continue".
    Error AddHeaders(std::u16string_view block, bool replace);

    // Connects (through the proxy when one applies) and starts sending the request with body.
    Error Send(std::span<const std::uint8_t> body);
    // Waits until the headers of the final response have arrived (redirects followed and
    // 1xx responses skipped on the way).
    Error ReceiveResponse();
    // The number of body bytes ready to be read, waiting for more when none are; 0 at the end of
    // the body. A body cut short (fewer bytes than announced, broken chunked framing, time-out)
    // makes this or Read fail once the bytes that did arrive have been read.
    Error QueryDataAvailable(std::size_t& count);
    // Copies up to buffer.size() ready bytes (waiting when none are ready).
    Error Read(std::span<std::uint8_t> buffer, std::size_t& read);
    // Reads the rest of the body into append, the bytes already ready first and then each chunk
    // as it arrives: one pass into the caller's buffer instead of a copy through Read's. Ends
    // with no error at the end of the body; with the transfer's error when the body breaks off
    // (what arrived is handed over); with BodyTooLarge when append refuses a chunk.
    using BodySink = std::function<bool(std::span<const std::uint8_t> chunk)>;
    Error ReadAll(const BodySink& append);

    // Status line and header lines of the final response as UTF-16LE bytes, each line ended by
    // "\r\n", then the blank line and one zero unit. When buffer is too small it fails with
    // InvalidArgument and sets size to the number of bytes needed; otherwise fills it and sets
    // size to the bytes written.
    Error QueryRawHeaders(std::span<std::uint8_t> buffer, std::size_t& size) const;
    // The same headers as code-page-936 bytes, and the status code (0 before a response).
    std::string RawHeaders() const;
    int StatusCode() const;
    // The length the final response announced, when it did.
    std::optional<std::uint64_t> ContentLength() const;

    struct Impl;  // opaque; holds the libcurl handles

  private:
    explicit HttpRequest(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qubrelo::http
