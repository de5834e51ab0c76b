// Which proxy the system's manual proxy settings give an address: the proxy list per scheme and
// the bypass list, as Windows reads them. The rules are the same code on both systems; only
// Windows has settings to feed them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http/detail/SystemProxy.h"

namespace qubrelo::http::detail {
namespace {

struct ProxyCase {
    const char* name;
    const char* proxies;
    const char* bypass;
    const char* url;
    std::optional<std::string> expected;  // "" direct, nothing: the settings name none
};

void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }

class SystemProxyRules : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(SystemProxyRules, GiveTheProxyOfTheAddress) {
    const ProxyCase& c = GetParam();
    EXPECT_EQ(ProxyForUrl({c.proxies, c.bypass}, c.url), c.expected)
        << "proxies \"" << c.proxies << "\", bypass \"" << c.bypass << "\", " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemProxyRules,
    ::testing::Values(
        ProxyCase{"one proxy for every scheme", "proxy.lan:8080", "", "http://site.example/a",
                  "proxy.lan:8080"},
        ProxyCase{"one proxy for secure addresses too", "proxy.lan:8080", "",
                  "https://site.example/a", "proxy.lan:8080"},
        ProxyCase{"the scheme's own proxy", "http=p1:1;https=p2:2", "", "https://site.example/",
                  "p2:2"},
        ProxyCase{"plain addresses take http=", "https=p2:2 http=p1:1", "", "http://site.example/",
                  "p1:1"},
        ProxyCase{"the scheme's own wins over the shared one", "shared:3;https=p2:2", "",
                  "https://site.example/", "p2:2"},
        ProxyCase{"the shared one where the scheme has none", "https=p2:2;shared:3", "",
                  "http://site.example/", "shared:3"},
        ProxyCase{"no proxy for the scheme", "https=p2:2;socks=s:1080", "", "http://site.example/",
                  std::nullopt},
        ProxyCase{"an empty list names none", "", "", "http://site.example/", std::nullopt},
        ProxyCase{"scheme names in any case", "HTTPS=p2:2", "", "HTTPS://site.example/", "p2:2"},
        ProxyCase{"bypassed by a wildcard", "p:1", "*.example;10.*", "http://a.site.example/", ""},
        ProxyCase{"a wildcard in the middle", "p:1", "10.*.1", "http://10.2.3.1/x", ""},
        ProxyCase{"not bypassed by an unrelated pattern", "p:1", "*.lan;10.*",
                  "http://site.example/", "p:1"},
        ProxyCase{"bypass patterns in any case", "p:1", "*.EXAMPLE", "http://Site.Example/", ""},
        ProxyCase{"bypass by host and port", "p:1", "site.example:8443",
                  "https://site.example:8443/", ""},
        ProxyCase{"another port is not bypassed", "p:1", "site.example:8443",
                  "https://site.example:443/", "p:1"},
        ProxyCase{"bypass for one scheme only", "p:1", "https://site.example",
                  "http://site.example/", "p:1"},
        ProxyCase{"<local>: a host without a dot", "p:1", "<local>", "http://intranet/x", ""},
        ProxyCase{"<local> leaves dotted hosts alone", "p:1", "<local>", "http://site.example/",
                  "p:1"},
        ProxyCase{"loopback is always bypassed", "p:1", "", "http://127.0.0.1:8080/", ""},
        ProxyCase{"localhost too", "p:1", "", "http://LOCALHOST/", ""},
        ProxyCase{"IPv6 loopback too", "p:1", "", "http://[::1]:80/", ""},
        ProxyCase{"unless <-loopback> says otherwise", "p:1", "<-loopback>", "http://127.0.0.1/",
                  "p:1"},
        ProxyCase{"user information is not the host", "p:1", "*.example", "http://u:pw@10.0.0.1/",
                  "p:1"},
        ProxyCase{"not an address", "p:1", "", "site.example/a", std::nullopt}));

}  // namespace
}  // namespace qubrelo::http::detail
