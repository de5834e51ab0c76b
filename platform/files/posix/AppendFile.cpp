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

std::optional<AppendFile> AppendFile::Open(const std::filesystem::path& path, FileError& error) {
    FileDescriptor fd(::open(
        path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd.valid()) {
        error = SystemError("cannot open", path, errno);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = SystemError("cannot read", path, errno);
        return std::nullopt;
    }
    // A pipe or a device would block the reads or swallow the lines.
    if (!S_ISREG(status.st_mode)) {
        error = {EINVAL, "cannot use " + path.string() + ": not a regular file"};
        return std::nullopt;
    }
    return AppendFile(std::make_unique<State>(State{std::move(fd), path}));
}

std::optional<AppendFileLock> AppendFile::TryLock(FileError& error) {
    error = {};
    while (::flock(state_->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) error = SystemError("cannot lock", state_->path, errno);
        return std::nullopt;
    }
    return AppendFileLock(this);
}

std::optional<std::uint64_t> AppendFile::Size(FileError& error) const {
    struct stat status {};
    if (::fstat(state_->fd.get(), &status) != 0) {
        error = SystemError("cannot read", state_->path, errno);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void AppendFile::Unlock() { static_cast<void>(::flock(state_->fd.get(), LOCK_UN)); }

bool AppendFile::ReadFrom(const AppendFileLock& /*held*/, std::uint64_t offset, std::string& bytes,
                          FileError& error) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got =
            ::pread(state_->fd.get(), buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = SystemError("cannot read", state_->path, errno);
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

bool AppendFile::Append(const AppendFileLock& /*held*/, std::string_view bytes, FileError& error) {
    const int fd = state_->fd.get();
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        error = SystemError("cannot write", state_->path, errno);
        return false;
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
        error = SystemError("cannot write", state_->path, number);
        return false;
    }
    if (::fdatasync(fd) != 0) {
        error = SystemError("cannot flush", state_->path, errno);
        return false;
    }
    return true;
}

}  // namespace qubrelo::files
