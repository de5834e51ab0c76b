#pragma once

// The proxy an automatic configuration gives an address: the script the user's settings name
// (a PAC address) or the one automatic detection finds (WPAD), asked through WinHTTP. Asked
// once per host for the cache's life, as browsers do; a script that cannot be fetched or run
// leaves the address with a direct connection, as browsers do, and the first such failure is
// kept for the failure details. Detection that finds no script (most networks outside a
// company) is no answer: the manual proxy and the proxy variables decide then. Windows callers
// only.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "text/Result.h"

namespace qubrelo::http::detail {

// What the user's settings ask for beyond a manual proxy.
struct AutomaticProxyConfig {
    bool detect = false;    // automatic detection
    std::string scriptUrl;  // an automatic configuration script's address, UTF-8
    bool Any() const { return detect || !scriptUrl.empty(); }
};

// A script's answer for an address: a proxy "host:port", "" for a direct connection, nothing
// when detection found no script.
using ScriptAnswer = Result<std::optional<std::string>>;
using ProxyScript =
    std::function<ScriptAnswer(const AutomaticProxyConfig& config, std::string_view url)>;

class AutomaticProxyCache {
  public:
    explicit AutomaticProxyCache(ProxyScript script) : script_(std::move(script)) {}

    // The proxy for url (an absolute http or https address) under config: "" for direct,
    // nothing when there is no script.
    std::optional<std::string> For(const AutomaticProxyConfig& config, std::string_view url);
    // "自动代理配置脚本失败，已直接连接：<reason>" after the first failure; empty before.
    std::string FailureNote() const;

  private:
    ProxyScript script_;
    mutable std::mutex mutex_;  // guards the two below; the script runs outside it
    std::map<std::string, std::optional<std::string>, std::less<>> byHost_;
    std::string failure_;
};

// The user's automatic configuration, from Windows' Internet settings.
AutomaticProxyConfig CurrentUserAutomaticProxy();
// The script's answer through WinHTTP's WinHttpGetProxyForUrl.
ScriptAnswer AskWinHttp(const AutomaticProxyConfig& config, std::string_view url);

}  // namespace qubrelo::http::detail
