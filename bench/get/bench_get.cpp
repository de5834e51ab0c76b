// qubrelo-get on a list of links against a batch of the curl command-line tool doing the same
// lookups and downloads four at a time (xargs -P4), both from an nginx on loopback that this
// program starts (under `timeout`) with its own configuration. Every link's lookup names a file
// of its own (1 MB, all the same bytes). For reference it also times a single curl process
// fetching the files alone (--parallel-max 4, no lookups): the floor of the transfers themselves.
//
//   bench_get [links, default 100] [rounds, default 5] [more links for the memory check, 300]
//
// Prints each round's wall times (the two sides take turns going first), their medians and ratio
// (ours / curl batch; the target is at most 1.1), and our peak resident memory for both numbers
// of links (it must not grow with the number of links).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/http/TestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 1 << 20;

struct Finished {
    int exitCode = -1;
    double seconds = 0;
    long peakKb = 0;  // the child's own peak resident set (for a shell: its largest descendant)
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

}  // namespace

int Bench(int argc, char* argv[]) {
    const int links = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int moreLinks = argc > 3 ? std::atoi(argv[3]) : 300;
    if (links < 1 || rounds < 1 || moreLinks < 1) {
        std::fprintf(stderr, "usage: bench_get [links] [rounds] [more links]\n");
        return 2;
    }
    const qubrelo::testing::TemporaryDirectory scratch;
    // nginx may read as another user.
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const fs::path www = scratch.path() / "www";
    const fs::path ours = scratch.path() / "ours";
    const fs::path theirs = scratch.path() / "curl";
    const fs::path direct = scratch.path() / "direct";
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
    const qubrelo::testing::LoopbackNginx nginx(
        www, std::chrono::seconds(900),
        "    location = /sound/getsound {\n      default_type application/json;\n"
        "      return 200 '{\"code\":0,\"info\":{\"sound\":{\"soundurl_128\":"
        "\"f/$arg_soundid.mp3\"}}}';\n    }\n");
    if (!nginx.ok()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string host = nginx.HostPort();

    // The lists: links for us, bare ids for the shell.
    const auto writeLists = [&](int count) {
        std::ofstream linkList(scratch.path() / "links.txt");
        std::ofstream idList(scratch.path() / "ids.txt");
        std::ofstream curlConfig(scratch.path() / "files.curlrc");
        for (int id = 1; id <= count; ++id) {
            linkList << "https://www.site.example/sound/player?id=" << id << "#id=" << id << "\n";
            idList << id << "\n";
            curlConfig << "url = \"http://" << host << "/f/" << id << ".mp3\"\noutput = \""
                       << (direct / (std::to_string(id) + ".MP3")).string() << "\"\n";
        }
    };
    const std::vector<std::string> ourCommand = {
        QUBRELO_GET_PATH, "--api-host", host,
        "--static-host",  host,         "-q",
        "--jobs",         "4",          "-d",
        ours.string(),    "-i",         (scratch.path() / "links.txt").string()};
    // One shell per link: look up, cut the address out of the reply, download.
    const std::string perLink =
        "u=$(curl -sf \"http://" + host +
        "/sound/getsound?soundid=$1\" | sed -n 's/.*\"soundurl_128\":\"\\([^\"]*\\)\".*/\\1/p') "
        "&& curl -sf -o \"$0/$1.MP3\" \"http://" +
        host + "/$u\"";
    const std::vector<std::string> curlCommand = {
        "sh", "-c",
        "xargs -P4 -n1 sh -c 'eval \"$QUBRELO_PER_LINK\"' \"" + theirs.string() + "\" < \"" +
            (scratch.path() / "ids.txt").string() + "\""};
    ::setenv("QUBRELO_PER_LINK", perLink.c_str(), 1);
    // A floor for reference: one curl process fetching the files alone, four at a time, with no
    // lookups and no process per link.
    const std::vector<std::string> directCommand = {"curl",
                                                    "-sf",
                                                    "--parallel",
                                                    "--parallel-max",
                                                    "4",
                                                    "-K",
                                                    (scratch.path() / "files.curlrc").string()};

    const auto runOurs = [&](int count) {
        EmptyDirectory(ours);
        const Finished finished = Run(ourCommand);
        if (finished.exitCode != 0 || CountFiles(ours) != static_cast<std::size_t>(count)) {
            throw std::runtime_error("qubrelo-get failed (exit " +
                                     std::to_string(finished.exitCode) + ")");
        }
        return finished;
    };
    const auto runPeer = [&](const std::vector<std::string>& command, const fs::path& out,
                             int count) {
        EmptyDirectory(out);
        const Finished finished = Run(command);
        if (finished.exitCode != 0 || CountFiles(out) != static_cast<std::size_t>(count)) {
            throw std::runtime_error(command[0] + " failed (exit " +
                                     std::to_string(finished.exitCode) + ")");
        }
        return finished;
    };
    const auto runCurl = [&](int count) { return runPeer(curlCommand, theirs, count); };
    const auto runDirect = [&](int count) { return runPeer(directCommand, direct, count); };

    writeLists(links);
    std::printf("%d links of 1 MB, %d rounds, four at a time on each side\n", links, rounds);
    std::vector<double> ourTimes;
    std::vector<double> curlTimes;
    std::vector<double> directTimes;
    long ourPeakKb = 0;
    for (int round = 0; round < rounds; ++round) {
        Finished ourRun;
        Finished curlRun;
        if (round % 2 == 0) {
            ourRun = runOurs(links);
            curlRun = runCurl(links);
        } else {
            curlRun = runCurl(links);
            ourRun = runOurs(links);
        }
        const Finished directRun = runDirect(links);
        ourTimes.push_back(ourRun.seconds);
        curlTimes.push_back(curlRun.seconds);
        directTimes.push_back(directRun.seconds);
        ourPeakKb = std::max(ourPeakKb, ourRun.peakKb);
        std::printf("round %d: qubrelo-get %.3f s, curl batch %.3f s, curl files only %.3f s\n",
                    round + 1, ourRun.seconds, curlRun.seconds, directRun.seconds);
    }
    const double ourMedian = Median(ourTimes);
    const double curlMedian = Median(curlTimes);
    std::printf("median qubrelo-get / curl batch: %.3f s / %.3f s, ratio %.3f (target <= 1.1)\n",
                ourMedian, curlMedian, ourMedian / curlMedian);
    std::printf("median curl files only (one process, no lookups): %.3f s, qubrelo-get %.2fx\n",
                Median(directTimes), ourMedian / Median(directTimes));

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
        "(%.3f s median)\n",
        ourPeakKb / 1024.0, links, morePeakKb / 1024.0, moreLinks, Median(moreTimes));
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
