#include "platform/files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/files/PartialFileName.h"

namespace qubrelo::files {
namespace {

thread_local unsigned injectedFaults = 0;

// Write-back of the bytes written so far is started every this many bytes, so the flush before
// the name appears has little left to do.
constexpr std::uint64_t kWriteBackStep = 8 * 1024 * 1024;
// A large file is also flushed to the disk every this many bytes, in the background.
constexpr std::uint64_t kFlushStep = 32 * 1024 * 1024;

bool Injected(unsigned fault) { return (injectedFaults & fault) != 0; }

FileError SystemError(std::string_view what, const std::filesystem::path& path, int number) {
    return {number, std::string(what) + " " + path.string() + ": " + std::strerror(number)};
}

std::string RandomLetters() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::string letters;
    for (std::size_t i = 0; i < kPartialRandomLength; ++i) {
        letters += kLetters[entropy() % (sizeof kLetters - 1)];
    }
    return letters;
}

std::string PartialFileName(std::string_view hint) {
    return MakePartialFileName(hint, RandomLetters());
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

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { Close(); }

bool FileDescriptor::Close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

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

std::optional<AtomicFile> AtomicFile::Create(const std::filesystem::path& directory,
                                             std::string_view nameHint, FileError& error) {
    const std::filesystem::path folder = directory.empty() ? "." : directory;
    RemoveDeadPartialFiles(folder);

    FileDescriptor unnamed(OpenUnnamed(folder));
    if (unnamed.valid()) {
        return AtomicFile(std::move(unnamed), folder, std::string(nameHint), {});
    }
    if (!RefusesUnnamed(errno)) {
        error = SystemError("cannot create a file in", folder, errno);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / PartialFileName(nameHint);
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
        return AtomicFile(std::move(file), folder, std::string(nameHint), path);
    }
    error = {EEXIST, "no free partial file name in " + folder.string()};
    return std::nullopt;
}

// Flushes a growing file to the disk on a thread of its own each time kFlushStep more bytes have
// been written, while the writer goes on. Started write-back alone is not enough: on a virtual
// disk the host keeps the data cached until a flush, and one flush at the end then took a third
// of a large save.
class AtomicFile::BackgroundFlush {
  public:
    explicit BackgroundFlush(int fd)
        : failing_(Injected(kFaultBackgroundFlush)),
          thread_([this, fd](const std::stop_token& stop) { Run(stop, fd); }) {}

    void Written(std::uint64_t size) {
        {
            const std::lock_guard guard(mutex_);
            written_ = size;
        }
        wake_.notify_one();
    }

    // Stops the thread (after a flush in progress) and gives the error of the first failed
    // flush, or 0. Linux reports a write-back error to one flush only, so it must be kept here.
    int End() {
        thread_.request_stop();
        thread_.join();
        return error_;
    }

  private:
    void Run(const std::stop_token& stop, int fd) {
        std::uint64_t flushed = 0;
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [&] { return written_ - flushed >= kFlushStep; })) {
            const std::uint64_t upTo = written_;
            lock.unlock();
            const int result = failing_ ? -1 : ::fdatasync(fd);
            const int number = failing_ ? EIO : errno;
            lock.lock();
            if (result != 0 && error_ == 0) error_ = number;
            flushed = upTo;
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::uint64_t written_ = 0;
    int error_ = 0;
    const bool failing_;   // the test seam, taken from the thread that made the file
    std::jthread thread_;  // last: started once the state it uses exists
};

AtomicFile::AtomicFile(FileDescriptor fd, std::filesystem::path directory, std::string hint,
                       std::filesystem::path partialPath)
    : fd_(std::move(fd)),
      directory_(std::move(directory)),
      hint_(std::move(hint)),
      partialPath_(std::move(partialPath)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      directory_(std::move(other.directory_)),
      hint_(std::move(other.hint_)),
      partialPath_(std::exchange(other.partialPath_, {})),
      size_(other.size_),
      handedToDisk_(other.handedToDisk_),
      placed_(std::exchange(other.placed_, true)),
      flushed_(other.flushed_),
      flusher_(std::move(other.flusher_)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::EndBackgroundFlush(FileError& error) {
    if (!flusher_) return true;
    const int number = flusher_->End();
    flusher_.reset();
    if (number != 0) {
        error = SystemError("cannot write", named() ? partialPath_ : directory_, number);
        return false;
    }
    return true;
}

void AtomicFile::Discard() {
    // The content goes: a flush's failure no longer matters.
    FileError ignored;
    (void)EndBackgroundFlush(ignored);
    // Removed while still locked, so no cleaner sees it half-gone.
    if (!placed_ && !partialPath_.empty()) {
        ::unlink(partialPath_.c_str());
    }
    fd_.Close();
}

bool AtomicFile::Write(std::span<const std::uint8_t> bytes, FileError& error) {
    flushed_ = flushed_ && bytes.empty();
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = SystemError("cannot write", named() ? partialPath_ : directory_, errno);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        const std::uint64_t before = size_;
        size_ += static_cast<std::uint64_t>(written);
        if (size_ / kFlushStep != before / kFlushStep) {
            if (!flusher_) flusher_ = std::make_unique<BackgroundFlush>(fd_.get());
            flusher_->Written(size_);
        }
    }
    if (size_ - handedToDisk_ >= kWriteBackStep) {
        // Only starts the write-back; a file system without it simply flushes later.
        ::sync_file_range(fd_.get(), static_cast<off_t>(handedToDisk_),
                          static_cast<off_t>(size_ - handedToDisk_), SYNC_FILE_RANGE_WRITE);
        handedToDisk_ = size_;
    }
    return true;
}

bool AtomicFile::Truncate(FileError& error) {
    flushed_ = false;
    if (!EndBackgroundFlush(error)) return false;
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        error = SystemError("cannot empty", named() ? partialPath_ : directory_, errno);
        return false;
    }
    size_ = 0;
    handedToDisk_ = 0;
    return true;
}

bool AtomicFile::SetMode(mode_t mode, FileError& error) {
    flushed_ = false;
    if (::fchmod(fd_.get(), mode) != 0) {
        error = SystemError("cannot set the permissions of", named() ? partialPath_ : directory_,
                            errno);
        return false;
    }
    return true;
}

bool AtomicFile::Flush(FileError& error) {
    if (flushed_) return true;
    if (!EndBackgroundFlush(error)) return false;
    const bool failing = Injected(kFaultFlush);
    if ((failing ? -1 : ::fsync(fd_.get())) != 0) {
        error =
            SystemError("cannot write", named() ? partialPath_ : directory_, failing ? EIO : errno);
        return false;
    }
    flushed_ = true;
    return true;
}

Placement AtomicFile::PlaceNoReplace(const std::filesystem::path& name, FileError& error) {
    if (placed_ || !fd_.valid()) {
        error = {EINVAL, "file already placed"};
        return Placement::Failed;
    }
    if (!Flush(error)) {
        return Placement::Failed;
    }
    const char* target = name.c_str();
    if (!named()) {
        if (LinkUnnamed(fd_.get(), target) != 0) {
            if (errno == EEXIST) {
                return Placement::Taken;
            }
            error = SystemError("cannot create", name, errno);
            return Placement::Failed;
        }
        placed_ = true;
        fd_.Close();
        return Placement::Placed;
    }

    const char* partial = partialPath_.c_str();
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
    placed_ = true;
    partialPath_.clear();
    fd_.Close();
    return Placement::Placed;
}

bool AtomicFile::PlaceReplacing(const std::filesystem::path& name, FileError& error) {
    if (placed_ || !fd_.valid()) {
        error = {EINVAL, "file already placed"};
        return false;
    }
    if (!Flush(error)) {
        return false;
    }
    if (!named()) {
        // An unnamed file cannot be linked over a name: it gets a locked partial name first.
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        for (int attempt = 0; attempt < 100 && partialPath_.empty(); ++attempt) {
            const std::filesystem::path path = directory_ / PartialFileName(hint_);
            if (LinkUnnamed(fd_.get(), path.c_str()) == 0) {
                partialPath_ = path;
            } else if (errno != EEXIST) {
                error = SystemError("cannot create", path, errno);
                return false;
            }
        }
        if (partialPath_.empty()) {
            error = {EEXIST, "no free partial file name in " + directory_.string()};
            return false;
        }
    }
    if (::rename(partialPath_.c_str(), name.c_str()) != 0) {
        error = SystemError("cannot rename to", name, errno);
        return false;  // the destructor removes the partial file
    }
    placed_ = true;
    partialPath_.clear();
    fd_.Close();
    return true;
}

ScopedFileFault::ScopedFileFault(unsigned faults) : previous_(injectedFaults) {
    injectedFaults = faults;
}

ScopedFileFault::~ScopedFileFault() { injectedFaults = previous_; }

}  // namespace qubrelo::files
