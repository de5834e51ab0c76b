#pragma once

// Paths to and from the UTF-8 text every message and value holds, the same on both systems.

#include <filesystem>
#include <string>
#include <string_view>

namespace qubrelo::options {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace qubrelo::options
