#pragma once

// IP address text through the system's own address functions (inet_pton, inet_ntop); not for
// use outside platform/http.

#include <optional>
#include <string>
#include <string_view>

namespace qubrelo::http::detail {

// An IPv6 address (without brackets) in the one form inet_ntop writes: lower-case groups
// without leading zeros, the longest run of zero groups as "::", an IPv4-mapped or -compatible
// address with its last four bytes dotted. None when inet_pton does not read it as one.
std::optional<std::string> CanonicalIpv6(std::string_view address);

}  // namespace qubrelo::http::detail
