#include "app/get/TerminalText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace qubrelo::get {

namespace {

// The East Asian wide and fullwidth characters, as the C library's wcwidth counts them (Unicode
// 15), with unassigned code points inside the wide blocks counted wide and the emoji blocks taken
// whole: a character a terminal shows narrower than counted here only leaves a row a column
// short, one shown wider would wrap it.
constexpr std::array<std::pair<char32_t, char32_t>, 55> kWide{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x16FE0, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7FF},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
}};

char32_t CodePoint(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(sequence[i] & 0xFF); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                   (byte(3) & 0x3F);
    }
}

// The characters of text (an invalid byte is one of its own) with the columns each takes.
struct Glyph {
    std::size_t size = 0;  // bytes
    std::size_t columns = 0;
};

Glyph NextGlyph(std::string_view text) {
    const std::size_t length = ValidUtf8Sequence(text);
    if (length == 0) return Glyph{1, 1};
    const char32_t code = CodePoint(text.substr(0, length));
    const auto after =
        std::upper_bound(kWide.begin(), kWide.end(), code,
                         [](char32_t c, const auto& range) { return c < range.first; });
    const bool wide = after != kWide.begin() && code <= std::prev(after)->second;
    return Glyph{length, wide ? 2u : 1u};
}

}  // namespace

std::size_t DisplayColumns(std::string_view text) {
    std::size_t columns = 0;
    while (!text.empty()) {
        const Glyph glyph = NextGlyph(text);
        columns += glyph.columns;
        text.remove_prefix(glyph.size);
    }
    return columns;
}

std::string_view LeadingColumns(std::string_view text, std::size_t columns) {
    std::size_t taken = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const Glyph glyph = NextGlyph(text.substr(at));
        if (taken + glyph.columns > columns) break;
        taken += glyph.columns;
        at += glyph.size;
    }
    return text.substr(0, at);
}

std::string_view TrailingColumns(std::string_view text, std::size_t columns) {
    // Characters are only found from the start: note them, then take from the end.
    std::vector<Glyph> glyphs;
    for (std::string_view rest = text; !rest.empty();) {
        glyphs.push_back(NextGlyph(rest));
        rest.remove_prefix(glyphs.back().size);
    }
    std::size_t taken = 0;
    std::size_t from = text.size();
    for (std::size_t last = glyphs.size(); last > 0; --last) {
        const Glyph& glyph = glyphs[last - 1];
        if (taken + glyph.columns > columns) break;
        taken += glyph.columns;
        from -= glyph.size;
    }
    return text.substr(from);
}

std::string EscapeJsonControls(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size(); ++at) {
        const auto byte = static_cast<std::uint8_t>(json[at]);
        const bool c1 =
            byte == 0xC2 && at + 1 < json.size() && static_cast<std::uint8_t>(json[at + 1]) <= 0x9F;
        if (byte == 0x7F || c1) {
            const unsigned code = c1 ? static_cast<std::uint8_t>(json[++at]) : byte;
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        } else {
            out += json[at];
        }
    }
    return out;
}

}  // namespace qubrelo::get
