#include "app/get/GetLink.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/RunTransfers.h"
#include "app/core/SaveNames.h"
#include "app/core/SoundLink.h"
#include "app/core/SoundReply.h"
#include "app/options/PathText.h"
#include "platform/http/Cancellation.h"
#include "text/CodePage.h"
#include "text/Utf8.h"

namespace qubrelo::get {
namespace {

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = ValidUtf8Sequence(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

LinkFailure Failure(std::string reason, std::string_view windowText) {
    std::string message(windowText);
    if (!reason.empty()) {
        message += " " + reason;
    }
    return LinkFailure{std::move(reason), std::move(message)};
}

// The slot a choice other than best names.
Slot FixedSlot(Choice choice) {
    static constexpr std::pair<Choice, Slot> kSlots[] = {{Choice::Kbps32, Slot::Kbps32},
                                                         {Choice::Kbps64, Slot::Kbps64},
                                                         {Choice::Kbps128, Slot::Kbps128},
                                                         {Choice::Source, Slot::Source}};
    return std::find_if(std::begin(kSlots), std::end(kSlots),
                        [&](const auto& entry) { return entry.first == choice; })
        ->second;
}

// The slot a save takes: the chosen one when available, or for best the first available of
// 128, 64 and 32.
Result<Slot, LinkFailure> ChooseSlot(Choice choice, const std::array<bool, 4>& available) {
    const auto isAvailable = [&](Slot slot) { return available[static_cast<std::size_t>(slot)]; };
    if (choice == Choice::Best) {
        for (const Slot slot : {Slot::Kbps128, Slot::Kbps64, Slot::Kbps32}) {
            if (isAvailable(slot)) {
                return slot;
            }
        }
        return Failure("没有可用的码率", "没有可用的码率！~呜呜呜");
    }
    const Slot slot = FixedSlot(choice);
    if (!isAvailable(slot)) {
        return Failure("该码率不可用", "该码率不可用！~呜呜呜");
    }
    return slot;
}

// One lookup's reply, or why it gave none and whether trying again may help.
struct LookupFailure {
    LinkFailure failure;
    bool retry = false;
};

// A lookup that failed for a cause a save may fail for too: the save's words after
// "查询失败：", so that the JSON reason tells a failed lookup ("查询失败：连接被拒绝") from a save
// that failed the same way ("连接被拒绝").
LinkFailure LookupCauseFailure(http::ErrorCode code, int status) {
    return Failure("查询失败：" + TextToUtf8(TransferFailureReason(code, status)),
                   "查询失败！~呜呜呜");
}

std::variant<Text, LookupFailure> LookUpOnce(
    const AppConfig& config, const Text& id, const LinkPlace& place,
    const std::shared_ptr<http::ConnectionCache>& connections) {
    constexpr std::string_view kFailed = "查询失败！~呜呜呜";
    SoundQuery query = QuerySoundInfo(config, id, place.stop, connections, place.testHooks);
    if (query.redirectRefused) {
        return LookupFailure{LookupCauseFailure(http::ErrorCode::RedirectTargetRefused, 0), false};
    }
    if (query.error.code == http::ErrorCode::BodyTooLarge) {
        // Refused as soon as its length is known, status or not: not a sound's reply.
        return LookupFailure{Failure("查询回复无法识别", kFailed), false};
    }
    if (!query.error.ok()) {
        return LookupFailure{LookupCauseFailure(query.error.code, query.status),
                             http::WorthRetrying(query.error.code)};
    }
    if (query.status == 0) {
        return LookupFailure{Failure("没有收到查询回复", kFailed), false};
    }
    if (query.status < 200 || query.status >= 300) {
        return LookupFailure{LookupCauseFailure(http::ErrorCode::BadStatus, query.status),
                             query.status >= 500};
    }
    // An error page sent as a success: "nothing available" would be a wrong answer.
    if (!nlohmann::json::accept(query.reply)) {
        return LookupFailure{Failure("查询回复无法识别", kFailed), false};
    }
    return std::move(query.reply);
}

// The lookup, tried again after failures that may pass. None when the stop flag ended it.
// Each retry is reported as a save's is, so a row can show that the lookup is waiting to try again.
std::optional<Result<Text, LinkFailure>> LookUp(
    const AppConfig& config, const Text& id, const GetOptions& options, const LinkPlace& place,
    const std::shared_ptr<http::ConnectionCache>& connections, const LinkReporter& reporter) {
    const std::atomic<bool>* const stop = place.stop;
    for (int retry = 0;; ++retry) {
        auto attempt = LookUpOnce(config, id, place, connections);
        if (StopRequested(stop)) return std::nullopt;
        if (auto* reply = std::get_if<Text>(&attempt)) return std::move(*reply);
        LookupFailure& failed = std::get<LookupFailure>(attempt);
        if (!failed.retry || retry >= options.retries) return std::move(failed.failure);
        if (reporter.onProgress) {
            http::DownloadProgress waiting;
            waiting.retry = retry + 1;
            waiting.retryLimit = options.retries;
            reporter.onProgress(waiting);
        }
        const std::chrono::milliseconds wait = http::RetryBackOff(retry);
        const bool waited =
            options.lookupRetryWait ? options.lookupRetryWait(wait) : WaitUnlessStopped(wait, stop);
        if (!waited || StopRequested(stop)) return std::nullopt;
    }
}

LinkOutcome SkippedByArchive(LinkOutcome outcome) {
    outcome.skipped = true;
    outcome.skipReason = LinkOutcome::SkipReason::Archive;
    return outcome;
}

}  // namespace

bool WaitUnlessStopped(std::chrono::milliseconds wait, const std::atomic<bool>* stop) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + wait;
    while (!StopRequested(stop)) {
        const auto now = Clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
    return false;
}

Result<Text, LinkFailure> CommandLinkId(std::string_view link) {
    if (link.find('\0') != std::string_view::npos) {
        return Failure("链接含有空字符", "输入错误！~呜呜呜");
    }
    const bool bareId = !link.empty() && std::all_of(link.begin(), link.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    // "#id" is ASCII, which the conversion keeps and makes of nothing else: a link without it is
    // refused before it is converted, so a list of such lines fails at the speed of reading it.
    if (!bareId && link.find("#id") == std::string_view::npos) {
        return Failure("链接中没有 #id", "输入错误！~呜呜呜");
    }
    const Text text = Utf8ToText(link);
    if (const std::optional<Text> id = SoundIdOfLink(text)) {
        if (id->empty()) {
            return Failure("链接中的声音 ID 为空", "输入错误！~呜呜呜");
        }
        // The id is what follows the last "=", in either form ('=' is never part of a
        // character of code page 936). A character the code page lacks would reach the lookup
        // and the file's name as "?": another sound, or another name.
        const std::string_view given = link.substr(link.rfind('=') + 1);
        if (TextToUtf8(*id) != given) {
            return Failure(IsUtf8(given) ? "链接中的声音 ID 含有 GBK 无法表示的字符"
                                         : "链接中的声音 ID 不是 UTF-8 文本",
                           "输入错误！~呜呜呜");
        }
        return *id;
    }
    if (bareId) {
        return text;
    }
    return Failure("链接中没有 #id", "输入错误！~呜呜呜");
}

LinkOutcome InterruptedLink(const std::string& link) {
    LinkOutcome outcome;
    outcome.link = link;
    outcome.interrupted = true;
    return outcome;
}

LinkOutcome TooLongLink(const std::string& shown) {
    LinkOutcome outcome;
    outcome.link = shown;
    outcome.failure = Failure("链接过长", "输入错误！~呜呜呜");
    return outcome;
}

LinkOutcome ProcessLink(const std::string& link, const AppConfig& config, const GetOptions& options,
                        const LinkReporter& reporter, LinkPlace place,
                        const std::shared_ptr<http::ConnectionCache>& connections,
                        const std::shared_ptr<http::RateLimiter>& rateLimiter) {
    std::optional<RunNames> ownNames;
    if (place.names == nullptr) {
        // Alone, not enlisted: there is no earlier link to wait for.
        place.names = &ownNames.emplace(options.output, options.directory, options.noClobber);
    }
    NameTurn turn(*place.names, place.index);
    LinkOutcome outcome;
    outcome.link = link;
    const auto idOrFailure = CommandLinkId(link);
    if (!idOrFailure.ok()) {
        outcome.failure = idOrFailure.error();
        return outcome;
    }
    const Text& id = *idOrFailure;
    outcome.id = TextToUtf8(id);
    if (reporter.onStage) {
        reporter.onStage(*outcome.id);
    }
    // A list neither reads nor adds to the archive.
    Archive* const archive = options.list ? nullptr : place.archive;
    ArchiveTurn archiveTurn(place.archive, place.index);
    if (archive != nullptr && !archiveTurn.Await(place.stop)) {
        outcome.interrupted = true;
        return outcome;
    }
    // Best takes 128 wherever there is one: a sound archived at 128 needs no lookup. Archived
    // at less, it is looked up: 128 may have come since.
    const Slot archivedBest =
        options.choice == Choice::Best ? Slot::Kbps128 : FixedSlot(options.choice);
    if (archive != nullptr && archive->Contains({*outcome.id, archivedBest}, place.stop)) {
        return SkippedByArchive(std::move(outcome));
    }

    const auto looked = LookUp(config, id, options, place, connections, reporter);
    if (!looked) {
        outcome.interrupted = true;
        return outcome;
    }
    if (!looked->ok()) {
        outcome.failure = looked->error();
        return outcome;
    }
    const SoundRecord record = ReadSoundReply(looked->value(), config);
    for (const Slot slot : kAllSlots) {
        outcome.available[static_cast<std::size_t>(slot)] =
            record.availability[slot] == AvailableMark();
    }
    if (options.list) {
        return outcome;
    }

    const auto slotOrFailure = ChooseSlot(options.choice, outcome.available);
    if (!slotOrFailure.ok()) {
        outcome.failure = slotOrFailure.error();
        return outcome;
    }
    const Slot slot = *slotOrFailure;
    const ArchiveEntry entry{*outcome.id, slot};
    if (archive != nullptr && archive->Contains(entry, place.stop)) {
        return SkippedByArchive(std::move(outcome));
    }
    std::optional<ReservedName> name = turn.Decide(*outcome.id, slot, place.stop);
    if (!name) {
        outcome.interrupted = true;
        return outcome;
    }
    if (name->taken()) {
        outcome.skipped = true;
        outcome.saved = name->path();
        return outcome;
    }
    const auto candidateName = [&name](int attempt) { return name->Candidate(attempt); };
    if (reporter.onStage) {
        reporter.onStage(options::Utf8Text(name->path().filename()));
    }
    http::DownloadOptions download;
    download.lowSpeed = config.bounds.saveLowSpeed;
    download.retryWait = options.saveRetryWait;
    download.retryLimit = options.retries;
    download.connections = connections;
    download.rateLimiter = rateLimiter;
    download.stop = place.stop;
    download.testHooks = place.testHooks;
    // As the window saves.
    download = ForSave(std::move(download), config);
    std::optional<Archive::PlaceResult> placing;
    download.placeWithin = [&](const std::function<bool()>& placeFile) {
        if (reporter.onTransferred) reporter.onTransferred();
        if (archive != nullptr) {
            placing = archive->PlaceOnce(entry, placeFile, place.stop);
        } else {
            placeFile();
        }
    };
    const http::FileDownloadResult result =
        http::HttpDownloadToFile(record.urls[slot], candidateName, reporter.onProgress, download);
    if (placing) {
        switch (placing->placing) {
            case Archive::Placing::Archived:
                // Another run, or a link of this one, saved it meanwhile: the content is dropped.
                return SkippedByArchive(std::move(outcome));
            case Archive::Placing::Stopped:
                outcome.interrupted = true;
                return outcome;
            case Archive::Placing::Failed:
                outcome.failure =
                    result.error.ok()
                        ? LinkFailure{placing->problem, "已保存 " +
                                                            options::Utf8Text(result.savedPath) +
                                                            "，但" + placing->problem}
                        : LinkFailure{placing->problem, placing->problem};
                return outcome;
            case Archive::Placing::Placed:
            case Archive::Placing::NotPlaced:
                break;
        }
    }
    if (!result.error.ok()) {
        if (result.error.code == http::ErrorCode::Aborted && StopRequested(place.stop)) {
            outcome.interrupted = true;
        } else if (options.noClobber && result.error.code == http::ErrorCode::FileFailed &&
                   result.systemError == EEXIST) {
            // The name was free when decided and taken by the time the file was placed.
            outcome.skipped = true;
            outcome.saved = name->path();
        } else {
            outcome.failure = LinkFailure{TextToUtf8(SaveFailureReason(result)),
                                          TextToUtf8(SaveFailureText(result))};
        }
        return outcome;
    }
    outcome.saved = result.savedPath;
    outcome.bytes = result.savedBytes;
    return outcome;
}

}  // namespace qubrelo::get
