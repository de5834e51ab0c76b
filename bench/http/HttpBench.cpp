// Throughput of the HTTP routines beside the curl command-line tool, fetching the same 200 MB
// file from a local nginx in the same run, and the peak memory of this process for each. The
// "data discarded" line is the transport alone, and the memory fill (fresh memory of the body's
// size filled by memcpy) what any in-memory read must do at least: the in-memory reads are shown
// beside both.
//
//   bench_http [size-in-MB]     (default 200)
//
// Each fetch runs five times and the best time counts (the first run of curl also warms the
// page cache). Peak memory is reset before each of our fetches (/proc/self/clear_refs), so each
// line shows the peak of that fetch alone.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/HttpDownload.h"
#include "platform/http/HttpGlobal.h"
#include "platform/http/HttpReadWhole.h"
#include "tests/platform/http/TestServer.h"
#include "web/FetchPage.h"

extern char** environ;

namespace {

using namespace qubrelo;
using Clock = std::chrono::steady_clock;

long ReadStatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

int RunProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Measure {
    double seconds = 1e30;
    long peakKb = 0;
    long growthKb = 0;  // peak during a run minus the resident size just before it
    bool ok = true;
};

// Best of five runs of fetch, which returns whether the whole file arrived.
Measure Time(const std::function<bool()>& fetch) {
    Measure m;
    for (int i = 0; i < 5; ++i) {
        ResetPeakMemory();
        const long before = ReadStatusKb("VmRSS:");
        const auto start = Clock::now();
        const bool ok = fetch();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        m.ok = m.ok && ok;
        if (s < m.seconds) m.seconds = s;
        const long peak = ReadStatusKb("VmHWM:");
        m.peakKb = std::max(m.peakKb, peak);
        m.growthKb = std::max(m.growthKb, peak - before);
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::uint64_t size = megabytes * 1024 * 1024;
    http::HttpGlobalInit curlInit;
    testing::TemporaryDirectory directory;
    const auto root = directory.path() / "www";
    std::filesystem::create_directories(root);
    {
        std::ofstream file(root / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::uint64_t written = 0; written < size; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>(testing::PatternByte(written + i) % 255 + 1);
            file.write(block.data(), static_cast<std::streamsize>(
                                         std::min<std::uint64_t>(block.size(), size - written)));
        }
    }

    const testing::LoopbackNginx nginx(root, std::chrono::seconds(1800));
    if (!nginx.ok()) {
        std::fprintf(stderr, "nginx did not start (see %s)\n", nginx.ErrorLog().c_str());
        return 1;
    }
    const std::string url = "http://" + nginx.HostPort() + "/big.bin";
    const auto target = directory.path() / "saved.bin";

    std::printf("file: %llu MB from nginx on 127.0.0.1\n",
                static_cast<unsigned long long>(megabytes));
    const long baselineKb = ReadStatusKb("VmRSS:");

    const Measure curlNull = Time([&] {
        return RunProcess({"curl", "-s", "-o", "/dev/null", url}) == 0;
    });
    // What any in-memory read must do at least: fill fresh memory of the body's size, here with
    // plain copies of 512 KiB (libcurl's chunk size), the pages faulted in one at a time.
    const Measure fill = Time([&] {
        const std::vector<char> chunk(512 * 1024, 'x');
        const auto memory = std::make_unique_for_overwrite<char[]>(size);
        for (std::uint64_t at = 0; at < size; at += chunk.size()) {
            std::memcpy(memory.get() + at, chunk.data(),
                        std::min<std::uint64_t>(chunk.size(), size - at));
        }
        // Read back, so the copies cannot be left out.
        return memory[size / 2] == 'x';
    });
    const Measure discard =
        Time([&] { return http::HttpDownload(url, [](auto) { return true; }).received == size; });
    const Measure readWhole = Time([&] { return HttpReadWhole(url).size() == size; });
    // The page text alone, as the lookups fetch it: the text can take the body's buffer over.
    const Measure fetchPage = Time([&] { return FetchPage(url, {}).size() == size; });
    // With the body bytes as well, the page text is a second copy.
    const Measure fetchPageBody = Time([&] {
        ByteBuffer body;
        FetchPageArgs args;
        args.responseBody = &body;
        const Text page = FetchPage(url, args);
        return body.size() == size && page.size() == size;
    });
    const Measure curlFile = Time([&] {
        std::filesystem::remove(target);
        return RunProcess({"curl", "-s", "-o", target.string(), url}) == 0 &&
               std::filesystem::file_size(target) == size;
    });
    const Measure download = Time([&] {
        std::filesystem::remove(target);
        const auto r =
            http::HttpDownloadToFile(url, [&](int) { return std::filesystem::path(target); });
        return r.error.ok() && std::filesystem::file_size(target) == size;
    });

    const auto mbps = [&](const Measure& m) {
        return static_cast<double>(size) / (1024.0 * 1024.0) / m.seconds;
    };
    const auto line = [&](const char* name, const Measure& m, const Measure& peer, bool memory,
                          const char* peerName = "curl") {
        std::printf("%-34s %8.1f MB/s  ratio to %s %.2f", name, mbps(m), peerName,
                    peer.seconds / m.seconds);
        if (memory) {
            std::printf("  peak RSS %6.1f MB (growth %6.1f MB)", m.peakKb / 1024.0,
                        m.growthKb / 1024.0);
        }
        std::printf("%s\n", m.ok ? "" : "  INCOMPLETE");
    };
    std::printf("%-34s %8.1f MB/s\n", "curl -s -o /dev/null", mbps(curlNull));
    line("fresh memory filled by memcpy", fill, curlNull, true);
    line("HttpDownload, data discarded", discard, curlNull, true);
    line("HttpReadWhole", readWhole, curlNull, true);
    line("HttpReadWhole", readWhole, fill, false, "the fill");
    line("FetchPage", fetchPage, curlNull, true);
    line("FetchPage", fetchPage, fill, false, "the fill");
    line("FetchPage with the body bytes", fetchPageBody, curlNull, true);
    std::printf("%-34s %8.1f MB/s\n", "curl -s -o file", mbps(curlFile));
    line("HttpDownloadToFile", download, curlFile, true);
    std::printf(
        "baseline RSS before the fetches: %.1f MB; in memory, the growth stays near the body's "
        "size (the copy beside the body bytes aside); to a file, it stays under 16 MB\n",
        baselineKb / 1024.0);
    return readWhole.ok && fetchPage.ok && fetchPageBody.ok && download.ok && curlNull.ok &&
                   curlFile.ok
               ? 0
               : 1;
}
