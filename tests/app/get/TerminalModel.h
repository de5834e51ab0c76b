#pragma once

// A small terminal for tests: it takes the bytes a program wrote to a pseudo-terminal and keeps
// the screen they make, as far as qubrelo-get's rows go:
//   CR, LF (scrolling at the bottom, the lines that leave the top kept as history),
//   CSI n A (cursor up, stopping at the top line), CSI K / 1K / 2K (erase in line),
//   printable UTF-8 with autowrap, a wide character taking two columns as the C library's
//   wcwidth counts it (C.UTF-8) and moving to the next line when it does not fit.
// Anything else is noted as unexpected, so a test sees a program leave that set. A resize
// rewraps the lines as tmux does: the screen's blank lines count as lines, what grows pushes the
// top lines into the history, what shrinks pulls them back.

#include <locale.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qubrelo::testing {

class TerminalModel {
  public:
    TerminalModel(std::size_t columns, std::size_t lines);

    // Bytes as the terminal reads them; a sequence cut at the end waits for the next call.
    void Feed(std::string_view bytes);
    void Resize(std::size_t columns);

    std::size_t columns() const { return columns_; }

    struct ShownLine {
        std::string text;     // trailing blanks dropped
        std::size_t columns;  // taken, trailing blanks dropped
        bool wrapped;         // continued on the next line by autowrap
    };
    // The screen's lines, top first.
    std::vector<ShownLine> Screen() const;
    // The history and the screen with every wrapped line joined to what continues it: the lines
    // as written. Trailing blank lines are left out.
    std::vector<std::string> WrittenLines() const;
    // Controls and sequences outside the set above, escaped.
    const std::vector<std::string>& Unexpected() const { return unexpected_; }

  private:
    struct Cell {
        std::string glyph;  // empty: blank, or the second half of a wide character
        std::size_t width = 1;
    };
    struct Line {
        std::vector<Cell> cells;
        bool wrapped = false;
    };

    Line BlankLine() const;
    Line& CursorLine();
    std::size_t Top() const { return grid_.size() - lines_; }
    void Print(std::string glyph, std::size_t width);
    void LineFeed();
    void EraseInLine(int mode);
    std::size_t Width(char32_t code) const;
    // Length of the sequence at the start of bytes, 0 when it is cut short.
    std::size_t Interpret(std::string_view bytes);

    std::size_t columns_;
    std::size_t lines_;
    std::vector<Line> grid_;  // the history, then the screen's lines_ lines
    std::size_t row_ = 0;     // the cursor, on the screen
    std::size_t column_ = 0;  // columns_ when a wrap is pending
    std::string pending_;     // a sequence cut at the end of the last Feed
    std::vector<std::string> unexpected_;
    struct FreeLocale {
        void operator()(locale_t locale) const { ::freelocale(locale); }
    };
    std::unique_ptr<std::remove_pointer_t<locale_t>, FreeLocale> utf8_;
};

}  // namespace qubrelo::testing
