/*
 * Starts the program on Windows with its standard output on an anonymous pipe, reads it a line at
 * a time, and terminates it. The constructor builds one command line from argv. When the pipe or
 * the process cannot be made, both handles stay null, so ReadLine returns empty and Kill does
 * nothing.
 */
#include "tests/platform/files/ProcessRunner.h"

#include <windows.h>

#include <string_view>

#include "tests/programs/win32/Programs.h"
#include "text/win32/WideText.h"

namespace qubrelo::testing {

struct KillableChild::Process {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

KillableChild::KillableChild(const std::vector<std::string>& argv)
    : process_(std::make_unique<Process>()) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += L' ';
        // CreateProcessW takes a single UTF-16 line, so each UTF-8 argument is converted, quoted
        // and joined with spaces.
        line += QuotedArgument(win32::WideFromUtf8(argument));
    }
    // Inheritable handles, so the child can receive the write end as its standard output.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return;
    // Only the write end is passed on; the read end stays with this process alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    // The child's errors go to this process's own standard error.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // A program named alone is looked for beside this one first.
    const bool ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &started);
    // After the parent closes its copy, ReadFile reports the end once the child exits.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return;
    }
    // Only the process handle is needed, to terminate and wait.
    CloseHandle(started.hThread);
    process_->process = started.hProcess;
    process_->output = readEnd;
}

KillableChild::~KillableChild() {
    Kill();
    if (process_->output != nullptr) {
        CloseHandle(process_->output);
    }
}

std::string KillableChild::ReadLine() {
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (process_->output != nullptr && ReadFile(process_->output, &c, 1, &read, nullptr) &&
           read == 1 && c != '\n') {
        // Carriage returns are dropped, so a CRLF line reads like an LF line.
        if (c != '\r') line += c;
    }
    return line;
}

void KillableChild::Kill() {
    if (process_->process != nullptr) {
        // Waits until the process has really ended before closing its handle. Setting the handle
        // to null makes the destructor's call do nothing.
        TerminateProcess(process_->process, 1);
        WaitForSingleObject(process_->process, INFINITE);
        CloseHandle(process_->process);
        process_->process = nullptr;
    }
}

}  // namespace qubrelo::testing
