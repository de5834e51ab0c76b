/*
 * Converts bytes between two named encodings with iconv as a test reference. It returns false when
 * the conversion cannot be opened or iconv stops early, and out then keeps only the bytes written
 * before the stop.
 */
#include "tests/text/CodePageReference.h"

#include <iconv.h>

namespace qubrelo {

bool ReferenceConvert(const char* to, const char* from, std::string_view input, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Allows four output bytes per input byte, plus eight spare, before the real length is
    // trimmed.
    out.assign(input.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return r != static_cast<std::size_t>(-1);
}

}  // namespace qubrelo
