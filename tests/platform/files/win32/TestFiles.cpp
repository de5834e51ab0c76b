// The file tests' helpers on Windows, over the system's own calls: every path goes to the system
// as a full path, in its "\\?\" form once it is long, so the helpers reach what the writer
// reaches (std::filesystem of mingw's libstdc++ reaches no path over MAX_PATH on Windows itself,
// and cannot take the "\\?\" form).

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <random>
#include <string>
#include <vector>

#include "tests/platform/files/TestFiles.h"
#include "text/win32/WideText.h"

namespace qubrelo::testing {

namespace fs = std::filesystem;

namespace {

// The full path, in the "\\?\" form from the length where CreateDirectoryW stops.
std::wstring Long(const fs::path& path) {
    const std::wstring& given = path.native();
    // An already long path is returned as is, so it is never prefixed twice.
    if (given.starts_with(LR"(\\?\)")) return given;
    // Called first with no buffer, it returns the size including the terminator. Called again, it
    // returns the length without it, so the resize drops the trailing null.
    DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    full.resize(length);
    if (full.size() < MAX_PATH - 12) return full;
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

// Calls each(name, attributes) for the entries of a folder given in its Long form.
template <typename Each>
void ForEachEntry(const std::wstring& folder, Each each) {
    WIN32_FIND_DATAW found{};
    // Lists the folder with a \* pattern. A folder that cannot be listed calls nothing.
    const HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") each(std::wstring(name), found.dwFileAttributes);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

// Clears attributes first so read-only and hidden entries can be deleted. Directories are emptied
// before removal. A reparse point is removed as an entry and never followed, so removal stays
// inside the tree. Failures are ignored.
void RemoveTree(const std::wstring& folder) {
    ForEachEntry(folder, [&](const std::wstring& name, DWORD attributes) {
        const std::wstring path = Long(fs::path(folder + L"\\" + name));
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileW(path.c_str());
            return;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) RemoveTree(path);
        RemoveDirectoryW(path.c_str());
    });
}

// Sets the file's owner to the anonymous logon, as far as this process may: an administrator
// may give a file away with the restore privilege, another user may not.
bool GiveAway(const fs::path& path) {
    HANDLE token = nullptr;
    // Enabling the privilege is best effort. Whether the owner was really set is judged below by
    // reading it back.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid)) {
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        }
        CloseHandle(token);
    }
    PSID anonymous = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-7", &anonymous)) return false;
    std::wstring name = Long(path);
    // Its result is not used; the read-back below decides.
    SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, anonymous,
                          nullptr, nullptr, nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool given =
        GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        EqualSid(owner, anonymous);
    // Frees the descriptor, which the owner SID points into, and the SID that
    // ConvertStringSidToSidW allocated.
    LocalFree(descriptor);
    LocalFree(anonymous);
    return given;
}

// One case with no fault bits and the flag true.
constexpr FileSystemCase kFileSystems[] = {{"a Windows folder (partial file)", 0, true}};

}  // namespace

fs::path PathOf(std::string_view utf8) { return fs::path(win32::WideFromUtf8(utf8)); }

std::string TextOf(const fs::path& path) { return win32::Utf8FromWide(path.native()); }

TemporaryDirectory::TemporaryDirectory() {
    std::random_device entropy;
    // CreateDirectoryW fails on an existing name, so a clash just tries another random number.
    // After 100 failures path_ stays empty, and the destructor then does nothing.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("qubrelo-files-" + std::to_string(entropy()));
        if (CreateDirectoryW(Long(candidate).c_str(), nullptr)) path_ = candidate;
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    if (path_.empty()) return;
    // Empties the tree, then removes the folder itself.
    RemoveTree(Long(path_));
    RemoveDirectoryW(Long(path_).c_str());
}

std::set<std::string> Entries(const fs::path& directory) {
    std::set<std::string> names;
    ForEachEntry(Long(directory),
                 [&](const std::wstring& name, DWORD) { names.insert(win32::Utf8FromWide(name)); });
    return names;
}

std::string ReadFile(const fs::path& path) {
    // Sharing read, write and delete lets this open a file the writer still holds, whose lock
    // allows readers. A missing file yields an empty string.
    const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    CloseHandle(file);
    return content;
}

void WriteFile(const fs::path& path, std::string_view content) {
    // Shares nothing while writing. CREATE_ALWAYS replaces any existing file. The ASSERT returns
    // early from this void function if the file cannot be made.
    const HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << TextOf(path);
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    CloseHandle(file);
}

// An existing directory gives true and an existing file gives false. Parents are made first, and
// the recursion stops at a root, which has no relative part.
bool MakeDirectories(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(Long(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!path.has_relative_path() || !MakeDirectories(path.parent_path())) return false;
    // A folder that appears between the check and the creation still counts as made.
    return CreateDirectoryW(Long(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

void RemoveFile(const fs::path& path) {
    // A read-only file cannot be deleted, so its attributes are cleared first.
    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(Long(path).c_str())) << TextOf(path) << ": " << GetLastError();
}

std::uint64_t LinkCount(const fs::path& path) {
    // Backup semantics lets a directory be opened as well. Only attribute reading is asked for, so
    // files the writer holds open can be queried too.
    const HANDLE file = CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // 0 when the count cannot be read.
    return known ? info.nNumberOfLinks : 0;
}

std::span<const FileSystemCase> FileSystemCases() { return kFileSystems; }

// The same single case serves the killed-writer tests.
std::span<const FileSystemCase> KilledWriterCases() { return kFileSystems; }

std::string Plant(Planted what, const fs::path& at, const fs::path& outside, ScopeExit& keep) {
    const std::wstring path = Long(at);
    switch (what) {
        case Planted::File:
        case Planted::ReadOnlyFile:
        case Planted::LockedFile:
        case Planted::OtherUsersFile:
            WriteFile(at, "planted");
            break;
        case Planted::HardLink:
            // The first argument is the new name and the second the existing file, so the planted
            // name shares the outside file's data.
            EXPECT_TRUE(CreateHardLinkW(path.c_str(), Long(outside).c_str(), nullptr));
            break;
        case Planted::Symlink:
            // Wine 8 answers success and makes nothing.
            if (!CreateSymbolicLinkW(path.c_str(), Long(outside).c_str(),
                                     SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
                GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                return "no symbolic link made here (not allowed to this user, or wine)";
            }
            break;
        case Planted::Directory:
            EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
            break;
        case Planted::Fifo:
            // A skip reason, not a failure.
            return "a Windows folder holds no FIFOs";
    }
    if (what == Planted::ReadOnlyFile) {
        // Replaces all attributes with read-only alone.
        EXPECT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (what == Planted::LockedFile) {
        // As the writer holds its partial file.
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        keep = ScopeExit([file] { CloseHandle(file); });
    }
    // The file is planted before the owner change is tried, so a refusal returns the reason with
    // the file already in place.
    if (what == Planted::OtherUsersFile && !GiveAway(at)) {
        return "this process cannot give a file to another owner here";
    }
    return "";
}

}  // namespace qubrelo::testing
