#pragma once

// UTF-8 read one character at a time, for text that comes from outside (links, names) and must
// be shown or stored only when it is whole and harmless.

#include <cstddef>
#include <string_view>

namespace qubrelo {

// The length of the valid UTF-8 sequence at the start of a non-empty text, or 0 when it is not
// one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut short).
std::size_t ValidUtf8Sequence(std::string_view text);

// Whether a valid UTF-8 sequence is a control character: C0, DEL, or C1 (U+0080..U+009F).
bool IsControlCharacter(std::string_view sequence);

}  // namespace qubrelo
