#include "platform/http/Url.h"

#include <curl/curl.h>

#include <cstring>

#include "platform/http/detail/CurlShared.h"
#include "text/CodePage.h"

namespace qubrelo::http {

bool TransportSupported() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return false;
    bool http = false, https = false;
    for (const char* const* p = info->protocols; p != nullptr && *p != nullptr; ++p) {
        http = http || std::strcmp(*p, "http") == 0;
        https = https || std::strcmp(*p, "https") == 0;
    }
    return http && https;
}

Result<UrlComponents> CrackUrl(std::u16string_view url) {
    Result<UrlComponents> result;
    const auto fail = [&](std::string message) {
        result.error = {ErrorCode::InvalidUrl, std::move(message)};
        return result;
    };
    const std::string narrow = Utf16ToUtf8(url);
    UrlComponents parts;
    std::size_t rest = 0;
    if (StartsWithIgnoringAsciiCase(narrow, "http://")) {
        parts.scheme = Scheme::Http;
        parts.port = 80;
        rest = 7;
    } else if (StartsWithIgnoringAsciiCase(narrow, "https://")) {
        parts.scheme = Scheme::Https;
        parts.port = 443;
        rest = 8;
    } else {
        return fail("not an http or https address");
    }
    const std::u16string_view afterScheme = url.substr(rest);
    const std::size_t authorityEnd = afterScheme.find_first_of(u"/?#");
    std::u16string_view authority = afterScheme.substr(0, authorityEnd);
    const std::u16string_view tail = authorityEnd == std::u16string_view::npos
                                         ? std::u16string_view{}
                                         : afterScheme.substr(authorityEnd);
    if (const auto at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::u16string_view host = authority;
    std::u16string_view port;
    if (!authority.empty() && authority.front() == u'[') {
        const auto close = authority.find(u']');
        if (close == std::u16string_view::npos) return fail("unclosed IPv6 address");
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':') return fail("text after the IPv6 address");
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(u':'); colon != std::u16string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("no host");
    if (!port.empty()) {
        unsigned value = 0;
        for (char16_t c : port) {
            if (c < u'0' || c > u'9') return fail("bad port");
            value = value * 10 + (c - u'0');
            if (value > 65535) return fail("bad port");
        }
        if (value == 0) return fail("bad port");
        parts.port = static_cast<std::uint16_t>(value);
    }
    parts.host = std::u16string(host);
    const std::size_t extraStart = tail.find_first_of(u"?#");
    parts.path = std::u16string(tail.substr(0, extraStart));
    if (extraStart != std::u16string_view::npos)
        parts.extra = std::u16string(tail.substr(extraStart));
    result.value = std::move(parts);
    return result;
}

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
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace qubrelo::http
