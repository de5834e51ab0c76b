#pragma once

// The links of a qubrelo-get run as they come: the command line's, and the lines of its input
// files read a piece at a time, so the first link can start while the input still arrives and
// no line, however long, is held whole.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/get/GetOptions.h"
#include "platform/console/Console.h"

namespace qubrelo::get {

// Longer lines are refused ("链接过长") without being kept.
inline constexpr std::size_t kMaxLinkLineBytes = 64 * 1024;

struct InputLink {
    std::string link;  // UTF-8 as given; of a line too long, its first bytes and "…"
    bool tooLong = false;
};

// The bytes of one input file, or of standard input, as UTF-8 text, whatever piece each read
// gives: a UTF-8 byte-order mark at its start is dropped, and one that starts with a UTF-16 mark
// (little- or big-endian, as editors and shells on Windows write files) is read as UTF-16. A
// unit that is no character there (a lone surrogate, a last odd byte) becomes U+FFFD. Anything
// else is handed on as it is.
class InputText {
  public:
    // Appends to utf8 the text the next bytes complete.
    void Add(std::string_view bytes, std::string& utf8);
    // The input has ended: appends what was held back.
    void End(std::string& utf8);

  private:
    enum class Form { Unknown, Utf8, Utf16LittleEndian, Utf16BigEndian };
    void DecodeUtf16(std::string& utf8);

    Form form_ = Form::Unknown;
    // Bytes not handed on yet: the start while it may still be a mark, or the end of a UTF-16
    // piece that is not a whole character.
    std::string held_;
};

// Splits a file's bytes into links: white space around a line is dropped, blank lines and lines
// starting with "#" are skipped. A line over kMaxLinkLineBytes is handed on once, marked, as
// soon as it overflows, and the rest of it is dropped as it arrives.
class LinkLines {
  public:
    // The file's next bytes; given only once Next() has nothing more from the earlier ones.
    void Add(std::string_view bytes);
    // The file has ended: a last line without a line break counts too.
    void End();
    std::optional<InputLink> Next();
    // Ended, and every link handed on.
    bool Finished() const;

  private:
    std::optional<InputLink> Overflowed(std::string_view piece) const;

    std::string pending_;  // added bytes not yet split
    std::size_t at_ = 0;
    std::string line_;  // the line so far, at most kMaxLinkLineBytes
    bool overflowed_ = false;
    bool ended_ = false;
};

// Every source of links in command-line order: an argument is a link, an input file gives its
// lines ("-" standard input).
class LinkInput {
  public:
    // Opens the input files; one that cannot be opened, or is a directory, is a usage error
    // naming it, before anything has been read.
    static Result<LinkInput, UsageError> Open(const std::vector<LinkSource>& sources);

    // The next link that is there without reading; none when a file must be read first
    // (WaitingInput() then names it) or the input has ended.
    std::optional<InputLink> Next();
    // The input the next link waits for, for a console::RunWait to watch; none when it waits
    // for nothing.
    std::optional<console::NativeInput> WaitingInput() const;
    // Reads once from WaitingInput(), which a wait said is ready. At the file's end the next
    // source follows; a read error ends the input, and ReadError() names the file.
    void Read();
    bool Ended() const { return current_ >= sources_.size(); }
    const std::optional<std::string>& ReadError() const { return readError_; }

    // What a run that stopped early leaves in its input.
    struct Left {
        std::size_t links = 0;
        // The sources whose links were not all counted, as given ("-" for standard input).
        std::vector<std::string> uncounted;
    };
    // Counts the links left without keeping them and without waiting: the command line's, and
    // those of every input file on disk, read on to its end. Standard input, a pipe or a device
    // cannot be read to an end without waiting: its links already read are counted, and it is
    // named uncounted unless it has ended. Takes the links: Next() has none afterwards.
    Left CountLeft();

  private:
    struct Source {
        LinkSource given;
        std::optional<console::InputFile> file;  // of an input file, or standard input ("-")
    };
    LinkInput() = default;

    std::vector<Source> sources_;
    std::size_t current_ = 0;
    InputText text_;   // of the current source, when it is a file
    LinkLines lines_;  // of the same
    std::optional<std::string> readError_;
};

}  // namespace qubrelo::get
