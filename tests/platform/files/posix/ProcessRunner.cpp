/*
 * Runs programs with their standard output captured through a pipe and their standard error left
 * on this process's. RunCommand reads all of a child's output until end of file and then collects
 * its exit status. Reading before waiting means a child that writes more than the pipe holds
 * cannot block forever. KillableChild keeps a child running so a test can read it a line at a time
 * and then kill it. Spawn and Reap serve both.
 */
#include "tests/platform/files/ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/platform/files/posix/RunCommand.h"

// Passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace qubrelo::testing {
namespace {

// Starts argv with its standard output on a new pipe; returns the pid (or -1) and the read end.
int Spawn(const std::vector<std::string>& argv, int& readEnd) {
    int pipeEnds[2];
    // Both ends are close-on-exec so the child holds none of them. The dup2 onto standard output
    // makes a copy without that flag, which is the only end the child keeps.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The p form searches PATH for args[0]. args points into argv's strings, which outlive the
    // call.
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (started != 0) {
        ::close(pipeEnds[0]);
        return -1;
    }
    readEnd = pipeEnds[0];
    return pid;
}

int Reap(int pid) {
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, as CommandResult documents.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int output = -1;
    const int pid = Spawn(argv, output);
    if (pid < 0) {
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    // Loops until end of file or a real error; an interrupted read is retried.
    while ((n = ::read(output, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(output);
    result.exitCode = Reap(pid);
    return result;
}

struct KillableChild::Process {
    int pid = -1;
    int output = -1;
};

KillableChild::KillableChild(const std::vector<std::string>& argv)
    : process_(std::make_unique<Process>()) {
    process_->pid = Spawn(argv, process_->output);
}

KillableChild::~KillableChild() {
    Kill();
    if (process_->output >= 0) {
        ::close(process_->output);
    }
}

std::string KillableChild::ReadLine() {
    std::string line;
    char c = 0;
    while (process_->output >= 0) {
        // Reads one byte at a time so nothing after the newline is taken from the pipe, and the
        // next call starts on the next line.
        const ssize_t n = ::read(process_->output, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // End of file and errors end the line. The newline is not returned, and a stream that has
        // ended yields an empty string.
        if (n <= 0 || c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

void KillableChild::Kill() {
    if (process_->pid > 0) {
        ::kill(process_->pid, SIGKILL);
        // Reaping after SIGKILL leaves no zombie. Setting the pid to -1 makes the destructor's
        // second call do nothing, as it does when Spawn failed.
        Reap(process_->pid);
        process_->pid = -1;
    }
}

}  // namespace qubrelo::testing
