#pragma once

// Commands the Linux file tests run to their end (posix/ProcessRunner.cpp): mkfs, losetup, mount.

#include <string>
#include <vector>

namespace qubrelo::testing {

struct CommandResult {
    int exitCode = -1;   // -1 when it could not start or ended by a signal
    std::string output;  // standard output
};

// Runs argv (searched on PATH) to its end, its standard error passed through.
CommandResult RunCommand(const std::vector<std::string>& argv);

}  // namespace qubrelo::testing
