#pragma once

// UTF-16 for the Win32 calls, from and to the text the layers above hold: UTF-8 (paths, messages,
// arguments) and code-page-936 Text. Windows callers only.

#include <optional>
#include <string>
#include <string_view>

#include "text/Text.h"

namespace qubrelo::win32 {

// UTF-8 as UTF-16, each invalid sequence standing as U+FFFD. Not through code page 936, which
// cannot hold every character of a path.
std::wstring WideFromUtf8(std::string_view utf8);

// UTF-16 as UTF-8, a lone surrogate standing as U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

// The same, or nothing for text that is not valid UTF-16: for names that must come back the same.
std::optional<std::string> StrictUtf8FromWide(std::wstring_view wide);

std::wstring WideFromText(std::string_view text);
Text TextFromWide(std::wstring_view wide);

}  // namespace qubrelo::win32
