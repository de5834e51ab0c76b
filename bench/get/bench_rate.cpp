// qubrelo-get --limit-rate against the rate it was asked for, beside the curl command-line tool's
// --limit-rate on the same files in the same run, from an nginx on loopback that this program
// starts (under `timeout`) and that serves as fast as the machine goes. Each way saves files
// whose bytes add up to about `seconds` at the rate, one at a time (-j 1) and sixteen at a time
// (-j 16; curl -Z --parallel-max 16).
//
//   bench_get_rate [seconds a run, default 15] [rate, default 2M; k and M multiply by 1024]
//
// QUBRELO_GET in the environment names another qubrelo-get to measure.
//
// Every 100 ms it adds up the bytes the run's files hold: those in the target folder, and those
// the program still writes to an unnamed file (/proc/<pid>/fd), each file once. From the first
// byte to the last it takes every 5-second window between two samples and prints the fastest
// and the slowest as a ratio of the asked rate: PASS when both lie within 5% of it. curl caps
// each transfer alone, so at -j 16 it is expected to go far past the rate: it is shown as the
// peer, not judged. The program fails only when a run fails; the figures never fail it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/http/TestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSampleEvery = 100ms;
constexpr double kWindowSeconds = 5.0;
constexpr double kTolerance = 0.05;

struct Sample {
    double at = 0;  // seconds since the run started
    std::uint64_t bytes = 0;
};

pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The bytes of every file in folder, and of the files under it that pid holds open (an unnamed
// file shows there as "<folder>/#<inode> (deleted)"), each inode once.
std::uint64_t BytesSaved(const fs::path& folder, pid_t pid) {
    std::set<ino_t> seen;
    std::uint64_t bytes = 0;
    const auto add = [&](const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            seen.insert(info.st_ino).second) {
            bytes += static_cast<std::uint64_t>(info.st_size);
        }
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) add(entry.path());
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (!linkError && target.string().starts_with(folder.string() + "/")) add(entry.path());
    }
    return bytes;
}

// Runs argv to its end, sampling what it has saved into folder.
std::vector<Sample> RunSampled(const std::vector<std::string>& argv, const fs::path& folder) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv);
    if (pid <= 0) throw std::runtime_error("cannot start " + argv[0]);
    std::vector<Sample> samples;
    int status = 0;
    for (auto next = start;; next += kSampleEvery) {
        std::this_thread::sleep_until(next);
        const std::uint64_t bytes = BytesSaved(folder, pid);
        samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), bytes});
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0) throw std::runtime_error("lost " + argv[0]);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed (status " + std::to_string(status) + ")");
    }
    samples.push_back({samples.back().at, BytesSaved(folder, pid)});
    return samples;
}

struct Figures {
    double fastest = 0;  // bytes a second, over the fastest window
    double slowest = 0;
    double average = 0;  // from the sample before the first byte to the last byte
    std::size_t windows = 0;
};

// Over every window of at least five seconds between two samples, from the first sample with a
// byte to the first that holds them all.
Figures Measure(const std::vector<Sample>& samples) {
    Figures figures;
    const std::uint64_t total = samples.back().bytes;
    std::size_t first = 0;
    while (first < samples.size() && samples[first].bytes == 0) ++first;
    std::size_t last = first;
    while (last < samples.size() && samples[last].bytes < total) ++last;
    if (last >= samples.size() || samples[last].bytes == 0) return figures;
    // From the sample before the first byte: a run shorter than a sample or two still shows.
    const std::size_t before = first > 0 ? first - 1 : first;
    if (samples[last].at > samples[before].at) {
        figures.average = static_cast<double>(samples[last].bytes - samples[before].bytes) /
                          (samples[last].at - samples[before].at);
    }
    figures.slowest = 1e300;
    for (std::size_t i = first; i < last; ++i) {
        std::size_t j = i;
        while (j < last && samples[j].at - samples[i].at < kWindowSeconds) ++j;
        if (samples[j].at - samples[i].at < kWindowSeconds) break;
        const double rate = static_cast<double>(samples[j].bytes - samples[i].bytes) /
                            (samples[j].at - samples[i].at);
        figures.fastest = std::max(figures.fastest, rate);
        figures.slowest = std::min(figures.slowest, rate);
        ++figures.windows;
    }
    if (figures.windows == 0) figures.slowest = 0;
    return figures;
}

std::uint64_t ParseRate(const std::string& text) {
    std::uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) unit = 1024;
    if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) unit = 1024 * 1024;
    if (unit != 1) digits.pop_back();
    return std::strtoull(digits.c_str(), nullptr, 10) * unit;
}

}  // namespace

int Bench(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string rateText = argc > 2 ? argv[2] : "2M";
    const std::uint64_t rate = ParseRate(rateText);
    if (seconds < 6 || rate == 0) {
        std::fprintf(stderr, "usage: bench_get_rate [seconds, at least 6] [rate]\n");
        return 2;
    }
    const qubrelo::testing::TemporaryDirectory scratch;
    fs::permissions(scratch.path(), fs::perms::all);  // nginx may read as another user
    const fs::path www = scratch.path() / "www";
    fs::create_directories(www / "f");

    // -j 1: four files; -j 16: forty-eight, three rounds of sixteen. Each run's bytes last about
    // `seconds` at the rate.
    struct Way {
        int jobs;
        int files;
    };
    const Way ways[] = {{1, 4}, {16, 48}};
    const std::uint64_t runBytes = rate * static_cast<std::uint64_t>(seconds);
    std::mt19937 random(42);
    for (const Way& way : ways) {
        const std::uint64_t size = runBytes / static_cast<std::uint64_t>(way.files);
        std::vector<char> bytes(size);
        for (char& byte : bytes) byte = static_cast<char>(random());
        const fs::path data = www / ("data-" + std::to_string(way.jobs) + ".bin");
        std::ofstream(data, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        for (int file = 1; file <= way.files; ++file) {
            const std::string id = std::to_string(way.jobs * 1000 + file);
            fs::create_symlink(data, www / "f" / (id + ".mp3"));
        }
    }
    const qubrelo::testing::LoopbackNginx nginx(
        www, std::chrono::seconds(3600),
        "    location = /sound/getsound {\n      default_type application/json;\n"
        "      return 200 '{\"code\":0,\"info\":{\"sound\":{\"soundurl_128\":"
        "\"f/$arg_soundid.mp3\"}}}';\n    }\n");
    if (!nginx.ok()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string host = nginx.HostPort();
    const char* otherProgram = std::getenv("QUBRELO_GET");
    const std::string program = otherProgram != nullptr ? otherProgram : QUBRELO_GET_PATH;

    std::printf("asked rate %s (%llu bytes a second), runs of about %d s, windows of %.0f s\n",
                rateText.c_str(), static_cast<unsigned long long>(rate), seconds, kWindowSeconds);
    bool allPassed = true;
    for (const Way& way : ways) {
        const std::string jobs = std::to_string(way.jobs);
        const fs::path links = scratch.path() / ("links-" + jobs + ".txt");
        const fs::path curlConfig = scratch.path() / ("curl-" + jobs + ".curlrc");
        const fs::path ours = scratch.path() / ("ours-" + jobs);
        const fs::path theirs = scratch.path() / ("curl-" + jobs);
        fs::create_directories(ours);
        fs::create_directories(theirs);
        {
            std::ofstream linkList(links);
            std::ofstream config(curlConfig);
            for (int file = 1; file <= way.files; ++file) {
                const std::string id = std::to_string(way.jobs * 1000 + file);
                linkList << id << "\n";
                config << "url = \"http://" << host << "/f/" << id << ".mp3\"\noutput = \""
                       << (theirs / (id + ".MP3")).string() << "\"\n";
            }
        }
        const std::vector<std::string> ourCommand = {
            program, "--api-host", host,          "--static-host", host,     "-q", "-j",
            jobs,    "-d",         ours.string(), "--limit-rate",  rateText, "-i", links.string()};
        std::vector<std::string> curlCommand = {"curl", "-sf", "--limit-rate", rateText};
        if (way.jobs > 1) {
            curlCommand.insert(curlCommand.end(), {"-Z", "--parallel-max", jobs});
        }
        curlCommand.insert(curlCommand.end(), {"-K", curlConfig.string()});

        const Figures our = Measure(RunSampled(ourCommand, ours));
        const Figures peer = Measure(RunSampled(curlCommand, theirs));
        const double asked = static_cast<double>(rate);
        const bool passed = our.windows > 0 && our.fastest <= asked * (1 + kTolerance) &&
                            our.slowest >= asked * (1 - kTolerance);
        allPassed = allPassed && passed;
        std::printf(
            "-j %-2d qubrelo-get: fastest 5 s window %.3f, slowest %.3f, average %.3f of the "
            "rate (%zu windows) %s\n",
            way.jobs, our.fastest / asked, our.slowest / asked, our.average / asked, our.windows,
            passed ? "PASS" : "FAIL");
        std::printf(
            "-j %-2d curl (per transfer): fastest 5 s window %.3f, slowest %.3f, average %.3f of "
            "the rate (%zu windows)\n",
            way.jobs, peer.fastest / asked, peer.slowest / asked, peer.average / asked,
            peer.windows);
    }
    std::printf("qubrelo-get within %.0f%% of the rate in every window: %s\n", kTolerance * 100,
                allPassed ? "PASS" : "FAIL");
    return 0;
}

int main(int argc, char* argv[]) {
    try {
        return Bench(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_get_rate: %s\n", error.what());
        return 1;
    }
}
