/*
 * Finds a byte run's first occurrence through the C library's memmem, returning nullptr when
 * absent.
 */
#include "text/detail/ByteSearch.h"

#include <string.h>

namespace qubrelo::detail {

const char* FindBytes(std::string_view text, std::string_view sought) {
    return static_cast<const char*>(memmem(text.data(), text.size(), sought.data(), sought.size()));
}

}  // namespace qubrelo::detail
