#include "app/get/GetRun.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include "app/core/SaveNames.h"
#include "app/get/GetLink.h"
#include "app/options/BuiltIn.h"
#include "app/options/RunOptions.h"
#include "platform/http/Cancellation.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

// How often a terminal's progress lines are drawn again.
constexpr int kRedrawMs = 200;

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Blocks the stopping signalFd on this thread (and the threads it starts) while it lives, so they
// arrive through a descriptor the main loop polls instead of ending the process mid-write.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, signal);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    const sigset_t& set() const { return set_; }

  private:
    sigset_t set_;
    sigset_t previous_;
};

std::string Trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n\f\v");
    return line.substr(first, last - first + 1);
}

void ReadLinkLines(std::istream& in, std::vector<std::string>& links) {
    std::string line;
    while (std::getline(in, line)) {
        std::string link = Trimmed(line);
        if (!link.empty() && link[0] != '#') links.push_back(std::move(link));
    }
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a closed pipe: nothing more can be told
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Terminal columns a UTF-8 text takes: wide (East Asian) characters two, others one.
std::size_t Columns(std::string_view text, std::size_t limit, std::size_t& cut) {
    std::size_t columns = 0;
    std::size_t at = 0;
    cut = text.size();
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t width = lead >= 0xE1 ? 2 : 1;
        if (columns + width > limit) {
            cut = at;
            return columns;
        }
        columns += width;
        at += length;
    }
    return columns;
}

std::string TimeLeft(const http::DownloadProgress& progress) {
    if (!progress.total || progress.bytesPerSecond <= 0 || *progress.total < progress.received) {
        return "--:--";
    }
    const long long seconds = std::llround(
        static_cast<double>(*progress.total - progress.received) / progress.bytesPerSecond);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", seconds / 60, seconds % 60);
    return buffer;
}

struct Row {
    bool active = false;
    bool saving = false;
    std::string name;
    http::DownloadProgress progress;
};

std::string RowText(const Row& row) {
    if (!row.saving) return row.name + "  查询中";
    return row.name + "  " + TextToUtf8(DownloadProgressText(row.progress)) + "  剩余 " +
           TimeLeft(row.progress);
}

std::string JsonLine(const LinkOutcome& outcome, bool list) {
    nlohmann::ordered_json object;
    object["link"] = outcome.link;
    if (outcome.id) object["id"] = *outcome.id;
    if (outcome.interrupted) {
        object["error"] = "已中断";
    } else if (outcome.failure) {
        object["error"] = outcome.failure->reason;
    } else if (list) {
        nlohmann::ordered_json available;
        available["32"] = outcome.available[1];
        available["64"] = outcome.available[2];
        available["128"] = outcome.available[3];
        available["source"] = outcome.available[0];
        object["available"] = std::move(available);
    } else {
        object["saved"] = outcome.saved.string();
        object["bytes"] = outcome.bytes;
    }
    // Links are bytes from the user: what is not UTF-8 is shown replaced, never refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string TextLine(const LinkOutcome& outcome, bool list) {
    if (list) {
        const auto mark = [&](std::size_t slot) { return outcome.available[slot] ? "真" : "假"; };
        return "声音 " + outcome.id.value_or("") + "：32 " + mark(1) + "  64 " + mark(2) +
               "  128 " + mark(3) + "  源音频 " + mark(0) + "\n";
    }
    return "已保存 " + outcome.saved.string() + "（" + std::to_string(outcome.bytes) + " 字节）\n";
}

// The line standard error gets when a link ends, or nothing.
std::string EndLine(const LinkOutcome& outcome, bool quiet) {
    if (outcome.interrupted) return quiet ? "" : "已中断：" + outcome.link + "\n";
    if (outcome.failure) return outcome.link + "：" + outcome.failure->message + "\n";
    return quiet ? "" : "完成：" + outcome.link + "\n";
}

class ProgressArea {
  public:
    explicit ProgressArea(bool shown) : shown_(shown) {}

    // Removes the drawn lines so other lines can be written in their place.
    std::string Erase() {
        if (drawn_ == 0) return {};
        std::string text = "\x1b[" + std::to_string(drawn_) + "F\x1b[J";
        drawn_ = 0;
        return text;
    }

    std::string Draw(const std::vector<Row>& rows) {
        if (!shown_) return {};
        winsize size{};
        const std::size_t width =
            ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
        std::string text;
        for (const Row& row : rows) {
            if (!row.active) continue;
            const std::string line = RowText(row);
            std::size_t cut = 0;
            Columns(line, width - 1, cut);  // never wrap: a wrapped line breaks the erasing
            text += line.substr(0, cut) + "\n";
            ++drawn_;
        }
        return text;
    }

  private:
    bool shown_;
    int drawn_ = 0;
};

}  // namespace

std::variant<std::vector<std::string>, UsageError> CollectLinks(const GetOptions& options,
                                                                std::istream& standardInput) {
    std::vector<std::string> links;
    for (const LinkSource& source : options.sources) {
        if (!source.isFile) {
            links.push_back(source.text);
        } else if (source.text == "-") {
            ReadLinkLines(standardInput, links);
        } else {
            std::ifstream file(source.text);
            if (!file) return UsageError{"无法读取链接文件：" + source.text};
            ReadLinkLines(file, links);
            if (file.bad()) return UsageError{"读取链接文件出错：" + source.text};
        }
    }
    return links;
}

std::variant<AppConfig, UsageError> RunConfig(const GetOptions& options) {
    auto file = options::ReadSettingsFile(options::SettingsFilePath());
    if (const auto* exit = std::get_if<options::Exit>(&file)) {
        return UsageError{Trimmed(exit->err)};
    }
    options::Overrides commandLine;
    const auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    commandLine.siteDomain = given(options.siteDomain);
    commandLine.apiHost = given(options.apiHost);
    commandLine.staticHost = given(options.staticHost);
    commandLine.proxy = given(options.proxy);
    return ConfigForRun(options::Resolve(options::BuiltInHostValues(),
                                         std::get<options::Overrides>(file), commandLine));
}

int RunLinks(const GetOptions& options, const AppConfig& config,
             const std::vector<std::string>& links) {
    const BlockedSignals blocked;
    const UniqueFd signalFd(::signalfd(-1, &blocked.set(), SFD_CLOEXEC | SFD_NONBLOCK));
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (signalFd.get() < 0 || wake.get() < 0) {
        // Without them a stop could not be heard or the end of a link not seen.
        WriteAll(STDERR_FILENO, "qubrelo-get：无法创建事件描述符\n");
        return 1;
    }
    const bool progressShown = !options.quiet && ::isatty(STDERR_FILENO) == 1;

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::optional<LinkOutcome>> outcomes(links.size());
    const std::size_t workerCount =
        std::min<std::size_t>(static_cast<std::size_t>(options.jobs), links.size());
    std::vector<Row> rows(workerCount);
    std::size_t workersDone = 0;
    std::atomic<std::size_t> next{0};
    const auto wakeMain = [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake.get(), &one, sizeof one);
    };

    const auto work = [&](std::size_t worker) {
        SetThreadStopFlag(&stop);
        LinkReporter reporter;
        reporter.onStage = [&](const std::string& name) {
            const std::lock_guard guard(lock);
            rows[worker] = Row{.active = true, .saving = false, .name = name, .progress = {}};
        };
        reporter.onProgress = [&](const http::DownloadProgress& progress) {
            const std::lock_guard guard(lock);
            rows[worker].saving = true;
            rows[worker].progress = progress;
        };
        while (!stop.load()) {
            const std::size_t index = next.fetch_add(1);
            if (index >= links.size()) break;
            LinkOutcome outcome = ProcessLink(links[index], config, options, reporter);
            {
                const std::lock_guard guard(lock);
                outcomes[index] = std::move(outcome);
                rows[worker].active = false;
            }
            wakeMain();
        }
        SetThreadStopFlag(nullptr);
        {
            const std::lock_guard guard(lock);
            ++workersDone;
        }
        wakeMain();
    };

    int stopSignal = 0;
    bool anyFailed = false;
    std::size_t printed = 0;
    std::vector<bool> announced(links.size(), false);
    ProgressArea area(progressShown);
    std::string out;
    std::string err;
    const auto report = [&](const LinkOutcome& outcome, std::size_t index) {
        if (!announced[index]) {
            announced[index] = true;
            err += EndLine(outcome, options.quiet);
        }
    };
    const auto print = [&](const LinkOutcome& outcome) {
        anyFailed = anyFailed || outcome.failure.has_value();
        if (options.json) {
            out += JsonLine(outcome, options.list);
        } else if (outcome.Succeeded()) {
            out += TextLine(outcome, options.list);
        }
    };
    const auto flush = [&] {
        if (!err.empty()) WriteAll(STDERR_FILENO, err);
        if (!out.empty()) WriteAll(STDOUT_FILENO, out);
        out.clear();
        err.clear();
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t worker = 0; worker < workerCount; ++worker) {
            try {
                workers.emplace_back(work, worker);
            } catch (const std::system_error&) {
                break;  // the threads that did start take every link
            }
        }
        if (workers.empty() && !links.empty()) {
            WriteAll(STDERR_FILENO, "qubrelo-get：无法启动工作线程\n");
            return 1;
        }
        bool done = workers.empty();
        while (!done) {
            pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            ::poll(fds, 2, progressShown ? kRedrawMs : -1);
            signalfd_siginfo info{};
            while (::read(signalFd.get(), &info, sizeof info) == sizeof info) {
                if (stopSignal == 0) stopSignal = static_cast<int>(info.ssi_signo);
                stop.store(true);
            }
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(wake.get(), &count, sizeof count);

            err += area.Erase();
            {
                const std::lock_guard guard(lock);
                for (std::size_t index = 0; index < links.size(); ++index) {
                    if (outcomes[index]) report(*outcomes[index], index);
                }
                while (printed < links.size() && outcomes[printed]) print(*outcomes[printed++]);
                err += area.Draw(rows);
                done = workersDone == workers.size();
            }
            flush();
        }
    }
    // Only an interruption leaves links without an outcome.
    std::size_t neverStarted = 0;
    for (; printed < links.size(); ++printed) {
        if (!outcomes[printed]) {
            outcomes[printed] = InterruptedLink(links[printed]);
            announced[printed] = true;
            ++neverStarted;
        }
        report(*outcomes[printed], printed);
        print(*outcomes[printed]);
    }
    if (neverStarted > 0) {
        err += "已中断，" + std::to_string(neverStarted) + " 个链接没有处理\n";
    }
    flush();
    if (stopSignal != 0) return 128 + stopSignal;
    return anyFailed ? 1 : 0;
}

}  // namespace qubrelo::get
