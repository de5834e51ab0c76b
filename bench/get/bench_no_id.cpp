// qubrelo-get on a list of links that hold no id, each of which fails with a line on standard
// error, beside reading the same list: `wc -l` on it, and qubrelo-get on the same lines made
// comments (read and skipped: what reading the list costs qubrelo-get itself). qubrelo-get runs
// off a terminal (both streams into /dev/null) and on a pseudo-terminal (both streams there, as in
// a shell; this program reads what arrives as fast as it comes), beside `cat` of the same lines
// of report onto such a terminal (what the terminal itself costs). The ways take turns going
// first, round after round.
//
//   bench_get_no_id [lines, default 1000000] [rounds, default 3]
//
// QUBRELO_GET in the environment names another qubrelo-get to time (an older build, say).
//
// Prints each round's wall times, then the medians as lines per second, and checks once that
// every line got its line on standard error.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string name = (fs::temp_directory_path() / "qubrelo-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Where a run's standard output and standard error go.
enum class Streams { DevNull, Terminal, File };

struct Finished {
    int exitCode = -1;
    double seconds = 0;
    std::size_t bytes = 0;  // what the terminal got
};

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

Finished Run(std::vector<std::string> argv, Streams streams, const fs::path& errorFile = {}) {
    FileActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    Descriptor master;
    Descriptor slave;
    if (streams == Streams::Terminal) {
        int masterFd = -1;
        int slaveFd = -1;
        winsize size{};
        size.ws_col = 120;
        size.ws_row = 40;
        if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
        master.Reset(masterFd);
        slave.Reset(slaveFd);
        ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(actions.get(), slaveFd, 1);
        posix_spawn_file_actions_adddup2(actions.get(), slaveFd, 2);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
        const std::string err = streams == Streams::File ? errorFile.string() : "/dev/null";
        posix_spawn_file_actions_addopen(actions.get(), 2, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> args = Pointers(argv);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    slave.Close();
    Finished finished;
    if (master.get() >= 0) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(master.get(), buffer.data(), buffer.size());
            if (got > 0) {
                finished.bytes += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // EIO once the last writer of the terminal is gone
            }
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    finished.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::size_t CountLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    std::array<char, 1 << 16> buffer;
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        lines +=
            static_cast<std::size_t>(std::count(buffer.data(), buffer.data() + in.gcount(), '\n'));
    }
    return lines;
}

int Bench(int argc, char* argv[]) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (lines < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_get_no_id [lines] [rounds]\n");
        return 2;
    }
    const ScratchDirectory scratch;
    const fs::path noId = scratch.path() / "no-id.txt";
    const fs::path comments = scratch.path() / "comments.txt";
    {
        std::ofstream links(noId);
        std::ofstream commented(comments);
        for (long i = 0; i < lines; ++i) {
            const std::string link =
                "https://www.site.example/sound/player?id=" + std::to_string(i) + "\n";
            links << link;
            commented << "#" << link;
        }
    }
    // No settings file of the user's: an empty configuration folder.
    fs::create_directories(scratch.path() / "config");
    ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);

    const char* other = std::getenv("QUBRELO_GET");
    const std::string program = other != nullptr ? other : QUBRELO_GET_PATH;
    const auto ours = [&](const fs::path& list) {
        return std::vector<std::string>{program, "-i", list.string()};
    };

    // Once, not timed: every line has its line on standard error, then the summary's two, and the
    // run says it failed.
    const fs::path errors = scratch.path() / "errors.txt";
    const Finished checked = Run(ours(noId), Streams::File, errors);
    const std::size_t reported = CountLines(errors) - 2;
    if (checked.exitCode != 1 || reported != static_cast<std::size_t>(lines)) {
        throw std::runtime_error("qubrelo-get reported " + std::to_string(reported) + " of " +
                                 std::to_string(lines) + " lines (exit " +
                                 std::to_string(checked.exitCode) + ")");
    }

    std::printf("%ld lines without an id (%.1f MB), %d rounds\n", lines,
                static_cast<double>(fs::file_size(noId)) / 1e6, rounds);
    std::vector<double> wcTimes;
    std::vector<double> readTimes;
    std::vector<double> offTimes;
    std::vector<double> ptyTimes;
    std::vector<double> catTimes;
    std::size_t terminalBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::array<std::function<void()>, 5> ways = {
            [&] {
                wcTimes.push_back(Run({"wc", "-l", noId.string()}, Streams::DevNull).seconds);
            },
            [&] { readTimes.push_back(Run(ours(comments), Streams::DevNull).seconds); },
            [&] { offTimes.push_back(Run(ours(noId), Streams::DevNull).seconds); },
            [&] {
                const Finished run = Run(ours(noId), Streams::Terminal);
                terminalBytes = run.bytes;
                ptyTimes.push_back(run.seconds);
            },
            [&] {
                catTimes.push_back(Run({"cat", errors.string()}, Streams::Terminal).seconds);
            }};
        for (std::size_t turn = 0; turn < ways.size(); ++turn) {
            ways[(static_cast<std::size_t>(round) + turn) % ways.size()]();
        }
        std::printf(
            "round %d: wc -l %.3f s, qubrelo-get on comments %.3f s, off a terminal %.3f s, on a "
            "pty %.3f s, cat of the report on a pty %.3f s\n",
            round + 1, wcTimes.back(), readTimes.back(), offTimes.back(), ptyTimes.back(),
            catTimes.back());
    }
    const auto perSecond = [&](const std::vector<double>& times) {
        return static_cast<double>(lines) / Median(times);
    };
    std::printf("lines per second (medians):\n");
    std::printf("  wc -l                                   %12.0f\n", perSecond(wcTimes));
    std::printf("  qubrelo-get reading them as comments    %12.0f\n", perSecond(readTimes));
    std::printf("  qubrelo-get failing them, off a terminal %11.0f\n", perSecond(offTimes));
    std::printf("  qubrelo-get failing them, on a pty      %12.0f (%.1f MB drawn)\n",
                perSecond(ptyTimes), static_cast<double>(terminalBytes) / 1e6);
    std::printf("  cat of their report, on a pty           %12.0f\n", perSecond(catTimes));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Bench(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_get_no_id: %s\n", error.what());
        return 1;
    }
}
