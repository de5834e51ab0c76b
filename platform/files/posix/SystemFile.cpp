// The writer's calls on Linux (detail/SystemFile.h): unnamed files (O_TMPFILE) where the file
// system makes them, else a partial file under flock, placed by renameat2(RENAME_NOREPLACE),
// link or an exclusive create and rename, as AtomicFile.h describes.

#include "platform/files/detail/SystemFile.h"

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

#include "platform/files/detail/WriteSupport.h"
#include "platform/files/posix/FileDescriptor.h"

namespace qubrelo::files {
namespace {

using detail::Injected;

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

int OpenUnnamedFd(const std::filesystem::path& directory) {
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

// What the cleanup asks of a file, as stat tells it.
detail::FileFacts FactsOf(const struct stat& info) {
    return {S_ISREG(info.st_mode), info.st_uid == ::geteuid(),
            static_cast<std::uint64_t>(info.st_nlink)};
}

// The writer's file on Linux: an unnamed file, or a partial file held under flock.
class PosixFile final : public detail::SystemFile {
  public:
    PosixFile(FileDescriptor fd, std::filesystem::path folder, std::string nameHint,
              std::filesystem::path partial)
        : fd_(std::move(fd)),
          directory_(std::move(folder)),
          hint_(std::move(nameHint)),
          partialPath_(std::move(partial)) {}

    bool named() const override { return !partialPath_.empty(); }

    Result<std::size_t, FileError> WriteSome(std::span<const std::uint8_t> bytes) override {
        for (;;) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written >= 0) return static_cast<std::size_t>(written);
            if (errno != EINTR) return ErrorOf("cannot write", errno);
        }
    }

    void StartWriteBack(std::uint64_t from, std::uint64_t length) override {
        // Only starts the write-back; a file system without it simply flushes later.
        ::sync_file_range(fd_.get(), static_cast<off_t>(from), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
    }

    int FlushData() const override { return ::fdatasync(fd_.get()) == 0 ? 0 : errno; }

    int FlushAll() const override { return ::fsync(fd_.get()) == 0 ? 0 : errno; }

    FileError ErrorOf(std::string_view what, int code) const override {
        return SystemError(what, shown(), code);
    }

    Result<void, FileError> Empty() override {
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
            return ErrorOf("cannot empty", errno);
        }
        return {};
    }

    Result<void, FileError> SetMode(std::filesystem::perms mode) override {
        // std::filesystem::perms holds the POSIX bits with their POSIX values.
        if (::fchmod(fd_.get(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0) {
            return ErrorOf("cannot set the permissions of", errno);
        }
        return {};
    }

    Result<Placement, FileError> PlaceNoReplace(const std::filesystem::path& name) override {
        auto placed = named() ? PlacePartial(name) : PlaceUnnamed(name);
        if (placed.ok() && *placed == Placement::Placed) Placed();
        return placed;
    }

    Result<void, FileError> PlaceReplacing(const std::filesystem::path& name) override {
        if (!named()) {
            // An unnamed file cannot be linked over a name: it gets a locked partial name first.
            if (auto linked = LinkToPartialName(); !linked.ok()) return linked;
        }
        if (::rename(partialPath_.c_str(), name.c_str()) != 0) {
            return SystemError("cannot rename to", name, errno);
        }
        Placed();
        return {};
    }

    void Discard() override {
        // Removed while still locked, so no cleaner sees it half-gone.
        if (named()) ::unlink(partialPath_.c_str());
        fd_.Close();
    }

  private:
    // What a message names: the partial file, or the directory of an unnamed one.
    const std::filesystem::path& shown() const { return named() ? partialPath_ : directory_; }

    void Placed() {
        partialPath_.clear();
        fd_.Close();
    }

    Result<Placement, FileError> PlaceUnnamed(const std::filesystem::path& name) {
        if (LinkUnnamed(fd_.get(), name.c_str()) == 0) return Placement::Placed;
        if (errno == EEXIST) return Placement::Taken;
        return SystemError("cannot create", name, errno);
    }

    Result<Placement, FileError> PlacePartial(const std::filesystem::path& name) {
        const char* partial = partialPath_.c_str();
        const char* target = name.c_str();
        if (RenameNoReplace(partial, target) == 0) return Placement::Placed;
        if (errno == EEXIST) return Placement::Taken;
        if (!RefusesNoReplaceRename(errno)) return SystemError("cannot rename to", name, errno);

        if (HardLink(partial, target) == 0) {
            ::unlink(partial);
            return Placement::Placed;
        }
        if (errno == EEXIST) return Placement::Taken;
        if (!RefusesLink(errno)) return SystemError("cannot create", name, errno);

        // Neither call is offered: take the name with an exclusive create, then move the content
        // over that empty file of ours.
        FileDescriptor reservation(
            ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reservation.valid()) {
            if (errno == EEXIST) return Placement::Taken;
            return SystemError("cannot create", name, errno);
        }
        reservation.Close();
        if (::rename(partial, target) != 0) {
            const int number = errno;
            ::unlink(target);
            return SystemError("cannot rename to", name, number);
        }
        return Placement::Placed;
    }

    Result<void, FileError> LinkToPartialName() {
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path path = directory_ / detail::RandomPartialFileName(hint_);
            if (LinkUnnamed(fd_.get(), path.c_str()) == 0) {
                partialPath_ = path;
                return {};
            }
            if (errno != EEXIST) return SystemError("cannot create", path, errno);
        }
        return FileError{EEXIST, "no free partial file name in " + directory_.string()};
    }

    FileDescriptor fd_;
    std::filesystem::path directory_;
    std::string hint_;
    std::filesystem::path partialPath_;  // empty for an unnamed file
};

// A partial file found by the cleanup, opened relative to its listed folder.
class PosixFoundFile final : public detail::FoundFile {
  public:
    PosixFoundFile(int folder, std::string name, FileDescriptor fd)
        : folder_(folder), name_(std::move(name)), fd_(std::move(fd)) {}

    std::optional<detail::FileFacts> Facts() const override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return std::nullopt;
        return FactsOf(info);
    }

    bool TryLock() override { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }

    bool StillNamed() const override {
        struct stat named {};
        struct stat opened {};
        return ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(fd_.get(), &opened) == 0 && SameFile(named, opened);
    }

    bool Remove() override { return ::unlinkat(folder_, name_.c_str(), 0) == 0; }

  private:
    int folder_;  // the listing's, which outlives this
    std::string name_;
    FileDescriptor fd_;
};

class PosixListing final : public detail::FolderListing {
  public:
    explicit PosixListing(DIR* listing) : listing_(listing), folder_(::dirfd(listing)) {}

    std::optional<std::string> Next() override {
        const dirent* entry = ::readdir(listing_.get());
        if (entry == nullptr) return std::nullopt;
        name_ = entry->d_name;
        return name_;
    }

    std::optional<detail::FileFacts> Look() override {
        if (::fstatat(folder_, name_.c_str(), &seen_, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        return FactsOf(seen_);
    }

    std::unique_ptr<detail::FoundFile> OpenFound() override {
        // Opened for writing: some network file systems lock only files open for writing. A
        // file its writer made read-only can still be locked through a read-only descriptor.
        constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        FileDescriptor file(::openat(folder_, name_.c_str(), O_RDWR | kFlags));
        if (!file.valid() && errno == EACCES) {
            file = FileDescriptor(::openat(folder_, name_.c_str(), O_RDONLY | kFlags));
        }
        struct stat opened {};
        if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !SameFile(opened, seen_)) {
            return nullptr;
        }
        return std::make_unique<PosixFoundFile>(folder_, name_, std::move(file));
    }

  private:
    struct DirectoryCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirectoryCloser> listing_;
    // Every step relative to the listed directory, so a path changed meanwhile leads nowhere
    // else.
    int folder_;
    std::string name_;     // the last name listed
    struct stat seen_ {};  // what Look saw of it
};

}  // namespace

namespace detail {

int DiskFailure() { return EIO; }

std::string Shown(const std::filesystem::path& folder) { return folder.string(); }

Result<std::unique_ptr<SystemFile>, FileError> OpenUnnamed(const std::filesystem::path& folder,
                                                           std::string_view nameHint) {
    FileDescriptor unnamed(OpenUnnamedFd(folder));
    if (unnamed.valid()) {
        return std::unique_ptr<SystemFile>(
            std::make_unique<PosixFile>(std::move(unnamed), folder, std::string(nameHint), ""));
    }
    if (!RefusesUnnamed(errno)) return SystemError("cannot create a file in", folder, errno);
    return std::unique_ptr<SystemFile>();
}

Result<std::unique_ptr<SystemFile>, FileError> CreatePartial(const std::filesystem::path& folder,
                                                             const std::string& name,
                                                             std::string_view nameHint) {
    const std::filesystem::path path = folder / name;
    FileDescriptor file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) {
        if (errno == EEXIST) return std::unique_ptr<SystemFile>();
        return SystemError("cannot create", path, errno);
    }
    // A file system without locks keeps the file unlocked, and the cleaners then leave it alone
    // too. Refused means a cleaner took it between the create and the lock, and removes it; so
    // does a path that no longer holds it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return std::unique_ptr<SystemFile>();
    }
    if (!PathHoldsFile(path, file.get())) return std::unique_ptr<SystemFile>();
    return std::unique_ptr<SystemFile>(
        std::make_unique<PosixFile>(std::move(file), folder, std::string(nameHint), path));
}

std::unique_ptr<FolderListing> FolderListing::Open(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return nullptr;
    return std::make_unique<PosixListing>(listing);
}

}  // namespace detail
}  // namespace qubrelo::files
