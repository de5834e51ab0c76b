/*
 * Turns the command line's links and the bytes of input files into a stream of InputLink values.
 * LinkInput walks its sources in order; for a file, each Read takes one chunk, InputText turns it
 * into UTF-8, and LinkLines splits that text into trimmed lines that Next hands out. Next never
 * reads, so a caller calls Next until it gives none, then waits on WaitingInput and calls Read.
 * CountLeft drains what remains without any wait.
 */
#include "app/get/LinkInput.h"

#include <array>
#include <cstring>

#include "text/Ascii.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

// Bytes of a refused line that are shown in its place.
constexpr std::size_t kShownBytes = 200;
// Size of one read; Read and CountLeft each hold a buffer of this size on the stack.
constexpr std::size_t kReadBytes = 64 * 1024;

std::optional<InputLink> LinkOfLine(std::string_view line) {
    const std::string_view link = TrimWhiteSpace(line);
    if (link.empty() || link.front() == '#') return std::nullopt;
    return InputLink{std::string(link), false};
}

}  // namespace

// Once the form is known to be UTF-8, bytes pass straight through and nothing is held; otherwise
// they go to held_ until the start is decided.
void InputText::Add(std::string_view bytes, std::string& utf8) {
    if (form_ == Form::Utf8) {
        utf8.append(bytes);
        return;
    }
    held_.append(bytes);
    if (form_ == Form::Unknown) {
        static constexpr std::pair<std::string_view, Form> kMarks[] = {
            {"\xEF\xBB\xBF", Form::Utf8},
            {"\xFF\xFE", Form::Utf16LittleEndian},
            {"\xFE\xFF", Form::Utf16BigEndian},
        };
        for (const auto& [mark, form] : kMarks) {
            // held_ is still a proper prefix of this mark, e.g. the single byte 0xEF, so no output
            // is given until the next read decides it.
            if (held_.size() < mark.size() && mark.starts_with(held_)) return;  // more to come
            if (held_.starts_with(mark)) {
                form_ = form;
                held_.erase(0, mark.size());
                break;
            }
        }
        // No mark: the held bytes are given as they are, and every later Add takes the fast path
        // above.
        if (form_ == Form::Unknown) form_ = Form::Utf8;
        if (form_ == Form::Utf8) {
            utf8.append(held_);
            held_.clear();
            return;
        }
    }
    // Reached for both UTF-16 forms, for the piece after the mark and for every later piece.
    DecodeUtf16(utf8);
}

// Pairs bytes into units and stops at the last whole pair: of 5 held bytes, 2 units are decoded,
// at is 4, and 1 byte stays held.
void InputText::DecodeUtf16(std::string& utf8) {
    const bool little = form_ == Form::Utf16LittleEndian;
    std::u16string units;
    units.reserve(held_.size() / 2);
    std::size_t at = 0;
    for (; at + 1 < held_.size(); at += 2) {
        const auto first = static_cast<unsigned char>(held_[at]);
        const auto second = static_cast<unsigned char>(held_[at + 1]);
        units.push_back(
            static_cast<char16_t>(little ? (first | (second << 8)) : ((first << 8) | second)));
    }
    // A high surrogate at the end waits for its other half.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
        // Rewinding at by 2 keeps the surrogate's two bytes in held_ for the next Add.
        units.pop_back();
        at -= 2;
    }
    held_.erase(0, at);
    utf8.append(Utf16ToUtf8(units));
}

// For Unknown, held_ can only be the start of a mark, shorter than the mark.
void InputText::End(std::string& utf8) {
    if (form_ == Form::Unknown || form_ == Form::Utf8) {
        utf8.append(held_);  // the start of a mark, and no more
    } else {
        DecodeUtf16(utf8);
        if (!held_.empty()) utf8.append("\xEF\xBF\xBD");  // a lone surrogate or odd byte
    }
    held_.clear();
}

// Bytes already split are dropped first, so pending_ holds only the unsplit tail rather than
// growing with each read.
void LinkLines::Add(std::string_view bytes) {
    pending_.erase(0, at_);
    pending_.append(bytes);
    at_ = 0;
}

void LinkLines::End() { ended_ = true; }

bool LinkLines::Finished() const { return ended_ && at_ == pending_.size() && line_.empty(); }

// Shows the line so far plus the start of the piece, without leading white space. The cut backs
// over UTF-8 continuation bytes (10xxxxxx): if byte 200 continues a character that starts at byte
// 199, the shown text ends after 199 bytes.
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
            // E.g. line_ holds 65,000 bytes and the piece 1,000: 66,000 > 65,536, so the link is
            // handed on at once; later pieces are skipped until the newline resets overflowed_.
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
    // Only after End: a last line with no line break.
    if (ended_ && !line_.empty()) {
        std::optional<InputLink> link = overflowed_ ? std::nullopt : LinkOfLine(line_);
        line_.clear();
        return link;
    }
    return std::nullopt;
}

// Every file is opened before any is read; the first failure returns, and the files already opened
// are dropped along with input. A directory and any other failure get different messages.
Result<LinkInput, UsageError> LinkInput::Open(const std::vector<LinkSource>& sources) {
    LinkInput input;
    for (const LinkSource& given : sources) {
        Source source{given, std::nullopt};
        if (given.isFile) {
            if (given.text == "-") {
                source.file = console::InputFile::StandardInput();
            } else {
                auto opened = console::InputFile::Open(given.text);
                if (const auto* failure = std::get_if<console::InputFile::OpenFailure>(&opened)) {
                    return UsageError{(*failure == console::InputFile::OpenFailure::Directory
                                           ? "读取链接文件出错："
                                           : "无法读取链接文件：") +
                                      given.text};
                }
                source.file = std::move(std::get<console::InputFile>(opened));
            }
        }
        input.sources_.push_back(std::move(source));
    }
    return input;
}

// An argument gives its text at once. When a file has no link ready yet and is not finished, none
// is returned so that the caller reads. A finished file resets text_ and lines_ for the next
// source.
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
        text_ = InputText();
        lines_ = LinkLines();
    }
    return std::nullopt;
}

std::optional<console::NativeInput> LinkInput::WaitingInput() const {
    if (Ended() || !sources_[current_].file || lines_.Finished()) return std::nullopt;
    return sources_[current_].file->native();
}

// A failed read moves current_ past the last source, so Ended() holds and no further source is
// read.
void LinkInput::Read() {
    if (!WaitingInput()) return;
    std::array<char, kReadBytes> buffer;
    using Kind = console::InputFile::ReadResult::Kind;
    const console::InputFile::ReadResult got = sources_[current_].file->Read(buffer);
    if (got.kind == Kind::Bytes) {
        std::string utf8;
        text_.Add(std::string_view(buffer.data(), got.size), utf8);
        lines_.Add(utf8);
    } else if (got.kind == Kind::End) {
        std::string utf8;
        text_.End(utf8);
        lines_.Add(utf8);
        lines_.End();
    } else if (got.kind == Kind::Failed) {
        readError_ = "读取链接文件出错：" + sources_[current_].given.text;
        current_ = sources_.size();
    }
}

// Links already split are counted through Next; then only a regular file is read further. Anything
// else takes the Failed branch: it is named uncounted and skipped, with its links already split
// counted.
LinkInput::Left LinkInput::CountLeft() {
    Left left;
    std::array<char, kReadBytes> buffer;
    while (!Ended()) {
        if (Next()) {
            ++left.links;
            continue;
        }
        if (Ended()) break;
        Source& source = sources_[current_];
        using Kind = console::InputFile::ReadResult::Kind;
        const console::InputFile::ReadResult got =
            source.file->IsRegularFile() ? source.file->Read(buffer)
                                         : console::InputFile::ReadResult{Kind::Failed, 0};
        if (got.kind == Kind::Bytes) {
            lines_.Add(std::string_view(buffer.data(), got.size));
        } else if (got.kind == Kind::End) {
            lines_.End();
        } else if (got.kind == Kind::Failed) {
            left.uncounted.push_back(source.given.text);
            ++current_;
            lines_ = LinkLines();
        }
    }
    return left;
}

}  // namespace qubrelo::get
