#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/options/Language.h"

namespace qubrelo::options {

// The checks CheckBuiltInValues.cmake makes at configure time, for values given at run time.
// Each returns why the value is refused, or nothing when it is fine: in English words that
// follow the value ("'x' must be ..."), in Chinese a clause of its own. Values are UTF-8.

// Every value: it is pasted into string literals and addresses, so no double quote, backslash or
// line break; and it must survive the trip into code-page-936 text unchanged.
std::optional<std::string> CheckTextValue(std::string_view value,
                                          Language language = Language::English);

// A host with an optional ":port" for the API, static-file and update hosts: a text value that is
// not empty and holds no '/', '?', '#', '@' or white space, which would change the address
// around it.
std::optional<std::string> CheckHostValue(std::string_view value,
                                          Language language = Language::English);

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
