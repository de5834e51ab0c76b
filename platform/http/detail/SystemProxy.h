#pragma once

// The system's own proxy settings, consulted for a transfer given no proxy of its own before the
// proxy variables: on Windows the user's manual proxy and its bypass list; Linux has none beyond
// the variables, which libcurl reads itself. Not for use outside platform/http.

#include <optional>
#include <string>
#include <string_view>

namespace qubrelo::http::detail {

// A manual proxy as Windows keeps it: the proxy list ("host:port", or per scheme
// "http=host:port;https=host:port") and the bypass list ("*.example;10.*;<local>").
struct ProxySettings {
    std::string proxies;
    std::string bypass;
};

// The proxy `settings` give url, an absolute http or https address: the proxy for its scheme,
// "" when url is on the bypass list (a direct connection), nothing when the list names no proxy
// for its scheme. Loopback addresses are bypassed as Windows does, unless the bypass list says
// "<-loopback>".
std::optional<std::string> ProxyForUrl(const ProxySettings& settings, std::string_view url);

// The system's manual proxy settings; nothing when it has none (on Linux, always).
std::optional<ProxySettings> SystemProxySettings();

// The proxy the system's automatic configuration gives url ("" for direct); nothing when the
// system has none (on Linux, always).
std::optional<std::string> AutomaticProxyFor(std::string_view url);

// The automatic configuration's answer where the system has one, else ProxyForUrl over the
// system's settings: what a transfer without a proxy of its own goes through before the proxy
// variables are asked.
std::optional<std::string> SystemProxyFor(std::string_view url);

}  // namespace qubrelo::http::detail
