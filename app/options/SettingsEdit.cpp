#include "app/options/SettingsEdit.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qubrelo::options {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// One line of the file as the reader sees it: a line whose last character is a backslash goes on
// on the next one, unless it is a comment (';'). `text` keeps the line ends.
struct LogicalLine {
    std::string_view text;
    std::string_view firstLine;  // without its line end
};

std::vector<LogicalLine> SplitLines(std::string_view text) {
    std::vector<LogicalLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        std::string_view first;
        for (;;) {
            const std::size_t newline = text.find('\n', end);
            const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
            std::string_view content = text.substr(end, stop - end);
            if (!content.empty() && content.back() == '\r') {
                content.remove_suffix(1);
            }
            if (end == start) {
                first = content;
            }
            end = newline == std::string_view::npos ? text.size() : newline + 1;
            const bool comment = Trimmed(first).starts_with(';');
            if (end >= text.size() || comment || content.empty() || content.back() != '\\') {
                break;
            }
        }
        lines.push_back({text.substr(start, end - start), first});
        start = end;
    }
    return lines;
}

// The reader skips lines from a ';' on; a '#' line is no comment to it, but it names a key that
// is never `key`.
bool IsComment(std::string_view trimmed) {
    return trimmed.starts_with(';') || trimmed.starts_with('#');
}

// The comment that ends a key's line ("dir=/a ; mine": "; mine"), if any: the reader ends the
// value at a ';' outside double quotes.
std::string_view TrailingComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t at = line.find('=') + 1; at < line.size(); ++at) {
        if (line[at] == '\\') {
            ++at;
        } else if (line[at] == '"') {
            quoted = !quoted;
        } else if (line[at] == ';' && !quoted) {
            return Trimmed(line.substr(at));
        }
    }
    return {};
}

}  // namespace

std::string IniValue(std::string_view value) {
    const bool plain =
        !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
        value.front() != '@' && value.find_first_of("\"\\;,#=%'") == std::string_view::npos &&
        std::all_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
    if (plain) {
        return std::string(value);
    }
    std::string quoted = "\"";
    // The reader takes a value that starts with '@' for a typed one, and "@@" for a plain '@'.
    if (!value.empty() && value.front() == '@') {
        quoted += '@';
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // Octal, so that no digit after it can be read as part of it.
            char escape[6];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string WithSettingsValue(std::string_view fileText, std::string_view key,
                              std::string_view value) {
    const std::vector<LogicalLine> lines = SplitLines(fileText);
    const bool crlf = !lines.empty() && lines.front().text.ends_with("\r\n");
    const std::string_view newline = crlf ? "\r\n" : "\n";
    const std::string setting = std::string(key) + "=" + IniValue(value);

    std::string result;
    result.reserve(fileText.size() + setting.size() + 2);
    bool inTopLevel = true;  // outside any group, or in [General], which is the same to the reader
    bool replaced = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const LogicalLine& line = lines[index];
        std::string_view first = line.firstLine;
        if (index == 0 && first.starts_with(kBom)) {
            first.remove_prefix(kBom.size());
        }
        const std::string_view trimmed = Trimmed(first);
        if (trimmed.starts_with('[')) {
            const std::size_t close = trimmed.find(']');
            inTopLevel = close != std::string_view::npos &&
                         Trimmed(trimmed.substr(1, close - 1)) == std::string_view("General");
        } else if (inTopLevel && !IsComment(trimmed)) {
            const std::size_t equals = trimmed.find('=');
            if (equals != std::string_view::npos && Trimmed(trimmed.substr(0, equals)) == key) {
                if (replaced) {
                    continue;  // a later duplicate: the reader would take one of them
                }
                replaced = true;
                // What stood before the key on its line (a byte-order mark, indentation) stays.
                result.append(line.firstLine.substr(
                    0, static_cast<std::size_t>(trimmed.data() - line.firstLine.data())));
                result += setting;
                if (const std::string_view comment = TrailingComment(trimmed); !comment.empty()) {
                    result += ' ';
                    result.append(comment);
                }
                const bool ended = line.text.ends_with('\n');
                if (ended) {
                    result += line.text.ends_with("\r\n") ? "\r\n" : "\n";
                }
                continue;
            }
        }
        result.append(line.text);
    }
    if (!replaced) {
        if (!result.empty() && result.back() != '\n') {
            result += newline;
        }
        if (!inTopLevel) {
            result += "[General]";
            result += newline;
        }
        result += setting;
        result += newline;
    }
    return result;
}

}  // namespace qubrelo::options
