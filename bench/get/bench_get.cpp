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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 1 << 20;

class ScratchDirectory {
  public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "qubrelo-bench-get-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        // nginx may read as another user.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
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

// nginx under `timeout`, ended by its PID when this goes.
class Nginx {
  public:
    Nginx(const fs::path& scratch, const fs::path& www, std::uint16_t port) {
        const std::string d = scratch.string();
        fs::create_directories(scratch / "temp");
        const fs::path config = scratch / "nginx.conf";
        std::ofstream conf(config);
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
             << "  client_body_temp_path " << d << "/temp/body;\n"
             << "  proxy_temp_path " << d << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << d << "/temp/scgi;\n"
             << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << www.string()
             << ";\n"
             << "    location = /sound/getsound {\n      default_type application/json;\n"
             << "      return 200 '{\"code\":0,\"info\":{\"sound\":{\"soundurl_128\":"
                "\"f/$arg_soundid.mp3\"}}}';\n    }\n  }\n}\n";
        conf.close();
        pid_ = Spawn(
            {"timeout", "900", "nginx", "-e", d + "/error.log", "-p", d, "-c", config.string()},
            "/dev/null");
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

bool WaitForListening(std::uint16_t port) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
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
    ScratchDirectory scratch;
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
    const std::uint16_t port = FreeLoopbackPort();
    const Nginx nginx(scratch.path(), www, port);
    if (!nginx.started() || !WaitForListening(port)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);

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
