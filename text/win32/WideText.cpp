/*
 * Converts between the UTF-16 wide strings of Win32 calls and either UTF-8 or code-page-936 Text.
 * The UTF-8 paths call the system converters twice: first to measure the output, then to fill a
 * buffer of exactly that size. The Text paths go through TextToUtf16 and Utf16ToText and copy the
 * units across one for one.
 */
#include "text/win32/WideText.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "text/CodePage.h"

namespace qubrelo::win32 {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// The system calls count in int; text longer than that is not handed to them.
int Length(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::optional<std::string> Utf8(std::wstring_view wide, DWORD flags) {
    if (wide.empty()) return std::string();
    const int length = Length(wide.size());
    // A call without a buffer returns the byte count; 0 means the flags refused the input or the
    // call failed.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = Length(utf8.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    // A failed measurement returns 0, so the result is an empty string rather than a negative
    // size.
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
    return wide;
}

// With flags 0, lone surrogates convert as U+FFFD, so only a failed call falls back to empty.
std::string Utf8FromWide(std::wstring_view wide) { return Utf8(wide, 0).value_or(std::string()); }

std::optional<std::string> StrictUtf8FromWide(std::wstring_view wide) {
    return Utf8(wide, WC_ERR_INVALID_CHARS);
}

std::wstring WideFromText(std::string_view text) {
    const std::u16string utf16 = TextToUtf16(text);
    // Each char16_t maps to one wchar_t, which the static_assert requires to be the same size.
    return std::wstring(utf16.begin(), utf16.end());
}

Text TextFromWide(std::wstring_view wide) {
    return Utf16ToText(std::u16string(wide.begin(), wide.end()));
}

}  // namespace qubrelo::win32
