#pragma once

// UTF-16 for the Win32 calls, from and to the text types above the platform layer: code-page-936
// Text and UTF-8. Windows callers only.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>

#include "text/CodePage.h"
#include "text/Text.h"

namespace qubrelo::win32 {

// wchar_t is 16 bits on Windows, so a UTF-16 string is copied unit for unit.
inline std::wstring WideFromText(std::string_view text) {
    const std::u16string utf16 = TextToUtf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

inline Text TextFromWide(std::wstring_view wide) {
    return Utf16ToText(std::u16string(wide.begin(), wide.end()));
}

// Not through code page 936, which cannot hold every character of a path.
inline std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
    return wide;
}

inline std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// A window's text, whole.
inline std::wstring WindowText(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

}  // namespace qubrelo::win32
