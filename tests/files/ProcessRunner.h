#pragma once

// Child processes for the file tests: commands run to their end, and a child that is killed.

#include <string>
#include <vector>

namespace qubrelo::testing {

struct CommandResult {
    int exitCode = -1;   // -1 when it could not start or ended by a signal
    std::string output;  // standard output
};

// Runs argv (searched on PATH) to its end, its standard error passed through.
CommandResult RunCommand(const std::vector<std::string>& argv);

// A child with its standard output on a pipe; killed (SIGKILL) and reaped by its destructor.
class KillableChild {
  public:
    explicit KillableChild(const std::vector<std::string>& argv);
    ~KillableChild();
    KillableChild(const KillableChild&) = delete;
    KillableChild& operator=(const KillableChild&) = delete;

    // The next line of its output without the newline; empty at its end.
    std::string ReadLine();
    // SIGKILL, then waits for it.
    void Kill();

  private:
    int pid_ = -1;
    int output_ = -1;
};

}  // namespace qubrelo::testing
