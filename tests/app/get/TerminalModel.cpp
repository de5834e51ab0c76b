/*
 * Turns the bytes a program writes into the cell grid of a small terminal, plus a list of
 * sequences it does not model. Feed appends bytes to pending_ and lets Interpret consume one
 * control, escape sequence or UTF-8 character at a time. Printable characters go to Print, which
 * autowraps through LineFeed. grid_ keeps the history followed by the lines_ screen lines, and
 * Top() gives the index of the first screen line. Resize joins wrapped lines back into written
 * lines and rewraps them at the new width, carrying the cursor with them. Screen and WrittenLines
 * read the grid back.
 */
#include "tests/app/get/TerminalModel.h"

#include <wchar.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace qubrelo::testing {
namespace {

// Keeps printable ASCII as it is and writes every other byte as \xNN, so ESC becomes "\x1b"; the
// eight-byte buffer holds those four characters and the terminating NUL.
std::string Escaped(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        }
    }
    return shown;
}

// The length of the UTF-8 sequence a lead byte starts, 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    // Continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and 0xF5 upward
    // (beyond U+10FFFF) start no sequence.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

// A private C.UTF-8 locale lets Width ask wcwidth without touching the process's locale. The grid
// starts as lines blank lines with no history.
TerminalModel::TerminalModel(std::size_t columns, std::size_t lines)
    : columns_(columns),
      lines_(lines),
      grid_(lines, BlankLine()),
      utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (utf8_ == nullptr) throw std::runtime_error("no C.UTF-8 locale");
    // A wide character must fit on a line.
    if (columns < 2 || lines < 1) throw std::invalid_argument("a terminal too small");
}

TerminalModel::Line TerminalModel::BlankLine() const {
    return Line{std::vector<Cell>(columns_), false};
}

// Top() is grid_.size() - lines_, so with 3 history lines and row_ 1 this returns grid_[4].
TerminalModel::Line& TerminalModel::CursorLine() { return grid_[Top() + row_]; }

std::size_t TerminalModel::Width(char32_t code) const {
    // uselocale changes only the calling thread's locale, and the previous one is restored at
    // once; wcwidth's -1 for an unprintable code is counted as one column.
    const locale_t previous = ::uselocale(utf8_.get());
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    ::uselocale(previous);
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

// When Interpret returns 0 the loop stops, and the unread tail is kept for the next call:
// Feed("\x1b[") followed by Feed("2K") still erases the line.
void TerminalModel::Feed(std::string_view bytes) {
    pending_ += bytes;
    std::string_view rest = pending_;
    while (!rest.empty()) {
        const std::size_t used = Interpret(rest);
        if (used == 0) break;
        rest.remove_prefix(used);
    }
    pending_ = std::string(rest);
}

std::size_t TerminalModel::Interpret(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead == '\r') {
        column_ = 0;
        return 1;
    }
    if (lead == '\n') {
        LineFeed();
        return 1;
    }
    if (lead == 0x1B) {
        // A lone ESC at the end may still become a CSI, so it waits for more bytes.
        if (bytes.size() < 2) return 0;
        if (bytes[1] != '[') {
            unexpected_.push_back(Escaped(bytes.substr(0, 2)));
            return 2;
        }
        std::size_t end = 2;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 ||
                                      bytes[end] == ';' || bytes[end] == '?')) {
            ++end;
        }
        // Only digits, ';' and '?' were seen, so the final byte has not arrived yet.
        if (end == bytes.size()) return 0;
        const std::string_view parameter = bytes.substr(2, end - 2);
        // Parameters containing ';' or '?', such as "?25", are not plain and end up in
        // unexpected_. An empty parameter reads as 0, which means one line up for A and mode 0 for
        // K.
        const bool plain = parameter.find_first_not_of("0123456789") == std::string_view::npos;
        const std::size_t number =
            plain && !parameter.empty() ? std::stoul(std::string(parameter)) : 0;
        if (plain && bytes[end] == 'A') {
            const std::size_t up = std::max<std::size_t>(number, 1);
            row_ = row_ > up ? row_ - up : 0;
            // Clamping the column also cancels a pending wrap, where column_ equals columns_.
            column_ = std::min(column_, columns_ - 1);
        } else if (plain && bytes[end] == 'K' && number <= 2) {
            EraseInLine(static_cast<int>(number));
        } else {
            unexpected_.push_back(Escaped(bytes.substr(0, end + 1)));
        }
        return end + 1;
    }
    if (lead < 0x20 || lead == 0x7F) {
        unexpected_.push_back(Escaped(bytes.substr(0, 1)));
        return 1;
    }
    const std::size_t length = SequenceLength(lead);
    // A byte that starts no sequence prints U+FFFD in one column and consumes only itself.
    if (length == 0) {
        Print("\xEF\xBF\xBD", 1);
        return 1;
    }
    if (bytes.size() < length) return 0;
    // The mask keeps the lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            Print("\xEF\xBF\xBD", 1);
            // Returning i leaves the breaking byte to be read again as the start of the next
            // sequence.
            return i;
        }
        code = code << 6 | (next & 0x3F);
    }
    // C1 controls arrive as two-byte UTF-8 and are noted rather than printed.
    if (code >= 0x80 && code <= 0x9F) {
        unexpected_.push_back(Escaped(bytes.substr(0, length)));
        return length;
    }
    const std::size_t width = Width(code);
    if (width == 0) {
        // A combining mark joins the character before it.
        Line& line = CursorLine();
        // The min covers a pending wrap; a mark at column 0 has nothing before it and is dropped.
        if (column_ > 0)
            line.cells[std::min(column_, columns_) - 1].glyph += bytes.substr(0, length);
        return length;
    }
    Print(std::string(bytes.substr(0, length)), width);
    return length;
}

void TerminalModel::Print(std::string glyph, std::size_t width) {
    width = std::min(width, columns_);
    // The wrap happens only when the next character is printed. With 10 columns, the tenth
    // character leaves column_ at 10, and the next one moves down. A wide character at column 9
    // also moves down, leaving column 9 blank.
    if (column_ + width > columns_) {
        CursorLine().wrapped = true;
        LineFeed();
        column_ = 0;
    }
    Line& line = CursorLine();
    // Writing over half of a wide character blanks its other half.
    for (std::size_t at = column_; at < column_ + width; ++at) {
        if (line.cells[at].width == 0 && at > 0) line.cells[at - 1] = Cell{};
        if (line.cells[at].width == 2 && at + 1 < columns_) line.cells[at + 1] = Cell{};
    }
    line.cells[column_] = Cell{std::move(glyph), width};
    // The second half is an empty glyph of width 0; Resize, Screen and WrittenLines all skip it.
    if (width == 2) line.cells[column_ + 1] = Cell{"", 0};
    column_ += width;
}

void TerminalModel::LineFeed() {
    // LF keeps the column (there is no CR) but cancels a pending wrap. At the bottom, the pushed
    // line raises Top() by one, so the top screen line becomes history while row_ stays.
    column_ = std::min(column_, columns_ - 1);
    if (row_ + 1 < lines_) {
        ++row_;
    } else {
        grid_.push_back(BlankLine());
    }
}

void TerminalModel::EraseInLine(int mode) {
    Line& line = CursorLine();
    const std::size_t at = std::min(column_, columns_ - 1);
    // Mode 0 erases from the cursor to the end, mode 1 from the start through the cursor (at 3
    // that is cells 0 to 3), and mode 2 the whole line.
    std::size_t from = mode == 0 ? at : 0;
    std::size_t to = mode == 1 ? at + 1 : columns_;
    // A wide character is erased whole.
    if (from > 0 && line.cells[from].width == 0) --from;
    if (to < columns_ && line.cells[to].width == 0) ++to;
    std::fill(line.cells.begin() + static_cast<std::ptrdiff_t>(from),
              line.cells.begin() + static_cast<std::ptrdiff_t>(to), Cell{});
    // Once the end of the line is erased, it no longer joins the line after it.
    if (to == columns_) line.wrapped = false;
}

void TerminalModel::Resize(std::size_t columns) {
    if (columns < 2) throw std::invalid_argument("a terminal too small");
    // The lines as written, each with the cursor's place in it when it is there.
    struct Written {
        std::vector<Cell> cells;  // without the second halves of wide characters
        std::size_t cursor = SIZE_MAX;
    };
    const std::size_t cursorLine = Top() + row_;
    std::vector<Written> written;
    bool continues = false;
    for (std::size_t index = 0; index < grid_.size(); ++index) {
        const Line& line = grid_[index];
        if (!continues) written.emplace_back();
        Written& into = written.back();
        std::size_t used = columns_;
        // Trailing blanks are dropped, but second halves, which have width 0, are not counted as
        // blanks.
        while (used > 0 && line.cells[used - 1].glyph.empty() && line.cells[used - 1].width == 1) {
            --used;
        }
        std::size_t before = 0;
        for (const Cell& cell : into.cells) before += cell.width;
        // The cursor's place in the written line is the width already collected from earlier
        // wrapped rows plus its column on this row.
        if (index == cursorLine) into.cursor = before + column_;
        for (std::size_t at = 0; at < used; ++at) {
            if (line.cells[at].width != 0) into.cells.push_back(line.cells[at]);
        }
        continues = line.wrapped;
    }

    columns_ = columns;
    std::vector<Line> grid;
    std::size_t newCursorLine = 0;
    std::size_t newColumn = 0;
    for (const Written& line : written) {
        grid.push_back(BlankLine());
        std::size_t column = 0;
        std::size_t logical = 0;
        for (const Cell& cell : line.cells) {
            if (column + cell.width > columns_) {
                grid.back().wrapped = true;
                grid.push_back(BlankLine());
                column = 0;
            }
            // The cursor lands on whichever row holds the cell that starts at its written
            // position.
            if (logical == line.cursor) {
                newCursorLine = grid.size() - 1;
                newColumn = column;
            }
            grid.back().cells[column] = cell;
            if (cell.width == 2) grid.back().cells[column + 1] = Cell{"", 0};
            column += cell.width;
            logical += cell.width;
        }
        // A cursor past the last kept cell is placed that far beyond the end of the last row,
        // capped at columns_, where the cap means a pending wrap.
        if (line.cursor != SIZE_MAX && line.cursor >= logical) {
            newCursorLine = grid.size() - 1;
            newColumn = std::min(column + (line.cursor - logical), columns_);
        }
    }
    while (grid.size() < lines_) grid.push_back(BlankLine());
    grid_ = std::move(grid);
    // A cursor line that has fallen into the history is shown on row 0.
    row_ = newCursorLine >= Top() ? newCursorLine - Top() : 0;
    column_ = newColumn;
}

// columns sums widths up to the last non-blank glyph, so "a" followed by a wide character gives 3,
// while the text holds each glyph once.
std::vector<TerminalModel::ShownLine> TerminalModel::Screen() const {
    std::vector<ShownLine> screen;
    for (std::size_t row = 0; row < lines_; ++row) {
        const Line& line = grid_[Top() + row];
        std::string text;
        std::size_t columns = 0;
        std::size_t taken = 0;
        for (const Cell& cell : line.cells) {
            if (cell.width == 0) continue;
            text += cell.glyph.empty() ? " " : cell.glyph;
            taken += cell.width;
            if (!cell.glyph.empty() && cell.glyph != " ") columns = taken;
        }
        // On an all-blank line, find_last_not_of returns npos, npos + 1 wraps to 0, and the text
        // becomes empty.
        text.erase(text.find_last_not_of(' ') + 1);
        screen.push_back(ShownLine{std::move(text), columns, line.wrapped});
    }
    return screen;
}

std::vector<std::string> TerminalModel::WrittenLines() const {
    std::vector<std::string> lines;
    bool continues = false;
    for (const Line& line : grid_) {
        if (!continues) lines.emplace_back();
        std::size_t used = columns_;
        while (used > 0 && line.cells[used - 1].glyph.empty() && line.cells[used - 1].width == 1) {
            --used;
        }
        for (std::size_t at = 0; at < used; ++at) {
            if (line.cells[at].width != 0) {
                lines.back() += line.cells[at].glyph.empty() ? " " : line.cells[at].glyph;
            }
        }
        continues = line.wrapped;
    }
    // Every wrapped line is joined to the line that continues it before trailing spaces are
    // trimmed, so only the end of a written line is trimmed.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace qubrelo::testing
