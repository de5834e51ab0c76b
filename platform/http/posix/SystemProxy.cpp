#include "platform/http/detail/SystemProxy.h"

namespace qubrelo::http::detail {

// On Linux the proxy variables are the system's proxy settings, and libcurl reads them itself.
std::optional<ProxySettings> SystemProxySettings() { return std::nullopt; }
std::optional<std::string> AutomaticProxyFor(std::string_view) { return std::nullopt; }

}  // namespace qubrelo::http::detail
