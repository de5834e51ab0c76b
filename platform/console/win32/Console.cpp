#include "platform/console/Console.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <atomic>

#include "platform/files/win32/UniqueHandle.h"
#include "text/win32/WideText.h"

namespace qubrelo::console {
namespace {

HANDLE HandleOf(Stream stream) {
    return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != FALSE;
}

struct LocalFreer {
    void operator()(wchar_t** list) const { ::LocalFree(list); }
};

}  // namespace

bool IsTerminal(Stream stream) { return IsConsole(HandleOf(stream)); }

bool ThroughAnotherProgram(Stream stream) {
    return ::GetFileType(HandleOf(stream)) == FILE_TYPE_PIPE;
}

TerminalSize SizeOf(Stream stream) {
    TerminalSize size;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(stream), &info) != FALSE) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        const int lines = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns > 0) size.columns = static_cast<std::size_t>(columns);
        if (lines > 0) size.lines = static_cast<std::size_t>(lines);
    }
    return size;
}

bool EnableTerminalSequences(Stream stream) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) == FALSE) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    // A line feed keeps taking the cursor to the start of the next line, as on a Linux terminal.
    return ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                        ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

namespace {

WriteResult Failed(DWORD error) {
    using Failure = WriteResult::Failure;
    switch (error) {
        case ERROR_INVALID_HANDLE:
            return {Failure::NotOpen, static_cast<int>(error)};
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:  // the pipe is being closed
            return {Failure::ReaderGone, static_cast<int>(error)};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {Failure::Full, static_cast<int>(error)};
        default:
            return {Failure::Other, static_cast<int>(error)};
    }
}

}  // namespace

WriteResult WriteRaw(Stream stream, std::string_view utf8) {
    const HANDLE handle = HandleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
    if (IsConsole(handle)) {
        // A console shows characters, whatever its code page: the text goes in UTF-16, in pieces
        // that do not split a surrogate pair.
        const std::wstring text = win32::WideFromUtf8(utf8);
        std::wstring_view rest = text;
        constexpr std::size_t kPiece = 8192;
        while (!rest.empty()) {
            std::size_t piece = std::min(rest.size(), kPiece);
            if (piece < rest.size() && rest[piece - 1] >= 0xD800 && rest[piece - 1] <= 0xDBFF) {
                --piece;
            }
            DWORD written = 0;
            if (::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(piece), &written,
                                nullptr) == FALSE) {
                return Failed(::GetLastError());
            }
            if (written == 0) return Failed(ERROR_WRITE_FAULT);
            rest.remove_prefix(written);
        }
        return {};
    }
    // A file or a pipe gets the UTF-8 bytes themselves.
    while (!utf8.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1u << 30));
        if (::WriteFile(handle, utf8.data(), piece, &written, nullptr) == FALSE) {
            return Failed(::GetLastError());
        }
        if (written == 0) return Failed(ERROR_DISK_FULL);
        utf8.remove_prefix(written);
    }
    return {};
}

WriteResult Write(Stream stream, std::string_view utf8) {
    if (stream == Stream::Output && !IsTerminal(stream)) return WriteRaw(stream, utf8);
    return WriteRaw(stream, EscapeKeepingLines(utf8));
}

void HoldMissingStandardStreams() {}

std::vector<std::string> Arguments(int, char*[]) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> list(
        ::CommandLineToArgvW(::GetCommandLineW(), &count));
    std::vector<std::string> arguments;
    if (!list) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(win32::Utf8FromWide(list.get()[i]));
    return arguments;
}

struct InputFile::Impl {
    files::UniqueHandle owned;  // an input file; none for standard input
    HANDLE handle = nullptr;
    std::string pending;  // UTF-8 of console characters read and not yet handed on
};

InputFile::InputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;

std::variant<InputFile, InputFile::OpenFailure> InputFile::Open(std::string_view utf8Path) {
    const std::wstring path = win32::WideFromUtf8(utf8Path);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OpenFailure::Unreadable;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OpenFailure::Directory;
    auto impl = std::make_unique<Impl>();
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenFailure::Unreadable;
    impl->owned = files::UniqueHandle(handle);
    impl->handle = handle;
    return InputFile(std::move(impl));
}

InputFile InputFile::StandardInput() {
    auto impl = std::make_unique<Impl>();
    impl->handle = ::GetStdHandle(STD_INPUT_HANDLE);
    return InputFile(std::move(impl));
}

NativeInput InputFile::native() const { return reinterpret_cast<NativeInput>(impl_->handle); }

bool InputFile::IsRegularFile() const {
    return impl_->handle != nullptr && impl_->handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(impl_->handle) == FILE_TYPE_DISK;
}

InputFile::ReadResult InputFile::Read(std::span<char> buffer) {
    if (impl_->handle == nullptr || impl_->handle == INVALID_HANDLE_VALUE) {
        return {ReadResult::Kind::End, 0};  // no standard input at all
    }
    if (IsConsole(impl_->handle) && impl_->pending.empty()) {
        // A console gives characters: read as UTF-16 and handed on as UTF-8, whatever the
        // console's code page.
        wchar_t characters[4096];
        DWORD got = 0;
        if (::ReadConsoleW(impl_->handle, characters, 4096, &got, nullptr) == FALSE) {
            return {ReadResult::Kind::Failed, 0};
        }
        if (got == 0) return {ReadResult::Kind::End, 0};
        // A line of only Ctrl-Z ends the input, as for the system's own programs.
        if (got >= 1 && characters[0] == 0x1A) return {ReadResult::Kind::End, 0};
        impl_->pending = win32::Utf8FromWide(std::wstring_view(characters, got));
    }
    if (!impl_->pending.empty()) {
        const std::size_t size = std::min(buffer.size(), impl_->pending.size());
        std::copy_n(impl_->pending.data(), size, buffer.data());
        impl_->pending.erase(0, size);
        return {ReadResult::Kind::Bytes, size};
    }
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (::ReadFile(impl_->handle, buffer.data(), wanted, &got, nullptr) == FALSE) {
        const DWORD error = ::GetLastError();
        // A pipe whose writer has closed it has ended.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            return {ReadResult::Kind::End, 0};
        }
        return {ReadResult::Kind::Failed, 0};
    }
    if (got == 0) return {ReadResult::Kind::End, 0};
    return {ReadResult::Kind::Bytes, got};
}

struct RunWait::Impl {
    files::UniqueHandle stop{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    files::UniqueHandle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    files::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<int> stopStatus{0};
    TerminalSize size = SizeOf(Stream::Error);
};

namespace {

// The system calls the console's control handler on a thread of its own, with no argument of
// ours: it reaches the living wait through this one pointer, set while a RunWait lives (one per
// process). A shared owner, so a handler that is running keeps the events it uses alive.
std::atomic<std::shared_ptr<RunWait::Impl>> livingWait;

BOOL WINAPI OnControl(DWORD type) {
    const std::shared_ptr<RunWait::Impl> wait = livingWait.load();
    if (!wait) return FALSE;
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    int none = 0;
    wait->stopStatus.compare_exchange_strong(none, 130);  // as for SIGINT
    ::SetEvent(wait->stop.get());
    if (type == CTRL_CLOSE_EVENT) {
        // The process ends when this returns: first let the run stop its transfers and remove
        // its partial files (Windows allows about five seconds).
        ::WaitForSingleObject(wait->done.get(), 4500);
    }
    return TRUE;
}

}  // namespace

RunWait::RunWait(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunWait::~RunWait() {
    ::SetConsoleCtrlHandler(&OnControl, FALSE);
    livingWait.store(nullptr);
    // A handler still running holds its own share of the events, and returns once it sees this.
    ::SetEvent(impl_->done.get());
}

std::unique_ptr<RunWait> RunWait::Open() {
    auto impl = std::make_shared<Impl>();
    if (!impl->stop.valid() || !impl->wake.valid() || !impl->done.valid()) return nullptr;
    livingWait.store(impl);
    auto wait = std::unique_ptr<RunWait>(new RunWait(std::move(impl)));
    // A program started in a process group of its own has Ctrl-C turned off: turned on again,
    // as a stop request must reach the run.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (::SetConsoleCtrlHandler(&OnControl, TRUE) == FALSE) return nullptr;
    return wait;
}

RunWait::Events RunWait::Wait(std::optional<NativeInput> input,
                              std::optional<std::chrono::milliseconds> timeout) {
    Events events;
    DWORD milliseconds = timeout ? static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                                       timeout->count(), 0, INFINITE - 1))
                                 : INFINITE;
    HANDLE handles[3] = {impl_->stop.get(), impl_->wake.get(), nullptr};
    DWORD count = 2;
    if (input) {
        const auto handle = reinterpret_cast<HANDLE>(*input);
        switch (::GetFileType(handle)) {
            case FILE_TYPE_PIPE: {
                // A pipe cannot be waited on: what it holds is looked at, and again after a short
                // sleep while it holds nothing.
                DWORD available = 0;
                if (::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) == FALSE ||
                    available > 0) {
                    events.inputReady = true;  // bytes, or the end of the pipe, to read
                    milliseconds = 0;
                } else {
                    milliseconds = std::min<DWORD>(milliseconds, 20);
                }
                break;
            }
            case FILE_TYPE_CHAR:
                handles[count++] = handle;  // a console's input is signalled when it has some
                break;
            default:
                events.inputReady = true;  // a file on disk never makes a read wait
                milliseconds = 0;
                break;
        }
    }
    const DWORD woken = ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
    if (count == 3 && woken == WAIT_OBJECT_0 + 2) events.inputReady = true;
    const TerminalSize size = SizeOf(Stream::Error);
    if (size.columns != impl_->size.columns || size.lines != impl_->size.lines) {
        impl_->size = size;
        events.resized = true;
    }
    return events;
}

void RunWait::Wake() { ::SetEvent(impl_->wake.get()); }

int RunWait::StopStatus() const { return impl_->stopStatus.load(); }

}  // namespace qubrelo::console
