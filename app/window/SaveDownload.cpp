#include "app/window/SaveDownload.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/core/RunTransfers.h"
#include "app/core/SaveNames.h"
#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"
#include "app/window/Controls.h"
#include "app/window/Handlers.h"
#include "app/window/ProgressAnnouncements.h"
#include "app/window/TransferGuard.h"
#include "platform/files/FileServices.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo {
namespace {

// The directory to write into. Code-page-936 text cannot hold every character of a file name,
// and a directory that does not come back whole from it is still the process's own.
std::filesystem::path SaveDirectory(const Text& directory) {
    std::filesystem::path path = options::PathFromUtf8(TextToUtf8(directory));
    std::error_code error;
    std::filesystem::path actual = std::filesystem::current_path(error);
    if (!error && path != actual) {
        return actual;
    }
    return path;
}

// Marks the context as saving for its lifetime; a link change that came meanwhile is checked once
// the window's thread handles events again.
class SavingScope {
  public:
    explicit SavingScope(AppContext& context) : context_(context) { context_.saving = true; }
    SavingScope(const SavingScope&) = delete;
    SavingScope& operator=(const SavingScope&) = delete;
    ~SavingScope() {
        context_.saving = false;
        if (!context_.linkCheckWaiting) {
            return;
        }
        context_.linkCheckWaiting = false;
        // The window owns the context and the services, so the queued call goes with them.
        context_.window.PostToWindowThread([&context = context_] { OnLinkChanged(context); });
    }

  private:
    AppContext& context_;
};

}  // namespace

std::filesystem::path CurrentSaveFolder(const AppContext& context) {
    // A directory given for this run or chosen in the window (checked to survive code page 936
    // whole), else the current one at the time of the save.
    if (!context.saveDirectory.empty()) {
        return options::PathFromUtf8(TextToUtf8(context.saveDirectory));
    }
    const Text current = CurrentDirectory();
    return current.empty() ? std::filesystem::path() : SaveDirectory(current);
}

SaveOutcome SaveUrlToCurrentDirectory(AppContext& context, std::string_view url,
                                      std::string_view prefix,
                                      const http::DownloadOptions& options) {
    SaveOutcome outcome;
    if (context.saving) {
        // Reached from inside the running transfer's progress: never a transfer in a transfer.
        outcome.failureText = Utf8ToText("下载失败！~呜呜呜正在下载中");
        outcome.failureDetail = "a save is already running";
        return outcome;
    }
    const SavingScope saving(context);
    const std::filesystem::path folder = CurrentSaveFolder(context);
    if (folder.empty()) {
        // Joining an empty directory would aim at the file system's root.
        outcome.failureText = Utf8ToText("下载失败！~呜呜呜目录不可读");
        outcome.systemReason = std::strerror(errno);
        outcome.failureDetail = "cannot read the current directory: " + outcome.systemReason;
        return outcome;
    }
    outcome.folder = folder;
    const Text base = std::string(prefix) + FormatDateTimeText({}, {}, {}, context.dateTime);
    const auto candidateName = [&folder, &base](int attempt) {
        return folder / options::PathFromUtf8(TextToUtf8(SaveFileName(base, attempt)));
    };
    // The window keeps painting and takes no clicks or keys, but Escape or closing the window
    // cancels the transfer.
    WindowTransferGuard guard(context.window);
    Text shown;
    ProgressAnnouncements announcements;
    const auto onProgress = [&context, &shown, &guard,
                             &announcements](const http::DownloadProgress& progress) {
        Text text = DownloadProgressText(progress);
        if (text != shown) {
            const ControlProperty write = announcements.ShouldAnnounce(progress)
                                              ? ControlProperty::Text
                                              : ControlProperty::QuietText;
            context.window.SetControlProperty(controls::kStatusLabel, write, text);
            shown = std::move(text);
        }
        guard.HandleEvents();
    };
    // The wait before a retry keeps the window painted, as the transfer does.
    http::DownloadOptions saveOptions = ForSave(options, context.config);
    saveOptions.stop = guard.StopFlag();
    if (!saveOptions.retryWait) {
        saveOptions.retryWait =
            context.retryWait ? context.retryWait : [&guard](std::chrono::milliseconds wait) {
                // Escape and close still end it.
                const auto end = std::chrono::steady_clock::now() + wait;
                while (std::chrono::steady_clock::now() < end && !guard.Cancelled()) {
                    guard.HandleEvents();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                return !guard.Cancelled();
            };
    }
    const http::FileDownloadResult result =
        http::HttpDownloadToFile(url, candidateName, onProgress, saveOptions);
    if (!result.error.ok()) {
        outcome.cancelled = guard.Cancelled();
        outcome.failureText =
            outcome.cancelled ? Utf8ToText("下载已取消") : SaveFailureText(result);
        if (!outcome.cancelled) {
            const std::string proxy = TextToUtf8(context.config.proxy);
            outcome.failureDetail = SaveFailureDetail(result, url, candidateName(1), proxy);
            // libcurl's text can quote the proxy it could not use, password and all.
            outcome.systemReason = result.systemError != 0
                                       ? std::string(std::strerror(result.systemError))
                                       : options::WithProxiesMasked(result.error.message, proxy);
        }
        return outcome;
    }
    outcome.saved = true;
    outcome.savedPath = result.savedPath;
    return outcome;
}

}  // namespace qubrelo
