#include "platform/http/detail/AddressText.h"

// clang-format off: winsock2.h before ws2tcpip.h
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

namespace qubrelo::http::detail {

// The same calls as on Linux: mingw-w64 declares inet_pton and inet_ntop in ws2tcpip.h, and
// neither needs WSAStartup.
std::optional<std::string> CanonicalIpv6(std::string_view address) {
    const std::string text(address);
    IN6_ADDR bytes{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &bytes) != 1) {
        return std::nullopt;
    }
    char canonical[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &bytes, canonical, sizeof canonical) == nullptr) return std::nullopt;
    return std::string(canonical);
}

}  // namespace qubrelo::http::detail
