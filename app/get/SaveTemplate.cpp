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

// The text of a field's value as it may stand in a file name.
std::string SafeValue(std::string_view value) {
    std::string safe;
    safe.reserve(value.size());
    while (!value.empty()) {
        const std::size_t length = ValidUtf8Sequence(value);
        const std::string_view sequence = value.substr(0, length == 0 ? 1 : length);
        const bool unsafe =
            length == 0 || IsControlCharacter(sequence) || sequence == "/" || sequence == "\\";
        if (unsafe) {
            safe += '_';
        } else {
            safe += sequence;
        }
        value.remove_prefix(sequence.size());
    }
    // An id ".." must not make the name "..", nor "." with a literal dot before it.
    if (!safe.empty() && safe.find_first_not_of('.') == std::string::npos) {
        safe.assign(safe.size(), '_');
    }
    return safe;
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

SaveTemplate::SaveTemplate() : SaveTemplate(std::get<SaveTemplate>(Parse(kDefaultSaveTemplate))) {}

SaveTemplate::SaveTemplate(std::string text, std::vector<Piece> pieces)
    : text_(std::move(text)), pieces_(std::move(pieces)) {}

std::variant<SaveTemplate, std::string> SaveTemplate::Parse(std::string_view text) {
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
        if (length == 0) return std::string("不是有效的 UTF-8");
        const std::string_view sequence = text.substr(at, length);
        if (IsControlCharacter(sequence)) return std::string("不能含有控制字符");
        if (sequence == "/" || sequence == "\\") {
            return std::string("不能含有路径分隔符 / 或 \\，目录用 -d 给出");
        }
        const bool doubled = at + 1 < text.size() && text[at + 1] == text[at];
        if ((sequence == "{" || sequence == "}") && doubled) {
            literal += sequence;
            at += 2;
            continue;
        }
        if (sequence == "}") return std::string("} 没有配对的 {，字面的 } 写作 }}");
        if (sequence == "{") {
            const std::size_t close = text.find('}', at + 1);
            if (close == std::string_view::npos) {
                return std::string("{ 没有闭合，字面的 { 写作 {{");
            }
            const std::string_view name = text.substr(at + 1, close - at - 1);
            const auto* found =
                std::find_if(std::begin(kFields), std::end(kFields),
                             [&](const auto& entry) { return entry.first == name; });
            if (found == std::end(kFields)) {
                return (name.empty() ? std::string("空字段 {}")
                                     : "未知字段 {" + std::string(name) + "}") +
                       "，可用的字段为 " + std::string(kFieldList);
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
    // other field gives at least one character that is not a dot.
    std::string shortest;
    for (const Piece& piece : pieces) {
        shortest += piece.field ? (*piece.field == Field::Prefix ? "" : "x") : piece.literal;
    }
    if (shortest.empty() || shortest == "." || shortest == "..") {
        return std::string("可能给出空的文件名、. 或 ..");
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
            return TextToUtf8(FormatDateTimeText(fields.when));
        case Field::Date:
            return TextToUtf8(FormatDateTimeText(fields.when, 0, 1));
        case Field::Time:
            return TextToUtf8(FormatDateTimeText(fields.when, 0, 3));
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
    return name;
}

std::string SaveTemplate::OrderKey(std::string_view id) const {
    const bool hasId = std::any_of(pieces_.begin(), pieces_.end(),
                                   [](const Piece& piece) { return piece.field == Field::Id; });
    return hasId ? SafeValue(id) : std::string();
}

std::string NumberedName(std::string_view name, int number) {
    if (number <= 1) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string numbered(name.substr(0, cut));
    numbered += " (";
    numbered += std::to_string(number);
    numbered += ')';
    numbered += name.substr(cut);
    return numbered;
}

}  // namespace qubrelo::get
