#pragma once

// The system's own converter, called straight, as the reference the code-page tests check
// against: iconv on POSIX; MultiByteToWideChar and WideCharToMultiByte on Windows. Knows the
// names "CP936", "UTF-8" and "UTF-16LE".

#include <string>
#include <string_view>

namespace qubrelo {

// Converts the whole input; false when the converter refuses any of it.
bool ReferenceConvert(const char* to, const char* from, std::string_view input, std::string& out);

}  // namespace qubrelo
