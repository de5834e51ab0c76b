#include "app/core/SoundReply.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/RunTransfers.h"
#include "app/core/SiteHosts.h"
#include "platform/http/Url.h"
#include "text/Ascii.h"
#include "text/CodePage.h"
#include "web/FetchPage.h"

namespace qubrelo {
namespace {

bool IsAbsoluteAddress(std::string_view text) {
    return StartsWithIgnoringAsciiCase(text, "http://") ||
           StartsWithIgnoringAsciiCase(text, "https://");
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

SoundQuery QuerySoundInfo(const AppConfig& config, std::string_view id,
                          const std::atomic<bool>* stop,
                          const std::shared_ptr<http::ConnectionCache>& connections,
                          const http::TestHooks* testHooks) {
    SoundQuery query;
    FetchPageArgs get;  // every argument but the method left at its default
    get.method = 0;
    get.connections = connections;
    UseRunProxy(get, config);
    // The service may move the lookup, but only to the site's own hosts; a move elsewhere is told
    // apart from the other failures.
    get.redirectPolicy = [&query, allowed = SiteRedirectPolicy(config)](std::string_view url) {
        const bool followed = allowed(url);
        query.redirectRefused = query.redirectRefused || !followed;
        return followed;
    };
    // A reply that never ends, or never stops growing, is a failed lookup.
    get.limits.deadline = config.bounds.lookupDeadline;
    get.limits.maxBodyBytes = config.bounds.lookupMaxBytes;
    get.limits.stop = stop;
    get.limits.testHooks = testHooks;
    get.statusCode = &query.status;
    get.transportError = &query.error;
    query.reply = FetchPage(SoundQueryUrl(config, id), get);
    return query;
}

BitrateSlots SoundAvailability(const SoundReplyMembers& members) {
    const Text yes = AvailableMark();
    const Text no = UnavailableMark();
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
