#pragma once

// What the fuzz targets share: cutting one input into several, a check that names its line, and
// an ASCII case fold of their own, kept apart from the text layer's so that it checks it.

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace qubrelo::fuzz {

// The bytes up to the next zero byte; rest moves past it (to the end when there is none).
inline std::string_view TakeUntilZero(std::string_view& rest) {
    const std::size_t end = rest.find('\0');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return piece;
}

// A broken check names its line, then stops the run as a finding.
inline void Require(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        __builtin_trap();
    }
}

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return Fold(x) == Fold(y); });
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qubrelo::fuzz

#define REQUIRE(condition) ::qubrelo::fuzz::Require((condition), __LINE__)
