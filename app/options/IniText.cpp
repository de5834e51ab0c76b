/*
 * Parses a settings file's text in two passes: ReadEntries first checks that the whole text is
 * UTF-8, then walks it line by line with a Cursor, keeping the current group and handing each
 * line's text after '=' to ReadValue, which passes each backslash to Unescape. A refusal travels
 * back as a Problem holding a Fault and the line it was found on. Only ReadIniText, the one public
 * entry, turns that Problem into a sentence in the chosen language. Entries gather in a vector,
 * where a repeated key overwrites the earlier entry in place.
 */
#include "app/options/IniText.h"

#include <algorithm>

#include "text/Utf8.h"

namespace qubrelo::options {

namespace {

// The byte-order mark ReadIniText accepts; it is stripped only at the text's start, before the
// UTF-8 check, so it never reaches a key.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Why a text is no settings file, and on which line.
enum class Fault { OpenQuote, UnknownEscape, NotUtf8, CommentGoesOn, NotIni };
struct Problem {
    Fault fault;
    int line;
};

// Every Fault needs one row here, because ProblemText dereferences the result of its search
// without testing for the end.
struct FaultText {
    Fault fault;
    const char* english;
    const char* chinese;
};
constexpr FaultText kFaultTexts[] = {
    {Fault::OpenQuote, "a double quote is not closed", "双引号没有闭合"},
    {Fault::UnknownEscape, "has an unknown escape after '\\'", "'\\' 之后是未知的转义"},
    {Fault::NotUtf8, "is not UTF-8 text", "不是 UTF-8 文本"},
    {Fault::CommentGoesOn, "has a comment that goes on to the next line", "注释延续到了下一行"},
    {Fault::NotIni, "is not a valid settings file (INI, key=value lines)",
     "不是有效的设置文件（INI，每行 键=值）"},
};

std::string ProblemText(const Problem& problem, Language language) {
    const auto* text =
        std::find_if(std::begin(kFaultTexts), std::end(kFaultTexts),
                     [&problem](const FaultText& known) { return known.fault == problem.fault; });
    const std::string line = std::to_string(problem.line);
    if (language == Language::Chinese) {
        return std::string(text->chinese) + "（第 " + line + " 行）";
    }
    return std::string(text->english) + " (line " + line + ")";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Strips only spaces and tabs at both ends; a line end is not blank here.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Encodes a code point as one byte below 0x80, two below 0x800, three below 0x10000, else four.
// Example: 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads text from one position on, counting lines.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    // Peek and Take do not check the end; every caller tests AtEnd first.
    char Peek() const { return text_[at_]; }
    char Take() { return text_[at_++]; }
    std::size_t Position() const { return at_; }
    int Line() const { return line_; }

    // Past one line end (LF, CRLF or CR), when one is here.
    bool SkipLineEnd() {
        if (AtEnd() || !IsLineEnd(Peek())) {
            return false;
        }
        if (Take() == '\r' && !AtEnd() && Peek() == '\n') {
            ++at_;
        }
        // Line() advances only here, so the count moves only when a line end is passed through
        // SkipLineEnd.
        ++line_;
        return true;
    }
    // Stops before the line end and leaves it unread, so the caller's next SkipLineEnd counts the
    // line.
    std::string_view RestOfLine() {
        const std::size_t start = at_;
        while (!AtEnd() && !IsLineEnd(Peek())) {
            ++at_;
        }
        return text_.substr(start, at_ - start);
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

// Up to `limit` digits of the given base at the cursor.
char32_t Digits(Cursor& cursor, int base, int limit) {
    char32_t code = 0;
    // Stops at the first character that is no digit of the base, such as '8' in base 8. Returns 0
    // when no digit was read, so callers compare positions to tell that apart from a read 0.
    // Example: "41z" in base 16 gives 0x41 and leaves the cursor on 'z'.
    for (int count = 0; count < limit && !cursor.AtEnd(); ++count) {
        const char c = cursor.Peek();
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        code = code * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
        cursor.Take();
    }
    return code;
}

// The escape after a '\' into out; false for one this reader does not know.
bool Unescape(Cursor& cursor, std::string& out) {
    if (cursor.AtEnd()) {
        return false;
    }
    // A backslash at a line's end appends nothing and consumes the line end, so ReadValue reads on
    // from the next line with the line count already advanced.
    if (cursor.SkipLineEnd()) {
        return true;  // the value goes on on the next line
    }
    const char c = cursor.Take();
    // kFrom and kTo are parallel: the escape letter's index in kFrom picks its character in kTo,
    // so "\n" appends a line feed.
    constexpr std::string_view kFrom = "abfnrtv\"'?\\";
    constexpr std::string_view kTo = "\a\b\f\n\r\t\v\"'?\\";
    if (const std::size_t at = kFrom.find(c); at != std::string_view::npos) {
        out += kTo[at];
        return true;
    }
    if (c == 'x') {
        const std::size_t start = cursor.Position();
        const char32_t code = Digits(cursor, 16, 4);
        // At most four hex digits keep the code below 0x10000. No digit read, a zero, or a
        // surrogate half (0xD800 to 0xDFFF) is refused. Example: "\x41" appends 'A'.
        if (cursor.Position() == start || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        AppendUtf8(out, code);
        return true;
    }
    if (c >= '0' && c <= '7') {
        // The first digit is multiplied by 64 and up to two more octal digits are added: "\101"
        // gives 1*64 + 1 = 65, 'A', and "\777" gives 511. A zero is refused.
        const char32_t code = static_cast<char32_t>(c - '0') * 64 + Digits(cursor, 8, 2);
        if (code == 0) {
            return false;
        }
        AppendUtf8(out, code);
        return true;
    }
    return false;
}

// A value as ReadValue gives it: its items joined by ',' and whether an unquoted comma made it a
// list.
struct Value {
    std::string text;
    bool isList = false;
};

// The value after '=' up to the end of its line, or why it is refused.
std::variant<Value, Problem> ReadValue(Cursor& cursor) {
    Value value;
    std::string item;
    std::size_t keptEnd = 0;  // item's length up to its last character that is not unquoted blank
    bool inQuotes = false;
    bool started = false;
    // Cuts the item back to keptEnd, dropping its trailing unquoted blanks, and appends it.
    // Resetting started makes the next item's leading blanks skipped too. Example: `  a b , "c " `
    // yields text "a b,c " with isList true, since quoted blanks move keptEnd and unquoted ones do
    // not.
    const auto endItem = [&] {
        item.resize(keptEnd);
        value.text += item;
        item.clear();
        keptEnd = 0;
        started = false;
    };
    while (!cursor.AtEnd()) {
        const char c = cursor.Peek();
        // The line end is left unread for ReadEntries's loop to skip.
        if (IsLineEnd(c)) {
            if (inQuotes) {
                return Problem{Fault::OpenQuote, cursor.Line()};
            }
            break;
        }
        cursor.Take();
        // Quote marks are dropped and only switch the mode. Setting keptEnd here keeps an unquoted
        // blank just before a quote, so `a "b"` gives "a b".
        if (c == '"') {
            inQuotes = !inQuotes;
            started = true;
            keptEnd = item.size();
            continue;
        }
        if (c == '\\') {
            // The line is taken before Unescape, which may consume a line end, so the error names
            // the backslash's own line.
            const int line = cursor.Line();
            if (!Unescape(cursor, item)) {
                return Problem{Fault::UnknownEscape, line};
            }
            started = true;
            keptEnd = item.size();
            continue;
        }
        // Inside quotes ';' is kept as text; outside them it ends the value and the rest of the
        // line is dropped.
        if (!inQuotes && c == ';') {
            cursor.RestOfLine();
            break;
        }
        if (!inQuotes && c == ',') {
            endItem();
            value.text += ',';
            value.isList = true;
            continue;
        }
        if (!inQuotes && IsBlank(c)) {
            if (started) {
                item += c;
            }
            continue;
        }
        item += c;
        started = true;
        keptEnd = item.size();
    }
    if (inQuotes) {
        return Problem{Fault::OpenQuote, cursor.Line()};
    }
    endItem();
    // Checked on the joined text, so only the value's very start counts: "@@x" becomes "@x".
    if (value.text.starts_with("@@")) {
        value.text.erase(0, 1);
    }
    return value;
}

std::variant<std::vector<IniEntry>, Problem> ReadEntries(std::string_view text) {
    if (text.starts_with(kBom)) {
        text.remove_prefix(kBom.size());
    }
    // Only '\n' advances this count, so for LF and CRLF text the number matches the Cursor's.
    int line = 1;
    for (std::size_t at = 0; at < text.size();) {
        // The result is taken as the length of the sequence at `at`; a length of 0 counts as not
        // UTF-8 and names the current line.
        const std::size_t length = ValidUtf8Sequence(text.substr(at));
        if (length == 0) {
            return Problem{Fault::NotUtf8, line};
        }
        line += text[at] == '\n' ? 1 : 0;
        at += length;
    }
    std::vector<IniEntry> entries;
    std::string group;
    Cursor cursor(text);
    while (!cursor.AtEnd()) {
        // Leading blanks are skipped, so a line of blanks alone is passed by SkipLineEnd like an
        // empty line.
        while (!cursor.AtEnd() && IsBlank(cursor.Peek())) {
            cursor.Take();
        }
        if (cursor.AtEnd() || cursor.SkipLineEnd()) {
            continue;
        }
        // Taken after the blanks and before anything else is read, so every refusal on this line
        // reports it.
        const int keyLine = cursor.Line();
        if (cursor.Peek() == ';') {
            cursor.RestOfLine();
            continue;
        }
        if (cursor.Peek() == '#') {
            // QSettings found the line ends of a '#' comment as of any line, so a quote or a
            // final '\' in one took in the lines after it: refused, not read otherwise.
            const std::string_view comment = cursor.RestOfLine();
            bool inQuotes = false;
            for (std::size_t at = 0; at < comment.size(); ++at) {
                // A backslash hides the character after it, so \" neither opens nor closes a
                // quote.
                if (comment[at] == '\\') {
                    ++at;
                } else if (comment[at] == '"') {
                    inQuotes = !inQuotes;
                }
            }
            if (inQuotes) {
                return Problem{Fault::OpenQuote, keyLine};
            }
            if (comment.ends_with('\\')) {
                return Problem{Fault::CommentGoesOn, keyLine};
            }
            continue;
        }
        if (cursor.Peek() == '[') {
            const std::string_view header = Trimmed(cursor.RestOfLine());
            // Only a header whose first ']' is its last character passes: "[a]" sets group "a",
            // while "[a]b", "[a]]" or a '[' with no ']' are refused.
            if (header.find(']') != header.size() - 1) {
                return Problem{Fault::NotIni, keyLine};
            }
            group = std::string(Trimmed(header.substr(1, header.size() - 2)));
            // "[General]" and the lines before any header share the empty group, so their keys get
            // no "group/" prefix.
            if (group == "General") {
                group.clear();
            }
            continue;
        }
        std::string key;
        while (!cursor.AtEnd() && !IsLineEnd(cursor.Peek()) && cursor.Peek() != '=') {
            key += cursor.Take();
        }
        // A key line must reach '=' before its line end, so "name value" is refused as NotIni.
        if (cursor.AtEnd() || cursor.Peek() != '=') {
            return Problem{Fault::NotIni, keyLine};
        }
        cursor.Take();
        auto value = ReadValue(cursor);
        if (const auto* problem = std::get_if<Problem>(&value)) {
            return *problem;
        }
        // Example: under "[a]", the line "b\c = 1" gives the key "a/b/c"; the backslash
        // replacement runs over the whole key, group included.
        std::string fullKey = group;
        if (!fullKey.empty()) {
            fullKey += '/';
        }
        fullKey += Trimmed(key);
        key = std::move(fullKey);
        // QSettings read a backslash in a key as the group separator.
        std::replace(key.begin(), key.end(), '\\', '/');
        IniEntry entry{.key = std::move(key),
                       .value = std::move(std::get<Value>(value).text),
                       .isList = std::get<Value>(value).isList};
        // A linear search over the entries: a repeated key keeps its first entry's place and takes
        // the new value, so "a=1", "b=2", "a=3" give a=3 followed by b=2.
        const auto known =
            std::find_if(entries.begin(), entries.end(),
                         [&entry](const IniEntry& seen) { return seen.key == entry.key; });
        if (known == entries.end()) {
            entries.push_back(std::move(entry));
        } else {
            *known = std::move(entry);
        }
    }
    return entries;
}

}  // namespace

std::variant<std::vector<IniEntry>, std::string> ReadIniText(std::string_view text,
                                                             Language language) {
    auto read = ReadEntries(text);
    // Problems become text only here; the Fault and the line number are not passed out separately.
    if (const auto* problem = std::get_if<Problem>(&read)) {
        return ProblemText(*problem, language);
    }
    return std::move(std::get<std::vector<IniEntry>>(read));
}

}  // namespace qubrelo::options
