// The shared append file on Linux: one descriptor opened with O_APPEND, so every write lands at
// the end whoever wrote last, and flock on it.

#include "platform/files/AppendFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files/posix/FileDescriptor.h"

namespace qubrelo::files {
namespace {

FileError SystemError(std::string_view what, const std::filesystem::path& path, int number) {
    return {number, std::string(what) + " " + path.string() + ": " + std::strerror(number)};
}

}  // namespace

struct AppendFile::State {
    FileDescriptor fd;
    std::filesystem::path path;
};

AppendFile::AppendFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile, FileError> AppendFile::Open(const std::filesystem::path& path) {
    FileDescriptor fd(::open(
        path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd.valid()) {
        return SystemError("cannot open", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return SystemError("cannot read", path, errno);
    }
    // A pipe or a device would block the reads or swallow the lines.
    if (!S_ISREG(status.st_mode)) {
        return FileError{EINVAL, "cannot use " + path.string() + ": not a regular file"};
    }
    return AppendFile(std::make_unique<State>(State{std::move(fd), path}));
}

Result<std::optional<AppendFileLock>, FileError> AppendFile::TryLock() {
    while (::flock(state_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return SystemError("cannot lock", state_->path, errno);
        return std::optional<AppendFileLock>();
    }
    return std::optional<AppendFileLock>(AppendFileLock(this));
}

Result<std::uint64_t, FileError> AppendFile::Size() const {
    struct stat status {};
    if (::fstat(state_->fd.get(), &status) != 0) {
        return SystemError("cannot read", state_->path, errno);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void AppendFile::Unlock() { static_cast<void>(::flock(state_->fd.get(), LOCK_UN)); }

Result<void, FileError> AppendFile::ReadFrom(const AppendFileLock& /*held*/, std::uint64_t offset,
                                             std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got =
            ::pread(state_->fd.get(), buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return SystemError("cannot read", state_->path, errno);
        }
        if (got == 0) return {};
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

Result<void, FileError> AppendFile::Append(const AppendFileLock& /*held*/, std::string_view bytes) {
    const int fd = state_->fd.get();
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        return SystemError("cannot write", state_->path, errno);
    }
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(bytes.size())) {
        // A short write sets no errno: it is the full disk the next write would report.
        const int number = written < 0 ? errno : ENOSPC;
        // Under the lock no one else wrote since: the end before is where this write began.
        if (written > 0) static_cast<void>(::ftruncate(fd, before.st_size));
        return SystemError("cannot write", state_->path, number);
    }
    if (::fdatasync(fd) != 0) {
        return SystemError("cannot flush", state_->path, errno);
    }
    return {};
}

}  // namespace qubrelo::files
