#include "app/core/SiteHosts.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/Url.h"
#include "text/Ascii.h"

namespace qubrelo {
namespace {

std::uint16_t DefaultPort(http::Scheme scheme) { return scheme == http::Scheme::Https ? 443 : 80; }

// A configured "host[:port]": its host, and its port when it names one.
std::pair<std::string_view, std::optional<std::uint16_t>> SplitHostPort(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos || value.find(']', colon) != std::string_view::npos) {
        return {value, std::nullopt};
    }
    const auto parts =
        http::CrackUrl(std::u16string(u"http://") + std::u16string(value.begin(), value.end()));
    if (!parts.ok()) {
        return {value, std::nullopt};
    }
    return {value.substr(0, colon), parts->port};
}

bool NameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

bool LiteralCharacter(char c) {
    return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// Only a plain host name or an IPv6 literal: a host that readers could split otherwise (a
// backslash, a percent sign, anything outside a name) is no host of the site.
bool PlainHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return std::all_of(host.begin() + 1, host.end() - 1, LiteralCharacter);
    }
    return !host.empty() && std::all_of(host.begin(), host.end(), NameCharacter);
}

// The domain itself, or a name of one or more labels before it.
bool DomainOrSubdomain(std::string_view host, std::string_view domain) {
    if (domain.empty()) {
        return false;
    }
    if (EqualIgnoringAsciiCase(host, domain)) {
        return true;
    }
    return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
           host[0] != '.' &&
           EqualIgnoringAsciiCase(host.substr(host.size() - domain.size()), domain);
}

}  // namespace

bool SiteAddress(std::string_view address, const AppConfig& config) {
    const auto parts =
        http::CrackUrl(std::u16string(address.begin(), address.end()));  // ASCII by now
    if (!parts.ok() || parts->userInfo) {
        return false;
    }
    const std::string host(parts->host.begin(), parts->host.end());
    if (!PlainHost(host)) {
        return false;
    }
    const std::uint16_t defaultPort = DefaultPort(parts->scheme);
    for (const Text* configured : {&config.staticHost, &config.apiHost}) {
        const auto [configuredHost, configuredPort] = SplitHostPort(*configured);
        if (EqualIgnoringAsciiCase(host, configuredHost) &&
            parts->port == configuredPort.value_or(defaultPort)) {
            return true;
        }
    }
    return parts->port == defaultPort && DomainOrSubdomain(host, config.siteDomain);
}

http::RedirectPolicy SiteRedirectPolicy(const AppConfig& config) {
    AppConfig hosts;  // what SiteAddress reads, and nothing else
    hosts.siteDomain = config.siteDomain;
    hosts.apiHost = config.apiHost;
    hosts.staticHost = config.staticHost;
    return [hosts = std::move(hosts)](std::string_view absoluteUrl) {
        return SiteAddress(absoluteUrl, hosts);
    };
}

}  // namespace qubrelo
