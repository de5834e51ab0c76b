#include "app/get/GetRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/SaveNames.h"
#include "app/get/GetLink.h"
#include "app/get/ProgressRows.h"
#include "app/get/RunNames.h"
#include "app/get/RunSummary.h"
#include "app/get/TerminalText.h"
#include "app/options/BuiltIn.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "platform/console/Console.h"
#include "platform/http/ConnectionCache.h"
#include "platform/http/RateLimiter.h"
#include "text/Ascii.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

// How often a terminal's rows are drawn again, at most; the lines of the links that ended in
// between wait for it, so a burst of them costs one redraw.
constexpr std::chrono::milliseconds kRedraw{100};

// Links read and not yet printed, at most: what endless input may cost in memory (each link
// at most kMaxLinkLineBytes), and how far output in input order waits for a slow link.
constexpr std::size_t kLinksHeld = 64;

// Text waiting to be written, at most: links that fail as they are read end faster than any
// redraw, and their lines go out in pieces this large (a write each, not one per line).
constexpr std::size_t kTextHeld = 64 * 1024;

// Standard error that fails has no one left to tell: its text is lost and the run goes on.
void Tell(std::string_view text) {
    static_cast<void>(console::Write(console::Stream::Error, text));
}

// What a summary says of the sources whose links could not be counted.
std::string UncountedText(const std::vector<std::string>& sources) {
    std::string names;
    for (const std::string& source : sources) {
        if (!names.empty()) names += "、";
        names +=
            source == "-" ? "标准输入" : "链接文件 " + console::EscapeForTerminal(source) + " ";
    }
    return "；" + names + "中还未读取的链接无法计数";
}

std::string JsonLine(const LinkOutcome& outcome, bool list) {
    nlohmann::ordered_json object;
    object["link"] = outcome.link;
    if (outcome.id) object["id"] = *outcome.id;
    if (outcome.interrupted) {
        object["error"] = "已中断";
    } else if (outcome.failure) {
        object["error"] = outcome.failure->reason;
    } else if (outcome.skipped && outcome.skipReason == LinkOutcome::SkipReason::Archive) {
        object["skipped"] = "archive";
    } else if (outcome.skipped) {
        object["skipped"] = true;
        object["file"] = options::Utf8Text(outcome.saved);
    } else if (list) {
        nlohmann::ordered_json available;
        available["32"] = outcome.available[1];
        available["64"] = outcome.available[2];
        available["128"] = outcome.available[3];
        available["source"] = outcome.available[0];
        object["available"] = std::move(available);
    } else {
        object["saved"] = options::Utf8Text(outcome.saved);
        object["bytes"] = outcome.bytes;
    }
    // Links are bytes from the user: what is not UTF-8 is shown replaced, never refused. The
    // controls JSON lets through raw are escaped too, for a terminal reading the lines.
    return EscapeJsonControls(
               object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

// shown: how a path or an id goes to standard output (escaped when that is a terminal).
std::string TextLine(const LinkOutcome& outcome, bool list,
                     const std::function<std::string(std::string_view)>& shown) {
    if (list) {
        const auto mark = [&](std::size_t slot) {
            return TextToUtf8(outcome.available[slot] ? AvailableMark() : UnavailableMark());
        };
        return "声音 " + shown(outcome.id.value_or("")) + "：32 " + mark(1) + "  64 " + mark(2) +
               "  128 " + mark(3) + "  源音频 " + mark(0) + "\n";
    }
    if (outcome.skipped && outcome.skipReason == LinkOutcome::SkipReason::Archive)
        return "已跳过 声音 " + shown(outcome.id.value_or("")) + "（已在归档中）\n";
    if (outcome.skipped)
        return "已跳过 " + shown(options::Utf8Text(outcome.saved)) + "（文件已存在）\n";
    return "已保存 " + shown(options::Utf8Text(outcome.saved)) + "（" +
           std::to_string(outcome.bytes) + " 字节）\n";
}

// The line standard error gets when a link ends, if any, added to err. The link is escaped
// whole: a list must not be able to move the cursor or fake a line. The reason is the program's
// own words, a line without a break, which the writer escapes as it escapes all it writes.
void AddEndLine(std::string& err, const LinkOutcome& outcome, bool quiet) {
    const bool failed = !outcome.interrupted && outcome.failure;
    if (!failed) {
        if (quiet) return;
        err += outcome.interrupted ? "已中断：" : outcome.skipped ? "已跳过：" : "完成：";
    }
    err += console::EscapeForTerminal(outcome.link);
    if (failed) {
        err += "：";
        err += outcome.failure->message;
    }
    err += '\n';
}

}  // namespace

std::string OutputFailureLine(const console::WriteResult& failed) {
    using Failure = console::WriteResult::Failure;
    std::string reason;
    switch (failed.failure) {
        case Failure::NotOpen:
            reason = "没有打开";
            break;
        case Failure::ReaderGone:
            reason = "读取的一端已关闭";
            break;
        case Failure::Full:
            reason = "设备已满";
            break;
        case Failure::None:
        case Failure::Other:
            reason = "系统错误 " + std::to_string(failed.systemError);
            break;
    }
    return "qubrelo-get：无法写入标准输出：" + reason + "\n";
}

std::variant<AppConfig, UsageError> RunConfig(const GetOptions& options) {
    // In the help's language; the program's name goes before it with every usage error.
    auto file = options::ReadSettings(options::SettingsFilePath(), options::UserLanguage());
    if (auto* refusal = std::get_if<std::string>(&file)) {
        return UsageError{std::move(*refusal)};
    }
    options::Overrides commandLine;
    const auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    commandLine.siteDomain = given(options.siteDomain);
    commandLine.apiHost = given(options.apiHost);
    commandLine.staticHost = given(options.staticHost);
    commandLine.proxy = given(options.proxy);
    AppConfig config = ConfigForRun(options::Resolve(
        options::BuiltInHostValues(), std::get<options::Overrides>(file), commandLine));
    if (options.timeout) {
        config.bounds.lookupDeadline = *options.timeout;
        config.bounds.saveLowSpeed.time = *options.timeout;
    }
    return config;
}

int RunLinks(const GetOptions& options, const AppConfig& config, LinkInput& input,
             Archive* archive) {
    const auto started = std::chrono::steady_clock::now();
    // Made before any worker starts: on Linux the stop signals are blocked for the threads it
    // starts, so they reach the loop below.
    const std::unique_ptr<console::RunWait> wait = console::RunWait::Open();
    if (!wait) {
        // Without it a stop could not be heard or the end of a link not seen.
        Tell("qubrelo-get：无法创建事件描述符\n");
        return 1;
    }
    // A row for each running link, when standard error is a terminal that follows the cursor
    // sequences and nothing else writes to: standard output piped through another program (tee,
    // jq) would land its lines among the rows at moments they cannot know of, to be erased.
    const bool rowsShown = !options.quiet && console::IsTerminal(console::Stream::Error) &&
                           !console::ThroughAnotherProgram(console::Stream::Output) &&
                           console::EnableTerminalSequences(console::Stream::Error);
    const bool outputOnTerminal = console::IsTerminal(console::Stream::Output);
    const auto jobs = static_cast<std::size_t>(options.jobs);

    // A link read and waiting for a worker.
    struct Work {
        std::size_t index = 0;  // in input order
        std::string link;
    };
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable workReady;
    // Under lock: the links waiting for a worker, whether more can come, the outcomes the main
    // thread has not taken yet, what the running links reported and the workers that have ended.
    // Workers only report; the main thread alone draws.
    std::deque<Work> queue;
    bool inputDone = false;
    std::map<std::size_t, LinkOutcome> ended;
    std::map<std::size_t, LinkRow> running;  // by index, so rows show in input order
    std::size_t workersDone = 0;
    // The saves' names, in input order: each link is enlisted as it is queued, and its worker
    // names its file in that order once the lookup has told the bitrate (RunNames.h). A link
    // without an id names no file and is not enlisted.
    RunNames names(options.output, options.directory, options.noClobber);
    // The lookups and saves of every worker reuse these connections, one per worker and host.
    const auto connections = std::make_shared<http::ConnectionCache>();
    // One cap for the run: every running save takes its bytes from it.
    const auto rateLimiter =
        options.limitRate > 0 ? std::make_shared<http::RateLimiter>(options.limitRate) : nullptr;

    const auto wakeMain = [&wait] { wait->Wake(); };
    const auto work = [&] {
        std::size_t current = 0;  // the index of the link this worker runs
        LinkReporter reporter;
        if (rowsShown) {
            // A link's first stage names it by its id, the next one by the file it saves.
            reporter.onStage = [&](const std::string& name) {
                std::string shown = console::EscapeForTerminal(name);
                const std::lock_guard guard(lock);
                LinkRow& row = running[current];
                if (row.id.empty()) {
                    row.id = std::move(shown);
                } else {
                    row.name = std::move(shown);
                    row.progress.reset();
                }
            };
            reporter.onProgress = [&](const http::DownloadProgress& progress) {
                const std::lock_guard guard(lock);
                running[current].progress = progress;
            };
        }
        for (;;) {
            Work next;
            {
                std::unique_lock guard(lock);
                workReady.wait(guard, [&] { return stop.load() || inputDone || !queue.empty(); });
                if (stop.load() || queue.empty()) break;
                next = std::move(queue.front());
                queue.pop_front();
            }
            current = next.index;
            LinkOutcome outcome =
                ProcessLink(next.link, config, options, reporter,
                            {&names, next.index, archive, &stop}, connections, rateLimiter);
            {
                // Together: the main thread sees the link running or ended, never both.
                const std::lock_guard guard(lock);
                ended.emplace(next.index, std::move(outcome));
                running.erase(next.index);
            }
            wakeMain();
        }
        {
            const std::lock_guard guard(lock);
            ++workersDone;
        }
        wakeMain();
    };
    // Tells the workers that no more links come, or that they stop: they end once the queue is
    // empty, or at once.
    const auto release = [&](bool stopping) {
        {
            const std::lock_guard guard(lock);
            inputDone = true;
            if (stopping) stop.store(true);
        }
        workReady.notify_all();
    };

    bool anyFailed = false;
    bool inputFailed = false;
    // The first write to standard output that failed: told once, and the run stops.
    std::optional<console::WriteResult> outputFailure;
    std::size_t read = 0;     // links read so far: the next one's index
    std::size_t printed = 0;  // links whose outcome standard output has had
    std::size_t queuedEver = 0;
    std::map<std::size_t, LinkOutcome> waiting;  // ended, before their turn on standard output
    // The closing summary's figures, of the links printed.
    RunSummary summary;
    std::optional<ProgressRows> rows;
    if (rowsShown) rows.emplace(console::SizeOf(console::Stream::Error));
    auto nextDraw = std::chrono::steady_clock::now();
    std::string out;
    std::string err;
    const auto shown = [outputOnTerminal](std::string_view text) {
        return outputOnTerminal ? console::EscapeForTerminal(text) : std::string(text);
    };
    const auto print = [&](const LinkOutcome& outcome) {
        anyFailed = anyFailed || outcome.failure.has_value();
        summary.Add(outcome);
        if (options.json) {
            out += JsonLine(outcome, options.list);
        } else if (outcome.Succeeded()) {
            out += TextLine(outcome, options.list, shown);
        }
    };
    const auto printInOrder = [&] {
        for (auto first = waiting.begin(); first != waiting.end() && first->first == printed;
             first = waiting.begin()) {
            print(first->second);
            waiting.erase(first);
            ++printed;
        }
    };
    // A link that ended: its line on standard error now, its outcome in its turn.
    const auto linkEnded = [&](std::size_t index, LinkOutcome outcome) {
        AddEndLine(err, outcome, options.quiet);
        if (index == printed && waiting.empty()) {
            print(outcome);
            ++printed;
        } else {
            waiting.emplace(index, std::move(outcome));
            printInOrder();
        }
    };
    // Without rows, lines go out as they come. With them, the lines wait for the next redraw,
    // which writes them where the rows were and draws the rows again below them. Standard
    // output's lines come in between: on the same terminal they stay above the rows too.
    // Returns whether standard output failed just now.
    const auto flush = [&](const std::vector<LinkRow>& shownRows, bool redraw) {
        if (rows) {
            if (!redraw || (err.empty() && out.empty() && !rows->Changed(shownRows))) return false;
            static_cast<void>(console::WriteRaw(console::Stream::Error, rows->Lift()));
        }
        bool failedNow = false;
        if (!err.empty()) Tell(err);
        if (!out.empty() && !outputFailure) {
            const console::WriteResult written = console::Write(console::Stream::Output, out);
            if (!written.Written()) {
                outputFailure = written;
                failedNow = true;
                Tell(OutputFailureLine(written));
            }
        }
        if (rows) {
            static_cast<void>(console::WriteRaw(console::Stream::Error, rows->Draw(shownRows)));
        }
        out.clear();
        err.clear();
        return failedNow;
    };

    {
        std::vector<std::jthread> workers;
        // Declared after the workers, so it goes first: whatever ends this block, they are told
        // to stop before they are joined.
        const struct StopOnExit {
            const decltype(release)& stopWorkers;
            ~StopOnExit() { stopWorkers(true); }
        } stopOnExit{release};

        bool released = false;
        for (;;) {
            // Take the links that are there, while fewer than kLinksHeld wait to be printed and
            // their text fits.
            bool mustRead = false;
            const auto roomToRead = [&] {
                return !stop.load() && !released && read - printed < kLinksHeld &&
                       err.size() + out.size() < kTextHeld;
            };
            while (roomToRead()) {
                std::optional<InputLink> link = input.Next();
                if (!link) {
                    mustRead = input.WaitingInput().has_value();
                    break;
                }
                const std::size_t index = read++;
                if (link->tooLong) {
                    linkEnded(index, TooLongLink(link->link));
                    continue;
                }
                auto id = CommandLinkId(link->link);
                if (auto* failure = std::get_if<LinkFailure>(&id)) {
                    // Known without a lookup: no worker needed, so a list of such lines fails at
                    // the speed of reading it.
                    LinkOutcome outcome;
                    outcome.link = std::move(link->link);
                    outcome.failure = std::move(*failure);
                    linkEnded(index, std::move(outcome));
                    continue;
                }
                names.Enlist(index, TextToUtf8(std::get<Text>(id)));
                if (archive != nullptr) archive->Enlist(index, TextToUtf8(std::get<Text>(id)));
                {
                    const std::lock_guard guard(lock);
                    queue.push_back(Work{index, std::move(link->link)});
                }
                workReady.notify_one();
                // One worker for each of the first links, up to the jobs asked for.
                ++queuedEver;
                if (workers.size() < std::min(jobs, queuedEver)) {
                    try {
                        workers.emplace_back(work);
                    } catch (const std::system_error&) {
                        if (workers.empty()) {
                            Tell("qubrelo-get：无法启动工作线程\n");
                            return 1;
                        }
                    }
                }
            }
            if (!released && input.Ended()) {
                if (const auto& error = input.ReadError()) {
                    err += "qubrelo-get：" + console::EscapeForTerminal(*error) + "\n";
                    inputFailed = true;
                }
                release(false);
                released = true;
            }

            const auto now = std::chrono::steady_clock::now();
            const bool redraw = rows && (now >= nextDraw || err.size() + out.size() >= kTextHeld);
            if (redraw) nextDraw = now + kRedraw;
            std::vector<LinkRow> shownRows;
            bool done = false;
            {
                const std::lock_guard guard(lock);
                if (archive != nullptr) err += archive->TakeWarnings();
                for (auto& [index, outcome] : ended) {
                    AddEndLine(err, outcome, options.quiet);
                    waiting.emplace(index, std::move(outcome));
                }
                ended.clear();
                if (redraw) {
                    for (const auto& [index, row] : running) shownRows.push_back(row);
                }
                done = (released || stop.load()) && workersDone == workers.size();
            }
            printInOrder();
            if (done) break;  // the last redraw, below, leaves no rows
            if (flush(shownRows, redraw)) {
                // Nothing more can be reported: stop as on a stop signal, and look again at
                // once, as no worker may be left to wake this thread.
                release(true);
                continue;
            }
            // Printing may have made room for links the loop stopped reading when the window
            // was full: read them now. Waiting instead could wait for good, with every worker
            // idle and nothing left to wake this thread.
            if (!mustRead && !input.Ended() && roomToRead()) continue;

            const std::optional<console::NativeInput> waitingInput =
                mustRead && !stop.load() ? input.WaitingInput() : std::nullopt;
            std::optional<std::chrono::milliseconds> timeout;
            if (rows) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    nextDraw - std::chrono::steady_clock::now());
                timeout = std::max(left, std::chrono::milliseconds(0));
            }
            const console::RunWait::Events events = wait->Wait(waitingInput, timeout);
            // The next redraw cuts the rows to the new width.
            if (events.resized && rows) rows->Resize(console::SizeOf(console::Stream::Error));
            if (wait->StopStatus() != 0 && !stop.load()) release(true);
            if (waitingInput && !stop.load() && events.inputReady) input.Read();
        }
    }
    // Every worker has ended. Only a stop leaves links that never started.
    const std::size_t neverStarted = queue.size();
    for (Work& left : queue) waiting.emplace(left.index, InterruptedLink(left.link));
    queue.clear();
    if (archive != nullptr) err += archive->TakeWarnings();
    for (auto& [index, outcome] : ended) {
        AddEndLine(err, outcome, options.quiet);
        waiting.emplace(index, std::move(outcome));
    }
    ended.clear();
    printInOrder();
    const int stopStatus = wait->StopStatus();
    if (stopStatus != 0 || outputFailure) {
        // Every link not started, read or not; the input's are counted, not held.
        const LinkInput::Left left = input.CountLeft();
        summary.AddNeverRead(left.links);
        if (neverStarted + left.links > 0 || !left.uncounted.empty()) {
            err += (stopStatus != 0 ? "已中断，" : "已停止，") +
                   std::to_string(neverStarted + left.links) + " 个链接没有处理" +
                   (left.uncounted.empty() ? "" : UncountedText(left.uncounted)) + "\n";
        }
    }
    flush({}, true);
    // Last, below the rows' place and the line of the links left. A run that read no link, as
    // from an empty file, says nothing, as it always did.
    if (read > 0) {
        const auto taken = std::chrono::steady_clock::now() - started;
        if (options.json && !outputFailure) {
            const console::WriteResult written = console::Write(
                console::Stream::Output, SummaryJsonLine(summary, options.list, taken));
            if (!written.Written()) {
                outputFailure = written;
                Tell(OutputFailureLine(written));
            }
        }
        if (!options.quiet) Tell(SummaryText(summary, options.list, taken));
    }
    if (stopStatus != 0) return stopStatus;
    if (outputFailure) return kOutputFailedStatus;
    if (inputFailed) return 2;
    return anyFailed ? 1 : 0;
}

}  // namespace qubrelo::get
