/*
 * Maps character-set names as pages spell them to converter names, and decodes bytes into UTF-16.
 * CharsetConversionName lowers the name and looks it up in a fixed table; a name outside the table
 * passes through only when it looks like a plain name and the converter can convert it into
 * UTF-16LE. DecodeToUtf16 converts into UTF-16LE, turning each refused byte into U+FFFD, and
 * copies the result into char16_t units. DecodeNamedCharset chains the two and drops an opening
 * byte-order mark.
 */
#include "text/Charset.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/Ascii.h"

namespace qubrelo {

namespace {

// Each name is compared with the lowered name a caller gives, so it must be written in lowercase.
struct CharsetName {
    std::string_view name;
    const char* conversionName;
};

// GBK/CP936 maps 0x80 to the euro sign, CP932 holds the vendor rows.
constexpr std::array kCharsets = {
    CharsetName{"unicode", "UTF-16LE"},
    CharsetName{"utf-16", "UTF-16LE"},
    CharsetName{"utf-16le", "UTF-16LE"},
    CharsetName{"unicodefffe", "UTF-16BE"},
    CharsetName{"utf-16be", "UTF-16BE"},
    CharsetName{"utf-8", "UTF-8"},
    CharsetName{"utf8", "UTF-8"},
    CharsetName{"gbk", "CP936"},
    CharsetName{"gb2312", "CP936"},
    CharsetName{"cp936", "CP936"},
    CharsetName{"x-gbk", "CP936"},
    CharsetName{"gb18030", "GB18030"},
    CharsetName{"big5", "CP950"},
    CharsetName{"cp950", "CP950"},
    CharsetName{"shift_jis", "CP932"},
    CharsetName{"shift-jis", "CP932"},
    CharsetName{"sjis", "CP932"},
    CharsetName{"x-sjis", "CP932"},
    CharsetName{"euc-kr", "CP949"},
    CharsetName{"ks_c_5601-1987", "CP949"},
    CharsetName{"iso-8859-1", "ISO-8859-1"},
    CharsetName{"latin1", "ISO-8859-1"},
    CharsetName{"windows-1252", "CP1252"},
    CharsetName{"us-ascii", "ASCII"},
};

constexpr char16_t kByteOrderMark = 0xFEFF;

// The message keeps the name as the caller spelled it, not the lowered form.
Failure UnknownCharset(std::string_view name) {
    return {1, "unknown character set: " + std::string(name)};
}

}  // namespace

// The match is exact once lowered: "Shift_JIS" becomes "shift_jis" and gives "CP932".
Result<std::string> CharsetConversionName(std::string_view name) {
    const std::string folded = AsciiLower(name);
    for (const CharsetName& entry : kCharsets) {
        if (entry.name == folded) {
            return std::string(entry.conversionName);
        }
    }
    // Only lowercase letters, digits, "-", "_", "." and ":" are allowed, at most 40 of them, so
    // "utf-8//IGNORE" or a path never reaches the converter.
    const bool plausible =
        !folded.empty() && folded.size() <= 40 && std::ranges::all_of(folded, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   c == '.' || c == ':';
        });
    // A name the converter accepts is returned in its lowered form, not the caller's spelling.
    if (!plausible || !CanConvertCharset("UTF-16LE", folded.c_str())) {
        return UnknownCharset(name);
    }
    return folded;
}

Result<Utf16Decoding> DecodeToUtf16(const std::string& conversionName, std::string_view bytes,
                                    std::optional<std::size_t> maxUnits) {
    constexpr std::string_view kReplacement{"\xFD\xFF", 2};  // U+FFFD, little-endian
    // Each refused sequence gives up one byte, so every bad byte stands as its own U+FFFD.
    const auto oneByte = [](const unsigned char*, std::size_t) -> std::size_t { return 1; };
    std::optional<std::size_t> maxBytes;
    if (maxUnits) {
        // The limit is given in output bytes, two per UTF-16 unit: 5 units allow 10 bytes. A
        // surrogate pair counts as two units.
        maxBytes = *maxUnits * sizeof(char16_t);
    }
    const Result<CharsetConversion> converted =
        ConvertCharset("UTF-16LE", conversionName.c_str(), bytes, oneByte, kReplacement, maxBytes);
    if (!converted.ok()) {
        return converted.error();
    }
    Utf16Decoding decoded;
    // The output holds whole UTF-16LE units, so half its size is the unit count.
    decoded.text.resize(converted->output.size() / sizeof(char16_t));
    std::memcpy(decoded.text.data(), converted->output.data(),
                decoded.text.size() * sizeof(char16_t));
    // With maxUnits, consumed says where in bytes a later decode should go on.
    decoded.consumed = converted->consumed;
    return decoded;
}

Result<std::u16string> DecodeNamedCharset(std::string_view name, std::string_view bytes) {
    auto conversionName = CharsetConversionName(name);
    if (!conversionName.ok()) {
        return std::move(conversionName).error();
    }
    auto decoded = DecodeToUtf16(conversionName.value(), bytes);
    if (!decoded.ok()) {
        return std::move(decoded).error();
    }
    std::u16string& text = decoded.value().text;
    // A byte-order mark that opens Unicode text is not part of it.
    if (conversionName.value().starts_with("UTF-") && !text.empty() &&
        text.front() == kByteOrderMark) {
        text.erase(0, 1);
    }
    return std::move(text);
}

}  // namespace qubrelo
