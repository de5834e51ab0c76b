#pragma once

// What the Windows tests that start the built programs share: where the test program is (the
// programs are put beside it) and one argument quoted for a command line. Windows tests only.

#include <windows.h>

#include <filesystem>
#include <string>

namespace qubrelo::testing {

// The folder of this test program.
inline std::filesystem::path ProgramFolder() {
    wchar_t buffer[32768];
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return std::filesystem::path(std::wstring(buffer, size)).parent_path();
}

// One argument quoted as CommandLineToArgvW and the C run-time read it back: quoted, a quote
// escaped, and the backslashes before a quote doubled.
inline std::wstring QuotedArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace qubrelo::testing
