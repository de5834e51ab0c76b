#include "app/options/ValueChecks.h"

#include <QUrl>
#include <array>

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

}  // namespace qubrelo::options
