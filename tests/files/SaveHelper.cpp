// Starts a save into a directory and never finishes it: prints "ready" once a megabyte is
// written, then waits until it is killed.
//
// Usage: files_save_helper DIRECTORY FAULTS   (FAULTS: the ScopedFileFault bits, decimal)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files/AtomicFile.h"

int main(int argc, char** argv) {
    using namespace qubrelo::files;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIRECTORY FAULTS\n", argv[0]);
        return 2;
    }
    const ScopedFileFault faults(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    FileError error;
    // A save name, as the tool gives one: the partial file is then the tool's by its name.
    auto file = AtomicFile::Create(argv[1], "128BT----2016年03月18日 22时39分10秒.MP3", error);
    const std::vector<std::uint8_t> bytes(1024 * 1024, 0x5A);
    if (!file || !file->Write(bytes, error)) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
