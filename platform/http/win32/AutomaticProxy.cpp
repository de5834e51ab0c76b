/*
 * Finds the proxy that the user's automatic configuration gives an address, through WinHTTP, and
 * keeps one answer per host. For builds a key with HostKey and returns a stored answer under the
 * mutex. Otherwise it runs the script function outside the lock, stores its answer, turns a
 * failure into "" (a direct connection) and keeps the first failure's text for FailureNote.
 * CurrentUserAutomaticProxy reads the settings. AskWinHttp asks WinHttpGetProxyForUrl. WinHTTP
 * handles and the strings it allocates are held by unique_ptrs with deleters, so every return path
 * frees them.
 */
#include "platform/http/win32/AutomaticProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "text/win32/WideText.h"

namespace qubrelo::http::detail {
namespace {

// Closes a WinHTTP session handle when its Internet owner goes.
struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP hands back strings that the caller must release with GlobalFree.
struct GlobalFreer {
    void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

// "scheme://host:port" of an address, lower case, without user or path: the cache's key.
std::string HostKey(std::string_view url) {
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(url);
    std::string_view rest = url.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' is taken, so an '@' inside the user part still leaves only the host.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string key = std::string(url.substr(0, schemeEnd + 3)) + std::string(rest);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

}  // namespace

std::optional<std::string> AutomaticProxyCache::For(const AutomaticProxyConfig& config,
                                                    std::string_view url) {
    const std::string key = HostKey(url);
    {
        const std::lock_guard lock(mutex_);
        const auto known = byHost_.find(key);
        if (known != byHost_.end()) return known->second;
    }
    // Outside the lock: a script may take seconds to fetch; two first asks of one host both run.
    ScriptAnswer answer = script_(config, url);
    const std::lock_guard lock(mutex_);
    // Starts as "", so a failed script is stored as a direct connection for this host.
    std::optional<std::string> proxy = std::string();
    if (answer.ok()) {
        proxy = std::move(answer).value();
    } else if (failure_.empty()) {
        failure_ = "自动代理配置脚本失败，已直接连接：" + answer.error().text;
    }
    // emplace keeps an entry another thread stored meanwhile, so both callers of one host return
    // the same answer.
    return byHost_.emplace(key, std::move(proxy)).first->second;
}

std::string AutomaticProxyCache::FailureNote() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

AutomaticProxyConfig CurrentUserAutomaticProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    // An empty config has Any() false, so callers treat it as no automatic configuration.
    if (::WinHttpGetIEProxyConfigForCurrentUser(&settings) == FALSE) return {};
    // All three strings are owned, even the unused ones, so that each is freed.
    const GlobalText script(settings.lpszAutoConfigUrl);
    const GlobalText proxy(settings.lpszProxy);
    const GlobalText bypass(settings.lpszProxyBypass);
    AutomaticProxyConfig config;
    config.detect = settings.fAutoDetect != FALSE;
    if (script) config.scriptUrl = win32::Utf8FromWide(script.get());
    return config;
}

ScriptAnswer AskWinHttp(const AutomaticProxyConfig& config, std::string_view url) {
    // The session has no proxy, so the script itself is fetched directly.
    const Internet session(::WinHttpOpen(L"Qubrelo", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return Failure{static_cast<int>(::GetLastError()), "WinHTTP 无法打开会话"};
    }
    const std::wstring script = win32::WideFromUtf8(config.scriptUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    const std::wstring address = win32::WideFromUtf8(url);
    WINHTTP_PROXY_INFO info{};
    if (::WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info) == FALSE) {
        const DWORD code = ::GetLastError();
        // Only detection without a script may end as no answer, leaving the choice to the manual
        // proxy. With a script address, the same error is a failure.
        if (script.empty() && code == ERROR_WINHTTP_AUTODETECTION_FAILED) {
            return std::optional<std::string>();
        }
        return Failure{static_cast<int>(code),
                       (script.empty() ? std::string("自动检测代理") : config.scriptUrl) +
                           "（错误 " + std::to_string(code) + "）"};
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    // Any access type other than a named proxy, or a missing list, means a direct connection.
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy) {
        return std::optional<std::string>(std::string());
    }
    // A list of proxies to try in turn: the first is used.
    std::string first = win32::Utf8FromWide(proxy.get());
    // "a:80;b:81" gives "a:80". A list without a separator stays whole.
    first = first.substr(0, first.find_first_of("; \t"));
    return std::optional<std::string>(std::move(first));
}

}  // namespace qubrelo::http::detail
