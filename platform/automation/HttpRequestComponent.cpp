/*
 * Implements an HTTP request component behind the automation layer. Call records timeouts, proxy,
 * credentials, the verb and address, and request headers; Put stores options; Get reads the last
 * answer. A caller goes open, then setrequestheader, then send, and afterwards reads status,
 * statustext, the body and getallresponseheaders. Send builds a new session, connection and
 * request through the http layer on each call, applies the stored settings and reads the whole
 * body before it replaces response_, so a failed send leaves an unreceived, empty answer.
 */
#include "platform/automation/HttpRequestComponent.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpTransport.h"
#include "platform/http/LargeBuffer.h"
#include "platform/http/TransferLimits.h"
#include "text/CodePage.h"

namespace qubrelo::automation {

namespace {

constexpr int kOptionEnableRedirects = 6;

// Numbers outside the int range and NaN give 0, and others truncate toward zero, so 2.9 gives 2
// and the text "6" gives 6.
int ToInt(const AutomationVariant& v) {
    const double n = v.ToNumber();
    if (!std::isfinite(n) || n > 2147483647.0 || n < -2147483648.0) return 0;
    return static_cast<int>(n);
}

class HttpRequestComponent : public Component {
  public:
    bool Get(std::string_view member, std::span<const AutomationVariant> args,
             AutomationVariant& result) override {
        if (member == "responsebody") {
            result = AutomationVariant(response_.body);
        } else if (member == "responsetext") {
            // The body bytes are read as code page 936 text and held as UTF-16; responsebody
            // instead returns the bytes unchanged.
            result = AutomationVariant::FromText(std::string_view(
                reinterpret_cast<const char*>(response_.body.data()), response_.body.size()));
        } else if (member == "status") {
            result = AutomationVariant(static_cast<std::int32_t>(response_.status));
        } else if (member == "statustext") {
            result = AutomationVariant::FromText(response_.statusText);
        } else if (member == "option") {
            // Reading an option takes its number as the only argument; an option never written
            // reads as the integer 0.
            if (args.size() != 1) return false;
            const auto found = options_.find(ToInt(args[0]));
            result = found != options_.end() ? found->second : AutomationVariant();
        } else {
            return false;
        }
        return true;
    }

    bool Put(std::string_view member, std::span<const AutomationVariant> index,
             const AutomationVariant& value) override {
        // Only option writes with exactly one index are accepted, and of the stored options only 6
        // changes what Send does.
        if (member != "option" || index.size() != 1) return false;
        const int option = ToInt(index[0]);
        if (option == kOptionEnableRedirects) followRedirects_ = value.ToBool();
        // Every option is stored for reading back. The certificate-error flags (option 4) change
        // nothing: certificates are always verified, so a request cannot be intercepted.
        options_[option] = value;
        return true;
    }

    bool Call(std::string_view member, std::span<const AutomationVariant> args,
              AutomationVariant& result) override {
        // Each call starts with an empty result, so every refusal and every member that succeeds
        // without a value reports Empty.
        result = AutomationVariant::MakeEmpty();
        if (member == "settimeouts") {
            if (args.size() != 4) return false;
            // Stored in the order given and passed unchanged to the request at the next send; an
            // argument that is not a number becomes 0.
            for (std::size_t i = 0; i < 4; ++i) timeouts_[i] = ToInt(args[i]);
            return true;
        }
        if (member == "setproxy") {
            if (args.empty()) return false;
            const int setting = ToInt(args[0]);
            if (setting == 2) {
                // Setting 2 needs a non-empty proxy name, which then wins over the environment
                // because Send picks a named proxy whenever proxy_ is non-empty.
                if (args.size() < 2 || args[1].ToUtf16().empty()) return false;
                proxy_ = args[1].ToUtf16();
                proxyFromEnvironment_ = false;
            } else if (setting == 0 || setting == 1) {
                proxy_.clear();
                // 0 takes the system's proxy settings, here the proxy variables; 1 is direct.
                proxyFromEnvironment_ = setting == 0;
            } else {
                return false;
            }
            return true;
        }
        if (member == "setproxycredentials" || member == "setcredentials") {
            if (args.size() != 3) return false;
            Credentials credentials{args[0].ToUtf16(), args[1].ToUtf16()};
            const int flag = ToInt(args[2]);
            // Flag 1 stores proxy credentials and 0 server credentials, for either member name; a
            // later call with the same flag replaces the earlier pair.
            if (flag == 1) {
                proxyCredentials_ = std::move(credentials);
            } else if (flag == 0) {
                serverCredentials_ = std::move(credentials);
            } else {
                return false;
            }
            return true;
        }
        if (member == "open") {
            // A failed open must not leave the previous address, headers or answer behind:
            // a following send would otherwise go to the old address and report success.
            url_.reset();
            headers_.clear();
            response_ = {};
            if (args.size() < 2) return false;
            auto parts = http::CrackUrl(args[1].ToUtf16());
            // The verb is the first argument and the address the second. An empty verb or an
            // address CrackUrl rejects leaves url_ unset, so a later send returns false.
            if (!parts.ok() || args[0].ToUtf16().empty()) return false;
            verb_ = args[0].ToUtf16();
            url_ = std::move(parts).value();
            return true;
        }
        if (member == "setrequestheader") {
            if (!url_ || args.size() != 2) return false;
            const Text name = args[0].ToText();
            const Text value = args[1].ToText();
            // A line break in either would let one call add further header lines.
            if (name.empty() || name.find_first_of(":\r\n") != Text::npos ||
                value.find_first_of("\r\n") != Text::npos) {
                return false;
            }
            headers_ += args[0].ToUtf16() + u": " + args[1].ToUtf16() + u"\r\n";
            return true;
        }
        if (member == "getallresponseheaders") {
            if (!response_.received) return false;
            result = AutomationVariant::FromText(response_.headersWithoutStatusLine);
            return true;
        }
        if (member == "send") {
            response_ = {};  // a refused send must not leave the last answer readable
            if (!url_) return false;
            ByteBuffer body;
            if (!args.empty()) {
                // A byte array is sent as it is and any other non-empty value as its code page 936
                // text, so the int32 5 sends the one byte '5'; no argument or an Empty one sends
                // no body.
                if (const auto* bytes = std::get_if<ByteBuffer>(&args[0].value())) {
                    body = *bytes;
                } else if (!args[0].IsEmpty()) {
                    const Text text = args[0].ToText();
                    body.assign(text.begin(), text.end());
                }
            }
            return Send(body);
        }
        return false;
    }

    void SetTransferLimits(http::TransferLimits limits) { limits_ = std::move(limits); }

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

    bool Send(const ByteBuffer& body) {
        const http::UrlComponents& url = *url_;
        const bool secure = url.scheme == http::Scheme::Https;
        // A named proxy comes first, then the environment's proxy variables, and otherwise a
        // direct connection.
        const http::AccessType access = !proxy_.empty()         ? http::AccessType::NamedProxy
                                        : proxyFromEnvironment_ ? http::AccessType::EnvironmentProxy
                                                                : http::AccessType::NoProxy;
        auto session = http::HttpSession::Open(access, proxy_);
        if (!session.ok()) return false;
        auto connection = http::HttpConnection::Connect(*session, url.host, url.port);
        if (!connection.ok()) return false;
        // The request target is path plus extra, with "/" used for an empty path: path "" and
        // extra "?q=1" give "/?q=1".
        const std::u16string objectName =
            url.path.empty() ? u"/" + url.extra : url.path + url.extra;
        auto opened = http::HttpRequest::Open(*connection, verb_, objectName, secure);
        if (!opened.ok()) return false;
        http::HttpRequest& request = *opened;
        // Each setting is applied before the request is sent; any step that fails fails the whole
        // send, with response_ still empty.
        if (!request.SetTransferLimits(limits_).ok()) return false;
        if (!request.SetTimeouts(timeouts_[0], timeouts_[1], timeouts_[2], timeouts_[3]).ok()) {
            return false;
        }
        if (serverCredentials_ &&
            !request
                 .SetCredentials(http::AuthTarget::Server, serverCredentials_->user,
                                 serverCredentials_->password)
                 .ok()) {
            return false;
        }
        if (proxyCredentials_ &&
            !request
                 .SetCredentials(http::AuthTarget::Proxy, proxyCredentials_->user,
                                 proxyCredentials_->password)
                 .ok()) {
            return false;
        }
        if (!request.SetFollowRedirects(followRedirects_).ok()) return false;
        if (!headers_.empty() && !request.AddHeaders(headers_, /*replace=*/true).ok()) return false;
        if (!request.Send(body).ok() || !request.ReceiveResponse().ok()) return false;

        Response response;
        // One 256 KiB buffer serves every read, and the body grows by each read's bytes until a
        // read returns zero.
        std::vector<std::uint8_t> chunk(256 * 1024);
        for (;;) {
            std::size_t read = 0;
            if (!request.Read(chunk, read).ok()) return false;  // a broken body is a failed Send
            if (read == 0) break;
            // A body the memory cannot hold is a failed Send, not the end of the program.
            if (!http::AppendToBody(response.body, chunk.data(), read)) return false;
        }
        const std::string raw = request.RawHeaders();
        const std::size_t firstLineEnd = raw.find("\r\n");
        const std::string statusLine = raw.substr(0, firstLineEnd);
        response.headersWithoutStatusLine =
            firstLineEnd == std::string::npos ? std::string() : raw.substr(firstLineEnd + 2);
        // The reason phrase starts after the second space: "HTTP/1.1 404 Not Found" gives "Not
        // Found". With fewer than two spaces a find returns npos, and npos plus one wraps to 0, so
        // the text stays empty.
        const std::size_t reasonStart = statusLine.find(' ', statusLine.find(' ') + 1);
        response.statusText =
            reasonStart == std::string::npos ? std::string() : statusLine.substr(reasonStart + 1);
        response.status = request.StatusCode();
        response.received = true;
        response_ = std::move(response);
        return true;
    }

    // Defaults of the request object: no resolve limit, 60 s to connect, 30 s to send and receive.
    int timeouts_[4] = {0, 60000, 30000, 30000};
    std::u16string proxy_;
    bool proxyFromEnvironment_ = false;  // until SetProxy(0): direct
    std::optional<Credentials> serverCredentials_;
    std::optional<Credentials> proxyCredentials_;
    bool followRedirects_ = true;
    std::map<int, AutomationVariant> options_;
    http::TransferLimits limits_;
    std::u16string verb_;
    std::optional<http::UrlComponents> url_;
    std::u16string headers_;
    Response response_;
};

}  // namespace

std::shared_ptr<Component> MakeHttpRequestComponent() {
    return std::make_shared<HttpRequestComponent>();
}

// The dynamic_cast checks that the holder holds this component kind; an empty holder or any other
// component gives false and changes nothing.
bool SetTransferLimits(const AutomationObject& request, const http::TransferLimits& limits) {
    auto* component = dynamic_cast<HttpRequestComponent*>(request.component().get());
    if (component == nullptr) return false;
    component->SetTransferLimits(limits);
    return true;
}

}  // namespace qubrelo::automation
