// Reads arbitrary bytes as the sound-information service's reply, through ParseSoundReply and
// ReadSoundReply.
//
// Beyond "no crash, no hang, no sanitizer report" it checks what every reply must give: per slot
// "真" or "假" (code page 936) as the member was found or not, an address that starts with
// http:// or https:// and holds only bytes that can stand in an address, and an absolute address
// kept only on the site's own hosts (any other leaves the slot unavailable).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "app/core/AppConfig.h"
#include "app/core/SoundRecord.h"
#include "app/core/SoundReply.h"
#include "text/Text.h"

namespace {

using qubrelo::fuzz::Fold;
using qubrelo::fuzz::StartsWithNoCase;

// Printable ASCII only: no space, no control byte, nothing outside ASCII.
bool CanStandInAddress(std::string_view address) {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    return true;
}

// The member as it must appear in the address: each byte that cannot stand in one as %XX.
std::string Encoded(std::string_view member) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : member) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Lower(std::string_view text) {
    std::string out;
    for (const char c : text) out += Fold(c);
    return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Whether a kept absolute address lies where the site keeps its files: no user information,
// and the host (with the port, when the configured value names one) of the static-file host or
// the API host, or the site's domain or one of its subdomains.
bool OnSiteHost(std::string_view address, const qubrelo::AppConfig& config) {
    const std::size_t start = address.find("//") + 2;
    const std::string_view authority =
        address.substr(start, address.find_first_of("/?#\\", start) - start);
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    // "host[:port]" as host and port number (the scheme's own when none is named).
    const auto split = [](std::string_view value, unsigned long defaultPort) {
        const std::size_t colon = value.rfind(':');
        const std::string_view digits =
            colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
        unsigned long port = digits.empty() ? defaultPort : 0;
        for (const char c : digits) {
            port = c >= '0' && c <= '9' && port < 100000 ? port * 10 + (c - '0') : 100000;
        }
        return std::pair(Lower(value.substr(0, colon)), port);
    };
    const auto [host, port] = split(authority, StartsWithNoCase(address, "https://") ? 443 : 80);
    for (const qubrelo::Text* configured : {&config.staticHost, &config.apiHost}) {
        const bool namesPort = configured->find(':') != std::string::npos;
        const auto [configuredHost, configuredPort] = split(*configured, port);
        if (host == configuredHost && (!namesPort || port == configuredPort)) {
            return true;
        }
    }
    const std::string domain = Lower(config.siteDomain);
    return host == domain || EndsWith(host, "." + domain);
}

const qubrelo::AppConfig& Config() {
    static const qubrelo::AppConfig config{.siteDomain = "site.example",
                                           .apiHost = "api.site.example",
                                           .staticHost = "static.site.example:8080",
                                           .updateHost = "update.example",
                                           .contactNumber = "10000"};
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const qubrelo::AppConfig& config = Config();

    const qubrelo::SoundReplyMembers members = qubrelo::ParseSoundReply(reply);
    for (const auto& member : members) {
        REQUIRE(!member || !member->empty());
    }

    const qubrelo::SoundRecord record = qubrelo::ReadSoundReply(reply, config);
    const qubrelo::Text yes = "\xD5\xE6";  // 真
    const qubrelo::Text no = "\xBC\xD9";   // 假
    for (std::size_t index = 0; index < members.size(); ++index) {
        const qubrelo::Slot slot = qubrelo::kAllSlots[index];
        const qubrelo::Text& availability = record.availability[slot];
        const qubrelo::Text& url = record.urls[slot];
        REQUIRE(availability == yes || availability == no);
        // A slot the reply has no member for is unavailable.
        REQUIRE(members[index] || availability == no);

        REQUIRE(StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://"));
        REQUIRE(CanStandInAddress(url));
        const qubrelo::Text prefix =
            "http://" + config.staticHost + (slot == qubrelo::Slot::Source ? "/sound/" : "/");
        if (!members[index]) {
            REQUIRE(url == prefix);
        } else if (StartsWithNoCase(*members[index], "http://") ||
                   StartsWithNoCase(*members[index], "https://")) {
            // An address elsewhere than the site's hosts is dropped and its slot unavailable.
            const std::string address = Encoded(*members[index]);
            REQUIRE(availability == yes ? url == address && OnSiteHost(address, config)
                                        : url == prefix);
        } else {
            REQUIRE(availability == yes);
            REQUIRE(url == prefix + Encoded(*members[index]));
        }
    }
    return 0;
}
