#include "app/get/LinkInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "text/Ascii.h"

namespace qubrelo::get {
namespace {

// Bytes of a refused line that are shown in its place.
constexpr std::size_t kShownBytes = 200;
constexpr std::size_t kReadBytes = 64 * 1024;

std::optional<InputLink> LinkOfLine(std::string_view line) {
    const std::string_view link = TrimWhiteSpace(line);
    if (link.empty() || link.front() == '#') return std::nullopt;
    return InputLink{std::string(link), false};
}

}  // namespace

void LinkLines::Add(std::string_view bytes) {
    pending_.erase(0, at_);
    pending_.append(bytes);
    at_ = 0;
}

void LinkLines::End() { ended_ = true; }

bool LinkLines::Finished() const { return ended_ && at_ == pending_.size() && line_.empty(); }

std::optional<InputLink> LinkLines::Overflowed(std::string_view piece) const {
    std::string held = line_;
    held.append(piece.substr(0, kShownBytes + 1));  // one more: is the cut inside a character?
    std::string_view start = held;
    start.remove_prefix(std::min(start.size(), start.find_first_not_of(kAsciiWhiteSpace)));
    if (!start.empty() && start.front() == '#') return std::nullopt;  // a long comment
    std::size_t cut = std::min(start.size(), kShownBytes);
    // Not inside a UTF-8 sequence.
    while (cut > 0 && cut < start.size() &&
           (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return InputLink{std::string(start.substr(0, cut)) + "…", true};
}

std::optional<InputLink> LinkLines::Next() {
    while (at_ < pending_.size()) {
        const std::size_t newline = pending_.find('\n', at_);
        const std::size_t end = newline == std::string::npos ? pending_.size() : newline;
        const std::string_view piece(pending_.data() + at_, end - at_);
        at_ = newline == std::string::npos ? pending_.size() : newline + 1;
        std::optional<InputLink> link;
        if (!overflowed_) {
            if (line_.size() + piece.size() > kMaxLinkLineBytes) {
                overflowed_ = true;
                link = Overflowed(piece);
                line_.clear();
            } else {
                line_.append(piece);
            }
        }
        if (newline != std::string::npos) {
            if (!overflowed_) link = LinkOfLine(line_);
            line_.clear();
            overflowed_ = false;
        }
        if (link) return link;
    }
    if (ended_ && !line_.empty()) {
        std::optional<InputLink> link = overflowed_ ? std::nullopt : LinkOfLine(line_);
        line_.clear();
        return link;
    }
    return std::nullopt;
}

std::variant<LinkInput, UsageError> LinkInput::Open(const std::vector<LinkSource>& sources) {
    LinkInput input;
    for (const LinkSource& given : sources) {
        Source source{given, files::FileDescriptor(), -1};
        if (given.isFile) {
            if (given.text == "-") {
                source.fd = STDIN_FILENO;
            } else {
                source.file =
                    files::FileDescriptor(::open(given.text.c_str(), O_RDONLY | O_CLOEXEC));
                struct stat status {};
                if (!source.file.valid() || ::fstat(source.file.get(), &status) != 0) {
                    return UsageError{"无法读取链接文件：" + given.text};
                }
                if (S_ISDIR(status.st_mode)) return UsageError{"读取链接文件出错：" + given.text};
                source.fd = source.file.get();
            }
        }
        input.sources_.push_back(std::move(source));
    }
    return input;
}

std::optional<InputLink> LinkInput::Next() {
    while (!Ended()) {
        const Source& source = sources_[current_];
        if (!source.given.isFile) {
            ++current_;
            return InputLink{source.given.text, false};
        }
        if (std::optional<InputLink> link = lines_.Next()) return link;
        if (!lines_.Finished()) return std::nullopt;  // the file must be read first
        ++current_;
        lines_ = LinkLines();
    }
    return std::nullopt;
}

int LinkInput::WaitingFd() const {
    if (Ended() || !sources_[current_].given.isFile || lines_.Finished()) return -1;
    return sources_[current_].fd;
}

void LinkInput::Read() {
    const int fd = WaitingFd();
    if (fd < 0) return;
    std::array<char, kReadBytes> buffer;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
        lines_.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    } else if (got == 0) {
        lines_.End();
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        readError_ = "读取链接文件出错：" + sources_[current_].given.text;
        current_ = sources_.size();
    }
}

}  // namespace qubrelo::get
