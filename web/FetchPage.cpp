#include "web/FetchPage.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/HttpTransport.h"
#include "platform/http/LargeBuffer.h"
#include "text/Charset.h"
#include "text/CodePage.h"
#include "text/Primitives.h"
#include "text/Search.h"
#include "text/regex/RegexObject.h"
#include "web/ResponseHeaders.h"
#include "web/cookies/Cookies.h"

namespace qubrelo {

namespace {

// The UTF-16 string of a buffer from AnsiToUtf16, without its terminator.
std::u16string Wide(const ByteBuffer& buffer) {
    std::u16string out;
    out.reserve(buffer.size() / 2);
    for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

std::u16string Wide(std::string_view text) { return Wide(AnsiToUtf16(text)); }

// The verbs by method number; anything else is a GET.
const char* VerbFor(int method) {
    switch (method) {
        case 1:
            return "POST";
        case 2:
            return "HEAD";
        case 3:
            return "PUT";
        default:
            return "GET";
    }
}

int TimeoutMilliseconds(int timeoutSeconds) {
    if (timeoutSeconds <= 0) return 30000;
    const double ms = static_cast<double>(timeoutSeconds) * 1000.0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

namespace fetch_status {
Text PlatformUnsupported() { return Utf8ToText("700 当前系统不支持WinHttp服务!"); }
Text BadUrl() { return Utf8ToText("701 解析URL地址失败!"); }
Text SessionFailed() { return Utf8ToText("702 创建WinHttp会话失败!"); }
Text ConnectionFailed() { return Utf8ToText("703 创建WinHttp连接失败!"); }
Text RequestFailed() { return Utf8ToText("704 创建WinHttp请求失败!"); }
Text TimeoutsFailed() { return Utf8ToText("705 设置超时时间失败!"); }
Text ServerCredentialsFailed() { return Utf8ToText("706 设置服务器凭证失败!"); }
Text ProxyCredentialsFailed() { return Utf8ToText("707 设置代理凭证失败!"); }
Text CookieOptionFailed() { return Utf8ToText("708 禁止自动设置Cookies失败!"); }
Text RedirectOptionFailed() { return Utf8ToText("709 重定向设置失败!"); }
Text HeadersFailed() { return Utf8ToText("710 设置协议头失败!"); }
Text SendFailed() { return Utf8ToText("711 发送请求失败!"); }
Text NoResponse() { return Utf8ToText("712 服务器未响应!"); }
Text ReadFailed() { return Utf8ToText("713 读取数据失败!"); }
}  // namespace fetch_status

namespace {

// One call of FetchPage, as the steps it takes in order. Each step of the nested stages returns
// whether the call goes on; a step that fails has written its status text.
class PageFetch {
  public:
    PageFetch(std::string_view url, const FetchPageArgs& args)
        : url_(url),
          args_(args),
          receivedCookies_(args.receivedCookies ? *args.receivedCookies : spareReceivedCookies_),
          responseHeaders_(args.responseHeaders ? *args.responseHeaders : spareResponseHeaders_),
          location_(args.location ? *args.location : spareLocation_),
          statusText_(args.statusText ? *args.statusText : spareStatusText_) {}

    Text Run() {
        if (!http::TransportSupported()) {
            statusText_ = fetch_status::PlatformUnsupported();
            return {};
        }
        try {
            if (Stage(&PageFetch::CrackUrl) && Stage(&PageFetch::OpenSession) &&
                Stage(&PageFetch::Connect) && Stage(&PageFetch::OpenRequest) &&
                Stage(&PageFetch::SetTimeouts) && ApplySettings() &&
                Stage(&PageFetch::AddHeaderBlock) && Stage(&PageFetch::Send) &&
                Stage(&PageFetch::Receive)) {
                ReadBody();
                finished_ = true;
                if (TakeHeaderText()) {
                    TakeBodyAndText();
                    DecodeCharacterSet();
                }
            }
        } catch (const std::bad_alloc&) {
            // A page too large for the memory left: reported like a failed read, not a crash.
            page_.clear();
            statusText_ = fetch_status::ReadFailed();
        }
        if (earlyEnd_) return {};
        CloseStages();
        return std::move(page_);
    }

  private:
    bool CookiesPresent() const { return args_.cookies != nullptr; }
    bool BodyWanted() const { return args_.responseBody != nullptr; }

    // Enters one of the nested stages, which is closed by an event-processing call at the end.
    bool Stage(bool (PageFetch::*step)()) {
        ++stagesEntered_;
        return (this->*step)();
    }

    bool Fail(Text status) {
        statusText_ = std::move(status);
        return false;
    }

    // A failed exchange with the server: its status text, and the transport's reason for
    // callers that asked for it.
    bool Fail(Text status, http::Error error) {
        if (args_.transportError) *args_.transportError = std::move(error);
        return Fail(std::move(status));
    }

    bool CrackUrl() {
        const auto parts = http::CrackUrl(Wide(url_));
        if (!parts.ok()) return Fail(fetch_status::BadUrl());
        host_ = Utf16ToText(parts->host);
        objectName_ = parts->path.empty() ? Wide("/") : parts->path + parts->extra;
        port_ = parts->port;
        secure_ = parts->scheme == http::Scheme::Https;
        return true;
    }

    // Direct, or the named proxy for this scheme.
    bool OpenSession() {
        const Text proxyName = args_.proxy.empty() ? Text()
                               : secure_           ? args_.proxy
                                                   : TextConcat({"http=", args_.proxy});
        const http::AccessType access = !args_.proxy.empty() ? http::AccessType::NamedProxy
                                        : args_.proxyFromEnvironment
                                            ? http::AccessType::EnvironmentProxy
                                            : http::AccessType::NoProxy;
        auto opened = http::HttpSession::Open(access, Wide(proxyName), args_.limits.testHooks);
        if (!opened.ok()) return Fail(fetch_status::SessionFailed());
        session_ = std::move(opened).value();
        session_->SetConnectionCache(args_.connections);
        return true;
    }

    bool Connect() {
        auto connected = http::HttpConnection::Connect(*session_, Wide(host_), port_);
        if (!connected.ok()) return Fail(fetch_status::ConnectionFailed());
        connection_ = std::move(connected).value();
        return true;
    }

    bool OpenRequest() {
        auto created = http::HttpRequest::Open(*connection_, Wide(VerbFor(args_.method)),
                                               objectName_, secure_);
        if (!created.ok()) return Fail(fetch_status::RequestFailed());
        request_ = std::move(created).value();
        // A fresh request takes its limits; only one already sent refuses them.
        if (!request_->SetTransferLimits(args_.limits).ok()) {
            return Fail(fetch_status::RequestFailed());
        }
        return true;
    }

    bool SetTimeouts() {
        const int t = TimeoutMilliseconds(args_.timeoutSeconds);
        if (!request_->SetTimeouts(t, t, t, t).ok()) return Fail(fetch_status::TimeoutsFailed());
        return true;
    }

    // The settings after the time-outs, inside their stage: a failure ends the call at once,
    // without the event processing of the stages.
    bool ApplySettings() {
        http::HttpRequest& r = *request_;
        const auto endEarly = [&](Text text) {
            earlyEnd_ = true;
            return Fail(std::move(text));
        };
        if (!args_.userName.empty() && !args_.password.empty() &&
            !r.SetCredentials(http::AuthTarget::Server, Wide(args_.userName), Wide(args_.password))
                 .ok()) {
            return endEarly(fetch_status::ServerCredentialsFailed());
        }
        if (!args_.proxyUser.empty() && !args_.proxyPassword.empty() &&
            !r.SetCredentials(http::AuthTarget::Proxy, Wide(args_.proxyUser),
                              Wide(args_.proxyPassword))
                 .ok()) {
            return endEarly(fetch_status::ProxyCredentialsFailed());
        }
        // Without a cookie list the transport neither sends nor keeps cookies by itself.
        if (!r.SetCookieHandling(CookiesPresent()).ok()) {
            return endEarly(fetch_status::CookieOptionFailed());
        }
        if (args_.refuseRedirects && !r.SetFollowRedirects(false).ok()) {
            return endEarly(fetch_status::RedirectOptionFailed());
        }
        if (!args_.refuseRedirects && args_.redirectPolicy &&
            !r.SetRedirectPolicy(args_.redirectPolicy).ok()) {
            return endEarly(fetch_status::RedirectOptionFailed());
        }
        return true;
    }

    // The caller's lines, then each default line its search does not find.
    bool AddHeaderBlock() {
        Text block =
            args_.requestHeaders.empty() ? Text() : TextConcat({args_.requestHeaders, "\r\n"});
        const auto addUnless = [&](std::string_view search, bool ignoreCase,
                                   std::string_view line) {
            if (TextFind(block, search, std::nullopt, ignoreCase) < 1) {
                block = TextConcat({block, line});
            }
        };
        addUnless("User-Agent: ", true,
                  "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                  "Trident/5.0)\r\n");
        addUnless("Accept: ", true, "Accept: text/html, application/xhtml+xml, */*\r\n");
        addUnless("Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312\r\n");
        addUnless("Accept-Language: ", true, "Accept-Language: zh-cn\r\n");
        addUnless("Content-Type:", false, "Content-Type: application/x-www-form-urlencoded\r\n");
        addUnless("Cache-Control: ", true, "Cache-Control: no-cache\r\n");
        if (CookiesPresent() && !args_.cookies->empty() &&
            TextFind(block, "Cookie: ", std::nullopt, true) < 1) {
            block = TextConcat({block, "Cookie: ", *args_.cookies, "\r\n"});
        }
        if (!request_->AddHeaders(Wide(block), /*replace=*/true).ok()) {
            return Fail(fetch_status::HeadersFailed());
        }
        return true;
    }

    bool Send() {
        if (http::Error error = request_->Send(TextToBytes(args_.bodyText)); !error.ok()) {
            return Fail(fetch_status::SendFailed(), std::move(error));
        }
        return true;
    }

    bool Receive() {
        if (http::Error error = request_->ReceiveResponse(); !error.ok()) {
            return Fail(fetch_status::NoResponse(), std::move(error));
        }
        return true;
    }

    // The whole body in one pass from the transfer into the buffer that keeps it: the caller's
    // body bytes when asked for, else the page text itself. A failed read, or memory the body
    // cannot get, stops reading only.
    void ReadBody() {
        http::HttpRequest& r = *request_;
        std::uint64_t announced = 0;
        if (const auto length = r.ContentLength();
            length && http::ResponseHasBody(r.StatusCode(), VerbFor(args_.method))) {
            announced = *length;
        }
        const auto readInto = [&](auto& buffer) {
            http::ReserveForBody(buffer, announced, args_.limits.maxBodyBytes);
            const auto append = [&](std::span<const std::uint8_t> chunk) {
                return http::AppendToBody(buffer, chunk.data(), chunk.size(), announced,
                                          args_.limits.testHooks);
            };
            if (http::Error error = r.ReadAll(append); !error.ok()) {
                Fail(fetch_status::ReadFailed(), std::move(error));
            }
            http::FitBody(buffer);
        };
        if (BodyWanted()) {
            readInto(bodyRead_);
        } else {
            readInto(textRead_);
        }
    }

    // Ask for the size, then for the text; false when the second query fails.
    bool TakeHeaderText() {
        std::size_t size = 0;
        (void)request_->QueryRawHeaders({}, size);
        ByteBuffer raw = BlankBytes(static_cast<int>(size));
        if (!request_->QueryRawHeaders(raw, size).ok()) return false;
        ResponseHeaderBlock headers =
            ReadResponseHeaderBlock(raw, [this] { HandlePendingEvents(); });
        responseHeaders_ = std::move(headers.headerText);
        statusText_ = std::move(headers.statusText);
        if (args_.statusCode) *args_.statusCode = request_->StatusCode();
        receivedCookies_ += headers.setCookies;
        if (headers.location) location_ = std::move(*headers.location);
        receivedCookies_ = TextLeft(receivedCookies_, TextLength(receivedCookies_) - 2);
        if (CookiesPresent()) MergeCookies(*args_.cookies, receivedCookies_);
        return true;
    }

    // The page is the body up to its first zero byte (as BytesToText gives it). Read into the
    // page text, the body keeps its bytes past a zero until the character-set step has looked.
    void TakeBodyAndText() {
        if (BodyWanted()) {
            const auto zero = std::find(bodyRead_.begin(), bodyRead_.end(), std::uint8_t{0});
            page_.assign(reinterpret_cast<const char*>(bodyRead_.data()),
                         static_cast<std::size_t>(zero - bodyRead_.begin()));
            *args_.responseBody = std::move(bodyRead_);
        } else {
            page_ = std::move(textRead_);
        }
        pageLength_ = std::min(page_.find('\0'), page_.size());
    }

    // The body bytes, for decoding in the declared character set.
    std::string_view BodyBytes() const {
        if (BodyWanted()) {
            return {reinterpret_cast<const char*>(args_.responseBody->data()),
                    args_.responseBody->size()};
        }
        return page_;
    }

    // Character set declared by the page in its first 1024 bytes.
    void DecodeCharacterSet() {
        bool decoded = false;
        const std::string_view pageText(page_.data(), pageLength_);
        if (regex_.Compile("<meta.+?charset=[^\\w]?([-\\w]+)", TextLeft(pageText, 1024)).ok()) {
            const Text charset = regex_.SubmatchText(1, 1);
            if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
                // A name no converter knows would garble the page: keep the text as received.
                if (auto text = DecodeNamedCharset(charset, BodyBytes()); text.ok()) {
                    page_ = Utf16ToText(text.value());
                    decoded = true;
                }
            }
            HandlePendingEvents();
        }
        if (!decoded) page_.resize(pageLength_);
    }

    void HandlePendingEvents() const {
        if (args_.handleEvents) args_.handleEvents();
    }

    // One event-processing call after the body's steps, then one as each stage entered closes.
    void CloseStages() const {
        if (finished_) HandlePendingEvents();
        for (int i = 0; i < stagesEntered_; ++i) HandlePendingEvents();
    }

    const std::string_view url_;
    const FetchPageArgs& args_;
    // Out-arguments the caller omitted are written into these.
    Text spareReceivedCookies_, spareResponseHeaders_, spareLocation_, spareStatusText_;
    Text& receivedCookies_;
    Text& responseHeaders_;
    Text& location_;
    Text& statusText_;

    RegexObject regex_;

    Text host_;
    std::u16string objectName_;
    std::uint16_t port_ = 0;
    bool secure_ = false;
    std::optional<http::HttpSession> session_;
    std::optional<http::HttpConnection> connection_;
    std::optional<http::HttpRequest> request_;

    ByteBuffer bodyRead_;  // the body, when the caller asked for its bytes
    Text textRead_;        // the body, read as the page text otherwise
    Text page_;
    std::size_t pageLength_ = 0;  // of page_, up to its first zero byte

    int stagesEntered_ = 0;
    bool earlyEnd_ = false;  // a setting failed: no event processing on the way out
    bool finished_ = false;  // the body was read and the headers taken (or their query failed)
};

}  // namespace

Text FetchPage(std::string_view url, const FetchPageArgs& args) {
    PageFetch fetch(url, args);
    return fetch.Run();
}

}  // namespace qubrelo
