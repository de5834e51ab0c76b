#include "tests/app/get/CommandRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>

#include "tests/platform/http/TestServer.h"

extern char** environ;

namespace qubrelo::testing {
namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

}  // namespace

CommandResult RunCommand(const CommandRun& run) {
    CommandResult result;
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    Pipe err;
    const bool onTerminal = run.errorOnTerminal || run.outputOnTerminal;
    if (onTerminal) {
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_col = run.terminalSize.columns;
        size.ws_row = run.terminalSize.lines;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        err = Pipe{Fd(master), Fd(slave)};
    } else {
        err = MakePipe();
    }

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), 0);
    if (run.outputClosed) {
        posix_spawn_file_actions_addclose(actions.get(), 1);
    } else if (!run.outputFile.empty()) {
        posix_spawn_file_actions_addopen(actions.get(), 1, run.outputFile.c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(
            actions.get(), run.outputOnTerminal ? err.write.get() : out.write.get(), 1);
    }
    posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    if (!run.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), run.directory.c_str());
    }
    std::vector<char*> args;
    for (const std::string& arg : run.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::optional<TemporaryDirectory> emptyConfigHome;
    if (run.configHome.empty()) emptyConfigHome.emplace();
    std::vector<std::string> environment = run.environment;
    environment.push_back("XDG_CONFIG_HOME=" +
                          (emptyConfigHome ? emptyConfigHome->path() : run.configHome).string());
    const auto overridden = [&](std::string_view entry) {
        return std::ranges::any_of(environment, [&](const std::string& set) {
            const std::size_t name = set.find('=');
            return entry.substr(0, name + 1) == std::string_view(set).substr(0, name + 1);
        });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!overridden(*entry)) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // A child that ends before taking all its input must not end the test with SIGPIPE: the
    // write fails instead. The child starts with the default action, as from a shell.
    std::signal(SIGPIPE, SIG_IGN);
    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(), envp.data()) !=
        0) {
        throw std::runtime_error("posix_spawn failed: " + run.argv.at(0));
    }
    in.read.Close();
    out.write.Close();
    err.write.Close();

    // Written as the child takes it, beside reading its output, so neither side can block the
    // other whatever the input's size.
    std::string_view input = run.input;
    ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    const auto feedInput = [&](const CommandResult& sofar) {
        while (in.write.get() >= 0 && !input.empty()) {
            const ssize_t written = ::write(in.write.get(), input.data(), input.size());
            if (written < 0 && errno == EAGAIN) return;
            if (written <= 0) {
                input = {};  // the child closed its end
                break;
            }
            input.remove_prefix(static_cast<std::size_t>(written));
        }
        if (input.empty() && (!run.closeInputWhen || run.closeInputWhen(sofar))) {
            in.write.Close();
        }
    };
    feedInput(result);

    const auto deadline = std::chrono::steady_clock::now() + run.deadline;
    bool interrupted = false;
    bool outOpen = !run.outputOnTerminal && !run.outputClosed && run.outputFile.empty();
    bool errOpen = true;
    while (outOpen || errOpen) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                         {errOpen ? err.read.get() : -1, POLLIN, 0},
                         {input.empty() ? -1 : in.write.get(), POLLOUT, 0}};
        ::poll(fds, 3, 50);
        char buffer[65536];
        const auto drain = [&](const pollfd& fd, bool& open, std::string& into) {
            if (!open || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else {
                open = false;  // end of file, or EIO once a terminal's last writer is gone
            }
        };
        drain(fds[0], outOpen, result.out);
        drain(fds[1], errOpen, result.err);
        feedInput(result);
        if (outOpen && run.closeOutputWhen && run.closeOutputWhen(result)) {
            out.read.Close();
            outOpen = false;
        }
        if (!interrupted && run.interruptWhen && run.interruptWhen(result)) {
            ::kill(pid, run.interruptSignal);
            interrupted = true;
        }
        if (onTerminal && run.resizeWhen) {
            if (const std::optional<TerminalSize> size = run.resizeWhen(result)) {
                winsize window{};
                window.ws_col = size->columns;
                window.ws_row = size->lines;
                ::ioctl(err.read.get(), TIOCSWINSZ, &window);
                ::kill(pid, SIGWINCH);
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && std::chrono::steady_clock::now() <= deadline) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace qubrelo::testing
