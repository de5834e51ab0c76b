#include "app/options/ProxyValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/http/Url.h"
#include "text/Result.h"

namespace qubrelo::options {

namespace {

std::string Said(Language language, const char* english, const char* chinese) {
    return language == Language::Chinese ? chinese : english;
}

}  // namespace

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
    return IsAsciiLetter(c) || IsDigit(c) ||
           std::string_view("-._~").find(c) != std::string_view::npos;
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
    return lowered;
}

// A proxy value taken apart the way an address is: "scheme://[user[:password]@]host[:port]".
struct ProxyParts {
    std::string scheme;    // lower case
    std::string user;      // percent-decoded
    std::string password;  // percent-decoded
    std::string host;      // lower case; an IPv6 address without its brackets
    int port = -1;         // -1: none
};

// Percent-decoded text of a user part made of the characters an address allows there, or
// nothing when it holds any other or a '%' without two hex digits.
std::optional<std::string> DecodedUserPart(std::string_view text) {
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '%') {
            if (at + 2 >= text.size() || !IsHexDigit(text[at + 1]) || !IsHexDigit(text[at + 2])) {
                return std::nullopt;
            }
            unsigned byte = 0;
            std::from_chars(text.data() + at + 1, text.data() + at + 3, byte, 16);
            decoded += static_cast<char>(byte);
            at += 2;
        } else if (IsUnreserved(c) ||
                   std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos) {
            decoded += c;
        } else {
            return std::nullopt;
        }
    }
    return decoded;
}

enum class ProxyProblem { Shape, Port };

// Reads "scheme://[user[:password]@]host[:port]" (scheme "http" when none is given). The port is
// read here, as written: libcurl's URL parser, which reads the rest, shows "host:" and
// "host:0080" alike as a port or none. Anything else wrong is a Shape problem, and wins over a
// bad port.
qubrelo::Result<ProxyParts, ProxyProblem> ParseProxy(std::string_view value) {
    ProxyParts parts;
    std::string_view rest = value;
    if (const std::size_t separator = rest.find("://"); separator != std::string_view::npos) {
        parts.scheme = Lowered(rest.substr(0, separator));
        rest.remove_prefix(separator + 3);
    } else {
        parts.scheme = "http";
    }
    // Nothing may follow the authority but a lone '/'.
    if (const std::size_t end = rest.find_first_of("/?#"); end != std::string_view::npos) {
        if (rest.substr(end) != "/") {
            return ProxyProblem::Shape;
        }
        rest = rest.substr(0, end);
    }
    const std::size_t at = rest.rfind('@');
    const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
    const std::string_view hostAndPort = rest.substr(hostStart);
    std::string_view host = hostAndPort;
    std::optional<std::string_view> portText;
    if (hostAndPort.starts_with('[')) {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) {
            return ProxyProblem::Shape;
        }
        host = hostAndPort.substr(0, close + 1);
        if (close + 1 < hostAndPort.size()) {
            if (hostAndPort[close + 1] != ':') {
                return ProxyProblem::Shape;
            }
            portText = hostAndPort.substr(close + 2);
        }
    } else if (const std::size_t colon = hostAndPort.rfind(':'); colon != std::string_view::npos) {
        host = hostAndPort.substr(0, colon);
        portText = hostAndPort.substr(colon + 1);
    }
    // A name is made of unreserved characters only: libcurl would decode a '%' in it.
    if (!host.starts_with('[') &&
        (host.empty() || !std::all_of(host.begin(), host.end(), IsUnreserved))) {
        return ProxyProblem::Shape;
    }
    // The scheme is judged by the caller: the split is the same for every one.
    const std::string authority = std::string(rest.substr(0, hostStart)) + std::string(host);
    const auto split = http::SplitUrl("http://" + authority);
    if (!split.ok()) {
        return ProxyProblem::Shape;
    }
    const auto user = DecodedUserPart(split->user.value_or(""));
    const auto password = DecodedUserPart(split->password.value_or(""));
    if (!user || !password) {
        return ProxyProblem::Shape;
    }
    parts.user = *user;
    parts.password = *password;
    parts.host = Lowered(split->host);
    if (parts.host.starts_with('[')) {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    if (portText) {
        int port = 0;
        const char* end = portText->data() + portText->size();
        const auto [stop, error] = std::from_chars(portText->data(), end, port);
        if (portText->empty() || error != std::errc() || stop != end || port < 1 || port > 65535 ||
            !std::all_of(portText->begin(), portText->end(), IsDigit)) {
            return ProxyProblem::Port;
        }
        parts.port = port;
    }
    return parts;
}

}  // namespace

std::optional<std::string> CheckProxyValue(std::string_view value, Language language) {
    const std::string kShape =
        Said(language,
             "must be host:port or scheme://[user[:password]@]host[:port] with scheme http, https, "
             "socks4, socks4a, socks5 or socks5h",
             "应为 host:port 或 scheme://[user[:password]@]host[:port]，scheme 为 http、https、"
             "socks4、socks4a、socks5 或 socks5h");
    if (value.empty()) {
        return kShape;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return Said(language,
                        "must be ASCII without white space or control characters (percent-encode "
                        "other characters in the user name and password)",
                        "应为不含空白和控制字符的 ASCII 文字（用户名和密码中的其他字符请用百分号"
                        "编码）");
        }
    }
    const auto parsed = ParseProxy(value);
    if (!parsed.ok()) {
        if (parsed.error() == ProxyProblem::Port) {
            return Said(language, "has a port that is not a number from 1 to 65535",
                        "端口应为 1 到 65535 的数字");
        }
        return kShape;
    }
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                                 "socks4a", "socks5", "socks5h"};
    const std::string& scheme = parsed->scheme;
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
        return kShape;
    }
    return std::nullopt;
}

std::string NormalizedProxy(std::string_view value) {
    const auto parsed = ParseProxy(value);
    if (!parsed.ok()) {
        return std::string(value);  // CheckProxyValue refuses it; nothing better to give
    }
    const ProxyParts& parts = *parsed;
    std::string normalized = parts.scheme + "://";
    if (!parts.user.empty() || !parts.password.empty()) {
        normalized += http::PercentEncode(parts.user, http::KeepInAddress::Unreserved);
        if (!parts.password.empty()) {
            normalized +=
                ':' + http::PercentEncode(parts.password, http::KeepInAddress::Unreserved);
        }
        normalized += '@';
    }
    normalized += parts.host.find(':') != std::string::npos ? '[' + parts.host + ']' : parts.host;
    if (parts.port != -1) {
        normalized += ':' + std::to_string(parts.port);
    }
    return normalized;
}

namespace {

// A URL scheme: an ASCII letter, then letters, digits, '+', '-' or '.'.
bool IsScheme(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !text.empty() && letter(text[0]) &&
           std::all_of(text.begin(), text.end(), [&letter](char c) {
               return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}

// Where a proxy value's password lies: from just after the first ':' of the user part to the last
// '@'. Nothing when the value has no user part or its user part no ':'.
struct PasswordSpan {
    std::size_t start;
    std::size_t end;
};

std::optional<PasswordSpan> FindPassword(std::string_view value) {
    std::size_t userStart = 0;
    // "://" after something that is no scheme belongs to the user part ("user:a://b@host").
    if (const std::size_t separator = value.find("://");
        separator != std::string_view::npos && IsScheme(value.substr(0, separator))) {
        userStart = separator + 3;
    }
    const std::size_t userEnd = value.rfind('@');
    if (userEnd == std::string_view::npos || userEnd < userStart) {
        return std::nullopt;
    }
    const std::size_t colon = value.find(':', userStart);
    if (colon == std::string_view::npos || colon > userEnd) {
        return std::nullopt;  // a user name alone
    }
    return PasswordSpan{.start = colon + 1, .end = userEnd};
}

constexpr std::string_view kHidden = "***";

}  // namespace

std::string MaskedProxy(std::string_view value) {
    const std::optional<PasswordSpan> password = FindPassword(value);
    if (!password) {
        return std::string(value);
    }
    std::string masked(value.substr(0, password->start));
    masked += kHidden;
    masked += value.substr(password->end);
    return masked;
}

std::string WithProxiesMasked(std::string text, std::string_view runProxy) {
    std::vector<std::string> proxies{std::string(runProxy)};
    for (const char* variable :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (const char* value = std::getenv(variable)) {
            proxies.emplace_back(value);
        }
    }
    for (const std::string& proxy : proxies) {
        const std::optional<PasswordSpan> span = FindPassword(proxy);
        if (!span || span->end == span->start) {
            continue;
        }
        // Found where the proxy is shown up to its password; the password is hidden whether it
        // follows whole or cut short by the end of the text (libcurl's error text has 256 bytes).
        const std::string_view head = std::string_view(proxy).substr(0, span->start);
        const std::string_view password =
            std::string_view(proxy).substr(span->start, span->end - span->start);
        for (std::size_t at = text.find(head); at != std::string::npos;
             at = text.find(head, at + 1)) {
            const std::size_t from = at + head.size();
            const std::string_view rest = std::string_view(text).substr(from);
            const std::size_t shown = rest.starts_with(password)   ? password.size()
                                      : password.starts_with(rest) ? rest.size()
                                                                   : 0;
            if (shown > 0) {
                text.replace(from, shown, kHidden);
            }
        }
    }
    return text;
}

}  // namespace qubrelo::options
