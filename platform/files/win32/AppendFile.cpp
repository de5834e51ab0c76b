// The shared append file on Windows: a handle with FILE_APPEND_DATA and no FILE_WRITE_DATA, so
// every write lands at the end whoever wrote last, shared for reading, writing and deleting (the
// other runs open it too), and LockFileEx on one byte far past any content: a lock on content
// would refuse the reads of programs that take none.

#include "platform/files/AppendFile.h"

#include <windows.h>

#include <cerrno>
#include <utility>

#include "platform/files/win32/WindowsFiles.h"

namespace qubrelo::files {
namespace {

// The locked byte: far past the end of any text file, so no read or write ever meets it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED LockPlace() {
    OVERLAPPED place{};
    place.Offset = 0;
    place.OffsetHigh = kLockOffsetHigh;
    return place;
}

}  // namespace

struct AppendFile::State {
    UniqueHandle handle;
    std::filesystem::path path;
};

AppendFile::AppendFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

Result<AppendFile, FileError> AppendFile::Open(const std::filesystem::path& path) {
    UniqueHandle handle(CreateFileW(windows::SystemPath(path).c_str(),
                                    GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        return windows::SystemError("cannot open", path, GetLastError());
    }
    // A pipe or a device would block the reads or swallow the lines.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return FileError{EINVAL, "cannot use " + windows::Shown(path) + ": not a regular file"};
    }
    return AppendFile(std::make_unique<State>(State{std::move(handle), path}));
}

Result<std::optional<AppendFileLock>, FileError> AppendFile::TryLock() {
    OVERLAPPED place = LockPlace();
    if (!LockFileEx(state_->handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &place)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            return windows::SystemError("cannot lock", state_->path, code);
        }
        return std::optional<AppendFileLock>();
    }
    return std::optional<AppendFileLock>(AppendFileLock(this));
}

Result<std::uint64_t, FileError> AppendFile::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(state_->handle.get(), &size)) {
        return windows::SystemError("cannot read", state_->path, GetLastError());
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void AppendFile::Unlock() {
    OVERLAPPED place = LockPlace();
    static_cast<void>(UnlockFileEx(state_->handle.get(), 0, 1, 0, &place));
}

Result<void, FileError> AppendFile::ReadFrom(const AppendFileLock& /*held*/, std::uint64_t offset,
                                             std::string& bytes) {
    char buffer[64 * 1024];
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(state_->handle.get(), buffer, sizeof buffer, &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) return {};
            return windows::SystemError("cannot read", state_->path, code);
        }
        if (got == 0) return {};
        bytes.append(buffer, got);
        offset += got;
    }
}

Result<void, FileError> AppendFile::Append(const AppendFileLock& /*held*/, std::string_view bytes) {
    DWORD written = 0;
    if (!WriteFile(state_->handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        return windows::SystemError("cannot write", state_->path, GetLastError());
    }
    if (written != bytes.size()) {
        return windows::SystemError("cannot write", state_->path, ERROR_HANDLE_DISK_FULL);
    }
    if (!FlushFileBuffers(state_->handle.get())) {
        return windows::SystemError("cannot flush", state_->path, GetLastError());
    }
    return {};
}

}  // namespace qubrelo::files
