#pragma once

// The C library's search for a run of bytes where it has one (glibc's memmem, a two-way search),
// for the text primitives' exact searches. Internal to the text target.

#include <string_view>

namespace qubrelo::detail {

// Where `sought` first occurs in `text`, or nullptr.
const char* FindBytes(std::string_view text, std::string_view sought);

}  // namespace qubrelo::detail
