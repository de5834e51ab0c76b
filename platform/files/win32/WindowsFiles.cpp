// What the Windows file code shares (WindowsFiles.h).

#include "platform/files/win32/WindowsFiles.h"

#include <cerrno>
#include <cwctype>

#include "text/win32/WideText.h"

namespace qubrelo::files::windows {
namespace {

// A full path this long or longer goes to the system in its "\\?\" form: the limit of
// CreateDirectoryW (MAX_PATH less room for an 8.3 name), so one limit serves every call.
constexpr std::size_t kShortPathLimit = MAX_PATH - 12;

}  // namespace

std::string Shown(const std::filesystem::path& path) { return win32::Utf8FromWide(path.native()); }

// The error number of <cerrno> nearest to a Windows error, for callers that tell causes apart.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return EOPNOTSUPP;
        default:
            return EIO;
    }
}

// The system's own text for an error, in the user's language, without its closing full stop.
std::string SystemText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (std::iswspace(text.back()) || text.back() == L'.')) {
        text.pop_back();
    }
    if (text.empty()) return "Windows error " + std::to_string(code);
    return win32::Utf8FromWide(text);
}

FileError SystemError(std::string_view what, const std::filesystem::path& path, DWORD code) {
    return {ErrnoOf(code), std::string(what) + " " + Shown(path) + ": " + SystemText(code)};
}

// A full path in the form the system calls take whatever its length (see the top).
std::wstring Extended(std::wstring full) {
    if (full.size() < kShortPathLimit || full.starts_with(LR"(\\?\)") ||
        full.starts_with(LR"(\\.\)")) {
        return full;
    }
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::wstring SystemPath(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (given.starts_with(LR"(\\?\)")) return given;
    DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (length == 0) return given;  // the call that takes it reports what is wrong
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    full.resize(length);
    return Extended(std::move(full));
}

// name in folder, both as SystemPath gives them.
std::wstring Join(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    if (!path.ends_with(L'\\')) path += L'\\';
    path += name;
    return Extended(std::move(path));
}

}  // namespace qubrelo::files::windows
