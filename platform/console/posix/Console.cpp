/*
 * Linux side of the console interface. Queries on the two output streams go straight to isatty,
 * fstat and TIOCGWINSZ, and every write ends in WriteRaw, which loops until all bytes are out and
 * turns errno into a WriteResult. InputFile holds either a descriptor it owns for a file or the
 * borrowed standard input. RunWait blocks the stop and resize signals so they arrive on a
 * signalfd, pairs it with an eventfd for Wake, and polls both beside an optional input. The first
 * stop signal's status is kept for StopStatus.
 */
#include "platform/console/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/posix/FileDescriptor.h"

namespace qubrelo::console {
namespace {

// Anything that is not Output is standard error.
int FdOf(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

// Blocks the stopping signals, and the terminal's resize, on the thread that makes it (and the
// threads it starts) while it lives, so they arrive through a descriptor the wait polls instead
// of ending the process mid-write.
class BlockedSignals {
  public:
    // Threads started after this inherit the blocked mask. The mask in force before is saved so
    // the destructor restores exactly that.
    BlockedSignals() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&set_, signal);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    const sigset_t& set() const { return set_; }

  private:
    sigset_t set_;
    sigset_t previous_;
};

}  // namespace

bool IsTerminal(Stream stream) { return ::isatty(FdOf(stream)) == 1; }

bool ThroughAnotherProgram(Stream stream) {
    struct stat status {};
    return ::fstat(FdOf(stream), &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

TerminalSize SizeOf(Stream stream) {
    TerminalSize size;
    winsize window{};
    // Each field keeps its default when the ioctl fails or reports zero: a terminal reporting 100
    // columns and 0 rows gives 100 x 24.
    if (::ioctl(FdOf(stream), TIOCGWINSZ, &window) == 0) {
        if (window.ws_col > 0) size.columns = window.ws_col;
        if (window.ws_row > 0) size.lines = window.ws_row;
    }
    return size;
}

bool EnableTerminalSequences(Stream) { return true; }

WriteResult WriteRaw(Stream stream, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t written = ::write(FdOf(stream), utf8.data(), utf8.size());
        // A signal that interrupts the write before any byte goes out is retried.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of no bytes into a file that takes none is a full device too.
            const int error = written == 0 ? ENOSPC : errno;
            using Failure = WriteResult::Failure;
            switch (error) {
                case EBADF:
                    return {Failure::NotOpen, error};
                case EPIPE:
                    return {Failure::ReaderGone, error};
                case ENOSPC:
                case EDQUOT:
                    return {Failure::Full, error};
                default:
                    return {Failure::Other, error};
            }
        }
        // A short write loops on with the rest: for 10 bytes of which write takes 6, the next
        // write gets the last 4.
        utf8.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

WriteResult Write(Stream stream, std::string_view utf8) {
    if (stream == Stream::Output && !IsTerminal(stream)) return WriteRaw(stream, utf8);
    return WriteRaw(stream, EscapeKeepingLines(utf8));
}

void HoldMissingStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Only a descriptor that fcntl reports closed (EBADF) is filled; an open one, or any other
        // error, is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one: every lower one is open by now.
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        // The null device is opened the other way, so writes to a filled output stream fail with
        // EBADF, which WriteRaw reports as NotOpen.
        if (held != fd && held >= 0) ::close(held);
    }
}

std::vector<std::string> Arguments(int argc, char* argv[]) {
    // Linux argv is passed on byte for byte without conversion, minus the program's name; an argc
    // of 0 or 1 gives no arguments.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

struct InputFile::Impl {
    files::FileDescriptor owned;  // an input file; none for standard input
    // What reads and polls use: the owned descriptor's number for a file, or 0 for standard input,
    // which this object does not own.
    int fd = -1;
};

InputFile::InputFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&& other) noexcept = default;
InputFile& InputFile::operator=(InputFile&& other) noexcept = default;

std::variant<InputFile, InputFile::OpenFailure> InputFile::Open(std::string_view utf8Path) {
    auto impl = std::make_unique<Impl>();
    impl->owned =
        files::FileDescriptor(::open(std::string(utf8Path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!impl->owned.valid() || ::fstat(impl->owned.get(), &status) != 0) {
        return OpenFailure::Unreadable;
    }
    // A directory opens read-only without error, so it is told apart here by its stat rather than
    // at the first read.
    if (S_ISDIR(status.st_mode)) return OpenFailure::Directory;
    impl->fd = impl->owned.get();
    return InputFile(std::move(impl));
}

InputFile InputFile::StandardInput() {
    auto impl = std::make_unique<Impl>();
    impl->fd = STDIN_FILENO;
    return InputFile(std::move(impl));
}

NativeInput InputFile::native() const { return impl_->fd; }

bool InputFile::IsRegularFile() const {
    struct stat status {};
    return ::fstat(impl_->fd, &status) == 0 && S_ISREG(status.st_mode);
}

InputFile::ReadResult InputFile::Read(std::span<char> buffer) {
    const ssize_t got = ::read(impl_->fd, buffer.data(), buffer.size());
    if (got > 0) return {ReadResult::Kind::Bytes, static_cast<std::size_t>(got)};
    if (got == 0) return {ReadResult::Kind::End, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        return {ReadResult::Kind::Again, 0};
    }
    return {ReadResult::Kind::Failed, 0};
}

struct RunWait::Impl {
    BlockedSignals blocked;
    // Members are built in order, so the signals are already blocked when signalfd is made over
    // the same set. Both descriptors are non-blocking, so the drain reads in Wait stop once they
    // are empty.
    files::FileDescriptor signals{::signalfd(-1, &blocked.set(), SFD_CLOEXEC | SFD_NONBLOCK)};
    files::FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    int stopStatus = 0;
};

RunWait::RunWait(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunWait::~RunWait() = default;

std::unique_ptr<RunWait> RunWait::Open() {
    auto impl = std::make_unique<Impl>();
    // When either descriptor is missing, impl is destroyed, and BlockedSignals' destructor
    // restores the earlier signal mask.
    if (!impl->signals.valid() || !impl->wake.valid()) return nullptr;
    return std::unique_ptr<RunWait>(new RunWait(std::move(impl)));
}

RunWait::Events RunWait::Wait(std::optional<NativeInput> input,
                              std::optional<std::chrono::milliseconds> timeout) {
    // Without an input the third slot gets -1, which poll skips, so it never reports.
    const int inputFd = input ? static_cast<int>(*input) : -1;
    pollfd fds[3] = {
        {impl_->signals.get(), POLLIN, 0}, {impl_->wake.get(), POLLIN, 0}, {inputFd, POLLIN, 0}};
    // A negative time-out becomes 0 and returns at once, and a huge one is capped at INT32_MAX ms;
    // no time-out is -1, which poll waits on without limit.
    const int milliseconds = timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                           timeout->count(), 0, INT32_MAX))
                                     : -1;
    ::poll(fds, 3, milliseconds);
    Events events;
    signalfd_siginfo info{};
    // Drains every queued signal. A resize only sets its flag, and only the first stop sets the
    // status: SIGTERM (15) gives 143, and a later SIGINT leaves it unchanged.
    while (::read(impl_->signals.get(), &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGWINCH) {
            events.resized = true;
        } else if (impl_->stopStatus == 0) {
            impl_->stopStatus = 128 + static_cast<int>(info.ssi_signo);
        }
    }
    std::uint64_t count = 0;
    // Reading resets the eventfd counter, so several Wakes end one Wait. A Wake made before the
    // call stays readable, so it ends the next Wait at once.
    [[maybe_unused]] const ssize_t drained = ::read(impl_->wake.get(), &count, sizeof count);
    // A hangup, error or invalid descriptor also counts as ready, so the caller's next read meets
    // the end or the failure instead of waiting again.
    events.inputReady =
        inputFd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    return events;
}

void RunWait::Wake() {
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter, which makes it readable and ends the poll in Wait.
    [[maybe_unused]] const ssize_t ignored = ::write(impl_->wake.get(), &one, sizeof one);
}

int RunWait::StopStatus() const { return impl_->stopStatus; }

}  // namespace qubrelo::console
