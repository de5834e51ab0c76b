#pragma once

// A window's text as UTF-16, with the conversions to and from the text types above the platform
// layer (text/win32/WideText.h). Windows callers only.

#include <windows.h>

#include <algorithm>
#include <string>

#include "text/win32/WideText.h"

namespace qubrelo::win32 {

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
