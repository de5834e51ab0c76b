#pragma once

// Conversions between character sets named as iconv names them ("CP936", "UTF-16LE", "UTF-8"),
// for the code-page conversions and for character sets chosen at run time. On POSIX they are
// iconv's: each conversion opens a converter of its own (a descriptor carries shift state; opening
// one costs about a third of a microsecond once the C library has loaded its modules). On Windows
// each name stands for a code page, converted through MultiByteToWideChar and WideCharToMultiByte
// with the same results; the character sets that keep shift state between characters (ISO-2022)
// are not offered there.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/Result.h"

namespace qubrelo {

// How many input bytes a sequence the converter refused takes up, given at least one byte left;
// a result of 0 counts as 1 and one past what is left as all of it.
using RefusedLength = std::size_t (*)(const unsigned char* at, std::size_t left);

struct CharsetConversion {
    std::string output;        // bytes in the target character set
    std::size_t consumed = 0;  // input bytes converted: all of them unless maxOutput ran out
};

// Whether text can be converted from `from` to `to`.
bool CanConvertCharset(const char* to, const char* from);

// Converts input. Every sequence the converter refuses (or that the end of the input cuts off)
// is skipped by `refused` and stands as `replacement` in the output, so any input gives a
// result. With maxOutput the output holds at most that many bytes: the conversion stops before
// the first character or replacement that would not fit. Fails when a character set is unknown.
Result<CharsetConversion> ConvertCharset(const char* to, const char* from, std::string_view input,
                                         RefusedLength refused, std::string_view replacement,
                                         std::optional<std::size_t> maxOutput = {});

// The conversion name (as ConvertCharset takes it) of a character set as pages and callers name
// it: "gbk", "Shift_JIS", "unicode", ... (letter case ignored). The Chinese, Japanese and Korean
// names stand for the Windows code pages, which is what such pages are written in. A name outside
// the table is offered to the converter as it is, when it looks like a character-set name at all
// (no conversion suffix such as "//IGNORE", no path). Fails for a name no converter knows.
Result<std::string> CharsetConversionName(std::string_view name);

struct Utf16Decoding {
    std::u16string text;
    std::size_t consumed = 0;  // input bytes decoded: all of them unless maxUnits ran out
};

// Decodes bytes in the character set conversionName (a CharsetConversionName result) into
// UTF-16, at most maxUnits units when given. Each byte that does not start a valid sequence, and
// each byte of a sequence cut off at the end, becomes U+FFFD.
Result<Utf16Decoding> DecodeToUtf16(const std::string& conversionName, std::string_view bytes,
                                    std::optional<std::size_t> maxUnits = {});

// The text of bytes in a character set named as pages and callers name it, in one call: the name
// looked up, the bytes decoded (refused bytes as U+FFFD), an opening byte-order mark of a Unicode
// character set dropped. Fails, with nothing decoded, for a name no converter knows.
Result<std::u16string> DecodeNamedCharset(std::string_view name, std::string_view bytes);

}  // namespace qubrelo
