#include "text/Charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace qubrelo {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Owns one iconv conversion descriptor.
class Converter {
  public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) iconv_close(handle_);
    }
    Converter(Converter&& other) noexcept : handle_(std::exchange(other.handle_, kNoConverter)) {}
    Converter& operator=(Converter&&) = delete;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return handle_ != kNoConverter; }
    iconv_t Get() const { return handle_; }

  private:
    iconv_t handle_;
};

Failure UnknownCharsets(const char* to, const char* from) {
    return {1, std::string("no conversion from ") + from + " to " + to};
}

}  // namespace

bool CanConvertCharset(const char* to, const char* from) { return Converter(to, from).Valid(); }

Result<CharsetConversion> ConvertCharset(const char* to, const char* from, std::string_view input,
                                         RefusedLength refused, std::string_view replacement,
                                         std::optional<std::size_t> maxOutput) {
    // A converter of this call's own: a descriptor carries shift state, and opening one costs
    // little next to a conversion once the C library has loaded its modules.
    const Converter owned(to, from);
    if (!owned.Valid()) {
        return UnknownCharsets(to, from);
    }
    const iconv_t converter = owned.Get();

    const std::size_t limit = maxOutput.value_or(std::numeric_limits<std::size_t>::max());
    CharsetConversion result;
    std::string& output = result.output;
    output.resize(std::min(limit, input.size() * 2 + 16));
    std::size_t used = 0;
    char* in = const_cast<char*>(input.data());  // iconv does not write through it
    std::size_t inLeft = input.size();
    const auto makeRoom = [&](std::size_t needed) {
        if (output.size() - used < needed) {
            output.resize(std::min(limit, std::max(output.size() * 2, used + needed)));
        }
    };
    while (inLeft > 0 && used < limit) {
        char* out = output.data() + used;
        std::size_t outLeft = output.size() - used;
        const std::size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        used = static_cast<std::size_t>(out - output.data());
        if (converted != static_cast<std::size_t>(-1)) {
            break;
        }
        if (error == E2BIG) {
            if (output.size() == limit) {
                break;  // the next character would not fit
            }
            output.resize(std::min(limit, std::max(output.size() * 2, used + 16)));
            continue;
        }
        // EILSEQ (a refused sequence) or EINVAL (a sequence cut off by the end of the input).
        if (limit - used < replacement.size()) {
            break;
        }
        const std::size_t skip = std::clamp<std::size_t>(
            refused(reinterpret_cast<const unsigned char*>(in), inLeft), 1, inLeft);
        in += skip;
        inLeft -= skip;
        makeRoom(replacement.size());
        std::memcpy(output.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
        // The bytes after a refused sequence are read from the initial state.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    output.resize(used);
    result.consumed = input.size() - inLeft;
    return result;
}

}  // namespace qubrelo
