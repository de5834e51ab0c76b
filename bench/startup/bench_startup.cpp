// Start-up of the tool against a minimal Qt Widgets program, in alternating rounds: the time from
// just before the process is spawned to the first paint of its window, and the memory it holds
// once idle. Prints per-program medians and the ratios tool/minimal.
// Usage: bench_startup [--rounds N] [--idle-ms N] TOOL MINIMAL
// Runs on whatever Qt platform the environment names (offscreen when nothing does).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// One measured run. Memory is in MiB, and sharedLibraries counts distinct mapped paths that
// contain ".so".
struct Sample {
    double firstPaintMs = 0;
    double rssMb = 0;
    double pssMb = 0;
    int sharedLibraries = 0;
};

// The parent reads this clock just before spawning. The subtraction in RunOnce only holds if the
// probe line carries nanoseconds from this same CLOCK_MONOTONIC.
long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Kilobytes of one field of /proc/PID/smaps_rollup ("Rss:", "Pss:").
double RollupMb(pid_t pid, const std::string& field) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind(field, 0) == 0) {
            // The field is in kB, so dividing by 1024 gives MiB: "Rss: 51200 kB" becomes 50.
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
        }
    }
    // If the file can't be read or the field is absent, the result is 0, so a process that has
    // already gone reads as no memory.
    return 0;
}

int SharedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        // The path runs from the first '/' of a maps line, and ".so" anywhere after it counts, so
        // "libc.so.6" counts too. The set counts a library mapped in several segments once.
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            libraries.insert(line.substr(slash));
        }
    }
    return static_cast<int>(libraries.size());
}

// One run: spawn, wait for the probe's line, let it idle, measure, end it.
std::optional<Sample> RunOnce(const std::string& program, int idleMs) {
    int pipeFds[2];
    // Both ends are close-on-exec. The dup2 onto stdout yields a descriptor without that flag, so
    // the child keeps only its stdout.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // The clock is read before posix_spawn, so the cost of the spawn itself counts toward first
    // paint.
    const long long spawnedAt = MonotonicNs();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read returns 0 once the child exits or closes stdout,
    // instead of blocking when no line comes.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return std::nullopt;
    }
    std::string output;
    char buffer[256];
    // Reading stops at the first newline or at EOF or an error. sscanf then parses from the start
    // of the output, so the very first line must begin with "first-paint".
    while (output.find('\n') == std::string::npos) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    std::optional<Sample> sample;
    long long paintedAt = 0;
    if (std::sscanf(output.c_str(), "first-paint %lld", &paintedAt) == 1) {
        // With idleMs 0, as in the warm-up runs, memory is read at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
        sample = Sample{.firstPaintMs = static_cast<double>(paintedAt - spawnedAt) / 1e6,
                        .rssMb = RollupMb(pid, "Rss:"),
                        .pssMb = RollupMb(pid, "Pss:"),
                        .sharedLibraries = SharedLibraries(pid)};
    } else {
        std::fprintf(stderr, "%s reported no first paint\n", program.c_str());
    }
    // The child is ended whether or not a sample was taken. waitpid blocks until it actually
    // exits.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: {1,3,5,7} gives 4. rounds is at least 1, so
    // values is never empty here.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    int rounds = 21;
    int idleMs = 1000;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            // A non-numeric count parses as 0 and is raised to 1.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--idle-ms" && i + 1 < argc) {
            idleMs = std::max(0, std::atoi(argv[++i]));
        } else {
            // Any other argument, including a trailing "--rounds" with no value, is taken as a
            // program.
            programs.push_back(argument);
        }
    }
    if (programs.size() != 2) {
        std::fprintf(stderr, "usage: bench_startup [--rounds N] [--idle-ms N] TOOL MINIMAL\n");
        return 2;
    }
    // Set in this process's own environment, so every child inherits it through environ.
    setenv("QUBRELO_STARTUP_PROBE", "1", 1);
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::vector<Sample> samples[2];
    // One unmeasured run each warms the page cache; then the two alternate round by round.
    for (const std::string& program : programs) {
        if (!RunOnce(program, 0)) {
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        // Each round runs the tool, then the minimal program, so slow drift in the machine affects
        // both alike.
        for (std::size_t which = 0; which < 2; ++which) {
            const auto sample = RunOnce(programs[which], idleMs);
            if (!sample) {
                return 1;
            }
            samples[which].push_back(*sample);
        }
    }
    // The pointer to member picks which Sample field the median is taken over.
    const auto median = [&samples](std::size_t which, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& sample : samples[which]) {
            values.push_back(sample.*field);
        }
        return Median(values);
    };
    // "xcb" is only a label, printed when QT_QPA_PLATFORM is unset because a display variable was
    // present.
    const char* platform = getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "xcb";
    std::printf("platform %s, %d alternating rounds, medians; memory after %d ms idle\n", platform,
                rounds, idleMs);
    std::printf("%-10s %16s %10s %10s %14s\n", "program", "first paint ms", "RSS MB", "PSS MB",
                "shared libs");
    const char* names[2] = {"tool", "minimal"};
    for (std::size_t which = 0; which < 2; ++which) {
        std::printf("%-10s %16.1f %10.1f %10.1f %14d\n", names[which],
                    median(which, &Sample::firstPaintMs), median(which, &Sample::rssMb),
                    median(which, &Sample::pssMb), samples[which].back().sharedLibraries);
    }
    // Index 0 is the first program named on the command line, so each ratio reads as TOOL over
    // MINIMAL.
    std::printf("%-10s %16.2f %10.2f %10.2f\n", "ratio",
                median(0, &Sample::firstPaintMs) / median(1, &Sample::firstPaintMs),
                median(0, &Sample::rssMb) / median(1, &Sample::rssMb),
                median(0, &Sample::pssMb) / median(1, &Sample::pssMb));
    return 0;
}
