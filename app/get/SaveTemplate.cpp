#include "app/get/SaveTemplate.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/core/SaveNames.h"
#include "app/get/TerminalText.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

constexpr std::string_view kFieldList = "{id} {bitrate} {prefix} {datetime} {date} {time} {ext}";

// What stands in for a character no name may hold.
constexpr char kStandIn = '_';

// Refused by Windows in any name, and by FAT and exFAT everywhere; the slashes would make a path.
constexpr std::string_view kRefusedCharacters = "<>:\"|?*/\\";

// A part after the last dot longer than this is no extension: cuts and numbers go at the end.
constexpr std::size_t kExtensionLimit = 16;

// How much of an id orders the names of a run (SaveTemplate::OrderKey).
constexpr std::size_t kOrderKeyLength = 64;

// Names Windows opens as devices whatever extension follows them, and the console's two.
constexpr std::string_view kDeviceNames[] = {
    "CON",  "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$", "COM0",
    "COM1", "COM2",        "COM3",        "COM4",        "COM5",        "COM6",    "COM7",
    "COM8", "COM9",        "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT0",    "LPT1",
    "LPT2", "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",    "LPT8",
    "LPT9", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3"};

// A valid UTF-8 sequence that no name may hold.
bool IsRefused(std::string_view sequence) {
    return IsControlCharacter(sequence) ||
           (sequence.size() == 1 &&
            kRefusedCharacters.find(sequence.front()) != std::string_view::npos);
}

bool IsDotOrSpace(char c) { return c == '.' || c == ' '; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of the device name the name begins with, when its part before the first dot is one
// (trailing spaces aside, as Windows reads it); 0 otherwise.
std::size_t DeviceNameLength(std::string_view name) {
    std::string_view word = name.substr(0, name.find('.'));
    while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
    for (const std::string_view device : kDeviceNames) {
        if (std::equal(word.begin(), word.end(), device.begin(), device.end(),
                       [](char a, char b) { return AsciiUpper(a) == b; })) {
            return word.size();
        }
    }
    return 0;
}

// Where the name's extension begins (its last dot), or its size when it has none.
std::size_t ExtensionStart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kExtensionLimit) {
        return name.size();
    }
    return dot;
}

// stem + middle + extension, the stem cut at a character as far as the whole must keep within
// kSaveNameLimit bytes.
std::string Fitted(std::string_view stem, std::string_view middle, std::string_view extension) {
    const std::size_t tail = middle.size() + extension.size();
    if (stem.size() + tail > kSaveNameLimit) {
        std::size_t cut = kSaveNameLimit - std::min(tail, kSaveNameLimit);
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem = stem.substr(0, cut);
    }
    std::string name(stem);
    name += middle;
    name += extension;
    return name;
}

// The text of a field's value as it may stand in a file name.
std::string SafeValue(std::string_view value) {
    std::string safe;
    safe.reserve(value.size());
    while (!value.empty()) {
        const std::size_t length = ValidUtf8Sequence(value);
        const std::string_view sequence = value.substr(0, length == 0 ? 1 : length);
        if (length == 0 || IsRefused(sequence)) {
            safe += kStandIn;
        } else {
            safe += sequence;
        }
        value.remove_prefix(sequence.size());
    }
    // Leading dots would hide the file (or make "." and ".."); trailing dots and spaces Windows
    // drops, so the file there would not be the one named.
    for (std::size_t at = 0; at < safe.size() && safe[at] == '.'; ++at) safe[at] = kStandIn;
    for (std::size_t end = safe.size(); end > 0 && IsDotOrSpace(safe[end - 1]); --end) {
        safe[end - 1] = kStandIn;
    }
    return safe;
}

// The filled name made one every system keeps (SaveTemplate.h).
std::string FinishedName(std::string name) {
    if (const std::size_t device = DeviceNameLength(name); device > 0) {
        name.insert(device, 1, kStandIn);
    }
    for (std::size_t tag = name.find(files::kPartialTag); tag != std::string::npos;
         tag = name.find(files::kPartialTag, tag)) {
        name[tag] = kStandIn;
    }
    const std::size_t extension = ExtensionStart(name);
    name = Fitted(std::string_view(name).substr(0, extension), {},
                  std::string_view(name).substr(extension));
    // A cut may end the name with what its value could not.
    for (std::size_t end = name.size(); end > 0 && IsDotOrSpace(name[end - 1]); --end) {
        name[end - 1] = kStandIn;
    }
    return name;
}

// Why literal text that every name of the template holds breaks the rules, if it does.
std::optional<std::string> LiteralProblem(std::string_view shortest) {
    if (shortest.empty() || shortest == "." || shortest == "..") {
        return "可能给出空的文件名、. 或 ..";
    }
    if (shortest.find(files::kPartialTag) != std::string_view::npos) {
        return "不能含有 " + std::string(files::kPartialTag) + "，这是本工具临时文件的标记";
    }
    if (shortest.back() == '.') return std::string("文件名不能以 . 结尾，Windows 会去掉它");
    if (shortest.back() == ' ') return std::string("文件名不能以空格结尾，Windows 会去掉它");
    if (const std::size_t device = DeviceNameLength(shortest); device > 0) {
        return "文件名不能以 Windows 的设备名 " + std::string(shortest.substr(0, device)) + " 开头";
    }
    return std::nullopt;
}

std::string_view BitrateName(Slot slot) {
    switch (slot) {
        case Slot::Kbps32:
            return "32";
        case Slot::Kbps64:
            return "64";
        case Slot::Kbps128:
            return "128";
        case Slot::Source:
            break;
    }
    return "source";
}

}  // namespace

SaveTemplate::SaveTemplate() : SaveTemplate(Parse(kDefaultSaveTemplate).value()) {}

SaveTemplate::SaveTemplate(std::string text, std::vector<Piece> pieces)
    : text_(std::move(text)), pieces_(std::move(pieces)) {}

Result<SaveTemplate> SaveTemplate::Parse(std::string_view text) {
    const auto refused = [](std::string why) { return Failure{0, std::move(why)}; };
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"id", Field::Id},         {"bitrate", Field::Bitrate},
        {"prefix", Field::Prefix}, {"datetime", Field::DateTime},
        {"date", Field::Date},     {"time", Field::Time},
        {"ext", Field::Ext}};
    std::vector<Piece> pieces;
    std::string literal;
    const auto endLiteral = [&] {
        if (!literal.empty()) pieces.push_back(Piece{std::move(literal), std::nullopt});
        literal.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = ValidUtf8Sequence(text.substr(at));
        if (length == 0) return refused("不是有效的 UTF-8");
        const std::string_view sequence = text.substr(at, length);
        if (IsControlCharacter(sequence)) return refused("不能含有控制字符");
        if (sequence == "/" || sequence == "\\") {
            return refused("不能含有路径分隔符 / 或 \\，目录用 -d 给出");
        }
        if (IsRefused(sequence)) {
            return refused("不能含有字符 " + std::string(sequence) +
                           "，Windows 和 FAT、exFAT 不接受");
        }
        const bool doubled = at + 1 < text.size() && text[at + 1] == text[at];
        if ((sequence == "{" || sequence == "}") && doubled) {
            literal += sequence;
            at += 2;
            continue;
        }
        if (sequence == "}") return refused("} 没有配对的 {，字面的 } 写作 }}");
        if (sequence == "{") {
            const std::size_t close = text.find('}', at + 1);
            if (close == std::string_view::npos) {
                return refused("{ 没有闭合，字面的 { 写作 {{");
            }
            const std::string_view name = text.substr(at + 1, close - at - 1);
            const auto* found =
                std::find_if(std::begin(kFields), std::end(kFields),
                             [&](const auto& entry) { return entry.first == name; });
            if (found == std::end(kFields)) {
                return refused((name.empty() ? std::string("空字段 {}")
                                             : "未知字段 {" + std::string(name) + "}") +
                               "，可用的字段为 " + std::string(kFieldList));
            }
            endLiteral();
            pieces.push_back(Piece{{}, found->second});
            at = close + 1;
            continue;
        }
        literal += sequence;
        at += length;
    }
    endLiteral();

    // The shortest name the template can give: {prefix} is empty for the source file, every
    // other field gives at least one character that is neither a dot nor a space. What this
    // refuses, every name would break; a value that breaks the rules is mended in each name.
    std::string shortest;
    for (const Piece& piece : pieces) {
        shortest += piece.field ? (*piece.field == Field::Prefix ? "" : "x") : piece.literal;
    }
    if (std::optional<std::string> problem = LiteralProblem(shortest)) {
        return refused(std::move(*problem));
    }
    return SaveTemplate(std::string(text), std::move(pieces));
}

std::string SaveTemplate::FieldValue(Field field, const SaveNameFields& fields) {
    switch (field) {
        case Field::Id:
            return fields.id;
        case Field::Bitrate:
            return std::string(BitrateName(fields.slot));
        case Field::Prefix:
            return std::string(SaveNamePrefix(fields.slot));
        case Field::DateTime:
            return TextToUtf8(FormatDateTimeText(fields.when, {}, {}, fields.dateTime));
        case Field::Date:
            return TextToUtf8(FormatDateTimeText(fields.when, 0, 1, fields.dateTime));
        case Field::Time:
            return TextToUtf8(FormatDateTimeText(fields.when, 0, 3, fields.dateTime));
        case Field::Ext:
            break;
    }
    // SaveFileName's extension.
    return "MP3";
}

std::string SaveTemplate::Fill(const SaveNameFields& fields) const {
    std::string name;
    for (const Piece& piece : pieces_) {
        name += piece.field ? SafeValue(FieldValue(*piece.field, fields)) : piece.literal;
    }
    return FinishedName(std::move(name));
}

std::string SaveTemplate::OrderKey(std::string_view id) const {
    const bool hasId = std::any_of(pieces_.begin(), pieces_.end(),
                                   [](const Piece& piece) { return piece.field == Field::Id; });
    if (!hasId) return {};
    // Ids whose names may meet share a key, and a few more: the id as a name holds it (devices
    // and the tag mended), dots as "_" (the tag's dot may become one), in one letter case
    // (Windows and FAT/exFAT tell none apart), and only its start (a long name is cut).
    std::string key = FinishedName(SafeValue(id));
    key.resize(std::min(key.size(), kOrderKeyLength));
    for (char& c : key) c = c == '.' ? kStandIn : AsciiUpper(c);
    return key;
}

std::string NumberedName(std::string_view name, int number) {
    if (number <= 1) return std::string(name);
    const std::size_t extension = ExtensionStart(name);
    return Fitted(name.substr(0, extension), " (" + std::to_string(number) + ")",
                  name.substr(extension));
}

}  // namespace qubrelo::get
