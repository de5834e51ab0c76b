// The writer on Linux: unnamed files (O_TMPFILE) where the file system makes them, else a
// partial file under flock, placed by renameat2(RENAME_NOREPLACE), link or an exclusive create
// and rename, as AtomicFile.h describes.

#include "platform/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/files/PartialFileName.h"
#include "platform/files/detail/WriteSupport.h"
#include "platform/files/posix/FileDescriptor.h"

namespace qubrelo::files {
namespace {

using detail::Injected;
using detail::kFlushStep;

// Write-back of the bytes written so far is started every this many bytes, so the flush before
// the name appears has little left to do.
constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;

FileError SystemError(std::string_view what, const std::filesystem::path& path, int number) {
    return {number, std::string(what) + " " + path.string() + ": " + std::strerror(number)};
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when path names the file open as fd.
bool PathHoldsFile(const std::filesystem::path& path, int fd) {
    struct stat byPath {};
    struct stat byDescriptor {};
    return ::lstat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byDescriptor) == 0 &&
           SameFile(byPath, byDescriptor);
}

int OpenUnnamed(const std::filesystem::path& directory) {
    if (Injected(kFaultTmpFile)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Linking an unnamed file needs /proc (AT_EMPTY_PATH would need a capability).
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// The errors of a file system without unnamed files (or a kernel without them).
bool RefusesUnnamed(int number) {
    return number == EOPNOTSUPP || number == EISDIR || number == EINVAL || number == ENOSYS;
}

int RenameNoReplace(const char* from, const char* to) {
    if (Injected(kFaultRenameNoReplace)) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int HardLink(const char* from, const char* to) {
    if (Injected(kFaultLink)) {
        errno = EPERM;
        return -1;
    }
    return ::link(from, to);
}

// Not under the seam: a file system that makes unnamed files links them too.
int LinkUnnamed(int fd, const char* to) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

bool RefusesNoReplaceRename(int number) {
    return number == EINVAL || number == ENOSYS || number == EOPNOTSUPP;
}

bool RefusesLink(int number) {
    return number == EPERM || number == EOPNOTSUPP || number == ENOSYS || number == EMLINK;
}

// What a dead partial file of ours looks like on the disk: a regular file of this user with no
// other name.
bool Removable(const struct stat& info, uid_t self) {
    return S_ISREG(info.st_mode) && info.st_uid == self && info.st_nlink == 1;
}

// Removes name (in the directory open as directory) when it is a dead partial file of ours.
bool RemoveIfDead(int directory, const char* name, uid_t self) {
    // A look before opening: another user's file, a device or a pipe is not even opened.
    struct stat seen {};
    if (::fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !Removable(seen, self)) {
        return false;
    }
    // Opened for writing: some network file systems lock only files open for writing. A file
    // its writer made read-only can still be locked through a read-only descriptor.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor file(::openat(directory, name, O_RDWR | kFlags));
    if (!file.valid() && errno == EACCES) {
        file = FileDescriptor(::openat(directory, name, O_RDONLY | kFlags));
    }
    struct stat opened {};
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !SameFile(opened, seen) ||
        !Removable(opened, self)) {
        return false;
    }
    // A live writer holds its lock until it has placed or removed its file.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // Once more under the lock, just before the unlink: a link made meanwhile keeps the file, and
    // the name must still hold the file checked, not one put in its place.
    struct stat locked {};
    struct stat named {};
    if (::fstat(file.get(), &locked) != 0 || !Removable(locked, self) ||
        ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, locked)) {
        return false;
    }
    return ::unlinkat(directory, name, 0) == 0;
}

}  // namespace

int RemoveDeadPartialFiles(const std::filesystem::path& directory) {
    struct DirectoryCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
    if (!listing) {
        return 0;
    }
    // Every step relative to the listed directory, so a path changed meanwhile leads nowhere else.
    const int folder = ::dirfd(listing.get());
    const uid_t self = ::geteuid();
    int removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (IsPartialFileName(entry->d_name) && RemoveIfDead(folder, entry->d_name, self)) {
            ++removed;
        }
    }
    return removed;
}

struct AtomicFile::State {
    State(FileDescriptor file, std::filesystem::path folder, std::string nameHint,
          std::filesystem::path partial)
        : fd(std::move(file)),
          directory(std::move(folder)),
          hint(std::move(nameHint)),
          partialPath(std::move(partial)) {}

    bool named() const { return !partialPath.empty(); }
    // What a message names: the partial file, or the directory of an unnamed one.
    const std::filesystem::path& shown() const { return named() ? partialPath : directory; }

    // Ends the background flushes; false, with the error, when one of them failed.
    bool EndBackgroundFlush(FileError& error) {
        if (!flusher) return true;
        const int number = flusher->End();
        flusher.reset();
        if (number != 0) {
            error = SystemError("cannot write", shown(), number);
            return false;
        }
        return true;
    }

    bool Flush(FileError& error) {
        if (flushed) return true;
        if (!EndBackgroundFlush(error)) return false;
        const bool failing = Injected(kFaultFlush);
        if ((failing ? -1 : ::fsync(fd.get())) != 0) {
            error = SystemError("cannot write", shown(), failing ? EIO : errno);
            return false;
        }
        flushed = true;
        return true;
    }

    FileDescriptor fd;
    std::filesystem::path directory;
    std::string hint;
    std::filesystem::path partialPath;  // empty for an unnamed file
    std::uint64_t size = 0;
    std::uint64_t handedToDisk = 0;  // bytes whose write-back has been started
    bool placed = false;
    bool flushed = false;  // nothing changed since the last successful flush
    std::unique_ptr<detail::BackgroundFlush> flusher;  // once the file is large
};

std::optional<AtomicFile> AtomicFile::Create(const std::filesystem::path& directory,
                                             std::string_view nameHint, FileError& error) {
    const std::filesystem::path folder = directory.empty() ? "." : directory;
    RemoveDeadPartialFiles(folder);

    FileDescriptor unnamed(OpenUnnamed(folder));
    if (unnamed.valid()) {
        return AtomicFile(
            std::make_unique<State>(std::move(unnamed), folder, std::string(nameHint), ""));
    }
    if (!RefusesUnnamed(errno)) {
        error = SystemError("cannot create a file in", folder, errno);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / detail::RandomPartialFileName(nameHint);
        FileDescriptor file(
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno == EEXIST) {
                continue;
            }
            error = SystemError("cannot create", path, errno);
            return std::nullopt;
        }
        // A file system without locks keeps the file unlocked, and the cleaners then leave it
        // alone too. Refused means a cleaner took it between the create and the lock, and
        // removes it; so does a path that no longer holds it.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            continue;
        }
        if (!PathHoldsFile(path, file.get())) {
            continue;
        }
        return AtomicFile(
            std::make_unique<State>(std::move(file), folder, std::string(nameHint), path));
    }
    error = {EEXIST, "no free partial file name in " + folder.string()};
    return std::nullopt;
}

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept = default;

AtomicFile::~AtomicFile() {
    if (!state_) return;
    // The content goes: a flush's failure no longer matters.
    FileError ignored;
    (void)state_->EndBackgroundFlush(ignored);
    // Removed while still locked, so no cleaner sees it half-gone.
    if (!state_->placed && state_->named()) {
        ::unlink(state_->partialPath.c_str());
    }
    state_->fd.Close();
}

bool AtomicFile::Usable(FileError& error) const {
    if (!state_) {
        error = {EINVAL, "file moved away"};
        return false;
    }
    return true;
}

std::uint64_t AtomicFile::size() const { return state_ ? state_->size : 0; }

bool AtomicFile::named() const { return state_ && state_->named(); }

bool AtomicFile::Write(std::span<const std::uint8_t> bytes, FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    s.flushed = s.flushed && bytes.empty();
    while (!bytes.empty()) {
        const ssize_t written = ::write(s.fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = SystemError("cannot write", s.shown(), errno);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        const std::uint64_t before = s.size;
        s.size += static_cast<std::uint64_t>(written);
        if (s.size / kFlushStep != before / kFlushStep) {
            if (!s.flusher) {
                // The seam is read here, on the thread that writes the file.
                s.flusher = std::make_unique<detail::BackgroundFlush>(
                    [fd = s.fd.get(), failing = Injected(kFaultBackgroundFlush)] {
                        if (failing) return EIO;
                        return ::fdatasync(fd) == 0 ? 0 : errno;
                    });
            }
            s.flusher->Written(s.size);
        }
    }
    if (s.size - s.handedToDisk >= kWriteBackStep) {
        // Only starts the write-back; a file system without it simply flushes later.
        ::sync_file_range(s.fd.get(), static_cast<off_t>(s.handedToDisk),
                          static_cast<off_t>(s.size - s.handedToDisk), SYNC_FILE_RANGE_WRITE);
        s.handedToDisk = s.size;
    }
    return true;
}

bool AtomicFile::Truncate(FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    s.flushed = false;
    if (!s.EndBackgroundFlush(error)) return false;
    if (::ftruncate(s.fd.get(), 0) != 0 || ::lseek(s.fd.get(), 0, SEEK_SET) != 0) {
        error = SystemError("cannot empty", s.shown(), errno);
        return false;
    }
    s.size = 0;
    s.handedToDisk = 0;
    return true;
}

bool AtomicFile::SetMode(std::filesystem::perms mode, FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    s.flushed = false;
    // std::filesystem::perms holds the POSIX bits with their POSIX values.
    if (::fchmod(s.fd.get(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0) {
        error = SystemError("cannot set the permissions of", s.shown(), errno);
        return false;
    }
    return true;
}

Placement AtomicFile::PlaceNoReplace(const std::filesystem::path& name, FileError& error) {
    if (!Usable(error)) return Placement::Failed;
    State& s = *state_;
    if (s.placed || !s.fd.valid()) {
        error = {EINVAL, "file already placed"};
        return Placement::Failed;
    }
    if (!s.Flush(error)) {
        return Placement::Failed;
    }
    const char* target = name.c_str();
    if (!s.named()) {
        if (LinkUnnamed(s.fd.get(), target) != 0) {
            if (errno == EEXIST) {
                return Placement::Taken;
            }
            error = SystemError("cannot create", name, errno);
            return Placement::Failed;
        }
        s.placed = true;
        s.fd.Close();
        return Placement::Placed;
    }

    const char* partial = s.partialPath.c_str();
    bool placed = RenameNoReplace(partial, target) == 0;
    if (!placed && errno == EEXIST) {
        return Placement::Taken;
    }
    if (!placed && !RefusesNoReplaceRename(errno)) {
        error = SystemError("cannot rename to", name, errno);
        return Placement::Failed;
    }
    if (!placed) {
        placed = HardLink(partial, target) == 0;
        if (placed) {
            ::unlink(partial);
        } else if (errno == EEXIST) {
            return Placement::Taken;
        } else if (!RefusesLink(errno)) {
            error = SystemError("cannot create", name, errno);
            return Placement::Failed;
        }
    }
    if (!placed) {
        // Neither call is offered: take the name with an exclusive create, then move the
        // content over that empty file of ours.
        FileDescriptor reservation(
            ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reservation.valid()) {
            if (errno == EEXIST) {
                return Placement::Taken;
            }
            error = SystemError("cannot create", name, errno);
            return Placement::Failed;
        }
        reservation.Close();
        if (::rename(partial, target) != 0) {
            const int number = errno;
            ::unlink(target);
            error = SystemError("cannot rename to", name, number);
            return Placement::Failed;
        }
    }
    s.placed = true;
    s.partialPath.clear();
    s.fd.Close();
    return Placement::Placed;
}

bool AtomicFile::PlaceReplacing(const std::filesystem::path& name, FileError& error) {
    if (!Usable(error)) return false;
    State& s = *state_;
    if (s.placed || !s.fd.valid()) {
        error = {EINVAL, "file already placed"};
        return false;
    }
    if (!s.Flush(error)) {
        return false;
    }
    if (!s.named()) {
        // An unnamed file cannot be linked over a name: it gets a locked partial name first.
        ::flock(s.fd.get(), LOCK_EX | LOCK_NB);
        for (int attempt = 0; attempt < 100 && s.partialPath.empty(); ++attempt) {
            const std::filesystem::path path = s.directory / detail::RandomPartialFileName(s.hint);
            if (LinkUnnamed(s.fd.get(), path.c_str()) == 0) {
                s.partialPath = path;
            } else if (errno != EEXIST) {
                error = SystemError("cannot create", path, errno);
                return false;
            }
        }
        if (s.partialPath.empty()) {
            error = {EEXIST, "no free partial file name in " + s.directory.string()};
            return false;
        }
    }
    if (::rename(s.partialPath.c_str(), name.c_str()) != 0) {
        error = SystemError("cannot rename to", name, errno);
        return false;  // the destructor removes the partial file
    }
    s.placed = true;
    s.partialPath.clear();
    s.fd.Close();
    return true;
}

}  // namespace qubrelo::files
