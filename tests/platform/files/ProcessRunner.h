#pragma once

// A child process for the file tests that is killed half-way (posix/ProcessRunner.cpp,
// win32/ProcessRunner.cpp).

#include <memory>
#include <string>
#include <vector>

namespace qubrelo::testing {

// A child with its standard output on a pipe; killed (SIGKILL on Linux, TerminateProcess on
// Windows) and waited for by its destructor. On Windows a program named without a folder is
// found beside the test program.
class KillableChild {
  public:
    explicit KillableChild(const std::vector<std::string>& argv);
    ~KillableChild();
    KillableChild(const KillableChild&) = delete;
    KillableChild& operator=(const KillableChild&) = delete;

    // The next line of its output without the newline; empty at its end.
    std::string ReadLine();
    // Kills it, then waits for it.
    void Kill();

  private:
    struct Process;  // each system's own
    std::unique_ptr<Process> process_;
};

}  // namespace qubrelo::testing
