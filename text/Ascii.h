#pragma once

// ASCII case folding, for the names protocols and components compare without case (header
// names, schemes, member names, character-set names). Only A-Z and a-z fold; every other byte,
// the bytes of two-byte characters included, stays as it is. And trimming of ASCII blanks: no
// byte of a two-byte character is one of them, so code-page-936 text trims safely too.

#include <algorithm>
#include <string>
#include <string_view>

namespace qubrelo {

constexpr bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiLower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) { return AsciiLower(c); });
    return lowered;
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

constexpr bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The bytes the C locale's isspace knows.
inline constexpr std::string_view kAsciiWhiteSpace = " \t\r\n\f\v";

// text without the bytes of blanks at its start and its end.
constexpr std::string_view TrimAscii(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Without surrounding spaces and tabs: the blanks around a header's name and value.
constexpr std::string_view TrimBlanks(std::string_view text) { return TrimAscii(text, " \t"); }

// Without surrounding white space of kAsciiWhiteSpace: a line read from a user.
constexpr std::string_view TrimWhiteSpace(std::string_view text) {
    return TrimAscii(text, kAsciiWhiteSpace);
}

}  // namespace qubrelo
