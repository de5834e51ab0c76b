// Reads arbitrary header blocks as the page fetch does (ReadResponseHeaderBlock), then merges the
// cookies they set into an arbitrary kept list (MergeCookies), as the fetch does with a cookie
// list present.
//
// Input: one byte of option bits, then the header block, a zero byte, the kept cookie list, a
// zero byte and the received-cookies text the caller held before the fetch. With option bit 1
// the block is raw UTF-16LE bytes ended by a zero unit (at an even offset) instead of a zero
// byte; without it the block is code-page-936 text, converted as the transport converts it. Beyond
// "no crash, no hang, no sanitizer report" it checks the results against what a header block and a
// cookie list must give, and the merge against a plain model.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "text/CodePage.h"
#include "text/Primitives.h"
#include "text/Search.h"
#include "web/ResponseHeaders.h"
#include "web/cookies/Cookies.h"

namespace {

using qubrelo::fuzz::EqualNoCase;
using qubrelo::fuzz::Fold;
using qubrelo::fuzz::TakeUntilZero;

std::string_view TakeUntilZeroUnit(std::string_view& rest) {
    for (std::size_t at = 0; at + 1 < rest.size(); at += 2) {
        if (rest[at] == '\0' && rest[at + 1] == '\0') {
            const std::string_view piece = rest.substr(0, at);
            rest = rest.substr(at + 2);
            return piece;
        }
    }
    return std::exchange(rest, std::string_view());
}

// The text layer reads every byte from 0x80 up as the lead byte of a two-byte character, whatever
// follows it; a separator counts only where a character starts.
bool IsLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Splits at every separator that starts a character, walking from the start and again after
// each separator; no item after a separator that ends the text, none for an empty text.
std::vector<std::string> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string> items;
    std::size_t segment = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, separator.size()) == separator) {
            items.emplace_back(text.substr(segment, at - segment));
            segment = at = at + separator.size();
        } else {
            at += IsLeadByte(text[at]) ? 2 : 1;
        }
    }
    if (segment < text.size()) items.emplace_back(text.substr(segment));
    return items;
}

// Whether c starts a character somewhere in text.
bool HasAtStart(std::string_view text, char c) {
    for (std::size_t at = 0; at < text.size(); at += IsLeadByte(text[at]) ? 2 : 1) {
        if (text[at] == c) return true;
    }
    return false;
}

// Whether every space that starts a character is the blank of a "; " separator (a list whose
// entry ends in a lone lead byte reads that separator's ";" as the lead byte's partner).
bool BlanksOnlyInSeparators(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += IsLeadByte(text[at]) ? 2 : 1) {
        if (text[at] == ' ' && (at == 0 || text[at - 1] != ';')) return false;
    }
    return true;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The merge as its contract states it, over lists already stripped of blanks: the response's
// entries in order, then each kept entry whose name no earlier entry has; without "=deleted"
// entries and exact repeats (of the entries as the joined list reads back).
std::string ModelMerge(std::string_view kept, std::string_view received) {
    std::vector<std::string> merged = Split(received, ";");
    std::vector<std::string> names;
    for (const std::string& entry : merged) names.push_back(qubrelo::CookieName(entry));
    for (const std::string& entry : Split(kept, ";")) {
        std::string name = qubrelo::CookieName(entry);
        if (std::ranges::find(names, name) == names.end()) {
            names.push_back(std::move(name));
            merged.push_back(entry);
        }
    }
    std::erase_if(merged, [](const std::string& entry) { return EndsWith(entry, "=deleted"); });
    std::vector<std::string> distinct;
    for (std::string& entry : Split(Join(merged, "; "), "; ")) {
        if (std::ranges::find(distinct, entry) == distinct.end())
            distinct.push_back(std::move(entry));
    }
    return Join(distinct, "; ");
}

void CheckHeaderBlock(std::span<const std::uint8_t> raw, const qubrelo::ResponseHeaderBlock& block,
                      int linesSeen) {
    const qubrelo::Text plain = qubrelo::Utf16ToAnsi(raw);
    const std::string_view text = block.headerText;
    REQUIRE(text.find('\0') == std::string_view::npos);
    // Only the letter case of "Set-Cookie" may change.
    REQUIRE(text.size() == plain.size() && EqualNoCase(text, plain));
    REQUIRE(qubrelo::CountOccurrences(text, "Set-Cookie", /*caseSensitive=*/true) ==
            qubrelo::CountOccurrences(text, "Set-Cookie", /*caseSensitive=*/false));

    // The status text is the first line from its tenth byte on.
    if (!block.statusText.empty()) {
        REQUIRE(plain.size() >= 9 + block.statusText.size() + 2);
        REQUIRE(plain.compare(9, block.statusText.size(), block.statusText) == 0);
        REQUIRE(plain.compare(9 + block.statusText.size(), 2, "\r\n") == 0);
        REQUIRE(Split(block.statusText, "\r\n").size() == 1);
    }

    const std::vector<std::string> lines = Split(text, "\r\n");
    REQUIRE(linesSeen == static_cast<int>(lines.size()));

    // One value per line naming Set-Cookie, each followed by "; ".
    int cookieLines = 0;
    std::optional<std::string> location;
    for (const std::string& line : lines) {
        if (qubrelo::TextFind(line, "Set-Cookie") > 0) ++cookieLines;
        if (line.size() >= 10 && EqualNoCase(std::string_view(line).substr(0, 10), "Location: ")) {
            location = line.substr(10);
        }
    }
    REQUIRE(std::ranges::count(block.setCookies, ';') >= cookieLines);
    REQUIRE(block.setCookies.empty() == (cookieLines == 0));
    REQUIRE(block.setCookies.empty() || EndsWith(block.setCookies, "; "));
    REQUIRE(block.location == location);
}

void CheckMerge(std::string_view keptIn, std::string_view receivedIn) {
    qubrelo::Text kept(keptIn);
    qubrelo::Text received(receivedIn);
    const qubrelo::Text returned = qubrelo::MergeCookies(kept, received);
    REQUIRE(returned == kept);
    REQUIRE(received == qubrelo::TextStripSpaces(receivedIn));

    REQUIRE(BlanksOnlyInSeparators(kept));
    for (const std::string& entry : Split(kept, "; ")) {
        REQUIRE(!HasAtStart(entry, ';'));
        REQUIRE(!EndsWith(entry, "=deleted"));
    }
    REQUIRE(kept == ModelMerge(qubrelo::TextStripSpaces(keptIn), received));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool rawUtf16 = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view blockBytes = rawUtf16 ? TakeUntilZeroUnit(rest) : TakeUntilZero(rest);
    const std::string_view keptCookies = TakeUntilZero(rest);
    const std::string_view earlierReceived = TakeUntilZero(rest);

    const qubrelo::ByteBuffer raw = rawUtf16
                                        ? qubrelo::ByteBuffer(blockBytes.begin(), blockBytes.end())
                                        : qubrelo::AnsiToUtf16(blockBytes);
    int linesSeen = 0;
    const qubrelo::ResponseHeaderBlock block =
        qubrelo::ReadResponseHeaderBlock(raw, [&linesSeen] { ++linesSeen; });
    CheckHeaderBlock(raw, block, linesSeen);

    // The received-cookies text as the fetch leaves it, then merged into the kept list.
    qubrelo::Text received = qubrelo::TextConcat({earlierReceived, block.setCookies});
    received = qubrelo::TextLeft(received, qubrelo::TextLength(received) - 2);
    CheckMerge(keptCookies, received);
    return 0;
}
