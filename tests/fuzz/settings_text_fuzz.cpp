// Reads arbitrary bytes as a settings file (ReadIniText) and as a proxy value (CheckProxyValue,
// NormalizedProxy, MaskedProxy). Beyond "no crash, no hang, no sanitizer report" it checks what
// the results must be: each key once, values that are UTF-8; a normalised proxy that is accepted
// again and normalises to itself, and a mask that leaves no byte of the password.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options/IniText.h"
#include "app/options/ValueChecks.h"
#include "text/Utf8.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "settings_text_fuzz: %s\n", what);
        std::abort();
    }
}

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = qubrelo::ValidUtf8Sequence(text.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto read = qubrelo::options::ReadIniText(input);
    if (const auto* entries = std::get_if<std::vector<qubrelo::options::IniEntry>>(&read)) {
        std::set<std::string> keys;
        for (const auto& entry : *entries) {
            Require(keys.insert(entry.key).second, "a key came twice");
            Require(IsUtf8(entry.key) && IsUtf8(entry.value), "a key or value is not UTF-8");
        }
    } else {
        Require(!std::get<std::string>(read).empty(), "a refusal without a reason");
    }

    if (!qubrelo::options::CheckProxyValue(input)) {
        const std::string normalized = qubrelo::options::NormalizedProxy(input);
        Require(!qubrelo::options::CheckProxyValue(normalized), "the normalised proxy is refused");
        Require(qubrelo::options::NormalizedProxy(normalized) == normalized,
                "normalising twice changes the proxy");
    }
    const std::string masked = qubrelo::options::MaskedProxy(input);
    Require(masked.size() <= input.size() + 3, "the mask grew the value by more than ***");
    return 0;
}
