#pragma once

// The sound-information service: the request for an id, and what its reply says about the
// four files of the sound. No window: the lookup worker and qubrelo-get both stand on it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/AppConfig.h"
#include "app/core/SoundRecord.h"
#include "platform/http/ConnectionCache.h"
#include "platform/http/HttpError.h"
#include "platform/http/TestHooks.h"
#include "text/Text.h"

namespace qubrelo {

// The reply members that name each slot's file, in slot order.
inline constexpr std::string_view kSoundReplyKeys[4] = {"soundurl", "soundurl_32", "soundurl_64",
                                                        "soundurl_128"};

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX, so a pasted id cannot change the request.
Text PercentEncodeId(std::string_view id);

// The sound-information address for an id: http://<api host>/sound/getsound?soundid=<id>.
Text SoundQueryUrl(const AppConfig& config, std::string_view id);

// What a reply says per slot: the first member, in document order and anywhere in the reply's
// tree, named exactly as the slot's key and holding a non-empty string, decoded (UTF-8). None
// for a slot without one, and none at all for a reply that is not valid JSON.
using SoundReplyMembers = std::array<std::optional<std::string>, 4>;
SoundReplyMembers ParseSoundReply(std::string_view reply);

// What became of a lookup. The reply is empty on any failure; the status (0 when no reply came)
// and the transport's error (a refused or reset connection, a time-out, a reply cut short or over
// the size bound) let callers tell failures apart.
struct SoundQuery {
    Text reply;
    // The service redirected the lookup off the site's hosts (SiteHosts.h); the reply is empty.
    bool redirectRefused = false;
    int status = 0;
    http::Error error;
};

// Asks the service about id with a plain GET; the reply text, empty on any failure, and on a
// reply longer than config.bounds.lookupMaxBytes or not whole by config.bounds.lookupDeadline.
// Redirects are followed only to the site's hosts. stop, when given, ends the lookup early (a
// failure). With connections, the lookup reuses an idle connection of that cache and leaves its
// own there. testHooks: a test's seams (platform/http/TestHooks.h).
SoundQuery QuerySoundInfo(const AppConfig& config, std::string_view id,
                          const std::atomic<bool>* stop = nullptr,
                          const std::shared_ptr<http::ConnectionCache>& connections = {},
                          const http::TestHooks* testHooks = nullptr);

// Per slot "真" when the reply has its member, else "假".
BitrateSlots SoundAvailability(const SoundReplyMembers& members);

// Per slot the file's address: the static-file prefix (http://<static host>/sound/ for the
// source, http://<static host>/ for the others) followed by the member's string, or the string
// alone when it already is an http:// or https:// address on one of the site's hosts
// (SiteAddress of SiteHosts.h), or the bare prefix without a member (or with an address
// anywhere else).
// Bytes that cannot stand in an address (spaces, controls, non-ASCII) are percent-encoded.
BitrateSlots ExtractSoundUrls(const SoundReplyMembers& members, const AppConfig& config);

// Both of the above for one reply; a member whose address lies anywhere else than the hosts
// above counts as missing, so its slot reads "假".
SoundRecord ReadSoundReply(std::string_view reply, const AppConfig& config);

}  // namespace qubrelo
