#include "platform/http/detail/SystemProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "platform/http/win32/AutomaticProxy.h"
#include "text/win32/WideText.h"

namespace qubrelo::http::detail {
namespace {

struct GlobalFreer {
    void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

// Proxy lists and host patterns are ASCII; anything else in them cannot name a proxy curl could
// use, and is passed on as UTF-8 for curl to refuse.
std::string Utf8(const GlobalText& text) {
    return text ? win32::Utf8FromWide(text.get()) : std::string();
}

}  // namespace

// An automatic configuration script or automatic detection, where the user's settings name one,
// as a browser on Windows follows them: asked once per host for the program's run, by the one
// cache of the process (the answers are the settings' own, the same for every transfer).
std::optional<std::string> AutomaticProxyFor(std::string_view url) {
    const AutomaticProxyConfig config = CurrentUserAutomaticProxy();
    if (!config.Any()) return std::nullopt;
    static AutomaticProxyCache cache(&AskWinHttp);
    return cache.For(config, url);  // nothing when detection found no script
}

// The manual proxy of the user's Internet settings, the one a browser on Windows uses, where no
// automatic configuration is set.
std::optional<ProxySettings> SystemProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (::WinHttpGetIEProxyConfigForCurrentUser(&config) == FALSE) return std::nullopt;
    const GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    const GlobalText proxy(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);
    ProxySettings settings{.proxies = Utf8(proxy), .bypass = Utf8(bypass)};
    if (settings.proxies.empty()) return std::nullopt;
    return settings;
}

}  // namespace qubrelo::http::detail
