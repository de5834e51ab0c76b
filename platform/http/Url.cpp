/*
 * Reads addresses through libcurl's URL parser and percent-encodes bytes for them. SplitUrl loads
 * libcurl and hands it only the scheme and authority, keeping everything after them as written.
 * CrackUrl builds on SplitUrl for http and https: it fills in default ports, turns the host back
 * into UTF-16, and takes path and extra straight from its UTF-16 input. TransportSupported asks
 * the libcurl in use about TLS and protocols, and PercentEncode works apart from the parser.
 */
#include "platform/http/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/http/detail/AddressText.h"
#include "platform/http/detail/CurlLibrary.h"
#include "platform/http/detail/CurlShared.h"
#include "text/Ascii.h"
#include "text/CodePage.h"

namespace qubrelo::http {

bool TransportSupported() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // Without an SSL backend, HTTPS cannot work, so the protocol list is not even read; that list
    // ends at a null entry.
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
    bool http = false, https = false;
    for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
        http = http || std::strcmp(*p, "http") == 0;
        https = https || std::strcmp(*p, "https") == 0;
    }
    return http && https;
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed address as written; none when the address has no such part.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    // Any error code, or a null text, reads as "no such part".
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    // The libcurl copy is released with curl_free after the std::string is built from it.
    const std::unique_ptr<char, CurlTextDeleter> owned(text);
    return std::string(text);
}

// UTF-16 of UTF-8 that Utf16ToUtf8 wrote (so well formed).
std::u16string WidenUtf8(std::string_view utf8) {
    std::u16string wide;
    wide.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte alone gives the length, since the input is well formed: below 0x80 one
        // byte, below 0xE0 two, below 0xF0 three, otherwise four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead's payload bits: five for two bytes, four for three, three for
        // four. E.g. C3 A9: 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
            code = code << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        }
        at += length;
        if (code < 0x10000) {
            wide += static_cast<char16_t>(code);
        } else {
            // Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            code -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (code >> 10));
            wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    return wide;
}

}  // namespace

Result<UrlParts> SplitUrl(std::string_view url) {
    const auto invalid = [](std::string message) {
        return Error{ErrorCode::InvalidUrl, std::move(message)};
    };
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return invalid("not an absolute address");
    // libcurl reads the scheme and the authority; the rest stays as written, so an empty query
    // is kept and a path that libcurl would refuse (a control character) goes on to the transfer,
    // which percent-encodes it.
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", schemeEnd + 3), url.size());
    // LoadCurl's text is empty when libcurl is ready; otherwise it is the reason, passed on as an
    // Internal error.
    if (const std::string& unloaded = detail::LoadCurl(); !unloaded.empty()) {
        return Error{ErrorCode::Internal, unloaded};
    }
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return Error{ErrorCode::Internal, "out of memory"};
    const std::string head(url.substr(0, authorityEnd));
    // The check runs on the std::string, because c_str() would end the text at the first zero byte
    // and libcurl would never see what follows.
    if (head.find('\0') != std::string::npos) return invalid("a zero byte in the address");
    // CURLU_NON_SUPPORT_SCHEME lets libcurl accept schemes it cannot transfer, so SplitUrl serves
    // any scheme.
    if (const CURLUcode code =
            curl_url_set(parsed.get(), CURLUPART_URL, head.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
        return invalid(code == CURLUE_BAD_PORT_NUMBER ? "bad port"
                                                      : "not an address libcurl reads (URL error " +
                                                            std::to_string(code) + ")");
    }
    UrlParts parts;
    parts.scheme = AsciiLower(Part(parsed.get(), CURLUPART_SCHEME).value_or(""));
    parts.user = Part(parsed.get(), CURLUPART_USER);
    parts.password = Part(parsed.get(), CURLUPART_PASSWORD);
    parts.host = Part(parsed.get(), CURLUPART_HOST).value_or("");
    if (parts.host.empty()) return invalid("no host");
    // A zone ("[fe80::1%25eth0]") would be dropped from the host: no address of ours has one.
    if (Part(parsed.get(), CURLUPART_ZONEID)) return invalid("an IPv6 zone");
    // A bracketed host is an IPv6 literal: the brackets are stripped for CanonicalIpv6 and put
    // back around its result.
    if (parts.host.front() == '[') {
        // libcurl shortens a literal only where that makes it shorter, and keeps letter case.
        const auto canonical =
            detail::CanonicalIpv6(std::string_view(parts.host).substr(1, parts.host.size() - 2));
        if (!canonical) return invalid("bad IPv6 address");
        parts.host = '[' + *canonical + ']';
    }
    if (const auto port = Part(parsed.get(), CURLUPART_PORT)) {
        parts.port = static_cast<std::uint16_t>(std::stoul(*port));  // libcurl read 0 to 65535
    }
    // authorityEnd is url.size() when nothing follows the authority, so rest is then "".
    parts.rest = std::string(url.substr(authorityEnd));
    return parts;
}

Result<UrlComponents> CrackUrl(std::u16string_view url) {
    const auto fail = [](std::string message) {
        return Error{ErrorCode::InvalidUrl, std::move(message)};
    };
    const std::string narrow = Utf16ToUtf8(url);
    UrlComponents components;
    if (StartsWithIgnoringAsciiCase(narrow, "http://")) {
        components.scheme = Scheme::Http;
        components.port = 80;
    } else if (StartsWithIgnoringAsciiCase(narrow, "https://")) {
        components.scheme = Scheme::Https;
        components.port = 443;
    } else {
        return fail("not an http or https address");
    }
    auto parts = SplitUrl(narrow);
    if (!parts.ok()) return std::move(parts).error();
    if (parts->port) {
        if (*parts->port == 0) return fail("bad port");
        components.port = *parts->port;
    }
    components.host = WidenUtf8(parts->host);
    components.userInfo = parts->user.has_value();
    // The rest (SplitUrl's) taken from url itself: the trip through UTF-8 would change a lone
    // surrogate.
    const std::u16string_view rest =
        url.substr(std::min(url.find_first_of(u"/?#", url.find(u"://") + 3), url.size()));
    // The path ends at the first '?' or '#': a rest of "/a/b?x#y" gives path "/a/b" and extra
    // "?x#y"; with neither mark, extra stays "".
    const std::size_t extraStart = rest.find_first_of(u"?#");
    components.path = std::u16string(rest.substr(0, extraStart));
    if (extraStart != std::u16string_view::npos) {
        components.extra = std::u16string(rest.substr(extraStart));
    }
    return components;
}

// Each byte outside the kept set becomes three characters: a space gives "%20" and 0xE9 gives
// "%E9". Printable keeps 0x21 to 0x7E, so only the space, control bytes, DEL and bytes from 0x80
// up are encoded.
std::string PercentEncode(std::string_view bytes, KeepInAddress keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto kept = [keep](unsigned char c) {
        if (keep == KeepInAddress::Printable) return c > 0x20 && c < 0x7F;
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    };
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (kept(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one, each as an upper-case digit from
            // kHex.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace qubrelo::http
