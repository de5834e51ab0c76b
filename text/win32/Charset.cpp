// Character-set conversions on Windows: MultiByteToWideChar into UTF-16, WideCharToMultiByte out
// of it (UTF-16 itself is read and written here). The names stay iconv's, each standing for a
// Windows code page, and the results are iconv's too: what iconv refuses is refused here, the
// invalid and cut-off sequences and the characters the target cannot hold (never a best-fit
// look-alike), and the caller's replacement stands for each.
//
// The system calls refuse a whole run when one sequence in it is bad, without saying where, so
// text goes through in large pieces while they convert and fit, and the pieces narrow down to
// one character at a time around a refused sequence or the output limit.

#include "text/Charset.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "text/Ascii.h"

namespace qubrelo {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

enum class Encoding { kUtf16Le, kUtf16Be, kUtf8, kCodePage };

struct Charset {
    Encoding encoding = Encoding::kCodePage;
    UINT codePage = 0;
    UINT maxCharSize = 1;
    std::array<BYTE, MAX_LEADBYTES> leadBytes{};  // ranges, pairs of first and last, ended by 0
    // glibc's CP936 leaves the user-defined rows of code page 936 unassigned, where Windows maps
    // them to the private use area (and 0xFF to U+F8F5); refusing those both ways makes the two
    // systems convert every text alike.
    bool privateUseUnassigned = false;
};

struct CodePageName {
    std::string_view name;  // upper case
    UINT codePage;
};

// iconv's names of the character sets a Windows code page holds. "CPnnn", "WINDOWS-nnn" and
// "ISO-8859-n" are read by their number besides.
constexpr std::array kCodePageNames = {
    CodePageName{"UTF-8", CP_UTF8},  CodePageName{"UTF8", CP_UTF8},
    CodePageName{"GBK", 936},        CodePageName{"GB18030", 54936},
    CodePageName{"BIG5", 950},       CodePageName{"SHIFT_JIS", 932},
    CodePageName{"SJIS", 932},       CodePageName{"EUC-JP", 20932},
    CodePageName{"EUC-KR", 51949},   CodePageName{"UHC", 949},
    CodePageName{"LATIN1", 28591},   CodePageName{"KOI8-R", 20866},
    CodePageName{"KOI8-U", 21866},   CodePageName{"ASCII", 20127},
    CodePageName{"US-ASCII", 20127}, CodePageName{"ANSI_X3.4-1968", 20127},
    CodePageName{"TIS-620", 874},    CodePageName{"MACINTOSH", 10000},
};

std::optional<UINT> NumberAfter(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    UINT number = 0;
    const char* end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data() + prefix.size(), end, number);
    if (error != std::errc() || at != end) return std::nullopt;
    return number;
}

std::optional<UINT> CodePageNamed(std::string_view name) {
    for (const CodePageName& entry : kCodePageNames) {
        if (entry.name == name) return entry.codePage;
    }
    for (std::string_view prefix : {"CP", "WINDOWS-"}) {
        if (const auto number = NumberAfter(name, prefix)) return number;
    }
    for (std::string_view prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
        const auto part = NumberAfter(name, prefix);
        if (part && ((*part >= 1 && *part <= 9) || *part == 13 || *part == 15)) {
            return 28590 + *part;
        }
    }
    return std::nullopt;
}

// The character set of an iconv name, or nothing when Windows has no code page for it that
// converts without state (the ISO-2022 families keep shift state across characters, which a
// conversion in pieces cannot carry).
std::optional<Charset> FindCharset(const char* name) {
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(), [](char c) { return AsciiUpper(c); });
    if (upper == "UTF-16LE") return Charset{.encoding = Encoding::kUtf16Le};
    if (upper == "UTF-16BE") return Charset{.encoding = Encoding::kUtf16Be};
    const std::optional<UINT> codePage = CodePageNamed(upper);
    if (!codePage || *codePage == 0 || *codePage > 0xFFFF) return std::nullopt;
    CPINFOEXW info{};
    if (!IsValidCodePage(*codePage) || !GetCPInfoExW(*codePage, 0, &info)) return std::nullopt;
    if (info.MaxCharSize > 2 && *codePage != CP_UTF8 && *codePage != 54936) return std::nullopt;
    Charset charset{.encoding = *codePage == CP_UTF8 ? Encoding::kUtf8 : Encoding::kCodePage,
                    .codePage = *codePage,
                    .maxCharSize = info.MaxCharSize,
                    .privateUseUnassigned = *codePage == 936};
    std::ranges::copy(info.LeadByte, charset.leadBytes.begin());
    return charset;
}

constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool IsPrivateUse(char16_t unit) { return unit >= 0xE000 && unit <= 0xF8FF; }

bool HasPrivateUse(std::u16string_view units) { return std::ranges::any_of(units, IsPrivateUse); }

// Whether every surrogate in the units is half of a pair.
bool SurrogatesPaired(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
            return false;
        }
    }
    return true;
}

char16_t Unit(const unsigned char* at, bool bigEndian) {
    return static_cast<char16_t>(bigEndian ? (at[0] << 8) | at[1] : at[0] | (at[1] << 8));
}

// The bytes as UTF-16, or nothing when any sequence in them is invalid or cut off.
std::optional<std::u16string> Decode(const Charset& charset, std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (charset.encoding == Encoding::kUtf16Le || charset.encoding == Encoding::kUtf16Be) {
        if (bytes.size() % 2 != 0) return std::nullopt;
        std::u16string units(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            units[i] = Unit(data + 2 * i, charset.encoding == Encoding::kUtf16Be);
        }
        if (!SurrogatesPaired(units)) return std::nullopt;
        return units;
    }
    if (bytes.empty()) return std::u16string();
    // No character set here gives more UTF-16 units than it takes bytes.
    std::u16string units(bytes.size(), u'\0');
    const int count = MultiByteToWideChar(
        charset.codePage, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
        reinterpret_cast<wchar_t*>(units.data()), static_cast<int>(units.size()));
    if (count <= 0) return std::nullopt;
    units.resize(static_cast<std::size_t>(count));
    if (charset.privateUseUnassigned && HasPrivateUse(units)) return std::nullopt;
    return units;
}

// UTF-16 (with its surrogates paired) in the character set, or nothing when it cannot hold a
// character of it.
std::optional<std::string> Encode(const Charset& charset, std::u16string_view units) {
    if (charset.encoding == Encoding::kUtf16Le || charset.encoding == Encoding::kUtf16Be) {
        const bool bigEndian = charset.encoding == Encoding::kUtf16Be;
        std::string bytes;
        bytes.reserve(units.size() * 2);
        for (char16_t unit : units) {
            const auto low = static_cast<char>(unit & 0xFF);
            const auto high = static_cast<char>(unit >> 8);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    }
    if (units.empty()) return std::string();
    if (charset.privateUseUnassigned && HasPrivateUse(units)) return std::nullopt;
    // A UTF-16 unit takes at most 4 bytes in any character set here (GB18030's longest).
    std::string bytes(units.size() * 4, '\0');
    BOOL usedDefault = FALSE;
    const bool utf8 = charset.encoding == Encoding::kUtf8;
    // The default character stands for what the code page cannot hold; UTF-8 has no default
    // and refuses lone surrogates outright.
    const int count = WideCharToMultiByte(
        charset.codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
        reinterpret_cast<const wchar_t*>(units.data()), static_cast<int>(units.size()),
        bytes.data(), static_cast<int>(bytes.size()), nullptr, utf8 ? nullptr : &usedDefault);
    if (count <= 0 || usedDefault) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

std::optional<std::string> ConvertPiece(const Charset& to, const Charset& from,
                                        std::string_view piece) {
    const std::optional<std::u16string> units = Decode(from, piece);
    if (!units) return std::nullopt;
    return Encode(to, *units);
}

bool IsLeadByte(const Charset& charset, unsigned char byte) {
    for (std::size_t i = 0; i + 1 < charset.leadBytes.size() && charset.leadBytes[i] != 0; i += 2) {
        if (byte >= charset.leadBytes[i] && byte <= charset.leadBytes[i + 1]) return true;
    }
    return false;
}

// The end of the last whole character at or before `end` (an index into input, past `start`)
// where the character set shows one from the bytes around it; `end` itself otherwise. A result
// of `start` means no whole character fits.
std::size_t CharacterEnd(const Charset& charset, std::string_view input, std::size_t start,
                         std::size_t end) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(input[at]); };
    switch (charset.encoding) {
        case Encoding::kUtf16Le:
        case Encoding::kUtf16Be: {
            std::size_t at = start + (end - start) / 2 * 2;
            if (at - start >= 2 &&
                IsHighSurrogate(Unit(reinterpret_cast<const unsigned char*>(input.data()) + at - 2,
                                     charset.encoding == Encoding::kUtf16Be))) {
                at -= 2;
            }
            return at;
        }
        case Encoding::kUtf8: {
            // A character starts at any byte that is not a continuation byte.
            std::size_t at = end;
            for (int back = 0;
                 back < 3 && at > start && at < input.size() && (byte(at) & 0xC0) == 0x80; ++back) {
                --at;
            }
            return at;
        }
        case Encoding::kCodePage:
            break;
    }
    if (charset.maxCharSize != 2) return end;
    // A byte outside the lead-byte ranges always ends a character; from there the bytes in the
    // ranges pair up, so an odd run of them before `end` leaves a lead byte last.
    std::size_t run = 0;
    while (end - run > start && IsLeadByte(charset, byte(end - run - 1))) ++run;
    return run % 2 == 0 ? end : end - 1;
}

constexpr std::size_t kLongestCharacter = 4;  // bytes, in any character set here
constexpr std::size_t kLargestPiece = 64 * 1024;

}  // namespace

bool CanConvertCharset(const char* to, const char* from) {
    return FindCharset(to).has_value() && FindCharset(from).has_value();
}

Result<CharsetConversion> ConvertCharset(const char* to, const char* from, std::string_view input,
                                         RefusedLength refused, std::string_view replacement,
                                         std::optional<std::size_t> maxOutput) {
    const std::optional<Charset> target = FindCharset(to);
    const std::optional<Charset> source = FindCharset(from);
    if (!target || !source) {
        return Failure{1, std::string("no conversion from ") + from + " to " + to};
    }

    const std::size_t limit = maxOutput.value_or(std::numeric_limits<std::size_t>::max());
    CharsetConversion result;
    std::string& output = result.output;
    output.reserve(std::min(limit, input.size() * 2));
    std::size_t at = 0;
    std::size_t piece = kLargestPiece;
    while (at < input.size() && output.size() < limit) {
        const std::size_t room = limit - output.size();
        const std::size_t left = input.size() - at;
        // Many characters at once while they convert and fit; about half the room, as no
        // character takes fewer bytes than it gives.
        std::size_t length = std::min({piece, left, std::max<std::size_t>(room / 2, 1)});
        if (length < left) length = CharacterEnd(*source, input, at, at + length) - at;
        if (length > kLongestCharacter) {
            const auto converted = ConvertPiece(*target, *source, input.substr(at, length));
            if (converted && converted->size() <= room) {
                output += *converted;
                at += length;
                piece = std::min(piece * 2, kLargestPiece);
            } else {
                piece = length / 2;  // narrow down to the sequence that fails or does not fit
            }
            continue;
        }
        // One character: the shortest run of bytes that converts.
        std::optional<std::string> converted;
        std::size_t taken = 0;
        while (!converted && taken < std::min(kLongestCharacter, left)) {
            ++taken;
            converted = ConvertPiece(*target, *source, input.substr(at, taken));
        }
        if (converted) {
            if (converted->size() > room) break;  // the next character would not fit
            output += *converted;
            at += taken;
        } else {
            if (replacement.size() > room) break;
            at += std::clamp<std::size_t>(
                refused(reinterpret_cast<const unsigned char*>(input.data()) + at, left), 1, left);
            output += replacement;
        }
        piece = std::min(std::max<std::size_t>(piece, 1) * 2, kLargestPiece);
    }
    result.consumed = at;
    return result;
}

}  // namespace qubrelo
