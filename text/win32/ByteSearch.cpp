#include "text/detail/ByteSearch.h"

namespace qubrelo::detail {

// The Windows C library has no memmem; the standard library's search finds the first byte with
// memchr and compares from there.
const char* FindBytes(std::string_view text, std::string_view sought) {
    const std::size_t at = text.find(sought);
    return at == std::string_view::npos ? nullptr : text.data() + at;
}

}  // namespace qubrelo::detail
