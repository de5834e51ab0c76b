#include "platform/http/detail/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

namespace qubrelo::http::detail {
namespace {

struct GlobalFreer {
    void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

// Proxy lists and host patterns are ASCII; anything else in them cannot name a proxy curl could
// use, and is passed on as UTF-8 for curl to refuse.
std::string Utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminating zero
    return utf8;
}

}  // namespace

// The manual proxy of the user's Internet settings, the one a browser on Windows uses. Left out:
// an automatic configuration script and automatic detection (WPAD), which need a script engine
// and a network lookup before each transfer; with only those set, the proxy variables decide.
std::optional<ProxySettings> SystemProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == FALSE) return std::nullopt;
    const GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    const GlobalText proxy(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);
    ProxySettings settings{.proxies = Utf8(proxy.get()), .bypass = Utf8(bypass.get())};
    if (settings.proxies.empty()) return std::nullopt;
    return settings;
}

}  // namespace qubrelo::http::detail
