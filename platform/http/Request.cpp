// Requests: their settings, sending, the response headers and reading the body.

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/http/detail/RequestPump.h"
#include "text/CodePage.h"

namespace qubrelo::http {

using detail::Clock;
using detail::EncodeObjectName;
using detail::HeaderLine;
using detail::InjectedFault;
using detail::kBufferSize;

namespace {

// Tells libcurl how a header line fared: returning the full byte count keeps the transfer going,
// and 0 (OnHeaderLine refused the line) makes libcurl abort the transfer with a write error.
std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpRequest::Impl*>(user)->OnHeaderLine(std::string_view(data, size * count))
               ? size * count
               : 0;
}

// libcurl hands size * count body bytes. OnBody's return goes back unchanged, and libcurl reads
// any value other than that count as CURL_WRITEFUNC_PAUSE (a pause) or as a failure that ends the
// transfer.
std::size_t BodyCallback(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<HttpRequest::Impl*>(user)->OnBody(data, size * count);
}

// Only the upload count is used; the download arguments are ignored. Every change in it refreshes
// lastActivity. uploaded turns true once the connection exists and the count has reached the
// body's length, so an empty body counts as uploaded as soon as the connection is made. Any
// non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, so the stop flag is checked
// on every progress call.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* impl = static_cast<HttpRequest::Impl*>(user);
    if (ulnow != impl->lastUploaded) {
        impl->lastUploaded = ulnow;
        impl->lastActivity = Clock::now();
    }
    if (impl->connected && ulnow >= static_cast<curl_off_t>(impl->body.size())) {
        impl->uploaded = true;
    }
    return StopRequested(impl->limits.stop) ? 1 : 0;
}

// libcurl calls this once the connection is ready (proxy tunnel and TLS included) and just before
// the request goes out. Send's Pump waits for connected.
int PrereqCallback(void* user, char*, char*, int, int) {
    auto* impl = static_cast<HttpRequest::Impl*>(user);
    impl->connected = true;
    impl->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

}  // namespace

HttpRequest::HttpRequest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is a complete type, because
// std::unique_ptr<Impl> needs the full type to delete it. Impl stays on the heap, so its address,
// which libcurl holds as callback data, survives a move of the HttpRequest.
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;
HttpRequest::~HttpRequest() = default;

Result<HttpRequest> HttpRequest::Open(const HttpConnection& connection, std::u16string_view verb,
                                      std::u16string_view objectName, bool secure) {
    // The injected fault comes before any check, so a test sees it even for arguments that would
    // be refused.
    if (Fails(connection.session_.Hooks(), TransportOperation::OpenRequest)) {
        return InjectedFault();
    }
    if (verb.empty()) return Error{ErrorCode::InvalidArgument, "no verb"};
    auto impl = std::make_unique<Impl>();
    Error created;
    impl->easy = detail::CurlHandle::Create(created);
    impl->multi.reset(curl_multi_init());
    if (!impl->easy || !impl->multi) {
        return Error{ErrorCode::Internal, "could not create transfer handles"};
    }
    impl->verb = Utf16ToUtf8(verb);
    // Port 0 stands for the scheme's default: 443 with TLS, 80 without.
    const std::uint16_t port = connection.port_ != 0 ? connection.port_ : (secure ? 443 : 80);
    std::string host = connection.host_;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    impl->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                EncodeObjectName(objectName);
    // The proxy is chosen here, when the request is opened, from the scheme; "" means a direct
    // connection.
    impl->proxy = connection.session_.ProxyFor(secure ? Scheme::Https : Scheme::Http);
    impl->proxyFromEnvironment = connection.session_.ProxyFromEnvironment();
    impl->connections = connection.session_.Connections();
    // The session's hooks are kept until SetTransferLimits names others.
    impl->testHooks = connection.session_.Hooks();
    return HttpRequest(std::move(impl));
}

Error HttpRequest::SetTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs) {
    if (Fails(impl_->testHooks, TransportOperation::SetTimeouts)) return InjectedFault();
    // -1 is allowed and means no limit, like 0; anything below -1 is refused.
    if (resolveMs < -1 || connectMs < -1 || sendMs < -1 || receiveMs < -1) {
        return {ErrorCode::InvalidArgument, "negative time-out"};
    }
    // Like every setter, this works only before Send; after that the state is no longer Opened.
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // -1 and 0 both mean no limit.
    impl_->resolveMs = std::max(resolveMs, 0);
    impl_->connectMs = std::max(connectMs, 0);
    impl_->sendMs = std::max(sendMs, 0);
    impl_->receiveMs = std::max(receiveMs, 0);
    return {};
}

Error HttpRequest::SetCredentials(AuthTarget target, std::u16string_view user,
                                  std::u16string_view password) {
    if (Fails(impl_->testHooks, target == AuthTarget::Server
                                    ? TransportOperation::SetServerCredentials
                                    : TransportOperation::SetProxyCredentials)) {
        return InjectedFault();
    }
    // An empty password is kept. An empty user name is refused, and Send adds Basic authentication
    // only when a user name is set.
    if (user.empty()) return {ErrorCode::InvalidArgument, "no user name"};
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // Credentials travel as code-page-936 bytes, like every other text of the tool.
    if (target == AuthTarget::Server) {
        impl_->user = Utf16ToText(user);
        impl_->password = Utf16ToText(password);
    } else {
        impl_->proxyUser = Utf16ToText(user);
        impl_->proxyPassword = Utf16ToText(password);
    }
    return {};
}

Error HttpRequest::SetCookieHandling(bool enabled) {
    if (Fails(impl_->testHooks, TransportOperation::SetCookieHandling)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    impl_->cookies = enabled;
    return {};
}

Error HttpRequest::SetFollowRedirects(bool follow) {
    if (Fails(impl_->testHooks, TransportOperation::SetFollowRedirects)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    impl_->followRedirects = follow;
    return {};
}

Error HttpRequest::SetRedirectPolicy(RedirectPolicy policy) {
    if (Fails(impl_->testHooks, TransportOperation::SetRedirectPolicy)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    impl_->redirectPolicy = std::move(policy);
    return {};
}

Error HttpRequest::SetTransferLimits(TransferLimits limits) {
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // The hooks are replaced first, so every later Fails check asks the hooks of these limits.
    if (limits.testHooks != nullptr) impl_->testHooks = limits.testHooks;
    impl_->limits = std::move(limits);
    return {};
}

Error HttpRequest::AddHeaders(std::u16string_view block, bool replace) {
    if (Fails(impl_->testHooks, TransportOperation::AddHeaders)) return InjectedFault();
    if (impl_->state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // The whole block is parsed before any header is stored, so one bad line leaves the request's
    // headers as they were.
    const std::string text = Utf16ToText(block);
    std::vector<HeaderLine> parsed;
    std::size_t start = 0;
    // The test is <= so that the piece after the last "\r\n" is also visited. For "A: 1\r\nB: 2"
    // the pieces are "A: 1" and "B: 2". A trailing "\r\n" yields one empty piece, which is
    // skipped. start then moves past the end and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 2;
        if (TrimBlanks(line).empty()) continue;
        // After splitting at "\r\n", any CR or LF still in a line is a lone one and is refused.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            return {ErrorCode::InvalidArgument, "bare line break in a header line"};
        }
        // The name is the text before the first colon, with blanks trimmed. A line with no colon,
        // or with only blanks before it, has an empty name. The stored line is the whole line with
        // blanks trimmed.
        const auto colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos
                                          ? std::string_view{}
                                          : TrimBlanks(line.substr(0, colon));
        if (name.empty()) {
            return {ErrorCode::InvalidArgument, "header line without a name: " + std::string(line)};
        }
        parsed.push_back({std::string(name), std::string(TrimBlanks(line))});
    }
    // Lines are merged one at a time, so a repeated name in the same block is treated like one
    // from an earlier call. Only the first header with that name is affected.
    for (HeaderLine& header : parsed) {
        auto existing = std::find_if(
            impl_->headers.begin(), impl_->headers.end(),
            [&](const HeaderLine& h) { return EqualIgnoringAsciiCase(h.name, header.name); });
        // When replace is set and the name already exists, an empty value removes the old header,
        // and any other value takes its place in the list. Without replace, an empty-valued line
        // is kept and Send sends it as "Name;".
        if (replace && existing != impl_->headers.end()) {
            const std::string_view value =
                TrimBlanks(std::string_view(header.line).substr(header.line.find(':') + 1));
            if (value.empty()) {
                impl_->headers.erase(existing);
            } else {
                *existing = std::move(header);
            }
        } else {
            impl_->headers.push_back(std::move(header));
        }
    }
    return {};
}

Error HttpRequest::Send(std::span<const std::uint8_t> body) {
    if (Fails(impl_->testHooks, TransportOperation::Send)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Opened) return {ErrorCode::WrongState, "already sent"};
    // The state changes before any setup can fail, so a Send that fails cannot be repeated on this
    // request.
    r.state = Impl::State::Sent;
    CURL* e = r.easy.get();
    // Two limits near the int maximum add up past it: sum in 64 bits (clamped by ApplyCommon).
    const std::int64_t connectLimit =
        std::int64_t{r.connectMs} + (r.connectMs > 0 ? std::int64_t{r.resolveMs} : 0);
    r.easy.ApplyCommon(r.url,
                       {.connectTimeout = std::chrono::milliseconds(connectLimit),
                        .deadline = r.limits.deadline,
                        .maxAnnouncedBody = r.limits.truncateBody ? 0 : r.limits.maxBodyBytes,
                        .proxyFromEnvironment = r.proxyFromEnvironment,
                        .connections = r.connections,
                        .stop = r.limits.stop,
                        .testHooks = r.testHooks});
    r.easy.Set(CURLOPT_URL, r.url.c_str());
    // The path goes out as EncodeObjectName made it; libcurl does not squash "/./" or "/../"
    // sequences.
    r.easy.Set(CURLOPT_PATH_AS_IS, 1L);
    r.easy.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    r.easy.Set(CURLOPT_BUFFERSIZE, kBufferSize);
    if (!r.proxy.empty()) {
        r.easy.Set(CURLOPT_PROXY, r.proxy.c_str());
        // The proxy's reply to CONNECT does not reach HeaderCallback, so the header block holds
        // only the server's response.
        r.easy.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    if (!r.user.empty()) {
        r.easy.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        r.easy.Set(CURLOPT_USERNAME, r.user.c_str());
        r.easy.Set(CURLOPT_PASSWORD, r.password.c_str());
    }
    if (!r.proxyUser.empty()) {
        r.easy.Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        r.easy.Set(CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
        r.easy.Set(CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
    }
    // An empty file name turns on libcurl's cookie engine without reading any file, so cookies
    // live only inside this handle.
    if (r.cookies) r.easy.Set(CURLOPT_COOKIEFILE, "");
    r.easy.Set(CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    r.easy.SetRedirectPolicy(r.redirectPolicy);

    // Method and body.
    r.body.assign(body.begin(), body.end());
    const bool hasBody = !r.body.empty();
    const auto setBody = [&] {
        r.easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        // With size 0, the "" pointer still marks the body as given, so libcurl does not fall back
        // to its read callback.
        r.easy.Set(CURLOPT_POSTFIELDS,
                   r.body.empty() ? "" : reinterpret_cast<const char*>(r.body.data()));
    };
    // HEAD sends no body and reads none. A GET without a body is a plain GET. POST always sends
    // its body, even an empty one. Every other verb, and a GET that carries a body, goes out as a
    // custom request that has the body and its length.
    if (r.verb == "HEAD") {
        r.easy.Set(CURLOPT_NOBODY, 1L);
    } else if (r.verb == "GET" && !hasBody) {
        r.easy.Set(CURLOPT_HTTPGET, 1L);
    } else if (r.verb == "POST") {
        r.easy.Set(CURLOPT_POST, 1L);
        setBody();
    } else {
        r.easy.Set(CURLOPT_CUSTOMREQUEST, r.verb.c_str());
        if (hasBody || r.verb != "GET") setBody();
    }

    // Header lines: ours as given; keep libcurl from adding Accept, Expect or a form type.
    std::vector<std::string> lines;
    const auto append = [&](std::string line) { lines.push_back(std::move(line)); };
    const auto has = [&](std::string_view name) {
        return std::any_of(r.headers.begin(), r.headers.end(), [&](const HeaderLine& h) {
            return EqualIgnoringAsciiCase(h.name, name);
        });
    };
    for (const HeaderLine& header : r.headers) {
        const std::string_view value =
            TrimBlanks(std::string_view(header.line).substr(header.line.find(':') + 1));
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        append(value.empty() ? header.name + ";" : header.line);
    }
    // These lines carry no value, so they only remove libcurl's own Accept, its "Expect:
    // 100-continue" and the form Content-Type it adds to posted fields. A header the caller set is
    // left alone.
    if (!has("Accept")) append("Accept:");
    if (!has("Expect")) append("Expect:");
    if (!has("Content-Type")) append("Content-Type:");
    r.easy.SetHeaders(lines);

    r.easy.Set(CURLOPT_HEADERFUNCTION, &HeaderCallback);
    // Every callback receives the heap-held Impl, which stays in place for as long as the handles
    // exist.
    r.easy.Set(CURLOPT_HEADERDATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_WRITEFUNCTION, &BodyCallback);
    r.easy.Set(CURLOPT_WRITEDATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    r.easy.Set(CURLOPT_XFERINFODATA, static_cast<void*>(&r));
    r.easy.Set(CURLOPT_PREREQFUNCTION, &PrereqCallback);
    r.easy.Set(CURLOPT_PREREQDATA, static_cast<void*>(&r));

    // Errors from the Set calls above are gathered and checked once, here. Finish records the
    // error in finalError, which is returned.
    if (!r.easy.SetupError().ok()) {
        r.Finish(r.easy.SetupError());
        return r.finalError;
    }
    if (curl_multi_add_handle(r.multi.get(), e) != CURLM_OK) {
        r.Finish({ErrorCode::Internal, "could not start the transfer"});
        return r.finalError;
    }
    // inMulti is set only after the handle has joined the multi handle.
    r.inMulti = true;
    // Send returns once the connection is ready; the body may still be on its way. If the transfer
    // ends first and leaves no error behind, Send reports SendFailed.
    r.Pump([&] { return r.connected; });
    if (!r.connected) {
        return r.finalError.ok() ? Error{ErrorCode::SendFailed, "no connection"} : r.finalError;
    }
    return {};
}

Error HttpRequest::ReceiveResponse() {
    if (Fails(impl_->testHooks, TransportOperation::ReceiveResponse)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Sent) return {ErrorCode::WrongState, "not sent"};
    r.Pump([&] { return r.finalHeaders; });
    // A transfer that ended with no error and left a recorded header block also counts as
    // answered, even though finalHeaders is not set.
    const bool answered = r.finalHeaders || (r.done && r.finalError.ok() && !r.lastBlock.empty());
    if (!answered) {
        return r.finalError.ok() ? Error{ErrorCode::ReceiveFailed, "no response"} : r.finalError;
    }
    r.state = Impl::State::Received;
    return {};
}

Error HttpRequest::QueryDataAvailable(std::size_t& count) {
    Impl& r = *impl_;
    count = 0;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    // Pumping stops as soon as some bytes are buffered, or when the transfer ends.
    r.Pump([&] { return r.Available() > 0; });
    if (r.Available() > 0) {
        count = r.Available();
    } else if (!r.finalError.ok()) {
        // The body broke off: announce one more byte so that the reader's next Read reports it.
        count = 1;
    }
    return {};
}

Error HttpRequest::Read(std::span<std::uint8_t> buffer, std::size_t& read) {
    read = 0;
    if (Fails(impl_->testHooks, TransportOperation::Read)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    // An empty buffer returns at once with read 0, and nothing is pumped.
    if (buffer.empty()) return {};
    r.Pump([&] { return r.Available() > 0; });
    // With nothing buffered, the transfer has ended, so finalError is empty at the clean end and
    // read stays 0.
    if (r.Available() == 0) return r.finalError;  // none at the clean end of the body
    read = std::min(buffer.size(), r.Available());
    std::memcpy(buffer.data(), r.pending.data() + r.pendingOffset, read);
    r.pendingOffset += read;
    // Once the buffer has been read to its end it is emptied, so buffered bytes do not pile up
    // across reads.
    if (r.pendingOffset == r.pending.size()) {
        r.pending.clear();
        r.pendingOffset = 0;
    }
    // Bytes have been taken from the buffer, so the transfer is told to go on.
    r.Resume();
    return {};
}

Error HttpRequest::ReadAll(const BodySink& append) {
    if (Fails(impl_->testHooks, TransportOperation::Read)) return InjectedFault();
    Impl& r = *impl_;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    Error refused{ErrorCode::BodyTooLarge, "the reader took no more of the body"};
    // Bytes buffered before this call go to the sink first, in one span. If the sink refuses them
    // they stay buffered.
    if (r.Available() > 0) {
        if (!append({r.pending.data() + r.pendingOffset, r.Available()})) return refused;
        r.pending.clear();
        r.pendingOffset = 0;
    }
    // While sink is set, arriving chunks go to the caller's sink. The predicate is never true, so
    // Pump runs until the transfer ends. sink is cleared afterwards so that no reference to append
    // outlives this call.
    r.sink = &append;
    r.Resume();
    r.Pump([] { return false; });
    r.sink = nullptr;
    return r.sinkRefused ? refused : r.finalError;
}

Error HttpRequest::QueryRawHeaders(std::span<std::uint8_t> buffer, std::size_t& size) const {
    if (Fails(impl_->testHooks, TransportOperation::QueryRawHeaders)) return InjectedFault();
    const Impl& r = *impl_;
    if (r.state != Impl::State::Received) return {ErrorCode::WrongState, "no response"};
    const ByteBuffer wide = AnsiToUtf16(r.lastBlock);  // ends with its zero unit
    // An empty block still needs 2 bytes, one zero unit. The buffer is zero-filled first, so those
    // bytes are the terminator. "HTTP/1.1 200 OK\r\n\r\n" is 19 characters, which gives 40 bytes
    // with the zero unit.
    const std::size_t needed = wide.empty() ? 2 : wide.size();
    if (buffer.size() < needed) {
        size = needed;
        return {ErrorCode::InvalidArgument, "buffer too small"};
    }
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(needed), 0);
    std::copy(wide.begin(), wide.end(), buffer.begin());
    size = needed;
    return {};
}

std::string HttpRequest::RawHeaders() const { return impl_->lastBlock; }

int HttpRequest::StatusCode() const { return impl_->lastCode; }

// Only a received response has a length, and libcurl reports -1 when none was announced, which
// gives an empty result.
std::optional<std::uint64_t> HttpRequest::ContentLength() const {
    std::optional<std::uint64_t> length;
    curl_off_t announced = -1;
    if (impl_->state == Impl::State::Received &&
        curl_easy_getinfo(impl_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced >= 0) {
        length = static_cast<std::uint64_t>(announced);
    }
    return length;
}

}  // namespace qubrelo::http
