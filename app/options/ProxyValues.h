#pragma once

// Proxy values as the run and the settings file give them: the check, the form every transfer
// takes, and the masked form every text shows.

#include <optional>
#include <string>
#include <string_view>

#include "app/options/Language.h"

namespace qubrelo::options {

// A proxy: "host:port" or "scheme://[user[:password]@]host[:port]" with a scheme libcurl speaks
// to proxies (http, https, socks4, socks4a, socks5, socks5h); no white space or control
// characters.
std::optional<std::string> CheckProxyValue(std::string_view value,
                                           Language language = Language::English);

// A proxy CheckProxyValue accepted, as every transfer takes it: with its scheme ("http://" when
// none was given) and the user name and password percent-encoded in full, so neither can end the
// address early or be read as a separator of a proxy list.
std::string NormalizedProxy(std::string_view value);

// A proxy value as every text shows it: the password becomes "***"
// ("http://user:***@proxy.example:3128"), the rest stays as given. The user part runs up to the
// last '@' and its password from its first ':', so a password holding '@', ':', '/' or a space
// is hidden whole, whether or not the value is a proxy CheckProxyValue accepts.
std::string MaskedProxy(std::string_view value);

// text with each proxy value a transfer may have used, the run's proxy and those of the proxy
// variables curl reads, shown as MaskedProxy shows it: libcurl quotes a proxy it cannot use,
// password and all, in its error text.
std::string WithProxiesMasked(std::string text, std::string_view runProxy);

}  // namespace qubrelo::options
