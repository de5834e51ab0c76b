#include "app/options/ProxyValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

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

// A host written as an IPv4 number in one of the forms the C library's inet_aton reads ("127.1",
// "0x7f.0.0.1", "2130706433", octal with a leading 0) as four decimal bytes, the form QUrl gave
// and libcurl reads alike; any other host as it is.
std::string CanonicalIpv4(const std::string& host) {
    std::vector<std::uint64_t> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        std::string_view part = std::string_view(host).substr(start, dot - start);
        int base = 10;
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            base = 16;
            part.remove_prefix(2);
        } else if (part.size() > 1 && part[0] == '0') {
            base = 8;
            part.remove_prefix(1);
        }
        std::uint64_t number = 0;
        const char* end = part.data() + part.size();
        const auto [stop, error] = std::from_chars(part.data(), end, number, base);
        if (part.empty() || error != std::errc() || stop != end || part[0] == '+' ||
            part[0] == '-' || parts.size() == 4) {
            return host;
        }
        parts.push_back(number);
        if (dot == host.size()) {
            break;
        }
        start = dot + 1;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) {
            return host;
        }
        address = address << 8 | parts[i];
    }
    const std::size_t lastBytes = 5 - parts.size();
    if (parts.back() >= (std::uint64_t{1} << (8 * lastBytes))) {
        return host;
    }
    address = address << (8 * lastBytes) | parts.back();
    return std::to_string(address >> 24 & 0xFF) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The 16 bytes of an IPv6 address as written between brackets: up to eight groups of one to four
// hex digits, one "::" at most standing for the zero groups left out, and the last two groups
// perhaps as an IPv4 address. Nothing for anything else.
std::optional<std::array<std::uint8_t, 16>> Ipv6Bytes(std::string_view text) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    bool compressed = false;
    if (text.starts_with("::")) {
        compressed = true;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        std::vector<std::uint16_t>& groups = compressed ? tail : head;
        const std::size_t end = std::min(text.find(':'), text.size());
        const std::string_view group = text.substr(0, end);
        if (group.find('.') != std::string_view::npos && end == text.size()) {
            const std::string quad = CanonicalIpv4(std::string(group));
            if (quad == group && std::count(group.begin(), group.end(), '.') == 3 &&
                std::all_of(group.begin(), group.end(),
                            [](char c) { return IsDigit(c) || c == '.'; })) {
                std::array<unsigned, 4> bytes{};
                std::sscanf(quad.c_str(), "%u.%u.%u.%u", &bytes[0], &bytes[1], &bytes[2],
                            &bytes[3]);
                groups.push_back(static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]));
                groups.push_back(static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]));
                break;
            }
            return std::nullopt;
        }
        std::uint16_t value = 0;
        const auto [stop, error] =
            std::from_chars(group.data(), group.data() + group.size(), value, 16);
        if (group.empty() || group.size() > 4 || error != std::errc() ||
            stop != group.data() + group.size() ||
            !std::all_of(group.begin(), group.end(), IsHexDigit)) {
            return std::nullopt;
        }
        groups.push_back(value);
        text.remove_prefix(end);
        if (text.starts_with("::")) {
            if (compressed) {
                return std::nullopt;
            }
            compressed = true;
            text.remove_prefix(2);
        } else if (text.starts_with(':')) {
            text.remove_prefix(1);
            if (text.empty()) {
                return std::nullopt;
            }
        }
    }
    const std::size_t count = head.size() + tail.size();
    if (compressed ? count > 7 : count != 8) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const auto put = [&bytes](std::size_t index, std::uint16_t group) {
        bytes[2 * index] = static_cast<std::uint8_t>(group >> 8);
        bytes[2 * index + 1] = static_cast<std::uint8_t>(group & 0xFF);
    };
    for (std::size_t i = 0; i < head.size(); ++i) {
        put(i, head[i]);
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        put(8 - tail.size() + i, tail[i]);
    }
    return bytes;
}

// An IPv6 address as QUrl wrote it: hex groups in lower case without leading zeros, the first
// longest run of two or more zero groups as "::", and an IPv4-mapped or -compatible address
// with its last four bytes in dotted form.
std::string CanonicalIpv6(const std::array<std::uint8_t, 16>& bytes) {
    const auto zeros = [&bytes](std::size_t from, std::size_t to) {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t byte) { return byte == 0; });
    };
    const std::string quad = std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
                             std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    if (zeros(0, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF) {
        return "::ffff:" + quad;
    }
    if (zeros(0, 12) && bytes[12] != 0) {
        return "::" + quad;
    }
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    std::size_t bestStart = 8;
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text;
    char hex[8];
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && !text.ends_with(':')) {
            text += ':';
        }
        std::snprintf(hex, sizeof hex, "%x", groups[i]);
        text += hex;
    }
    return text;
}

enum class ProxyProblem { Shape, Port };

std::variant<ProxyParts, ProxyProblem> ParseProxy(std::string_view value) {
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
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        const auto user = DecodedUserPart(userInfo.substr(0, colon));
        const auto password = colon == std::string_view::npos
                                  ? std::optional<std::string>(std::string())
                                  : DecodedUserPart(userInfo.substr(colon + 1));
        if (!user || !password) {
            return ProxyProblem::Shape;
        }
        parts.user = *user;
        parts.password = *password;
        rest.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return ProxyProblem::Shape;
        }
        const auto address = Ipv6Bytes(rest.substr(1, close - 1));
        if (!address) {
            return ProxyProblem::Shape;
        }
        parts.host = CanonicalIpv6(*address);
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return ProxyProblem::Shape;
            }
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t colon = rest.rfind(':');
        const std::string_view host = rest.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsUnreserved)) {
            return ProxyProblem::Shape;
        }
        parts.host = CanonicalIpv4(Lowered(host));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
    }
    if (hasPort) {
        int port = 0;
        const char* end = portText.data() + portText.size();
        const auto [stop, error] = std::from_chars(portText.data(), end, port);
        if (portText.empty() || error != std::errc() || stop != end || port < 1 || port > 65535 ||
            !std::all_of(portText.begin(), portText.end(), IsDigit)) {
            return ProxyProblem::Port;
        }
        parts.port = port;
    }
    return parts;
}

// Every byte but the unreserved characters as %XX.
std::string PercentEncoded(std::string_view text) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        if (IsUnreserved(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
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
    if (const auto* problem = std::get_if<ProxyProblem>(&parsed)) {
        if (*problem == ProxyProblem::Port) {
            return Said(language, "has a port that is not a number from 1 to 65535",
                        "端口应为 1 到 65535 的数字");
        }
        return kShape;
    }
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                                 "socks4a", "socks5", "socks5h"};
    const std::string& scheme = std::get<ProxyParts>(parsed).scheme;
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
        return kShape;
    }
    return std::nullopt;
}

std::string NormalizedProxy(std::string_view value) {
    const auto parsed = ParseProxy(value);
    if (!std::holds_alternative<ProxyParts>(parsed)) {
        return std::string(value);  // CheckProxyValue refuses it; nothing better to give
    }
    const ProxyParts& parts = std::get<ProxyParts>(parsed);
    std::string normalized = parts.scheme + "://";
    if (!parts.user.empty() || !parts.password.empty()) {
        normalized += PercentEncoded(parts.user);
        if (!parts.password.empty()) {
            normalized += ':' + PercentEncoded(parts.password);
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
