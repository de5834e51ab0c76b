#pragma once

// The console a command-line program runs in, the same on both systems above this header:
// whether its standard streams are a terminal, the terminal's size and sequences, writing UTF-8
// text to them, the program's arguments in UTF-8, and the wait of a run's main loop for a stop
// request, a resize, a wake-up or input. Linux stands on isatty, TIOCGWINSZ, signalfd, eventfd and
// poll (posix/); Windows on the console API, SetConsoleCtrlHandler and event objects (win32/).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qubrelo::console {

enum class Stream { Output, Error };

// Whether the stream is a terminal (a console window on Windows) that a person reads.
bool IsTerminal(Stream stream);

// Whether the stream goes into a pipe or a socket, so another program (tee, jq) may pass it on to
// the terminal at moments this one cannot know of.
bool ThroughAnotherProgram(Stream stream);

struct TerminalSize {
    std::size_t columns = 80;
    std::size_t lines = 24;
};

// The size of the terminal the stream is, or 80 x 24 where it does not say.
TerminalSize SizeOf(Stream stream);

// Makes the terminal follow the cursor and erase sequences (CSI n A, CSI 2K) written to the
// stream; false where it cannot (a Windows console older than Windows 10), and the caller then
// leaves out what needs them. Linux terminals always follow them.
bool EnableTerminalSequences(Stream stream);

// A value from outside (a link, a path, a name, a server's text) made safe to show: every control
// character (C0, DEL, and C1, U+0080..U+009F) and every byte that is not part of valid UTF-8
// written as "\xNN" per byte, the line feed included; the rest kept as it is.
std::string EscapeForTerminal(std::string_view text);

// The same for text made of whole lines: its line feeds are kept.
std::string EscapeKeepingLines(std::string_view text);

// What a write did: everything went out, or why not.
struct [[nodiscard]] WriteResult {
    enum class Failure {
        None,
        NotOpen,     // the program was started without the stream, or it was closed
        ReaderGone,  // a pipe whose reader has closed it
        Full,        // no space left on the device (or the user's quota)
        Other,
    };
    Failure failure = Failure::None;
    int systemError = 0;  // errno on Linux, GetLastError() on Windows; 0 when written

    bool Written() const { return failure == Failure::None; }
};

// The one way text reaches the standard streams. Writes UTF-8 text whole: to a console window as
// its characters, elsewhere as the bytes. What a person reads is escaped as EscapeKeepingLines
// does, so no byte of it moves a terminal's cursor or retitles it: standard error always, and
// standard output when it is a terminal. Standard output to a file or a pipe gets the exact bytes:
// it is data for another program. Stops at the first failure and says why.
WriteResult Write(Stream stream, std::string_view utf8);

// The bytes as they are, cursor sequences and all: only for a terminal's progress rows, which
// make their own sequences and escape the texts they show (app/get/ProgressRows.h).
WriteResult WriteRaw(Stream stream, std::string_view utf8);

// On Linux, a standard stream the program was started without (descriptor 0, 1 or 2 closed) is
// taken by /dev/null opened the other way, before anything else can open a file: no file, socket
// or pipe the program opens then gets the stream's number, so no message lands in it, and writing
// to the stream fails as on a closed one (NotOpen). Call first thing in main. Nothing to do on
// Windows, whose handles are no small numbers to take.
void HoldMissingStandardStreams();

// An input a wait can watch: on Linux a file descriptor, on Windows a HANDLE, given by the
// input's owner (InputFile); the wait never closes it.
using NativeInput = std::intptr_t;

// The program's arguments after its name, in UTF-8: on Windows read from the command line the
// system keeps in UTF-16 (argv there holds the ANSI code page's rendering, which loses
// characters), on Linux argv as given.
std::vector<std::string> Arguments(int argc, char* argv[]);

// A source of bytes read a piece at a time: an input file, or standard input (used, not owned).
// On Linux its descriptor is owned by files::FileDescriptor; on Windows its handle by an owner
// of its own, and a console's input is read as characters and handed on in UTF-8.
class InputFile {
  public:
    enum class OpenFailure { Unreadable, Directory };
    // The file at a path given in UTF-8.
    static std::variant<InputFile, OpenFailure> Open(std::string_view utf8Path);
    static InputFile StandardInput();
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // What a wait watches for this input.
    NativeInput native() const;

    // Whether the input is a file on disk, which a read never waits for and which ends: not a
    // pipe, a terminal or a device.
    bool IsRegularFile() const;

    struct ReadResult {
        enum class Kind { Bytes, End, Again, Failed } kind = Kind::Failed;
        std::size_t size = 0;  // of Bytes
    };
    // Reads once into buffer; Again when nothing can be read now (after a signal, or from a
    // non-blocking input): wait and read again.
    ReadResult Read(std::span<char> buffer);

    struct Impl;

  private:
    explicit InputFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What the main loop of a run waits for. While one lives, the stop requests (SIGINT, SIGTERM,
// SIGHUP on Linux; Ctrl-C, Ctrl-Break and closing the console on Windows) no longer end the
// process: they are noted for the loop, which then stops its work and returns StopStatus().
// Made and waited on by one thread; Wake may be called from any.
class RunWait {
  public:
    // Null when the system refused what the wait needs (descriptors, events).
    static std::unique_ptr<RunWait> Open();
    ~RunWait();
    RunWait(const RunWait&) = delete;
    RunWait& operator=(const RunWait&) = delete;

    struct Events {
        bool resized = false;     // the terminal of standard error has another size now
        bool inputReady = false;  // the input given to Wait can be read without blocking
    };

    // Returns once a stop is requested, the terminal is resized, Wake is called, input is ready
    // on `input`, or `timeout` has passed (none: no time limit). A stop request or a wake that
    // came before the call ends it at once. Returns quickly on an idle system; never spins.
    Events Wait(std::optional<NativeInput> input, std::optional<std::chrono::milliseconds> timeout);

    // Ends the current or next Wait; callable from any thread.
    void Wake();

    // The exit status the first stop request asks for (128 + its signal's number; 130 for
    // every request on Windows, as for SIGINT), or 0 while none came.
    int StopStatus() const;

    struct Impl;

  private:
    explicit RunWait(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;  // shared with Windows' control handler while that runs
};

}  // namespace qubrelo::console
