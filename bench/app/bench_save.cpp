// Saving a large file the way the save button does, against the curl command-line tool fetching
// the same file to disk in the same run, both from an nginx on loopback that this program starts
// with its own configuration.
//
//   bench_save [size in MB, default 500] [rounds, default 4]
//
// Prints each round's throughputs (the sides take turns going first), the medians of each side,
// their ratio (ours / curl; the target is at least 0.95), the ratio against curl followed by a
// flush of its file (what a durable save can reach where the disk is slower than the network) and
// how much our peak resident memory (VmHWM) grew while saving (target: under 16 MB, i.e. memory
// does not grow with the size of the file).

#include <QApplication>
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

#include "app/window/SaveDownload.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/http/HttpGlobal.h"
#include "tests/platform/http/TestServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Peak resident set size of this process so far, in kB.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void WriteRandomFile(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) word = random();
        const auto n = std::min<std::uint64_t>(size - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
}

double MegabytesPerSecond(std::uint64_t bytes, Clock::duration time) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(time).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int Run(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const qubrelo::http::HttpGlobalInit http;
    QApplication application(argc, argv);
    const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500) * 1000000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

    const qubrelo::testing::TemporaryDirectory scratch;
    // nginx may read as another user.
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const fs::path www = scratch.path() / "www";
    const fs::path out = scratch.path() / "out";
    fs::create_directories(www);
    fs::create_directories(out);
    std::printf("writing a %llu-byte file to serve...\n", static_cast<unsigned long long>(size));
    WriteRandomFile(www / "big.mp3", size);

    // Bounded: an nginx left behind by a crashed run ends by itself.
    const qubrelo::testing::LoopbackNginx nginx(www, std::chrono::seconds(1800));
    if (!nginx.ok()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = "http://" + nginx.HostPort() + "/big.mp3";

    // The window the save button belongs to, so the progress goes through the real label.
    std::unique_ptr<qubrelo::SharedState> state = qubrelo::CreateSharedState();
    qubrelo::MainWindow window(qubrelo::AppConfig{}, *state);
    window.show();
    QApplication::processEvents();
    fs::current_path(out);

    const auto saveOurs = [&](long& growthKb) {
        const long peakBefore = PeakResidentKb();
        const auto start = Clock::now();
        const qubrelo::SaveOutcome outcome =
            qubrelo::SaveUrlToCurrentDirectory(window.Context(), url, "128BT----");
        const auto time = Clock::now() - start;
        growthKb = std::max(growthKb, PeakResidentKb() - peakBefore);
        if (!outcome.saved || fs::file_size(outcome.savedPath) != size) {
            throw std::runtime_error("our save failed");
        }
        fs::remove(outcome.savedPath);
        return MegabytesPerSecond(size, time);
    };
    // curl as it is, and curl followed by a flush of its file to disk (coreutils' sync FILE):
    // the second does what a durable save must, so it shows what the disk allows.
    const auto saveCurl = [&](bool flush) {
        const fs::path file = out / "curl.bin";
        const auto start = Clock::now();
        qubrelo::testing::ChildProcess curl({"curl", "-s", "-o", file.string(), url});
        int status = curl.Wait();
        if (status == 0 && flush) {
            qubrelo::testing::ChildProcess sync({"sync", file.string()});
            status = sync.Wait();
        }
        const auto time = Clock::now() - start;
        if (status != 0 || fs::file_size(file) != size) throw std::runtime_error("curl failed");
        fs::remove(file);
        return MegabytesPerSecond(size, time);
    };

    double bestOurs = 0, bestCurl = 0;
    std::vector<double> oursAll, curlAll, flushedAll;
    long growthKb = 0;
    for (int round = 1; round <= rounds; ++round) {
        // Alternate who goes first, so neither side always meets a colder or warmer machine.
        double ours = 0, theirs = 0, flushed = 0;
        if (round % 2 == 1) {
            ours = saveOurs(growthKb);
            theirs = saveCurl(false);
            flushed = saveCurl(true);
        } else {
            flushed = saveCurl(true);
            theirs = saveCurl(false);
            ours = saveOurs(growthKb);
        }
        flushedAll.push_back(flushed);
        bestOurs = std::max(bestOurs, ours);
        bestCurl = std::max(bestCurl, theirs);
        oursAll.push_back(ours);
        curlAll.push_back(theirs);
        std::printf("round %d: save %.1f MB/s, curl %.1f MB/s, curl + flush %.1f MB/s\n", round,
                    ours, theirs, flushed);
    }
    fs::current_path(scratch.path());
    window.StopAndJoinWorkers();

    std::printf("best save throughput:  %.1f MB/s\n", bestOurs);
    std::printf("best curl throughput:  %.1f MB/s\n", bestCurl);
    std::printf("ratio of the bests:    %.3f\n", bestOurs / bestCurl);
    // The machine may be shared: the medians of the alternating rounds are the comparison.
    const double medianOurs = Median(oursAll), medianCurl = Median(curlAll);
    std::printf("median save / curl:    %.1f / %.1f MB/s, ratio %.3f (target >= 0.95)\n",
                medianOurs, medianCurl, medianOurs / medianCurl);
    std::printf(
        "median curl + flush:   %.1f MB/s, ratio %.3f (what the disk allows a durable save)\n",
        Median(flushedAll), medianOurs / Median(flushedAll));
    std::printf("peak memory growth:    %.1f MB during the saves (target < 16 MB)\n",
                static_cast<double>(growthKb) / 1024.0);
    return 0;
}

int main(int argc, char* argv[]) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_save: %s\n", error.what());
        return 1;
    }
}
