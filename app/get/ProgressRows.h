#pragma once

// qubrelo-get's progress on a terminal: one row for each running link, kept below the lines of
// the links that ended. The rows are redrawn in place with these sequences only, so that the
// lines above them are never touched again:
//   CR, LF     to the start of the line; to the next line, scrolling at the bottom
//   CSI n A    up n lines, to where the first row began
//   CSI 2K     erase the line
// Rows are erased line by line rather than with "erase below": tmux keeps a screen erased from
// its first line in its history, where stale rows would come back when the window grows.
// A row takes one column less than the terminal's width, so it does not wrap, and ends with LF:
// between redraws the cursor rests at the start of the line below the rows.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/Console.h"
#include "platform/http/HttpDownload.h"

namespace qubrelo::get {

// What a running link reported last. The texts are escaped for the terminal.
struct LinkRow {
    std::string id;    // empty until the link's id is known
    std::string name;  // the file being saved, once its save starts
    std::optional<http::DownloadProgress> progress;
};

// A row for a terminal `columns` wide: the id and the file's name, then what has arrived, the
// percentage and the speed, and the time left; "查询中" in place of the name and the rest during
// the lookup, with "重试 n/N" once it is tried again. Takes at most columns - 1 columns: the name
// is shortened in its middle first, then left out, then the time left, then the row is cut at its
// end.
std::string RowText(const LinkRow& row, std::size_t columns);

// The terminal's columns and lines (console::SizeOf gives them).
using TerminalSize = console::TerminalSize;

// The rows on the screen and the bytes that change them. Used by one thread.
class ProgressRows {
  public:
    explicit ProgressRows(TerminalSize size) : size_(size) {}

    // The terminal was resized. The rows already drawn are then counted in the lines they take
    // once the terminal has rewrapped them to the new width, as tmux, VTE and kitty do.
    void Resize(TerminalSize size) { size_ = size; }

    // Whether Draw(rows) would show something other than what the screen shows.
    bool Changed(const std::vector<LinkRow>& rows) const;

    // Takes the cursor back to where the first row began and erases the rows: what is written
    // next takes their place and stays.
    std::string Lift();

    // Draws the rows below the cursor, as many as the screen holds less one line.
    std::string Draw(const std::vector<LinkRow>& rows);

  private:
    std::vector<std::string> Texts(const std::vector<LinkRow>& rows) const;

    TerminalSize size_;
    std::vector<std::string> drawn_;  // the rows on the screen
};

}  // namespace qubrelo::get
