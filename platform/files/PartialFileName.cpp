#include "platform/files/PartialFileName.h"

#include <array>

namespace qubrelo::files {
namespace {

// The extensions of the files this tool saves.
constexpr std::array<std::string_view, 1> kSaveExtensions{".MP3"};
// An extension longer than this is kept with the stem when a long hint is cut.
constexpr std::size_t kExtensionLimit = 16;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Valid UTF-8 with no control character: shortest forms only, no surrogates, nothing past
// U+10FFFF.
bool IsPrintableUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!IsContinuation(s[i + k])) return false;
        }
        // C1 controls, U+0080 to U+009F.
        if (lead == 0xC2 && second <= 0x9F) return false;
        i += length;
    }
    return true;
}

}  // namespace

bool IsSaveNameHint(std::string_view hint) {
    if (hint.empty() || hint.size() > kPartialHintLimit || hint.front() == '.' ||
        hint.find_first_of("/\\") != std::string_view::npos || !IsPrintableUtf8(hint)) {
        return false;
    }
    for (const std::string_view extension : kSaveExtensions) {
        if (hint.size() > extension.size() && hint.ends_with(extension)) return true;
    }
    return false;
}

std::string MakePartialFileName(std::string_view hint, std::string_view random) {
    std::string_view stem = hint;
    std::string_view extension;
    if (hint.size() > kPartialHintLimit) {
        const std::size_t dot = hint.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && hint.size() - dot <= kExtensionLimit) {
            stem = hint.substr(0, dot);
            extension = hint.substr(dot);
        }
        std::size_t cut = kPartialHintLimit - extension.size();
        while (cut > 0 && IsContinuation(stem[cut])) {
            --cut;
        }
        stem = stem.substr(0, cut);
    }
    std::string name = ".";
    name += stem;
    name += extension;
    name += kPartialTag;
    name += random;
    return name;
}

bool IsPartialFileName(std::string_view fileName) {
    const std::size_t tail = kPartialTag.size() + kPartialRandomLength;
    if (fileName.size() <= 1 + tail || fileName.front() != '.') {
        return false;
    }
    const std::string_view random = fileName.substr(fileName.size() - kPartialRandomLength);
    if (fileName.substr(fileName.size() - tail, kPartialTag.size()) != kPartialTag) {
        return false;
    }
    for (const char c : random) {
        if (!IsLetterOrDigit(c)) return false;
    }
    return IsSaveNameHint(fileName.substr(1, fileName.size() - 1 - tail));
}

}  // namespace qubrelo::files
