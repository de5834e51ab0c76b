#include "platform/http/detail/SystemProxy.h"

#include <vector>

#include "text/Ascii.h"

namespace qubrelo::http::detail {
namespace {

// The entries of a list separated by ';', spaces or tabs, empty ones left out.
std::vector<std::string_view> Entries(std::string_view list) {
    std::vector<std::string_view> entries;
    while (!list.empty()) {
        const std::size_t end = list.find_first_of("; \t\r\n");
        const std::string_view entry = list.substr(0, end);
        if (!entry.empty()) entries.push_back(entry);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return entries;
}

// Whether text matches pattern, where '*' stands for any run of characters; both lower case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

struct Target {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case, an IPv6 address without its brackets
    std::string port;    // as written, "" when the address names none
};

std::optional<Target> TargetOf(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Target target{.scheme = AsciiLower(url.substr(0, schemeEnd)), .host = {}, .port = {}};
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        authority.remove_prefix(close + 1);
        if (authority.starts_with(':')) target.port = std::string(authority.substr(1));
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        target.port = std::string(authority.substr(colon + 1));
    }
    if (host.empty()) return std::nullopt;
    target.host = AsciiLower(host);
    return target;
}

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "::1";
}

// Whether an entry of the bypass list covers the target: a host pattern with '*', optionally
// with a scheme before it and a port after it.
bool Covers(std::string_view entry, const Target& target) {
    std::string pattern = AsciiLower(entry);
    if (const std::size_t schemeEnd = pattern.find("://"); schemeEnd != std::string::npos) {
        if (pattern.substr(0, schemeEnd) != target.scheme) return false;
        pattern.erase(0, schemeEnd + 3);
    }
    if (WildcardMatch(pattern, target.host)) return true;
    return !target.port.empty() && WildcardMatch(pattern, target.host + ":" + target.port);
}

bool Bypassed(std::string_view bypass, const Target& target) {
    bool loopbackBypassed = true;
    for (const std::string_view entry : Entries(bypass)) {
        if (entry == "<-loopback>") loopbackBypassed = false;
    }
    if (loopbackBypassed && IsLoopback(target.host)) return true;
    for (const std::string_view entry : Entries(bypass)) {
        if (entry == "<local>") {
            if (target.host.find('.') == std::string::npos &&
                target.host.find(':') == std::string::npos)
                return true;
        } else if (entry != "<-loopback>" && Covers(entry, target)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> ProxyForUrl(const ProxySettings& settings, std::string_view url) {
    const std::optional<Target> target = TargetOf(url);
    if (!target) return std::nullopt;
    // A proxy for the scheme itself wins over one for every scheme. Entries for other schemes
    // (ftp=, socks=) are left out: the transfers here are HTTP and HTTPS.
    std::optional<std::string> forScheme;
    std::optional<std::string> forAll;
    for (const std::string_view entry : Entries(settings.proxies)) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (!forAll) forAll = std::string(entry);
        } else if (AsciiLower(entry.substr(0, equals)) == target->scheme && !forScheme &&
                   equals + 1 < entry.size()) {
            forScheme = std::string(entry.substr(equals + 1));
        }
    }
    std::optional<std::string> proxy = forScheme ? forScheme : forAll;
    if (!proxy) return std::nullopt;
    if (Bypassed(settings.bypass, *target)) return std::string();
    return proxy;
}

std::optional<std::string> SystemProxyFor(std::string_view url) {
    if (std::optional<std::string> automatic = AutomaticProxyFor(url)) return automatic;
    const std::optional<ProxySettings> settings = SystemProxySettings();
    if (!settings) return std::nullopt;
    return ProxyForUrl(*settings, url);
}

}  // namespace qubrelo::http::detail
