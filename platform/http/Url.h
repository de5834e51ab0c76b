#pragma once

// Addresses: splitting an absolute http(s) address, and percent-encoding the bytes that may not
// stand in one.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/HttpError.h"

namespace qubrelo::http {

// True when the libcurl in use can speak HTTP and HTTPS.
bool TransportSupported();

enum class Scheme { Http = 1, Https = 2 };

// The parts of an absolute http or https address.
struct UrlComponents {
    Scheme scheme = Scheme::Http;
    std::u16string host;
    std::uint16_t port = 0;  // the scheme's default port when the address names none
    std::u16string path;     // from the first "/" after the authority, "" when there is none
    std::u16string extra;    // from the first "?" or "#" on, "" when there is none
};

// Splits url; an InvalidUrl error for anything that is not an absolute http(s) address with a
// host (an empty text included). User information in the authority is skipped.
Result<UrlComponents> CrackUrl(std::u16string_view url);

// Which bytes PercentEncode leaves as they are.
enum class KeepInAddress {
    Unreserved,  // A-Z a-z 0-9 - . _ ~ only: for a value that must not change the address
    Printable,   // every printable ASCII byte: for a path or an address that is one already
};

// bytes with every byte outside `keep` as %XX (upper-case hexadecimal).
std::string PercentEncode(std::string_view bytes, KeepInAddress keep);

}  // namespace qubrelo::http
