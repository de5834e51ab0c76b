#include <array>
#include <cstdint>

#include "platform/console/Console.h"
#include "text/Utf8.h"

namespace qubrelo::console {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    out.append(escaped, sizeof escaped);
}

// The bytes copied in runs without decoding: printable ASCII, the bulk of every message (a
// table: a million failed links make a hundred megabytes to look at), and the line feed where
// lines are kept.
constexpr std::array<std::array<bool, 256>, 2> kPlain = [] {
    std::array<std::array<bool, 256>, 2> plain{};
    for (int keepLineFeeds = 0; keepLineFeeds < 2; ++keepLineFeeds) {
        for (int byte = 0x20; byte < 0x7F; ++byte) plain[keepLineFeeds][byte] = true;
        plain[keepLineFeeds]['\n'] = keepLineFeeds == 1;
    }
    return plain;
}();

std::string Escaped(std::string_view text, bool keepLineFeeds) {
    const std::array<bool, 256>& plain = kPlain[keepLineFeeds ? 1 : 0];
    std::string out;
    out.reserve(text.size());
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        // The longest stretch kept as it is, copied at once.
        const char* const from = at;
        std::size_t length = 0;  // of the character where the stretch ends: 0 for a bad byte
        while (at < end) {
            const auto byte = static_cast<std::uint8_t>(*at);
            if (plain[byte]) {
                ++at;
                continue;
            }
            length = ValidUtf8Sequence(std::string_view(at, static_cast<std::size_t>(end - at)));
            // Every control takes one or two bytes: longer characters (CJK) need no second look.
            if (length == 0 || length > 2 || !IsControlCharacter(std::string_view(at, length))) {
                if (length == 0) break;
                at += length;
                continue;
            }
            break;
        }
        out.append(from, at);
        if (at == end) break;
        // A control, or a byte that is no part of valid UTF-8.
        for (const char* byte = at; byte < at + (length == 0 ? 1 : length); ++byte) {
            AppendByteEscape(out, *byte);
        }
        at += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace

std::string EscapeForTerminal(std::string_view text) { return Escaped(text, false); }

std::string EscapeKeepingLines(std::string_view text) { return Escaped(text, true); }

}  // namespace qubrelo::console
