#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "app/core/AppConfig.h"
#include "app/core/SiteHosts.h"

namespace qubrelo {
namespace {

struct HostCase {
    const char* name;
    const char* staticHost;
    const char* apiHost;
    const char* address;
    bool allowed;
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.address; }

AppConfig ConfigFor(const HostCase& c) {
    AppConfig config;
    config.siteDomain = "site.example";
    config.staticHost = c.staticHost;
    config.apiHost = c.apiHost;
    return config;
}

class SiteAddressTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SiteAddressTest, AllowsOnlyTheSitesHostsAndPorts) {
    const HostCase& c = GetParam();
    EXPECT_EQ(SiteAddress(c.address, ConfigFor(c)), c.allowed) << c.address;
    // The redirect policy is the same rule.
    EXPECT_EQ(SiteRedirectPolicy(ConfigFor(c))(c.address), c.allowed) << c.address;
}

constexpr const char* kStatic = "static.example:8081";
constexpr const char* kApi = "api.example:8080";

const HostCase kHostCases[] = {
    // Configured hosts, on their ports.
    {"static_host_on_its_port", kStatic, kApi, "http://static.example:8081/a.mp3", true},
    {"static_host_over_https_on_its_port", kStatic, kApi, "https://static.example:8081/a", true},
    {"static_host_on_another_port", kStatic, kApi, "http://static.example:9999/a.mp3", false},
    {"static_host_with_port_on_the_default_port", kStatic, kApi, "http://static.example/a", false},
    {"api_host_on_its_port", kStatic, kApi, "http://api.example:8080/x", true},
    {"api_host_on_the_static_port", kStatic, kApi, "http://api.example:8081/x", false},
    {"host_letter_case_ignored", kStatic, kApi, "HTTP://Static.EXAMPLE:8081/a", true},
    {"configured_letter_case_ignored", "STATIC.Example:8081", kApi, "http://static.example:8081/",
     true},
    // Configured without a port: the scheme's default port only.
    {"portless_host_http_default", "static.example", kApi, "http://static.example/a", true},
    {"portless_host_http_80_named", "static.example", kApi, "http://static.example:80/a", true},
    {"portless_host_https_default", "static.example", kApi, "https://static.example/a", true},
    {"portless_host_https_on_80", "static.example", kApi, "https://static.example:80/a", false},
    {"portless_host_http_on_443", "static.example", kApi, "http://static.example:443/a", false},
    {"portless_host_other_port", "static.example", kApi, "http://static.example:8080/a", false},
    // The site's domain and its subdomains: the default port only.
    {"domain_itself", kStatic, kApi, "http://site.example/x", true},
    {"subdomain_http", kStatic, kApi, "http://cdn.site.example/x", true},
    {"subdomain_https_any_case", kStatic, kApi, "https://CDN.Site.Example/x", true},
    {"deeper_subdomain", kStatic, kApi, "https://a.b.site.example/x", true},
    {"subdomain_default_port_named", kStatic, kApi, "https://cdn.site.example:443/x", true},
    {"subdomain_on_another_port", kStatic, kApi, "http://cdn.site.example:8080/x", false},
    {"subdomain_https_on_80", kStatic, kApi, "https://cdn.site.example:80/x", false},
    {"domain_on_another_port", kStatic, kApi, "http://site.example:8443/x", false},
    {"look_alike_without_a_dot", kStatic, kApi, "http://evilsite.example/x", false},
    {"domain_as_a_label_of_another", kStatic, kApi, "http://site.example.evil.test/x", false},
    {"empty_label_before_the_domain", kStatic, kApi, "http://.site.example/x", false},
    // IPv6 literals compare as configured, port included.
    {"ipv6_on_its_port", kStatic, "[::1]:8080", "http://[::1]:8080/x", true},
    {"ipv6_on_another_port", kStatic, "[::1]:8080", "http://[::1]:8081/x", false},
    {"portless_ipv6_default_port", "[::1]", kApi, "http://[::1]/x", true},
    {"portless_ipv6_other_port", "[::1]", kApi, "http://[::1]:8080/x", false},
    {"other_ipv6_address", kStatic, "[::1]:8080", "http://[::2]:8080/x", false},
    // Anything readers could take for another host, or no address at all.
    {"user_information_before_the_host", kStatic, kApi, "http://evil.test@static.example:8081/",
     false},
    {"host_as_user_information", kStatic, kApi, "http://static.example:8081@evil.test/", false},
    {"backslash_in_the_host", kStatic, kApi, "http://evil.test\\.site.example/", false},
    {"percent_in_the_host", kStatic, kApi, "http://evil.test%2f.site.example/", false},
    {"loopback_elsewhere", kStatic, kApi, "http://127.0.0.1:22/", false},
    {"other_scheme", kStatic, kApi, "ftp://static.example:8081/a", false},
    {"relative_address", kStatic, kApi, "/a.mp3", false},
    {"empty_address", kStatic, kApi, "", false},
};

INSTANTIATE_TEST_SUITE_P(Hosts, SiteAddressTest, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A save's policy is asked long after the configuration it was made from may be gone.
TEST(SiteRedirectPolicyTest, KeepsItsOwnCopyOfTheHosts) {
    auto config = std::make_unique<AppConfig>();
    config->siteDomain = "site.example";
    config->staticHost = "static.example:8081";
    config->apiHost = "api.example:8080";
    const http::RedirectPolicy policy = SiteRedirectPolicy(*config);
    config.reset();
    EXPECT_TRUE(policy("http://static.example:8081/a"));
    EXPECT_TRUE(policy("https://cdn.site.example/a"));
    EXPECT_FALSE(policy("http://static.example:8082/a"));
}

}  // namespace
}  // namespace qubrelo
