#include "platform/files/FileServices.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "text/CodePage.h"
#include "text/win32/WideText.h"

namespace qubrelo {

// As Windows reports it: backslashes, and a trailing one only for a drive's root ("C:\").
Text CurrentDirectory() {
    const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::vector<wchar_t> buffer(size);
    const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size) return {};
    return win32::TextFromWide(std::wstring_view(buffer.data(), length));
}

bool WriteBytesToFile(const Text& name, std::span<const std::uint8_t> bytes) {
    if (name.empty()) return false;
    const std::wstring target = win32::WideFromText(name);
    if (target.empty() || target.back() == L'\\' || target.back() == L'/') return false;
    // An existing name is replaced only when it is a plain file that is not marked read-only;
    // the new file is then made read-only or not as the old one was (not at all).
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return false;  // a missing folder, no access, ...
    }
    // Written beside the target and renamed over it whole: a failure leaves the name as it was.
    const std::filesystem::path path(target);
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
    auto file = files::AtomicFile::Create(folder, win32::Utf8FromWide(path.filename().wstring()));
    return file.ok() && file->Write(bytes).ok() && file->PlaceReplacing(path).ok();
}

}  // namespace qubrelo
