#include "text/CodePage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "text/Charset.h"
#include "text/Utf8.h"

namespace qubrelo {
namespace {

static_assert(std::endian::native == std::endian::little,
              "UTF-16 strings are handed to iconv as UTF-16LE bytes");

constexpr char kCodePage[] = "CP936";
constexpr char kUtf16[] = "UTF-16LE";
constexpr char kUtf8[] = "UTF-8";

// A code-page-936 or UTF-8 decoder refuses a malformed sequence: one byte is dropped at a time.
std::size_t OneByte(const unsigned char*, std::size_t) { return 1; }

// An encoder from UTF-16LE refuses a character it cannot write (a whole surrogate pair counts as
// one) or a lone surrogate (one unit).
std::size_t Utf16Character(const unsigned char* at, std::size_t left) {
    if (left < 2) return left;
    const unsigned first = at[0] | (at[1] << 8);
    if (first >= 0xD800 && first <= 0xDBFF && left >= 4) {
        const unsigned second = at[2] | (at[3] << 8);
        if (second >= 0xDC00 && second <= 0xDFFF) return 4;
    }
    return 2;
}

// An encoder from UTF-8 refuses malformed input (one byte at a time) or a character the target
// cannot hold (the whole character).
std::size_t Utf8Character(const unsigned char* at, std::size_t left) {
    const std::size_t length =
        ValidUtf8Sequence(std::string_view(reinterpret_cast<const char*>(at), left));
    return length == 0 ? 1 : length;
}

// Runs one whole conversion; nothing when iconv lacks the character sets.
std::string Convert(const char* to, const char* from, std::string_view input, RefusedLength refused,
                    std::string_view replacement) {
    Result<CharsetConversion> converted = ConvertCharset(to, from, input, refused, replacement);
    return converted.ok() ? std::move(converted).value().output : std::string();
}

constexpr std::string_view kReplacementUtf16{"\xFD\xFF", 2};  // U+FFFD, little-endian
constexpr std::string_view kReplacementUtf8{"\xEF\xBF\xBD"};  // U+FFFD
constexpr std::string_view kReplacementAnsi{"?"};

// A text ends at its first zero byte.
std::string_view UpToZeroByte(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// UTF-16LE bytes up to the first zero unit; an odd last byte is not part of any unit.
std::string_view UpToZeroUnit(std::span<const std::uint8_t> data) {
    const std::size_t units = data.size() / 2;
    std::size_t end = 0;
    while (end < units && (data[2 * end] | data[2 * end + 1]) != 0) ++end;
    return {reinterpret_cast<const char*>(data.data()), end * 2};
}

std::string AnsiToUtf16Bytes(std::string_view text) {
    return Convert(kUtf16, kCodePage, UpToZeroByte(text), OneByte, kReplacementUtf16);
}

Text Utf16BytesToAnsi(std::string_view utf16) {
    return Convert(kCodePage, kUtf16, utf16, Utf16Character, kReplacementAnsi);
}

}  // namespace

ByteBuffer AnsiToUtf16(std::string_view text, bool dropTerminator) {
    const std::string utf16 = AnsiToUtf16Bytes(text);
    if (utf16.empty()) return {};
    ByteBuffer buffer(utf16.begin(), utf16.end());
    if (!dropTerminator) buffer.insert(buffer.end(), {0, 0});
    return buffer;
}

Text Utf16ToAnsi(std::span<const std::uint8_t> data) {
    return Utf16BytesToAnsi(UpToZeroUnit(data));
}

std::u16string TextToUtf16(std::string_view text) {
    const std::string utf16 = AnsiToUtf16Bytes(text);
    std::u16string result(utf16.size() / 2, u'\0');
    std::memcpy(result.data(), utf16.data(), result.size() * 2);
    return result;
}

Text Utf16ToText(std::u16string_view text) {
    const auto end = std::min(text.find(u'\0'), text.size());
    return Utf16BytesToAnsi({reinterpret_cast<const char*>(text.data()), end * 2});
}

std::string TextToUtf8(std::string_view text) {
    return Convert(kUtf8, kCodePage, UpToZeroByte(text), OneByte, kReplacementUtf8);
}

Text Utf8ToText(std::string_view utf8) {
    return Convert(kCodePage, kUtf8, UpToZeroByte(utf8), Utf8Character, kReplacementAnsi);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    return Convert(kUtf8, kUtf16, {reinterpret_cast<const char*>(text.data()), text.size() * 2},
                   Utf16Character, kReplacementUtf8);
}

}  // namespace qubrelo
