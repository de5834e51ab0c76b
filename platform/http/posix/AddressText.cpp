/*
 * Parses IPv6 text into sixteen bytes with inet_pton and prints them back with inet_ntop, so every
 * spelling of one address gives one string.
 */
#include "platform/http/detail/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace qubrelo::http::detail {

std::optional<std::string> CanonicalIpv6(std::string_view address) {
    const std::string text(address);  // inet_pton reads up to a zero byte
    in6_addr bytes{};
    // A zero byte inside the text would let inet_pton read only the part before it, so such text
    // is refused outright.
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &bytes) != 1) {
        return std::nullopt;
    }
    char canonical[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &bytes, canonical, sizeof canonical) == nullptr) return std::nullopt;
    return std::string(canonical);
}

}  // namespace qubrelo::http::detail
