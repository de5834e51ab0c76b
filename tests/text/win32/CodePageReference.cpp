/*
 * Converts text between UTF-16LE, CP936 and UTF-8 with the Windows conversion calls, going through
 * a wide string in the middle. ReferenceConvert returns false for an unknown encoding name, an odd
 * UTF-16 byte count, an invalid input sequence, or a character the target code page cannot hold
 * exactly.
 */
#include "tests/text/CodePageReference.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace qubrelo {
namespace {

std::optional<UINT> CodePage(std::string_view name) {
    if (name == "CP936") return 936;
    if (name == "UTF-8") return CP_UTF8;
    return std::nullopt;
}

}  // namespace

bool ReferenceConvert(const char* to, const char* from, std::string_view input, std::string& out) {
    std::wstring wide;
    if (std::string_view(from) == "UTF-16LE") {
        // UTF-16LE input must be whole two-byte units. The bytes are copied as they are, which
        // matches wchar_t on Windows.
        if (input.size() % 2 != 0) return false;
        wide.resize(input.size() / 2);
        std::memcpy(wide.data(), input.data(), input.size());
    } else {
        const std::optional<UINT> codePage = CodePage(from);
        if (!codePage) return false;
        // Neither code page gives more than one UTF-16 unit per input byte, so one unit per byte
        // is always enough room.
        wide.resize(input.size());
        const int units =
            MultiByteToWideChar(*codePage, MB_ERR_INVALID_CHARS, input.data(),
                                static_cast<int>(input.size()), wide.data(), wide.size());
        // Zero units is a failure only when there was input. An empty input leaves an empty wide
        // string.
        if (units <= 0 && !input.empty()) return false;
        wide.resize(static_cast<std::size_t>(units > 0 ? units : 0));
    }
    if (std::string_view(to) == "UTF-16LE") {
        out.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        return true;
    }
    const std::optional<UINT> codePage = CodePage(to);
    if (!codePage) return false;
    // Four bytes per unit covers the worst case: CP936 needs two per character and UTF-8 at most
    // three per unit.
    out.assign(wide.size() * 4, '\0');
    if (wide.empty()) return true;
    const bool utf8 = *codePage == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int bytes =
        WideCharToMultiByte(*codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
                            wide.data(), static_cast<int>(wide.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, utf8 ? nullptr : &usedDefault);
    if (bytes <= 0 || usedDefault) return false;
    out.resize(static_cast<std::size_t>(bytes));
    return true;
}

}  // namespace qubrelo
