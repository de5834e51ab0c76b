#include "app/get/GetLink.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/SaveNames.h"
#include "app/core/SiteHosts.h"
#include "app/core/SoundLink.h"
#include "app/core/SoundReply.h"
#include "platform/http/Cancellation.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo::get {
namespace {

LinkFailure Failure(std::string reason, std::string_view windowText) {
    std::string message(windowText);
    if (!reason.empty()) {
        message += " " + reason;
    }
    return LinkFailure{std::move(reason), std::move(message)};
}

// The slot a save takes: the chosen one when available, or for best the first available of
// 128, 64 and 32.
std::variant<Slot, LinkFailure> ChooseSlot(Choice choice, const std::array<bool, 4>& available) {
    const auto isAvailable = [&](Slot slot) { return available[static_cast<std::size_t>(slot)]; };
    if (choice == Choice::Best) {
        for (const Slot slot : {Slot::Kbps128, Slot::Kbps64, Slot::Kbps32}) {
            if (isAvailable(slot)) {
                return slot;
            }
        }
        return Failure("没有可用的码率", "没有可用的码率！~呜呜呜");
    }
    static constexpr std::pair<Choice, Slot> kSlots[] = {{Choice::Kbps32, Slot::Kbps32},
                                                         {Choice::Kbps64, Slot::Kbps64},
                                                         {Choice::Kbps128, Slot::Kbps128},
                                                         {Choice::Source, Slot::Source}};
    const Slot slot = std::find_if(std::begin(kSlots), std::end(kSlots), [&](const auto& entry) {
                          return entry.first == choice;
                      })->second;
    if (!isAvailable(slot)) {
        return Failure("该码率不可用", "该码率不可用！~呜呜呜");
    }
    return slot;
}

}  // namespace

std::variant<Text, LinkFailure> CommandLinkId(std::string_view link) {
    const Text text = Utf8ToText(link);
    if (const std::optional<Text> id = SoundIdOfLink(text)) {
        if (id->empty()) {
            return Failure("链接中的声音 ID 为空", "输入错误！~呜呜呜");
        }
        return *id;
    }
    const bool bareId = !link.empty() && std::all_of(link.begin(), link.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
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

LinkOutcome ProcessLink(const std::string& link, const AppConfig& config, const GetOptions& options,
                        const LinkReporter& reporter) {
    LinkOutcome outcome;
    outcome.link = link;
    const auto idOrFailure = CommandLinkId(link);
    if (const auto* failure = std::get_if<LinkFailure>(&idOrFailure)) {
        outcome.failure = *failure;
        return outcome;
    }
    const Text& id = std::get<Text>(idOrFailure);
    outcome.id = TextToUtf8(id);
    if (reporter.onStage) {
        reporter.onStage(*outcome.id);
    }

    const SoundQuery query = QuerySoundInfo(config, id);
    const Text& reply = query.reply;
    if (StopRequested()) {
        outcome.interrupted = true;
        return outcome;
    }
    if (query.redirectRefused) {
        outcome.failure = Failure("跳转到站外地址", "查询失败！~呜呜呜");
        return outcome;
    }
    if (reply.empty()) {
        outcome.failure = Failure("没有收到查询回复", "查询失败！~呜呜呜");
        return outcome;
    }
    if (!nlohmann::json::accept(reply)) {
        // An error page: "nothing available" would be a wrong answer.
        outcome.failure = Failure("查询回复无法识别", "查询失败！~呜呜呜");
        return outcome;
    }
    const SoundRecord record = ReadSoundReply(reply, config);
    for (const Slot slot : kAllSlots) {
        outcome.available[static_cast<std::size_t>(slot)] =
            record.availability[slot] == AvailableMark();
    }
    if (options.list) {
        return outcome;
    }

    const auto slotOrFailure = ChooseSlot(options.choice, outcome.available);
    if (const auto* failure = std::get_if<LinkFailure>(&slotOrFailure)) {
        outcome.failure = *failure;
        return outcome;
    }
    const Slot slot = std::get<Slot>(slotOrFailure);
    const Text base = std::string(SaveNamePrefix(slot)) + FormatDateTimeText();
    const std::filesystem::path& folder = options.directory;
    const auto candidateName = [&folder, &base](int attempt) {
        return folder / TextToUtf8(SaveFileName(base, attempt));
    };
    if (reporter.onStage) {
        reporter.onStage(TextToUtf8(SaveFileName(base, 1)));
    }
    http::DownloadOptions download;
    download.lowSpeed = config.bounds.saveLowSpeed;
    // Through the run's proxy, or the proxy variables when it has none, as the window saves.
    download.proxy = config.proxy;
    download.proxyFromEnvironment = config.proxy.empty();
    download.redirectPolicy = SiteRedirectPolicy(config);
    const http::FileDownloadResult result =
        http::HttpDownloadToFile(record.urls[slot], candidateName, reporter.onProgress, download);
    if (result.error) {
        if (result.error.code == http::ErrorCode::Aborted && StopRequested()) {
            outcome.interrupted = true;
        } else {
            outcome.failure = LinkFailure{TextToUtf8(SaveFailureReason(result)),
                                          TextToUtf8(SaveFailureText(result))};
        }
        return outcome;
    }
    outcome.saved = result.savedPath;
    outcome.bytes = result.transfer.received;
    return outcome;
}

}  // namespace qubrelo::get
