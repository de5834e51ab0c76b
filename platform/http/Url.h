#pragma once

// Addresses: the one reader of an address (libcurl's URL parser), and the one percent-encoder of
// the bytes that may not stand in one.

#include <cstdint>
#include <optional>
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
    bool userInfo = false;   // the authority held "user[:password]@" before the host
};

// "scheme://[user[:password]@]host[:port][/path][?query][#fragment]" as libcurl's URL parser
// reads it, for any scheme. Nothing is decoded, but the host is in the one form libcurl connects
// to: an IPv4 number in any form inet_aton reads ("127.1", "0x7f.1") in dotted decimal, an IPv6
// literal between its brackets as inet_ntop writes it ("[::1]" for "[0:0::0001]").
struct UrlParts {
    std::string scheme;                   // lower case
    std::optional<std::string> user;      // none without an '@' in the authority
    std::optional<std::string> password;  // none without a ':' in the user information
    std::string host;
    std::optional<std::uint16_t> port;  // none when the address names none (or "host:")
    // From the first '/', '?' or '#' after the authority on, as written ("" when none): libcurl
    // would drop an empty query or fragment.
    std::string rest;
};

// An InvalidUrl error for a text libcurl does not read as an absolute address with a host, or
// whose authority holds a control character or a space; an Internal error when libcurl could not
// be loaded.
Result<UrlParts> SplitUrl(std::string_view url);

// Splits url; an InvalidUrl error for anything that is not an absolute http(s) address with a
// host (an empty text included), or with port 0. User information in the authority is skipped.
Result<UrlComponents> CrackUrl(std::u16string_view url);

// Which bytes PercentEncode leaves as they are.
enum class KeepInAddress {
    Unreserved,  // A-Z a-z 0-9 - . _ ~ only: for a value that must not change the address
    Printable,   // every printable ASCII byte: for a path or an address that is one already
};

// bytes with every byte outside `keep` as %XX (upper-case hexadecimal).
std::string PercentEncode(std::string_view bytes, KeepInAddress keep);

}  // namespace qubrelo::http
