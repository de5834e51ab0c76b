#pragma once

// What the console tests need from each system: a stream pointed at a file, a pipe a wait can
// watch, and a stop request made as a person makes one (posix/ and win32/ConsoleSystem.cpp).

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/console/Console.h"

namespace qubrelo::console::testing {

// Points the stream at the file (made or emptied) while it lives.
class ScopedStreamToFile {
  public:
    ScopedStreamToFile(Stream stream, const std::filesystem::path& file);
    ~ScopedStreamToFile();
    ScopedStreamToFile(const ScopedStreamToFile&) = delete;
    ScopedStreamToFile& operator=(const ScopedStreamToFile&) = delete;

    struct Saved;

  private:
    std::unique_ptr<Saved> saved_;
};

// A pipe: bytes written to it make its read end ready for a wait.
class TestPipe {
  public:
    TestPipe();
    ~TestPipe();
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;
    NativeInput ReadEnd() const { return read_; }
    void Write(std::string_view bytes);

  private:
    NativeInput read_ = -1;
    NativeInput write_ = -1;
};

// Opens a RunWait, asks the process to stop as a person would (SIGINT on Linux; Ctrl-C in the
// console on Windows, in a helper process with a console of its own, as the test has none), waits
// for at most ten seconds, and returns the StopStatus the wait reports (0 when none came).
int StopStatusAfterInterrupt();

}  // namespace qubrelo::console::testing
