// qubrelo-get on a list of links against the curl command-line tool doing the same requests
// (each link's lookup and its file) four at a time, from an nginx on loopback that this program
// starts (under `timeout`) with its own configuration. Every link's lookup names a file of its own
// (1 MB, all the same bytes). Three ways, taking turns going first round after round:
//   - qubrelo-get --jobs 4, which flushes every file to the disk before it gets its name;
//   - one curl process (-Z --parallel-max 4) on the same lookups and files, into files;
//   - that curl, then `sync -f` of its folder: the same bytes on the disk, flushed once.
// The disk starts each run with nothing left to write (a sync before each, not timed).
//
//   bench_get [links, default 200] [rounds, default 5] [more links for the memory check, 600]
//
// QUBRELO_GET in the environment names another qubrelo-get to time (an older build, say).
//
// Prints each round's wall times, the medians and the ratio (curl and sync / qubrelo-get; the
// target is at least 0.9), the connections each side opened (from nginx's log), and our peak
// resident memory (wait4's rusage) for both numbers of links: under 32 MB, and not growing with
// the number of links.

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

#include "tests/http/TestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 1 << 20;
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

int Bench(int argc, char* argv[]) {
    const int links = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int moreLinks = argc > 3 ? std::atoi(argv[3]) : 600;
    if (links < 1 || rounds < 1 || moreLinks < 1) {
        std::fprintf(stderr, "usage: bench_get [links] [rounds] [more links]\n");
        return 2;
    }
    const qubrelo::testing::TemporaryDirectory scratch;
    // nginx may read and log as another user.
    fs::permissions(scratch.path(), fs::perms::all);
    const fs::path www = scratch.path() / "www";
    const fs::path ours = scratch.path() / "ours";
    const fs::path theirs = scratch.path() / "curl";
    fs::create_directories(www / "f");
    {
        std::vector<char> bytes(kFileSize);
        std::mt19937 random(42);
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::ofstream(www / "data.bin", std::ios::binary).write(bytes.data(), bytes.size());
    }
    const int mostLinks = std::max(links, moreLinks);
    for (int id = 1; id <= mostLinks; ++id) {
        fs::create_symlink(www / "data.bin", www / "f" / (std::to_string(id) + ".mp3"));
    }
    const ConnectionLog log(scratch.path() / "connections.log");
    log.Clear();
    fs::permissions(log.path(), fs::perms::all);
    const qubrelo::testing::LoopbackNginx nginx(
        www, std::chrono::seconds(1800),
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
    const auto writeLists = [&](int count) {
        std::ofstream linkList(scratch.path() / "links.txt");
        std::ofstream curlConfig(scratch.path() / "requests.curlrc");
        for (int id = 1; id <= count; ++id) {
            const std::string name = std::to_string(id);
            linkList << "https://www.site.example/sound/player?id=" << id << "#id=" << id << "\n";
            curlConfig << "url = \"http://" << host << "/sound/getsound?soundid=" << id
                       << "\"\noutput = \"" << (theirs / (name + ".json")).string() << "\"\n"
                       << "url = \"http://" << host << "/f/" << id << ".mp3\"\noutput = \""
                       << (theirs / (name + ".MP3")).string() << "\"\n";
        }
    };
    const char* otherProgram = std::getenv("QUBRELO_GET");
    const std::vector<std::string> ourCommand = {
        otherProgram != nullptr ? otherProgram : QUBRELO_GET_PATH,
        "--api-host",
        host,
        "--static-host",
        host,
        "-q",
        "--jobs",
        "4",
        "-d",
        ours.string(),
        "-i",
        (scratch.path() / "links.txt").string()};
    const std::vector<std::string> curlCommand = {"curl",
                                                  "-sf",
                                                  "-Z",
                                                  "--parallel-max",
                                                  "4",
                                                  "-K",
                                                  (scratch.path() / "requests.curlrc").string()};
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
    const auto runOurs = [&](int count) {
        EmptyDirectory(ours);
        ::sync();
        log.Clear();
        const Finished finished = Run(ourCommand);
        check(finished, ours, static_cast<std::size_t>(count), "qubrelo-get");
        ourConnections = std::max(ourConnections, log.Connections());
        return finished;
    };
    // curl alone, or curl and then the flush of its folder as one time.
    const auto runCurl = [&](int count, bool flushed) {
        EmptyDirectory(theirs);
        ::sync();
        log.Clear();
        Finished finished = Run(curlCommand);
        check(finished, theirs, 2 * static_cast<std::size_t>(count), "curl");
        curlConnections = std::max(curlConnections, log.Connections());
        if (flushed) {
            const Finished synced = Run(syncCommand);
            if (synced.exitCode != 0) throw std::runtime_error("sync failed");
            finished.seconds += synced.seconds;
        }
        return finished;
    };

    writeLists(links);
    std::printf("%d links (a lookup and a 1 MB file each), %d rounds, four at a time\n", links,
                rounds);
    std::vector<double> ourTimes;
    std::vector<double> curlTimes;
    std::vector<double> syncedTimes;
    std::vector<double> ourCpu;
    std::vector<double> curlCpu;
    long ourPeakKb = 0;
    for (int round = 0; round < rounds; ++round) {
        Finished ourRun;
        Finished curlRun;
        Finished syncedRun;
        const std::array<std::function<void()>, 3> ways = {
            [&] { ourRun = runOurs(links); }, [&] { curlRun = runCurl(links, false); },
            [&] { syncedRun = runCurl(links, true); }};
        for (std::size_t turn = 0; turn < ways.size(); ++turn) {
            ways[(static_cast<std::size_t>(round) + turn) % ways.size()]();
        }
        ourTimes.push_back(ourRun.seconds);
        curlTimes.push_back(curlRun.seconds);
        syncedTimes.push_back(syncedRun.seconds);
        ourCpu.push_back(ourRun.cpuSeconds);
        curlCpu.push_back(curlRun.cpuSeconds);
        ourPeakKb = std::max(ourPeakKb, ourRun.peakKb);
        std::printf(
            "round %d: qubrelo-get %.3f s, curl %.3f s, curl and sync %.3f s (ratio %.3f)\n",
            round + 1, ourRun.seconds, curlRun.seconds, syncedRun.seconds,
            syncedRun.seconds / ourRun.seconds);
    }
    const double ourMedian = Median(ourTimes);
    const double syncedMedian = Median(syncedTimes);
    std::printf("median: qubrelo-get %.3f s, curl %.3f s, curl and sync %.3f s\n", ourMedian,
                Median(curlTimes), syncedMedian);
    std::printf("ratio curl and sync / qubrelo-get: %.3f (target >= 0.9)\n",
                syncedMedian / ourMedian);
    // On a busy machine the wall times wander; the processor time each side used does less.
    std::printf("median processor time (user and system): qubrelo-get %.3f s, curl %.3f s\n",
                Median(ourCpu), Median(curlCpu));
    std::printf("connections opened: qubrelo-get %zu, curl %zu (for %d requests)\n", ourConnections,
                curlConnections, 2 * links);

    writeLists(moreLinks);
    long morePeakKb = 0;
    std::vector<double> moreTimes;
    for (int round = 0; round < std::min(rounds, 3); ++round) {
        const Finished run = runOurs(moreLinks);
        morePeakKb = std::max(morePeakKb, run.peakKb);
        moreTimes.push_back(run.seconds);
    }
    std::printf(
        "peak memory of qubrelo-get: %.1f MB with %d links, %.1f MB with %d links "
        "(%.3f s median; target under %ld MB)\n",
        ourPeakKb / 1024.0, links, morePeakKb / 1024.0, moreLinks, Median(moreTimes),
        kPeakLimitKb / 1024);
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
