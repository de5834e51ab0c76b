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
#include "platform/files/AtomicFile.h"
#include "platform/http/ConnectionCache.h"
#include "platform/http/RateLimiter.h"
#include "text/Ascii.h"
#include "text/CodePage.h"

namespace qubrelo::get {
namespace {

// How often a terminal's rows are drawn again, at most; the lines of the links
// that ended in between wait for it, so a burst of them costs one redraw.
constexpr std::chrono::milliseconds kRedraw{100};

// Links read and not yet printed, at most: what endless input may cost in
// memory (each link at most kMaxLinkLineBytes), and how far output in input
// order waits for a slow link.
constexpr std::size_t kLinksHeld = 64;

// Text waiting to be written, at most: links that fail as they are read end
// faster than any redraw, and their lines go out in pieces this large (a write
// each, not one per line).
constexpr std::size_t kTextHeld = 64 * 1024;

// Workers beyond the jobs asked for, per job: they carry the flush and naming
// of files whose bytes are all in while the jobs' transfers go on (a worker
// holds a transfer only until its file's bytes are in). Each holds one open
// file at most. With one job the links run one after the other, their lines on
// standard error in input order too: none are added.
constexpr std::size_t kPlacingPerJob = 1;

std::size_t WorkersFor(std::size_t jobs) { return jobs > 1 ? jobs + jobs * kPlacingPerJob : 1; }

// Standard error that fails has no one left to tell: its text is lost and the
// run goes on.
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
    // Links are bytes from the user: what is not UTF-8 is shown replaced, never
    // refused. The controls JSON lets through raw are escaped too, for a terminal
    // reading the lines.
    return EscapeJsonControls(
               object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

// shown: how a path or an id goes to standard output (escaped when that is a
// terminal).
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

// The line standard error gets when a link ends, if any, added to err. The link
// is escaped whole: a list must not be able to move the cursor or fake a line.
// The reason is the program's own words, a line without a break, which the
// writer escapes as it escapes all it writes.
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

// One run of qubrelo-get: its workers, the links they share, and the main
// thread's loop that reads links, takes what ended, writes it in input order
// and waits. Workers only report, under lock_; the main thread alone reads,
// prints and draws.
class LinkRun {
  public:
    LinkRun(const GetOptions& options, const AppConfig& config, LinkInput& input, Archive* archive,
            console::RunWait& wait)
        : options_(options),
          config_(config),
          input_(input),
          archive_(archive),
          wait_(wait),
          // A row for each running link, when standard error is a terminal that
          // follows the cursor sequences and nothing else writes to: standard
          // output piped through another program (tee, jq) would land its lines
          // among the rows at moments they cannot know of, to be erased.
          rowsShown_(!options.quiet && console::IsTerminal(console::Stream::Error) &&
                     !console::ThroughAnotherProgram(console::Stream::Output) &&
                     console::EnableTerminalSequences(console::Stream::Error)),
          outputOnTerminal_(console::IsTerminal(console::Stream::Output)),
          jobs_(static_cast<std::size_t>(options.jobs)),
          freeTransfers_(jobs_),
          names_(options.output, options.directory, options.noClobber),
          rateLimiter_(options.limitRate > 0
                           ? std::make_shared<http::RateLimiter>(options.limitRate)
                           : nullptr) {
        if (rowsShown_) rows_.emplace(console::SizeOf(console::Stream::Error));
    }

    // The run to its end; returns the exit status RunLinks gives.
    int Run(std::chrono::steady_clock::time_point started) {
        if (!RunWorkers()) return 1;
        TakeLeftOver();
        TellLinksLeft();
        WriteOut({}, true);
        WriteSummary(started);
        return ExitStatus();
    }

  private:
    // A link read and waiting for a worker.
    struct Work {
        std::size_t index = 0;  // in input order
        std::string link;
    };

    // The main loop, while workers run: false when not one worker could start.
    bool RunWorkers() {
        std::vector<std::jthread> workers;
        // Declared after the workers, so it goes first: whatever ends this block,
        // they are told to stop before they are joined.
        const struct StopOnExit {
            LinkRun& run;
            ~StopOnExit() { run.Release(true); }
        } stopOnExit{*this};
        for (;;) {
            if (!ReadLinks(workers)) return false;
            ReleaseAtInputEnd();
            const bool redraw = RedrawDue();
            std::vector<LinkRow> shownRows;
            if (TakeEnded(redraw, shownRows, workers.size())) {
                return true;  // the last redraw, after the loop, leaves no rows
            }
            if (WriteOut(shownRows, redraw)) {
                // Nothing more can be reported: stop as on a stop signal, and look
                // again at once, as no worker may be left to wake this thread.
                Release(true);
                continue;
            }
            // Printing may have made room for links the loop stopped reading when the
            // window was full: read them now. Waiting instead could wait for good,
            // with every worker idle and nothing left to wake this thread.
            if (!mustRead_ && !input_.Ended() && RoomToRead()) continue;
            WaitForEvents();
        }
    }

    // While fewer than kLinksHeld links wait to be printed and their text fits.
    bool RoomToRead() const {
        return !stop_.load() && !released_ && read_ - printed_ < kLinksHeld &&
               err_.size() + out_.size() < kTextHeld;
    }

    // Takes the links that are there while there is room: each to a worker, or
    // ended at once when it is known to fail without a lookup. False when not one
    // worker could start.
    bool ReadLinks(std::vector<std::jthread>& workers) {
        mustRead_ = false;
        while (RoomToRead()) {
            std::optional<InputLink> link = input_.Next();
            if (!link) {
                mustRead_ = input_.WaitingInput().has_value();
                break;
            }
            const std::size_t index = read_++;
            if (link->tooLong) {
                LinkEnded(index, TooLongLink(link->link));
                continue;
            }
            auto id = CommandLinkId(link->link);
            if (!id.ok()) {
                // Known without a lookup: no worker needed, so a list of such lines
                // fails at the speed of reading it.
                LinkOutcome outcome;
                outcome.link = std::move(link->link);
                outcome.failure = std::move(id).error();
                LinkEnded(index, std::move(outcome));
                continue;
            }
            Queue(index, TextToUtf8(*id), std::move(link->link));
            if (!StartWorker(workers)) return false;
        }
        return true;
    }

    void Queue(std::size_t index, const std::string& id, std::string link) {
        names_.Enlist(index, id);
        if (archive_ != nullptr) archive_->Enlist(index, id);
        {
            const std::lock_guard guard(lock_);
            queue_.push_back(Work{index, std::move(link)});
        }
        workReady_.notify_one();
        ++queuedEver_;
    }

    // One worker for each of the first links, up to the jobs asked for and the
    // workers that flush and name their files meanwhile. False when not one could
    // start.
    bool StartWorker(std::vector<std::jthread>& workers) {
        if (workers.size() >= std::min(WorkersFor(jobs_), queuedEver_)) return true;
        try {
            workers.emplace_back(
                [this, faults = files::ScopedFileFault::OnThisThread()] { ServeLinks(faults); });
        } catch (const std::system_error&) {
            if (workers.empty()) {
                Tell("qubrelo-get：无法启动工作线程\n");
                return false;
            }
        }
        return true;
    }

    // No more links come: the workers end once the queue is empty.
    void ReleaseAtInputEnd() {
        if (released_ || !input_.Ended()) return;
        if (const auto& error = input_.ReadError()) {
            err_ += "qubrelo-get：" + console::EscapeForTerminal(*error) + "\n";
            inputFailed_ = true;
        }
        Release(false);
        released_ = true;
    }

    bool RedrawDue() {
        const auto now = std::chrono::steady_clock::now();
        const bool redraw = rows_ && (now >= nextDraw_ || err_.size() + out_.size() >= kTextHeld);
        if (redraw) nextDraw_ = now + kRedraw;
        return redraw;
    }

    // Takes the outcomes the workers reported, and with a redraw the running
    // links' rows. True when every worker has ended.
    bool TakeEnded(bool redraw, std::vector<LinkRow>& shownRows, std::size_t workers) {
        bool done = false;
        {
            const std::lock_guard guard(lock_);
            TakeEndedLocked();
            if (redraw) {
                for (const auto& [index, row] : running_) shownRows.push_back(row);
            }
            done = (released_ || stop_.load()) && workersDone_ == workers;
        }
        PrintInOrder();
        return done;
    }

    // Under lock_: the archive's lines and the ended links' lines on standard
    // error now, their outcomes waiting for their turn.
    void TakeEndedLocked() {
        if (archive_ != nullptr) err_ += archive_->TakeWarnings();
        for (auto& [index, outcome] : ended_) {
            AddEndLine(err_, outcome, options_.quiet);
            waiting_.emplace(index, std::move(outcome));
        }
        ended_.clear();
    }

    // Waits for a worker's report, input, a stop signal, a resize or the next
    // redraw.
    void WaitForEvents() {
        const std::optional<console::NativeInput> waitingInput =
            mustRead_ && !stop_.load() ? input_.WaitingInput() : std::nullopt;
        std::optional<std::chrono::milliseconds> timeout;
        if (rows_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                nextDraw_ - std::chrono::steady_clock::now());
            timeout = std::max(left, std::chrono::milliseconds(0));
        }
        const console::RunWait::Events events = wait_.Wait(waitingInput, timeout);
        // The next redraw cuts the rows to the new width.
        if (events.resized && rows_) rows_->Resize(console::SizeOf(console::Stream::Error));
        if (wait_.StopStatus() != 0 && !stop_.load()) Release(true);
        if (waitingInput && !stop_.load() && events.inputReady) input_.Read();
    }

    // Tells the workers that no more links come, or that they stop: they end once
    // the queue is empty, or at once.
    void Release(bool stopping) {
        {
            const std::lock_guard guard(lock_);
            inputDone_ = true;
            if (stopping) stop_.store(true);
        }
        workReady_.notify_all();
    }

    // A worker: takes links from the queue until none are left or the run stops,
    // under the file faults of the thread that started it.
    void ServeLinks(unsigned faults) {
        const files::ScopedFileFault inheritedFaults(faults);
        std::size_t current = 0;    // the index of the link this worker runs
        bool transferring = false;  // this worker holds one of the free transfers (under lock_)
        // Once a link's bytes are all in, its row goes while the file is flushed and named:
        // the rows are the transfers, at most -j of them.
        const auto endTransfer = [&] {
            {
                const std::lock_guard guard(lock_);
                if (!transferring) return;
                transferring = false;
                ++freeTransfers_;
                running_.erase(current);
            }
            workReady_.notify_one();
        };
        LinkReporter reporter;
        reporter.onTransferred = endTransfer;
        if (rowsShown_) {
            // A link's first stage names it by its id, the next one by the file it
            // saves.
            reporter.onStage = [&](const std::string& name) {
                std::string shown = console::EscapeForTerminal(name);
                const std::lock_guard guard(lock_);
                LinkRow& row = running_[current];
                if (row.id.empty()) {
                    row.id = std::move(shown);
                } else {
                    row.name = std::move(shown);
                    row.progress.reset();
                }
            };
            reporter.onProgress = [&](const http::DownloadProgress& progress) {
                const std::lock_guard guard(lock_);
                if (const auto row = running_.find(current); row != running_.end()) {
                    row->second.progress = progress;
                }
            };
        }
        for (;;) {
            Work next;
            {
                std::unique_lock guard(lock_);
                workReady_.wait(guard, [&] {
                    return stop_.load() || (queue_.empty() ? inputDone_ : freeTransfers_ > 0);
                });
                if (stop_.load() || queue_.empty()) break;
                next = std::move(queue_.front());
                queue_.pop_front();
                --freeTransfers_;
                transferring = true;
            }
            current = next.index;
            LinkOutcome outcome =
                ProcessLink(next.link, config_, options_, reporter,
                            {&names_, next.index, archive_, &stop_}, connections_, rateLimiter_);
            endTransfer();
            {
                // Together: the main thread sees the link running or ended, never both.
                const std::lock_guard guard(lock_);
                ended_.emplace(next.index, std::move(outcome));
                running_.erase(next.index);
            }
            wait_.Wake();
        }
        {
            const std::lock_guard guard(lock_);
            ++workersDone_;
        }
        wait_.Wake();
    }

    void Print(const LinkOutcome& outcome) {
        anyFailed_ = anyFailed_ || outcome.failure.has_value();
        summary_.Add(outcome);
        if (options_.json) {
            out_ += JsonLine(outcome, options_.list);
        } else if (outcome.Succeeded()) {
            out_ += TextLine(outcome, options_.list, [this](std::string_view text) {
                return outputOnTerminal_ ? console::EscapeForTerminal(text) : std::string(text);
            });
        }
    }

    void PrintInOrder() {
        for (auto first = waiting_.begin(); first != waiting_.end() && first->first == printed_;
             first = waiting_.begin()) {
            Print(first->second);
            waiting_.erase(first);
            ++printed_;
        }
    }

    // A link that ended: its line on standard error now, its outcome in its turn.
    void LinkEnded(std::size_t index, LinkOutcome outcome) {
        AddEndLine(err_, outcome, options_.quiet);
        if (index == printed_ && waiting_.empty()) {
            Print(outcome);
            ++printed_;
        } else {
            waiting_.emplace(index, std::move(outcome));
            PrintInOrder();
        }
    }

    // Without rows, lines go out as they come. With them, the lines wait for the
    // next redraw, which writes them where the rows were and draws the rows again
    // below them. Standard output's lines come in between: on the same terminal
    // they stay above the rows too. Returns whether standard output failed just
    // now.
    bool WriteOut(const std::vector<LinkRow>& shownRows, bool redraw) {
        if (rows_) {
            if (!redraw || (err_.empty() && out_.empty() && !rows_->Changed(shownRows))) {
                return false;
            }
            static_cast<void>(console::WriteRaw(console::Stream::Error, rows_->Lift()));
        }
        bool failedNow = false;
        if (!err_.empty()) Tell(err_);
        if (!out_.empty() && !outputFailure_) {
            const console::WriteResult written = console::Write(console::Stream::Output, out_);
            if (!written.Written()) {
                outputFailure_ = written;
                failedNow = true;
                Tell(OutputFailureLine(written));
            }
        }
        if (rows_) {
            static_cast<void>(console::WriteRaw(console::Stream::Error, rows_->Draw(shownRows)));
        }
        out_.clear();
        err_.clear();
        return failedNow;
    }

    // Every worker has ended. Only a stop leaves links that never started.
    void TakeLeftOver() {
        neverStarted_ = queue_.size();
        for (Work& left : queue_) waiting_.emplace(left.index, InterruptedLink(left.link));
        queue_.clear();
        TakeEndedLocked();  // no worker is left to take lock_
        PrintInOrder();
    }

    // After a stop or a failed standard output: every link not started, read or
    // not; the input's are counted, not held.
    void TellLinksLeft() {
        const int stopStatus = wait_.StopStatus();
        if (stopStatus == 0 && !outputFailure_) return;
        const LinkInput::Left left = input_.CountLeft();
        summary_.AddNeverRead(left.links);
        if (neverStarted_ + left.links > 0 || !left.uncounted.empty()) {
            err_ += (stopStatus != 0 ? "已中断，" : "已停止，") +
                    std::to_string(neverStarted_ + left.links) + " 个链接没有处理" +
                    (left.uncounted.empty() ? "" : UncountedText(left.uncounted)) + "\n";
        }
    }

    // Last, below the rows' place and the line of the links left. A run that read
    // no link, as from an empty file, says nothing, as it always did.
    void WriteSummary(std::chrono::steady_clock::time_point started) {
        if (read_ == 0) return;
        const auto taken = std::chrono::steady_clock::now() - started;
        if (options_.json && !outputFailure_) {
            const console::WriteResult written = console::Write(
                console::Stream::Output, SummaryJsonLine(summary_, options_.list, taken));
            if (!written.Written()) {
                outputFailure_ = written;
                Tell(OutputFailureLine(written));
            }
        }
        if (!options_.quiet) Tell(SummaryText(summary_, options_.list, taken));
    }

    int ExitStatus() const {
        if (const int stopStatus = wait_.StopStatus(); stopStatus != 0) return stopStatus;
        if (outputFailure_) return kOutputFailedStatus;
        if (inputFailed_) return 2;
        return anyFailed_ ? 1 : 0;
    }

    const GetOptions& options_;
    const AppConfig& config_;
    LinkInput& input_;
    Archive* const archive_;
    console::RunWait& wait_;
    const bool rowsShown_;
    const bool outputOnTerminal_;
    const std::size_t jobs_;

    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable workReady_;
    // Under lock_: the links waiting for a worker, whether more can come, the
    // outcomes the main thread has not taken yet, what the running links
    // reported, the workers that have ended and the transfers that may start.
    std::deque<Work> queue_;
    bool inputDone_ = false;
    std::map<std::size_t, LinkOutcome> ended_;
    std::map<std::size_t, LinkRow> running_;  // by index, so rows show in input order
    std::size_t workersDone_ = 0;
    // A worker takes one with its link and gives it back once the link's bytes
    // are all in, so that no more than `jobs` links are looked up and transferred
    // at once, while the flushes before the names of finished files hold none of
    // them back.
    std::size_t freeTransfers_;

    // The saves' names, in input order: each link is enlisted as it is queued,
    // and its worker names its file in that order once the lookup has told the
    // bitrate (RunNames.h). A link without an id names no file and is not
    // enlisted.
    RunNames names_;
    // The lookups and saves of every worker reuse these connections, one per
    // worker and host.
    const std::shared_ptr<http::ConnectionCache> connections_ =
        std::make_shared<http::ConnectionCache>();
    // One cap for the run: every running save takes its bytes from it.
    const std::shared_ptr<http::RateLimiter> rateLimiter_;

    // The main thread's alone.
    bool released_ = false;
    bool mustRead_ = false;  // the input waits for more to arrive
    bool anyFailed_ = false;
    bool inputFailed_ = false;
    // The first write to standard output that failed: told once, and the run
    // stops.
    std::optional<console::WriteResult> outputFailure_;
    std::size_t read_ = 0;     // links read so far: the next one's index
    std::size_t printed_ = 0;  // links whose outcome standard output has had
    std::size_t queuedEver_ = 0;
    std::size_t neverStarted_ = 0;
    std::map<std::size_t, LinkOutcome> waiting_;  // ended, before their turn on standard output
    // The closing summary's figures, of the links printed.
    RunSummary summary_;
    std::optional<ProgressRows> rows_;
    std::chrono::steady_clock::time_point nextDraw_ = std::chrono::steady_clock::now();
    std::string out_;
    std::string err_;
};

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

Result<AppConfig, UsageError> RunConfig(const GetOptions& options) {
    // In the help's language; the program's name goes before it with every usage
    // error.
    auto file = options::ReadSettings(options::SettingsFilePath(), options::UserLanguage());
    if (!file.ok()) {
        return UsageError{std::move(file).error().text};
    }
    options::Overrides commandLine;
    const auto given = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    commandLine.siteDomain = given(options.siteDomain);
    commandLine.apiHost = given(options.apiHost);
    commandLine.staticHost = given(options.staticHost);
    commandLine.proxy = given(options.proxy);
    AppConfig config =
        ConfigForRun(options::Resolve(options::BuiltInHostValues(), *file, commandLine));
    if (options.timeout) {
        config.bounds.lookupDeadline = *options.timeout;
        config.bounds.saveLowSpeed.time = *options.timeout;
    }
    return config;
}

int RunLinks(const GetOptions& options, const AppConfig& config, LinkInput& input,
             Archive* archive) {
    const auto started = std::chrono::steady_clock::now();
    // Made before any worker starts: on Linux the stop signals are blocked for
    // the threads it starts, so they reach the run's loop.
    const std::unique_ptr<console::RunWait> wait = console::RunWait::Open();
    if (!wait) {
        // Without it a stop could not be heard or the end of a link not seen.
        Tell("qubrelo-get：无法创建事件描述符\n");
        return 1;
    }
    LinkRun run(options, config, input, archive, *wait);
    return run.Run(started);
}

}  // namespace qubrelo::get
