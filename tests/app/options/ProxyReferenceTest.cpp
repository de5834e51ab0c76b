#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>

#include "app/options/ProxyValues.h"

using namespace qubrelo::options;

namespace {

// The proxy check and normalisation of earlier versions, over QUrl: what a proxy value meant
// then. Nothing when QUrl refused it.
std::optional<std::string> NormalizedByQUrl(const std::string& value) {
    const bool hasScheme = value.find("://") != std::string::npos;
    const QUrl url(QString::fromLatin1(hasScheme ? value : "http://" + value), QUrl::StrictMode);
    static constexpr std::array<const char*, 6> kSchemes = {"http",    "https",  "socks4",
                                                            "socks4a", "socks5", "socks5h"};
    const std::string scheme = url.scheme().toStdString();
    const bool knownScheme = std::any_of(kSchemes.begin(), kSchemes.end(),
                                         [&scheme](const char* known) { return scheme == known; });
    const QString path = url.path();
    if (!url.isValid() || !knownScheme || url.host().isEmpty() ||
        !(path.isEmpty() || path == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    const QString authority = url.authority(QUrl::FullyEncoded);
    const qsizetype hostEnd = authority.lastIndexOf(u':');
    if (hostEnd > authority.lastIndexOf(u']') && hostEnd > authority.lastIndexOf(u'@') &&
        (url.port() < 1 || url.port() > 65535)) {
        return std::nullopt;
    }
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

void ExpectAsQUrlHadIt(const std::string& value) {
    if (value.find_first_of(" \t\r\n") != std::string::npos) {
        return;  // refused before any address is read, then as now
    }
    const std::optional<std::string> reference = NormalizedByQUrl(value);
    const bool accepted = !CheckProxyValue(value).has_value();
    if (accepted) {
        ASSERT_TRUE(reference.has_value()) << "accepted now, refused before: " << value;
        EXPECT_EQ(NormalizedProxy(value), *reference) << value;
    }
}

TEST(ProxyReferenceTest, UsualValuesReadAsQUrlReadThem) {
    for (const char* value : {"127.0.0.1:3128",
                              "http://proxy.example:3128",
                              "HTTP://Proxy.Example:3128/",
                              "https://proxy.example",
                              "socks5h://user:pa%20ss@127.0.0.1:1080",
                              "http://us%40er:a=b;c%3A@proxy.example:1",
                              "http://[::1]:3128",
                              "http://user@h:1",
                              "http://:pass@h:1",
                              "http://user:@h:1",
                              "h:0080",
                              "socks4a://h.example:1",
                              "http://a_b.example:8080",
                              "http://user:p!$&'()*+,;=@h:1",
                              "http://[0:0::1]:1",
                              "http://[ABCD::0001]",
                              "http://[1:0:0:2:0:0:0:3]:1",
                              "http://[1:0:0:1:0:0:1:1]",
                              "http://[::ffff:1.2.3.4]:1",
                              "http://[::]:1",
                              "http://[::1.2.3.4]:1",
                              "http://[::0.0.1.0]:1",
                              "http://[1::1.2.3.4]:1",
                              "http://[::ffff:0:1.2.3.4]:1",
                              "127.1:1",
                              "0x7f.1:1",
                              "999:1",
                              "0777:1",
                              "256.1.1.1:1",
                              "08:1",
                              "http://[::ff:e0ff]:1",
                              "http://[::0.1.2.3]:1",
                              "http://[0:0:0:0:0:0:102:304]:1"}) {
        ASSERT_FALSE(CheckProxyValue(value).has_value()) << value;
        ExpectAsQUrlHadIt(value);
    }
}

// An IPv6 literal is read whole or not at all: no group may be made of what is left over.
TEST(ProxyReferenceTest, AddressesQUrlRefusedAreRefused) {
    for (const char* value : {"http://[1::1.2.3.408]:1", "http://[::1.2.3.256]:1",
                              "http://[::1:2:3:4:5:6:7:8]:1", "http://[12345::1]:1"}) {
        EXPECT_TRUE(CheckProxyValue(value).has_value()) << value;
        EXPECT_FALSE(NormalizedByQUrl(value).has_value()) << value;
    }
}

// Values made of the pieces that change how an address is read, at random (a fixed seed).
TEST(ProxyReferenceTest, RandomValuesAcceptedNowWereAcceptedAlike) {
    const std::array<std::string, 26> pieces = {
        "http://", "socks5://", "HTTPS://", "user",  ":",     "@", "%40", "%3a",
        "%zz",     "/",         "?",        "#",     "[::1]", "[", "]",   "h.example",
        "H",       "0",         "65535",    "99999", "_",     "%"};
    std::mt19937 random(31281);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string value;
        for (int count = std::uniform_int_distribution<int>(1, 7)(random); count > 0; --count) {
            value += pieces[piece(random)];
        }
        accepted += CheckProxyValue(value).has_value() ? 0 : 1;
        ExpectAsQUrlHadIt(value);
        if (HasFailure()) {
            return;
        }
    }
    // Enough of the values must be accepted, or little is compared.
    EXPECT_GT(accepted, 500);
}

}  // namespace
