/*
 * Makes and recognises partial file names as strings alone; IsPartialFileName checks the tag and
 * the random letters at the end, then passes the text between the leading dot and the tag to
 * IsSaveNameHint.
 */
#include "platform/files/PartialFileName.h"

#include "text/Utf8.h"

namespace qubrelo::files {
namespace {

// An extension longer than this is kept with the stem when a long hint is cut.
constexpr std::size_t kExtensionLimit = 16;

// A byte of the form 10xxxxxx continues a UTF-8 character and never starts one.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Valid UTF-8 with no control character.
bool IsPrintableUtf8(std::string_view s) {
    while (!s.empty()) {
        const std::size_t length = ValidUtf8Sequence(s);
        if (length == 0 || IsControlCharacter(s.substr(0, length))) return false;
        s.remove_prefix(length);
    }
    return true;
}

}  // namespace

bool IsSaveNameHint(std::string_view hint) {
    return !hint.empty() && hint.size() <= kPartialHintLimit && hint != "." && hint != ".." &&
           hint.find_first_of("/\\") == std::string_view::npos &&
           hint.find(kPartialTag) == std::string_view::npos && IsPrintableUtf8(hint);
}

std::string MakePartialFileName(std::string_view hint, std::string_view random) {
    std::string_view stem = hint;
    std::string_view extension;
    if (hint.size() > kPartialHintLimit) {
        const std::size_t dot = hint.rfind('.');
        // An extension, counted with its dot, of at most 16 bytes is kept: a 300-byte hint ending
        // ".mp4" keeps ".mp4" and 230 stem bytes, giving a 255-byte name.
        if (dot != std::string_view::npos && dot > 0 && hint.size() - dot <= kExtensionLimit) {
            stem = hint.substr(0, dot);
            extension = hint.substr(dot);
        }
        std::size_t cut = kPartialHintLimit - extension.size();
        // Backs up to a byte that starts a character, so the stem never ends inside one; cut is
        // below the stem's size because the hint is longer than the limit.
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
    // A name of 21 bytes or fewer cannot hold the dot, the tag, the random part and a hint of at
    // least one byte.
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
