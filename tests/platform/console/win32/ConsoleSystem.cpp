/*
 * Gives the console tests the same helpers on Windows, built on handles. A stream is switched with
 * SetStdHandle while the file handle stays open, and the destructor swaps the old handle back
 * before closing the file. The pipe's two handles are stored as NativeInput values and turned back
 * into HANDLEs to write and close. An interrupt is tested in a separate helper process, and its
 * exit code is returned as the stop status.
 */
#include "tests/platform/console/ConsoleSystem.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qubrelo::console::testing {
namespace {

DWORD StandardHandleOf(Stream stream) {
    return stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

}  // namespace

struct ScopedStreamToFile::Saved {
    DWORD which;
    HANDLE previous;
    HANDLE file;
};

ScopedStreamToFile::ScopedStreamToFile(Stream stream, const std::filesystem::path& file) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make " + file.string());
    const DWORD which = StandardHandleOf(stream);
    // The previous handle is saved before the swap so the destructor can restore it. The file
    // handle is closed only after that restore, so the standard handle never names a closed
    // handle.
    saved_ = std::make_unique<Saved>(Saved{which, ::GetStdHandle(which), handle});
    ::SetStdHandle(which, handle);
}

ScopedStreamToFile::~ScopedStreamToFile() {
    ::SetStdHandle(saved_->which, saved_->previous);
    ::CloseHandle(saved_->file);
}

TestPipe::TestPipe() {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // A size of 0 asks for the system's default pipe buffer.
    if (::CreatePipe(&readEnd, &writeEnd, nullptr, 0) == FALSE) throw std::runtime_error("no pipe");
    read_ = reinterpret_cast<NativeInput>(readEnd);
    write_ = reinterpret_cast<NativeInput>(writeEnd);
}

TestPipe::~TestPipe() {
    ::CloseHandle(reinterpret_cast<HANDLE>(read_));
    ::CloseHandle(reinterpret_cast<HANDLE>(write_));
}

void TestPipe::Write(std::string_view bytes) {
    DWORD written = 0;
    // A partial write fails the same way a failed call does.
    if (::WriteFile(reinterpret_cast<HANDLE>(write_), bytes.data(),
                    static_cast<DWORD>(bytes.size()), &written, nullptr) == FALSE ||
        written != bytes.size()) {
        throw std::runtime_error("pipe write failed");
    }
}

int StopStatusAfterInterrupt() {
    // The helper is found beside the test program: wine reads the build's own path as one on C:.
    std::wstring command = QUBRELO_STOP_HELPER_W;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With a console of its own, the helper's Ctrl-C reaches only the processes on that console
    // and never this test process.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                         nullptr, nullptr, &startup, &process) == FALSE) {
        throw std::runtime_error("cannot start the stop helper");
    }
    ::CloseHandle(process.hThread);
    // When the helper does not finish within 30 s, it is killed and the status stays all ones,
    // which is returned as -1.
    DWORD status = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process.hProcess, &status);
    } else {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace qubrelo::console::testing
