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
    windows::Handle handle;
    std::filesystem::path path;
};

AppendFile::AppendFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AppendFile::AppendFile(AppendFile&& other) noexcept = default;
AppendFile::~AppendFile() = default;

std::optional<AppendFile> AppendFile::Open(const std::filesystem::path& path, FileError& error) {
    windows::Handle handle(CreateFileW(windows::SystemPath(path).c_str(),
                                       GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        error = windows::SystemError("cannot open", path, GetLastError());
        return std::nullopt;
    }
    // A pipe or a device would block the reads or swallow the lines.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        error = {EINVAL, "cannot use " + windows::Shown(path) + ": not a regular file"};
        return std::nullopt;
    }
    return AppendFile(std::make_unique<State>(State{std::move(handle), path}));
}

std::optional<AppendFileLock> AppendFile::TryLock(FileError& error) {
    error = {};
    OVERLAPPED place = LockPlace();
    if (!LockFileEx(state_->handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                    0, &place)) {
        const DWORD code = GetLastError();
        if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
            error = windows::SystemError("cannot lock", state_->path, code);
        }
        return std::nullopt;
    }
    return AppendFileLock(this);
}

std::optional<std::uint64_t> AppendFile::Size(FileError& error) const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(state_->handle.get(), &size)) {
        error = windows::SystemError("cannot read", state_->path, GetLastError());
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void AppendFile::Unlock() {
    OVERLAPPED place = LockPlace();
    static_cast<void>(UnlockFileEx(state_->handle.get(), 0, 1, 0, &place));
}

bool AppendFile::ReadFrom(const AppendFileLock& /*held*/, std::uint64_t offset, std::string& bytes,
                          FileError& error) {
    char buffer[64 * 1024];
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(state_->handle.get(), buffer, sizeof buffer, &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) return true;
            error = windows::SystemError("cannot read", state_->path, code);
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, got);
        offset += got;
    }
}

bool AppendFile::Append(const AppendFileLock& /*held*/, std::string_view bytes, FileError& error) {
    DWORD written = 0;
    if (!WriteFile(state_->handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
        error = windows::SystemError("cannot write", state_->path, GetLastError());
        return false;
    }
    if (written != bytes.size()) {
        error = windows::SystemError("cannot write", state_->path, ERROR_HANDLE_DISK_FULL);
        return false;
    }
    if (!FlushFileBuffers(state_->handle.get())) {
        error = windows::SystemError("cannot flush", state_->path, GetLastError());
        return false;
    }
    return true;
}

}  // namespace qubrelo::files
