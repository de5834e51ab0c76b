#pragma once

// The request object: a synchronous HTTP request with the members callers of the classic request
// object use, over platform/http. RequestObject is what a fetch needs of one (so a test can
// record the calls); HttpRequestObject is the real one.
//
// Texts are code-page-936 text. SetTimeouts(resolve, connect, send, receive) in ms;
// SetProxy(setting, server) with Named for a named proxy ("host:port" or
// "http=host:port;https=host:port"), System for the system's settings (the proxy variables, as
// curl reads them) and Direct (also the state before any SetProxy); SetProxyCredentials and
// SetCredentials (the same) store credentials for the proxy or the server; Open(method, url)
// starts a new request (its headers and the last response are dropped; time-outs, proxy,
// credentials and options stay); SetRequestHeader(name, value); Send(text) sends the text's bytes,
// Send(bytes) the bytes; GetAllResponseHeaders. ResponseBody, ResponseText, Status, StatusText.
// Option EnableRedirects follows redirects (on by default); Option SslErrorIgnoreFlags is stored
// but never turns certificate verification off: a server whose certificate does not verify
// fails the Send like an unreachable one.
//
// A Send that fails (no connection, time-out, TLS failure, broken body) reports the transport's
// error and leaves an empty response: no body, no headers, status 0. Used by one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/HttpError.h"
#include "platform/http/TransferLimits.h"
#include "platform/http/Url.h"
#include "text/Result.h"
#include "text/Text.h"

namespace qubrelo {

enum class ProxySetting { System = 0, Direct = 1, Named = 2 };
enum class CredentialsFor { Server = 0, Proxy = 1 };
enum class RequestOption { SslErrorIgnoreFlags = 4, EnableRedirects = 6 };

using RequestResult = Result<void, http::Error>;

class RequestObject {
  public:
    virtual ~RequestObject() = default;

    virtual RequestResult SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) = 0;
    virtual RequestResult SetProxy(ProxySetting setting, std::string_view server = {}) = 0;
    virtual RequestResult SetProxyCredentials(std::string_view user, std::string_view password,
                                              CredentialsFor target) = 0;
    virtual void SetOption(RequestOption option, std::int32_t value) = 0;
    virtual RequestResult Open(std::string_view method, std::string_view url) = 0;
    virtual RequestResult SetRequestHeader(std::string_view name, std::string_view value) = 0;
    virtual RequestResult Send(std::string_view text = {}) = 0;
    virtual RequestResult Send(std::span<const std::uint8_t> bytes) = 0;
    // Bounds the Sends from now on (platform/http/TransferLimits.h); a Send the limits end fails
    // like a broken one.
    virtual void SetTransferLimits(http::TransferLimits limits) = 0;

    virtual ByteBuffer ResponseBody() const = 0;
    // The header lines of the response without its status line; fails before a response.
    virtual Result<Text, http::Error> GetAllResponseHeaders() const = 0;
    virtual int Status() const = 0;
};

class HttpRequestObject final : public RequestObject {
  public:
    RequestResult SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) override;
    RequestResult SetProxy(ProxySetting setting, std::string_view server = {}) override;
    RequestResult SetProxyCredentials(std::string_view user, std::string_view password,
                                      CredentialsFor target) override;
    RequestResult SetCredentials(std::string_view user, std::string_view password,
                                 CredentialsFor target) {
        return SetProxyCredentials(user, password, target);
    }
    void SetOption(RequestOption option, std::int32_t value) override;
    // The value written last; EnableRedirects reads 1 while redirects are followed.
    std::int32_t Option(RequestOption option) const;
    RequestResult Open(std::string_view method, std::string_view url) override;
    RequestResult SetRequestHeader(std::string_view name, std::string_view value) override;
    using RequestObject::Send;
    RequestResult Send(std::string_view text = {}) override;
    RequestResult Send(std::span<const std::uint8_t> bytes) override;
    void SetTransferLimits(http::TransferLimits limits) override { limits_ = std::move(limits); }

    ByteBuffer ResponseBody() const override { return response_.body; }
    Text ResponseText() const;
    Result<Text, http::Error> GetAllResponseHeaders() const override;
    int Status() const override { return response_.status; }
    Text StatusText() const { return response_.statusText; }

  private:
    struct Credentials {
        std::u16string user;
        std::u16string password;
    };
    struct Response {
        bool received = false;
        int status = 0;
        Text statusText;
        Text headersWithoutStatusLine;
        ByteBuffer body;
    };

    RequestResult Exchange(std::span<const std::uint8_t> body);

    // Defaults of the request object: no resolve limit, 60 s to connect, 30 s to send and receive.
    int timeouts_[4] = {0, 60000, 30000, 30000};
    std::u16string proxy_;
    bool proxyFromEnvironment_ = false;  // until SetProxy(System): direct
    std::optional<Credentials> serverCredentials_;
    std::optional<Credentials> proxyCredentials_;
    bool followRedirects_ = true;
    std::map<RequestOption, std::int32_t> options_;
    http::TransferLimits limits_;
    std::u16string verb_;
    std::optional<http::UrlComponents> url_;
    std::u16string headers_;
    Response response_;
};

}  // namespace qubrelo
