/*
 * HttpRequestObject keeps settings that outlive a request (time-outs, proxy, credentials, options,
 * transfer limits) and per-request state (verb, parsed address, header block, response). Open
 * resets the per-request state and parses the URL, SetRequestHeader then builds a UTF-16 header
 * block, and Send runs Exchange, which needs a successful Open first. Exchange opens its own
 * session, connection and request for each send, applies the stored settings, sends, reads the
 * whole body and splits the raw headers. response_ is replaced only when every step succeeded, so
 * a failure leaves the empty response Send started with.
 */
#include "web/RequestObject.h"

#include <utility>
#include <vector>

#include "platform/http/HttpTransport.h"
#include "platform/http/LargeBuffer.h"
#include "text/CodePage.h"

namespace qubrelo {

namespace {

http::Error Refused(http::ErrorCode code, std::string message) {
    return {code, std::move(message)};
}

}  // namespace

RequestResult HttpRequestObject::SetTimeouts(int resolveMs, int connectMs, int sendMs,
                                             int receiveMs) {
    // Index 0 is resolve, 1 connect, 2 send and 3 receive, the order in which Exchange hands them
    // to the transport; no value is checked.
    timeouts_[0] = resolveMs;
    timeouts_[1] = connectMs;
    timeouts_[2] = sendMs;
    timeouts_[3] = receiveMs;
    return {};
}

RequestResult HttpRequestObject::SetProxy(ProxySetting setting, std::string_view server) {
    switch (setting) {
        case ProxySetting::Named:
            // A refused Named call leaves the previous proxy setting in place.
            if (server.empty()) {
                return Refused(http::ErrorCode::InvalidArgument, "a named proxy needs a server");
            }
            proxy_ = TextToUtf16(server);
            proxyFromEnvironment_ = false;
            return {};
        case ProxySetting::System:
        case ProxySetting::Direct:
            proxy_.clear();
            // System and Direct both drop a named proxy; only System turns the environment lookup
            // on.
            proxyFromEnvironment_ = setting == ProxySetting::System;
            return {};
    }
    return Refused(http::ErrorCode::InvalidArgument, "no such proxy setting");
}

RequestResult HttpRequestObject::SetProxyCredentials(std::string_view user,
                                                     std::string_view password,
                                                     CredentialsFor target) {
    Credentials credentials{TextToUtf16(user), TextToUtf16(password)};
    switch (target) {
        case CredentialsFor::Proxy:
            proxyCredentials_ = std::move(credentials);
            return {};
        case CredentialsFor::Server:
            serverCredentials_ = std::move(credentials);
            return {};
    }
    return Refused(http::ErrorCode::InvalidArgument, "no such credentials target");
}

void HttpRequestObject::SetOption(RequestOption option, std::int32_t value) {
    if (option == RequestOption::EnableRedirects) followRedirects_ = value != 0;
    // Every option is stored for reading back. The certificate-error flags change nothing:
    // certificates are always verified, so a request cannot be intercepted.
    options_[option] = value;
}

std::int32_t HttpRequestObject::Option(RequestOption option) const {
    if (const auto found = options_.find(option); found != options_.end()) return found->second;
    // Before any write, EnableRedirects reads 1 while redirects are followed and other options
    // read 0; after a write, the stored value comes back as written.
    return option == RequestOption::EnableRedirects && followRedirects_ ? 1 : 0;
}

RequestResult HttpRequestObject::Open(std::string_view method, std::string_view url) {
    // A failed open must not leave the previous address, headers or answer behind: a following
    // send would otherwise go to the old address and report success.
    url_.reset();
    headers_.clear();
    response_ = {};
    if (method.empty()) return Refused(http::ErrorCode::InvalidArgument, "no method");
    // verb_ and url_ are set only when the address parses; otherwise CrackUrl's error is returned
    // as it is.
    auto parts = http::CrackUrl(TextToUtf16(url));
    if (!parts.ok()) return std::move(parts).error();
    verb_ = TextToUtf16(method);
    url_ = std::move(parts).value();
    return {};
}

RequestResult HttpRequestObject::SetRequestHeader(std::string_view name, std::string_view value) {
    if (!url_) return Refused(http::ErrorCode::WrongState, "a header before Open");
    // A line break in either would let one call add further header lines.
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos) {
        return Refused(http::ErrorCode::InvalidArgument, "not a header line");
    }
    // Each call appends "name: value\r\n" to one block, which Exchange adds to the transport
    // request in a single call.
    headers_ += TextToUtf16(name) + u": " + TextToUtf16(value) + u"\r\n";
    return {};
}

RequestResult HttpRequestObject::Send(std::string_view text) {
    // The text's bytes go out unchanged, with no character conversion.
    return Send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

RequestResult HttpRequestObject::Send(std::span<const std::uint8_t> bytes) {
    response_ = {};  // a refused send must not leave the last answer readable
    if (!url_) return Refused(http::ErrorCode::WrongState, "Send before a successful Open");
    return Exchange(bytes);
}

Text HttpRequestObject::ResponseText() const {
    // The body's bytes are taken as text, passed through TextToUtf16 and then back through
    // Utf16ToText.
    return Utf16ToText(TextToUtf16(std::string_view(
        reinterpret_cast<const char*>(response_.body.data()), response_.body.size())));
}

Result<Text, http::Error> HttpRequestObject::GetAllResponseHeaders() const {
    // Only a completed Exchange sets received; Open and Send clear it first.
    if (!response_.received) return Refused(http::ErrorCode::WrongState, "no response");
    return response_.headersWithoutStatusLine;
}

RequestResult HttpRequestObject::Exchange(std::span<const std::uint8_t> body) {
    const http::UrlComponents& url = *url_;
    const bool secure = url.scheme == http::Scheme::Https;
    // A named proxy comes first; SetProxy never leaves both set.
    const http::AccessType access = !proxy_.empty()         ? http::AccessType::NamedProxy
                                    : proxyFromEnvironment_ ? http::AccessType::EnvironmentProxy
                                                            : http::AccessType::NoProxy;
    auto session = http::HttpSession::Open(access, proxy_, limits_.testHooks);
    if (!session.ok()) return std::move(session).error();
    auto connection = http::HttpConnection::Connect(*session, url.host, url.port);
    if (!connection.ok()) return std::move(connection).error();
    // An empty path becomes "/": path "" and extra "?q=1" give "/?q=1".
    const std::u16string objectName = url.path.empty() ? u"/" + url.extra : url.path + url.extra;
    auto opened = http::HttpRequest::Open(*connection, verb_, objectName, secure);
    if (!opened.ok()) return std::move(opened).error();
    http::HttpRequest& request = *opened;
    // Maps the transport's Error to a RequestResult, so each setup call returns early on its first
    // failure.
    const auto step = [](http::Error error) -> RequestResult {
        if (error.ok()) return {};
        return error;
    };
    // Limits, time-outs, credentials, redirects and headers are applied in this order before
    // sending; a failure in any of them leaves response_ empty.
    if (auto done = step(request.SetTransferLimits(limits_)); !done.ok()) return done;
    if (auto done =
            step(request.SetTimeouts(timeouts_[0], timeouts_[1], timeouts_[2], timeouts_[3]));
        !done.ok()) {
        return done;
    }
    if (serverCredentials_) {
        if (auto done = step(request.SetCredentials(
                http::AuthTarget::Server, serverCredentials_->user, serverCredentials_->password));
            !done.ok()) {
            return done;
        }
    }
    if (proxyCredentials_) {
        if (auto done = step(request.SetCredentials(
                http::AuthTarget::Proxy, proxyCredentials_->user, proxyCredentials_->password));
            !done.ok()) {
            return done;
        }
    }
    if (auto done = step(request.SetFollowRedirects(followRedirects_)); !done.ok()) return done;
    if (!headers_.empty()) {
        if (auto done = step(request.AddHeaders(headers_, /*replace=*/true)); !done.ok()) {
            return done;
        }
    }
    if (auto done = step(request.Send(body)); !done.ok()) return done;
    if (auto done = step(request.ReceiveResponse()); !done.ok()) return done;

    Response response;
    // One 256 KiB buffer is reused for every read; a read of 0 bytes ends the body.
    std::vector<std::uint8_t> chunk(256 * 1024);
    for (;;) {
        std::size_t read = 0;
        // A broken body is a failed Send.
        if (auto done = step(request.Read(chunk, read)); !done.ok()) return done;
        if (read == 0) break;
        // A body the memory cannot hold is a failed Send, not the end of the program.
        if (!http::AppendToBody(response.body, chunk.data(), read, 0, limits_.testHooks)) {
            return Refused(http::ErrorCode::BodyTooLarge, "the body does not fit in memory");
        }
    }
    const std::string raw = request.RawHeaders();
    // For "HTTP/1.1 404 Not Found" the spaces sit at 8 and 12, so statusText is "Not Found". With
    // no second space it is empty, and raw text without "\r\n" is all status line, with no header
    // lines.
    const std::size_t firstLineEnd = raw.find("\r\n");
    const std::string statusLine = raw.substr(0, firstLineEnd);
    response.headersWithoutStatusLine =
        firstLineEnd == std::string::npos ? std::string() : raw.substr(firstLineEnd + 2);
    const std::size_t reasonStart = statusLine.find(' ', statusLine.find(' ') + 1);
    response.statusText =
        reasonStart == std::string::npos ? std::string() : statusLine.substr(reasonStart + 1);
    // The numeric status comes from the transport, not from the parsed line.
    response.status = request.StatusCode();
    response.received = true;
    // Every earlier return leaves the response that Send emptied.
    response_ = std::move(response);
    return {};
}

}  // namespace qubrelo
