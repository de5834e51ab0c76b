#include "app/options/ValueChecks.h"

#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "text/CodePage.h"

namespace qubrelo::options {

std::optional<std::string> CheckTextValue(std::string_view value) {
    if (value.find_first_of("\"\\\n\r") != std::string_view::npos) {
        return "must not hold a double quote, a backslash or a line break";
    }
    if (value.find('\0') != std::string_view::npos || TextToUtf8(Utf8ToText(value)) != value) {
        return "must be text that code page 936 can hold";
    }
    return std::nullopt;
}

std::optional<std::string> CheckHostValue(std::string_view value) {
    if (std::optional<std::string> refused = CheckTextValue(value)) {
        return refused;
    }
    if (value.empty() || value.find_first_of("/ \t?#@") != std::string_view::npos) {
        return "must be a host with an optional :port, without '/', '?', '#', '@' or white space";
    }
    return std::nullopt;
}

namespace {

QUrl ProxyUrl(std::string_view value) {
    const bool hasScheme = value.find("://") != std::string_view::npos;
    return QUrl(
        QString::fromLatin1(hasScheme ? std::string(value) : "http://" + std::string(value)),
        QUrl::StrictMode);
}

}  // namespace

std::optional<std::string> CheckProxyValue(std::string_view value) {
    const std::string kShape =
        "must be host:port or scheme://[user[:password]@]host[:port] with scheme http, https, "
        "socks4, socks4a, socks5 or socks5h";
    if (value.empty()) {
        return kShape;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return "must be ASCII without white space or control characters (percent-encode "
                   "other characters in the user name and password)";
        }
    }
    const QUrl url = ProxyUrl(value);
    static constexpr std::array<const char*, 6> kSchemes = {"http",    "https",  "socks4",
                                                            "socks4a", "socks5", "socks5h"};
    const std::string scheme = url.scheme().toStdString();
    const bool knownScheme = std::any_of(kSchemes.begin(), kSchemes.end(),
                                         [&scheme](const char* known) { return scheme == known; });
    const QString path = url.path();
    if (!url.isValid() || !knownScheme || url.host().isEmpty() ||
        !(path.isEmpty() || path == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        return kShape;
    }
    // QUrl takes a port past 65535 or a non-number as "no port"; a port given must be one.
    const qsizetype hostEnd = url.authority(QUrl::FullyEncoded).lastIndexOf(u':');
    const qsizetype bracket = url.authority(QUrl::FullyEncoded).lastIndexOf(u']');
    if (hostEnd > bracket && hostEnd > url.authority(QUrl::FullyEncoded).lastIndexOf(u'@') &&
        (url.port() < 1 || url.port() > 65535)) {
        return "has a port that is not a number from 1 to 65535";
    }
    return std::nullopt;
}

std::string NormalizedProxy(std::string_view value) {
    const QUrl url = ProxyUrl(value);
    QByteArray normalized = url.scheme().toLatin1() + "://";
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    if (!user.isEmpty() || !password.isEmpty()) {
        normalized += QUrl::toPercentEncoding(user);
        if (!password.isEmpty()) {
            normalized += ':' + QUrl::toPercentEncoding(password);
        }
        normalized += '@';
    }
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    normalized += host.contains(':') ? '[' + host + ']' : host;
    if (url.port() != -1) {
        normalized += ':' + QByteArray::number(url.port());
    }
    return normalized.toStdString();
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
