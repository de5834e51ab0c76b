#include "app/core/SoundReply.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http/TransferLimits.h"
#include "platform/http/Url.h"
#include "text/Ascii.h"
#include "text/CodePage.h"
#include "web/FetchPage.h"

namespace qubrelo {
namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsAbsoluteAddress(std::string_view text) {
    return StartsWithIgnoringAsciiCase(text, "http://") ||
           StartsWithIgnoringAsciiCase(text, "https://");
}

// A configured "host[:port]": its host, and its port when it names one.
std::pair<std::string_view, std::optional<std::uint16_t>> SplitHostPort(std::string_view value) {
    const auto colon = value.rfind(':');
    if (colon == std::string_view::npos || value.find(']', colon) != std::string_view::npos) {
        return {value, std::nullopt};
    }
    const auto parts =
        http::CrackUrl(std::u16string(u"http://") + std::u16string(value.begin(), value.end()));
    if (!parts.ok()) {
        return {value, std::nullopt};
    }
    return {value.substr(0, colon), parts.value->port};
}

// An address from the reply is fetched only where the site keeps its files: the static-file
// host, the API host, or the site's domain and its subdomains. Anything else (another host, a
// local port, user information to mislead a reader) could send a save anywhere.
bool SiteAddress(std::string_view address, const AppConfig& config) {
    const auto parts =
        http::CrackUrl(std::u16string(address.begin(), address.end()));  // ASCII by now
    if (!parts.ok()) {
        return false;
    }
    const std::size_t authorityStart = address.find("//") + 2;
    const std::string_view authority =
        address.substr(authorityStart, address.find_first_of("/?#", authorityStart) -
                                           std::min(address.size(), authorityStart));
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    const std::string host(parts.value->host.begin(), parts.value->host.end());
    // Only a plain host name or an address literal: a host that readers could split otherwise
    // (a backslash, a percent sign, anything outside a name) is no host of the site.
    const bool literal = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const bool plainName = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
    if (!plainName && !literal) {
        return false;
    }
    for (const Text* configured : {&config.staticHost, &config.apiHost}) {
        const auto [configuredHost, configuredPort] = SplitHostPort(*configured);
        if (EqualIgnoringAsciiCase(host, configuredHost) &&
            (!configuredPort || *configuredPort == parts.value->port)) {
            return true;
        }
    }
    const std::string_view domain = config.siteDomain;
    return !domain.empty() && (EqualIgnoringAsciiCase(host, domain) ||
                               EndsWithNoCase(host, "." + std::string(domain)));
}

// A member's decoded string as part of an address: bytes that cannot stand in one (spaces,
// controls, everything outside ASCII) are percent-encoded from their UTF-8 form.
Text AddressPart(std::string_view utf8) {
    return http::PercentEncode(utf8, http::KeepInAddress::Printable);
}

// Walks the reply's events in document order and keeps, per slot, the first member of exactly
// that key whose value is a non-empty string.
class SlotMemberFinder : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::array<std::optional<std::string>, 4> found;

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool string(string_t& value) override {
        if (pending_ && !value.empty() && !found[*pending_]) {
            found[*pending_] = value;
        }
        return Value();
    }
    bool start_object(std::size_t) override { return Value(); }
    bool end_object() override { return Value(); }
    bool start_array(std::size_t) override { return Value(); }
    bool end_array() override { return Value(); }
    bool key(string_t& name) override {
        pending_.reset();
        for (std::size_t slot = 0; slot < 4; ++slot) {
            if (name == kSoundReplyKeys[slot]) {
                pending_ = slot;
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Any value, or the start of one, ends the member the last key began.
    bool Value() {
        pending_.reset();
        return true;
    }

    std::optional<std::size_t> pending_;
};

}  // namespace

Text PercentEncodeId(std::string_view id) {
    return http::PercentEncode(id, http::KeepInAddress::Unreserved);
}

Text SoundQueryUrl(const AppConfig& config, std::string_view id) {
    return "http://" + config.apiHost + "/sound/getsound?soundid=" + PercentEncodeId(id);
}

SoundReplyMembers ParseSoundReply(std::string_view reply) {
    SlotMemberFinder finder;
    if (!nlohmann::json::sax_parse(reply, &finder)) {
        return {};
    }
    return finder.found;
}

Text QuerySoundInfo(const AppConfig& config, std::string_view id, SoundQueryStatus* status) {
    FetchPageArgs get;  // every argument but the method left at its default
    get.method = 0;
    get.proxy = config.proxy;
    get.proxyFromEnvironment = config.proxy.empty();
    // A reply that never ends, or never stops growing, is a failed lookup.
    http::TransferLimits limits;
    limits.deadline = config.bounds.lookupDeadline;
    limits.maxBodyBytes = config.bounds.lookupMaxBytes;
    const http::ScopedTransferLimits scope(std::move(limits));
    if (status != nullptr) {
        get.statusCode = &status->status;
        get.transportError = &status->error;
    }
    return FetchPage(SoundQueryUrl(config, id), get);
}

BitrateSlots SoundAvailability(const SoundReplyMembers& members) {
    const Text yes = Utf8ToText("真");
    const Text no = Utf8ToText("假");
    BitrateSlots availability;
    for (std::size_t index = 0; index < members.size(); ++index) {
        availability[kAllSlots[index]] = members[index] ? yes : no;
    }
    return availability;
}

BitrateSlots ExtractSoundUrls(const SoundReplyMembers& members, const AppConfig& config) {
    BitrateSlots urls;
    for (std::size_t index = 0; index < members.size(); ++index) {
        const Slot slot = kAllSlots[index];
        const Text prefix =
            "http://" + config.staticHost + (slot == Slot::Source ? "/sound/" : "/");
        const std::optional<std::string>& member = members[index];
        if (!member) {
            urls[slot] = prefix;
        } else if (IsAbsoluteAddress(*member)) {
            Text address = AddressPart(*member);
            if (SiteAddress(address, config)) {
                urls[slot] = std::move(address);
            } else {
                urls[slot] = prefix;  // and the slot reads unavailable
            }
        } else {
            urls[slot] = prefix + AddressPart(*member);
        }
    }
    return urls;
}

SoundRecord ReadSoundReply(std::string_view reply, const AppConfig& config) {
    SoundReplyMembers members = ParseSoundReply(reply);
    for (std::optional<std::string>& member : members) {
        if (member && IsAbsoluteAddress(*member) && !SiteAddress(AddressPart(*member), config)) {
            member.reset();  // a file the site does not keep is no file of this sound
        }
    }
    return SoundRecord{SoundAvailability(members), ExtractSoundUrls(members, config)};
}

}  // namespace qubrelo
