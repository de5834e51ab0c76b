#include "app/get/ProgressRows.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "app/core/SaveNames.h"
#include "app/get/TerminalText.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

// A name shortened to fewer columns than this says too little to be worth its place.
constexpr std::size_t kShortestName = 12;

constexpr std::string_view kGap = "  ";

std::string TimeLeft(const http::DownloadProgress& progress) {
    if (!progress.total || progress.bytesPerSecond <= 0 || *progress.total < progress.received) {
        return "--:--";
    }
    const long long seconds = std::llround(
        static_cast<double>(*progress.total - progress.received) / progress.bytesPerSecond);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", seconds / 60, seconds % 60);
    return buffer;
}

// The name in `columns` columns, its start and its end kept around an ellipsis.
std::string Shortened(std::string_view name, std::size_t columns) {
    const std::size_t kept = columns - 1;  // the ellipsis takes one
    const std::string_view head = LeadingColumns(name, kept / 2);
    const std::string_view tail = TrailingColumns(name, kept - DisplayColumns(head));
    return std::string(head) + "…" + std::string(tail);
}

// The lines a row of text takes on a terminal `columns` wide: one, unless it was drawn for a
// wider one and has been rewrapped. A wide character that does not fit moves to the next line.
std::size_t LinesTaken(std::string_view text, std::size_t columns) {
    std::size_t lines = 0;
    do {
        std::string_view line = LeadingColumns(text, columns);
        // A wide character on a terminal one column wide still takes its line.
        if (line.empty()) line = LeadingColumns(text, 2);
        text.remove_prefix(line.size());
        ++lines;
    } while (!text.empty());
    return lines;
}

}  // namespace

std::string RowText(const LinkRow& row, std::size_t columns) {
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    const std::string id = row.id + std::string(kGap);
    if (row.name.empty()) {
        std::string looking = id + "查询中";
        if (row.progress && row.progress->retry > 0) {
            looking += " 重试 " + std::to_string(row.progress->retry) + "/" +
                       std::to_string(row.progress->retryLimit);
        }
        return std::string(LeadingColumns(looking, room));
    }
    const http::DownloadProgress progress = row.progress.value_or(http::DownloadProgress{});
    const std::string arrived = TextToUtf8(DownloadProgressText(progress));
    const std::string state = arrived + std::string(kGap) + "剩余 " + TimeLeft(progress);
    // What gives way when the row is too wide: the name's middle, the name, the time left.
    const std::size_t fixed = DisplayColumns(id) + kGap.size() + DisplayColumns(state);
    const std::size_t nameRoom = room > fixed ? room - fixed : 0;
    if (DisplayColumns(row.name) <= nameRoom) return id + row.name + std::string(kGap) + state;
    if (nameRoom >= kShortestName) {
        return id + Shortened(row.name, nameRoom) + std::string(kGap) + state;
    }
    if (DisplayColumns(id) + DisplayColumns(state) <= room) return id + state;
    return std::string(LeadingColumns(id + arrived, room));
}

std::vector<std::string> ProgressRows::Texts(const std::vector<LinkRow>& rows) const {
    std::vector<std::string> texts;
    const std::size_t most = size_.lines > 1 ? size_.lines - 1 : 0;
    for (const LinkRow& row : rows) {
        if (texts.size() == most) break;
        if (!row.id.empty()) texts.push_back(RowText(row, size_.columns));
    }
    return texts;
}

bool ProgressRows::Changed(const std::vector<LinkRow>& rows) const { return Texts(rows) != drawn_; }

std::string ProgressRows::Lift() {
    std::size_t lines = 0;
    for (const std::string& text : drawn_) lines += LinesTaken(text, size_.columns);
    drawn_.clear();
    if (lines == 0) return {};
    const std::string up = "\x1b[" + std::to_string(lines) + "A";
    std::string bytes = "\r" + up;
    for (std::size_t line = 0; line < lines; ++line) bytes += "\x1b[2K\n";
    return bytes + up;
}

std::string ProgressRows::Draw(const std::vector<LinkRow>& rows) {
    drawn_ = Texts(rows);
    std::string bytes;
    for (const std::string& text : drawn_) bytes += text + "\n";
    return bytes;
}

}  // namespace qubrelo::get
