/*
 * Checks outside UTF-8 per character: ValidUtf8Sequence measures the sequence at a text's front,
 * and IsControlCharacter classifies one it has accepted.
 */
#include "text/Utf8.h"

#include <cstdint>

namespace qubrelo {

std::size_t ValidUtf8Sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // The lead byte is read unchecked, so the text must not be empty.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80;  // the second byte's bounds, which rule out the invalid forms
    std::uint8_t high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 with a second byte below A0 would be overlong; ED above 9F would encode a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // Likewise F0 below 90 is overlong and F4 above 8F passes U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

bool IsControlCharacter(std::string_view sequence) {
    const auto lead = static_cast<std::uint8_t>(sequence[0]);
    // U+0080..U+009F, the C1 controls, as UTF-8 encodes them.
    const bool c1 =
        sequence.size() == 2 && lead == 0xC2 && static_cast<std::uint8_t>(sequence[1]) <= 0x9F;
    return lead < 0x20 || lead == 0x7F || c1;
}

}  // namespace qubrelo
