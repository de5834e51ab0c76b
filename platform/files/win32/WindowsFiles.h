#pragma once

// What the Windows file code shares (the writer, the shared append file): the paths the system
// calls take, and its errors as FileError values.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/AtomicFile.h"
#include "platform/files/win32/UniqueHandle.h"

namespace qubrelo::files::windows {

// The path as messages show it (UTF-8).
std::string Shown(const std::filesystem::path& path);

// The error number of <cerrno> nearest to a Windows error, for callers that tell causes apart.
int ErrnoOf(DWORD code);

// The system's own text for an error, in the user's language, without its closing full stop.
std::string SystemText(DWORD code);

// "what path: the system's reason", with ErrnoOf(code).
FileError SystemError(std::string_view what, const std::filesystem::path& path, DWORD code);

// A full path in the form the system calls take whatever its length: one of a length MAX_PATH
// could refuse goes in its "\\?\" form.
std::wstring Extended(std::wstring full);

// The full path ("." and ".." resolved, "/" read as "\") as Extended gives it.
std::wstring SystemPath(const std::filesystem::path& path);

// name in folder, both as SystemPath gives them.
std::wstring Join(const std::wstring& folder, std::wstring_view name);

}  // namespace qubrelo::files::windows
