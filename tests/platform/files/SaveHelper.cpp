// Starts a save into a directory and never finishes it: prints "ready" once a megabyte is
// written, then waits until it is killed.
//
// Usage: files_save_helper DIRECTORY FAULTS   (FAULTS: the ScopedFileFault bits, decimal)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files/AtomicFile.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h after windows.h
#include <shellapi.h>
#endif

namespace {

// The directory argument: on Windows from the wide command line, as main() gets its arguments
// in the ANSI code page, which may not hold the folder's name.
std::filesystem::path DirectoryArgument([[maybe_unused]] char** argv) {
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::filesystem::path directory = count > 1 ? wide[1] : L"";
    LocalFree(wide);
    return directory;
#else
    return argv[1];
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qubrelo::files;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY FAULTS\n", argv[0]);
        return 2;
    }
    const ScopedFileFault faults(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    // A save name, as the tool gives one: the partial file is then the tool's by its name.
    auto file =
        AtomicFile::Create(DirectoryArgument(argv), "128BT----2016年03月18日 22时39分10秒.MP3");
    if (!file.ok()) {
        std::fprintf(stderr, "%s\n", file.error().message.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes(1024 * 1024, 0x5A);
    if (const auto written = file->Write(bytes); !written.ok()) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
