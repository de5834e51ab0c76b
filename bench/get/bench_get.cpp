// qubrelo-get on lists of links against the curl command-line tool doing the same requests
// (each link's lookup and its file) as many at a time, from an nginx on loopback that this
// program starts (under `timeout`) with its own configuration. Every link's lookup names a file
// of its own (all the same bytes). Four batches: 200 files of 1 MB and 1,000 of 64 KB, each four
// and sixteen at a time. Three ways each, taking turns going first round after round:
//   - qubrelo-get --jobs N, which reports a file saved only once it and its name are on the disk;
//   - one curl process (-Z --parallel-max N) on the same lookups and files, into files, which
//     never flushes;
//   - that curl, then `sync -f` of its folder: the same bytes on the disk, flushed once.
// The disk starts each run with nothing left to write (a sync before each, not timed).
//
//   bench_get [scale, default 1] [rounds, default 5] [more links for the memory check, 600]
//
// scale multiplies the numbers of links of every batch (0.25 for a quick look).
// QUBRELO_GET in the environment names another qubrelo-get to time (an older build, say).
//
// Prints each round's wall times, each batch's medians and both ratios (curl / qubrelo-get, the
// target at least 0.9, and curl and sync / qubrelo-get), the connections each side opened (from
// nginx's log), and our peak resident memory (wait4's rusage) for two numbers of 1 MB links:
// under 32 MB, and not growing with the number of links.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/http/TestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargeFile = 1 << 20;
constexpr std::size_t kSmallFile = 64 << 10;
// The small files' ids start here, after every large one's.
constexpr int kFirstSmallId = 100001;
constexpr long kPeakLimitKb = 32 * 1024;

struct Finished {
    int exitCode = -1;
    double seconds = 0;
    double cpuSeconds = 0;  // the child's user and system time
    long peakKb = 0;        // the child's own peak resident set
};

pid_t Spawn(const std::vector<std::string>& argv, const char* outputPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath, O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, outputPath, O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Finished Run(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv, "/dev/null");
    Finished finished;
    if (pid <= 0) return finished;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return finished;
    finished.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.peakKb = usage.ru_maxrss;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    finished.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return finished;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void EmptyDirectory(const fs::path& directory) {
    fs::remove_all(directory);
    fs::create_directories(directory);
}

std::size_t CountFiles(const fs::path& directory) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// nginx's log has one line per request, holding the number of its connection.
class ConnectionLog {
  public:
    explicit ConnectionLog(fs::path path) : path_(std::move(path)) {}
    // nginx appends: emptying the file starts a new count.
    void Clear() const { std::ofstream(path_, std::ios::trunc).flush(); }
    std::size_t Connections() const {
        std::ifstream in(path_);
        std::set<std::string> seen;
        for (std::string line; std::getline(in, line);) seen.insert(line);
        return seen.size();
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

}  // namespace

// A batch: how many links, of which file, how many at a time.
struct Batch {
    int links;
    int firstId;
    std::size_t fileSize;
    int jobs;
};

int Bench(int argc, char* argv[]) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int moreLinks = argc > 3 ? std::atoi(argv[3]) : 600;
    const auto scaled = [scale](int links) { return std::max(1, static_cast<int>(links * scale)); };
    if (scale <= 0 || rounds < 1 || moreLinks < 1) {
        std::fprintf(stderr, "usage: bench_get [scale] [rounds] [more links]\n");
        return 2;
    }
    const std::vector<Batch> batches = {
        {scaled(200), 1, kLargeFile, 4},
        {scaled(200), 1, kLargeFile, 16},
        {scaled(1000), kFirstSmallId, kSmallFile, 4},
        {scaled(1000), kFirstSmallId, kSmallFile, 16},
    };
    const qubrelo::testing::TemporaryDirectory scratch;
    // nginx may read and log as another user.
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path www = scratch.path() / "www";
    const fs::path ours = scratch.path() / "ours";
    const fs::path theirs = scratch.path() / "curl";
    fs::create_directories(www / "f");
    const auto makeFile = [&](const std::string& name, std::size_t size) {
        std::vector<char> bytes(size);
        std::mt19937 random(42);
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(www / name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    makeFile("large.bin", kLargeFile);
    makeFile("small.bin", kSmallFile);
    int mostLarge = moreLinks;
    int mostSmall = 0;
    for (const Batch& batch : batches) {
        int& most = batch.fileSize == kLargeFile ? mostLarge : mostSmall;
        most = std::max(most, batch.links);
    }
    for (int id = 1; id <= mostLarge; ++id) {
        fs::create_symlink(www / "large.bin", www / "f" / (std::to_string(id) + ".mp3"));
    }
    for (int id = kFirstSmallId; id < kFirstSmallId + mostSmall; ++id) {
        fs::create_symlink(www / "small.bin", www / "f" / (std::to_string(id) + ".mp3"));
    }
    const ConnectionLog log(scratch.path() / "connections.log");
    log.Clear();
    fs::permissions(log.path(), fs::perms::all);
    const qubrelo::testing::LoopbackNginx nginx(
        www, std::chrono::seconds(3600),
        "    access_log " + log.path().string() +
            " connection;\n"
            "    location = /sound/getsound {\n      default_type application/json;\n"
            "      return 200 '{\"code\":0,\"info\":{\"sound\":{\"soundurl_128\":"
            "\"f/$arg_soundid.mp3\"}}}';\n    }\n",
        "  log_format connection '$connection';\n");
    if (!nginx.ok()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string host = nginx.HostPort();

    // The lists: links for us; for curl each link's lookup, then its file, into files.
    const auto writeLists = [&](int count, int firstId) {
        std::ofstream linkList(scratch.path() / "links.txt");
        std::ofstream curlConfig(scratch.path() / "requests.curlrc");
        for (int id = firstId; id < firstId + count; ++id) {
            const std::string name = std::to_string(id);
            linkList << "https://www.site.example/sound/player?id=" << id << "#id=" << id << "\n";
            curlConfig << "url = \"http://" << host << "/sound/getsound?soundid=" << id
                       << "\"\noutput = \"" << (theirs / (name + ".json")).string() << "\"\n"
                       << "url = \"http://" << host << "/f/" << id << ".mp3\"\noutput = \""
                       << (theirs / (name + ".MP3")).string() << "\"\n";
        }
    };
    const char* otherProgram = std::getenv("QUBRELO_GET");
    const auto ourCommand = [&](int jobs) {
        return std::vector<std::string>{otherProgram != nullptr ? otherProgram : QUBRELO_GET_PATH,
                                        "--api-host",
                                        host,
                                        "--static-host",
                                        host,
                                        "-q",
                                        "--jobs",
                                        std::to_string(jobs),
                                        "-d",
                                        ours.string(),
                                        "-i",
                                        (scratch.path() / "links.txt").string()};
    };
    const auto curlCommand = [&](int jobs) {
        return std::vector<std::string>{"curl",
                                        "-sf",
                                        "-Z",
                                        "--parallel-max",
                                        std::to_string(jobs),
                                        "-K",
                                        (scratch.path() / "requests.curlrc").string()};
    };
    const std::vector<std::string> syncCommand = {"sync", "-f", theirs.string()};

    const auto check = [](const Finished& finished, const fs::path& out, std::size_t files,
                          const std::string& what) {
        if (finished.exitCode != 0 || CountFiles(out) != files) {
            throw std::runtime_error(what + " failed (exit " + std::to_string(finished.exitCode) +
                                     ")");
        }
    };
    std::size_t ourConnections = 0;
    std::size_t curlConnections = 0;
    const auto runOurs = [&](int count, int jobs) {
        EmptyDirectory(ours);
        ::sync();
        log.Clear();
        const Finished finished = Run(ourCommand(jobs));
        check(finished, ours, static_cast<std::size_t>(count), "qubrelo-get");
        ourConnections = std::max(ourConnections, log.Connections());
        return finished;
    };
    // curl alone, or curl and then the flush of its folder as one time.
    const auto runCurl = [&](int count, int jobs, bool flushed) {
        EmptyDirectory(theirs);
        ::sync();
        log.Clear();
        Finished finished = Run(curlCommand(jobs));
        check(finished, theirs, 2 * static_cast<std::size_t>(count), "curl");
        curlConnections = std::max(curlConnections, log.Connections());
        if (flushed) {
            const Finished synced = Run(syncCommand);
            if (synced.exitCode != 0) throw std::runtime_error("sync failed");
            finished.seconds += synced.seconds;
        }
        return finished;
    };

    long ourPeakKb = 0;
    std::vector<std::string> summaries;
    for (const Batch& batch : batches) {
        writeLists(batch.links, batch.firstId);
        char title[128];
        std::snprintf(title, sizeof title, "%d links of %zu KB, %d at a time", batch.links,
                      batch.fileSize / 1024, batch.jobs);
        std::printf("%s, %d rounds\n", title, rounds);
        std::vector<double> ourTimes;
        std::vector<double> curlTimes;
        std::vector<double> syncedTimes;
        std::vector<double> ourCpu;
        std::vector<double> curlCpu;
        for (int round = 0; round < rounds; ++round) {
            Finished ourRun;
            Finished curlRun;
            Finished syncedRun;
            const std::array<std::function<void()>, 3> ways = {
                [&] { ourRun = runOurs(batch.links, batch.jobs); },
                [&] { curlRun = runCurl(batch.links, batch.jobs, false); },
                [&] { syncedRun = runCurl(batch.links, batch.jobs, true); }};
            for (std::size_t turn = 0; turn < ways.size(); ++turn) {
                ways[(static_cast<std::size_t>(round) + turn) % ways.size()]();
            }
            ourTimes.push_back(ourRun.seconds);
            curlTimes.push_back(curlRun.seconds);
            syncedTimes.push_back(syncedRun.seconds);
            ourCpu.push_back(ourRun.cpuSeconds);
            curlCpu.push_back(curlRun.cpuSeconds);
            if (batch.fileSize == kLargeFile && batch.jobs == 4) {
                ourPeakKb = std::max(ourPeakKb, ourRun.peakKb);
            }
            std::printf("  round %d: qubrelo-get %.3f s, curl %.3f s, curl and sync %.3f s\n",
                        round + 1, ourRun.seconds, curlRun.seconds, syncedRun.seconds);
        }
        const double ourMedian = Median(ourTimes);
        const double curlMedian = Median(curlTimes);
        const double syncedMedian = Median(syncedTimes);
        char summary[512];
        std::snprintf(summary, sizeof summary,
                      "%s: median qubrelo-get %.3f s, curl %.3f s, curl and sync %.3f s; "
                      "ratio curl / qubrelo-get %.3f (target >= 0.9), "
                      "curl and sync / qubrelo-get %.3f; processor time %.3f s against %.3f s",
                      title, ourMedian, curlMedian, syncedMedian, curlMedian / ourMedian,
                      syncedMedian / ourMedian, Median(ourCpu), Median(curlCpu));
        std::printf("%s\n", summary);
        summaries.emplace_back(summary);
    }
    std::printf("\n");
    for (const std::string& summary : summaries) std::printf("%s\n", summary.c_str());
    std::printf("connections opened at most: qubrelo-get %zu, curl %zu\n", ourConnections,
                curlConnections);

    writeLists(moreLinks, 1);
    long morePeakKb = 0;
    std::vector<double> moreTimes;
    for (int round = 0; round < std::min(rounds, 3); ++round) {
        const Finished run = runOurs(moreLinks, 4);
        morePeakKb = std::max(morePeakKb, run.peakKb);
        moreTimes.push_back(run.seconds);
    }
    std::printf(
        "peak memory of qubrelo-get: %.1f MB with %d links, %.1f MB with %d links "
        "(%.3f s median; target under %ld MB)\n",
        ourPeakKb / 1024.0, batches.front().links, morePeakKb / 1024.0, moreLinks,
        Median(moreTimes), kPeakLimitKb / 1024);
    return 0;
}

int main(int argc, char* argv[]) {
    try {
        return Bench(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_get: %s\n", error.what());
        return 1;
    }
}
