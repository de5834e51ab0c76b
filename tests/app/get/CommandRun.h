#pragma once

// Runs a program as a child process (posix_spawn) with its standard streams on pipes, or its
// standard error (and standard output) on a pseudo-terminal, and collects what it wrote and how
// it ended.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qubrelo::testing {

struct CommandResult {
    bool exited = false;  // ended by exit(), not by a signal or the test's deadline
    int exitCode = -1;
    std::string out;
    std::string err;  // with outputOnTerminal, all the terminal got
};

struct TerminalSize {
    unsigned short columns = 200;
    unsigned short lines = 50;
};

struct CommandRun {
    std::vector<std::string> argv;
    std::string input;                // written to standard input, which is then closed
    std::filesystem::path directory;  // the child's working directory; empty: the test's
    bool errorOnTerminal = false;     // standard error on a pseudo-terminal
    // Standard output on that terminal too, as in a shell: what it writes lands in err.
    bool outputOnTerminal = false;
    // Standard output opened on this file instead ("/dev/full"); nothing lands in out.
    std::filesystem::path outputFile;
    // The child starts with standard output closed.
    bool outputClosed = false;
    // Asked as interruptWhen is: once it holds, the reading end of standard output's pipe is
    // closed, as `| head -n 1` does after its line.
    std::function<bool(const CommandResult& sofar)> closeOutputWhen;
    TerminalSize terminalSize;
    // The child's XDG_CONFIG_HOME; empty: a fresh empty directory, so no settings file of the
    // machine's user reaches the run.
    std::filesystem::path configHome;
    // More variables for the child, as "NAME=value"; they replace inherited ones of that name.
    std::vector<std::string> environment;
    // Asked whenever output arrives (and every 50 ms); once it holds, the child gets
    // interruptSignal.
    std::function<bool(const CommandResult& sofar)> interruptWhen;
    // When set, standard input stays open after the input was written, until this holds (asked
    // as interruptWhen is) or the child ends: a pipe whose writer is still there.
    std::function<bool(const CommandResult& sofar)> closeInputWhen;
    int interruptSignal = SIGINT;
    // Asked as interruptWhen is, while the child runs on a terminal: a size it gives becomes the
    // terminal's, and the child gets SIGWINCH, as from a resized window.
    std::function<std::optional<TerminalSize>(const CommandResult& sofar)> resizeWhen;
    // How long the child may run before it is killed, which fails the run (exited stays false).
    std::chrono::seconds deadline{60};
};

// Runs the command to its end, or to its deadline.
CommandResult RunCommand(const CommandRun& run);

}  // namespace qubrelo::testing
