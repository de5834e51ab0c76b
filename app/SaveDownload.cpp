#include "app/SaveDownload.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/Controls.h"
#include "app/Handlers.h"
#include "app/TransferGuard.h"
#include "platform/window/Files.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo {
namespace {

// "12.3 MB" and the like; bytes below 1 KB as a whole number.
std::string SizeText(double bytes) {
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) {
        return std::to_string(static_cast<long long>(bytes)) + " B";
    }
    int unit = -1;
    do {
        bytes /= 1024;
        ++unit;
    } while (bytes >= 1024 && unit < 3);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", bytes, kUnits[unit]);
    return buffer;
}

// What went wrong with the file, in a few words.
const char* FileReason(int systemError) {
    switch (systemError) {
        case ENOSPC:
        case EDQUOT:
            return "磁盘已满";
        case EACCES:
        case EPERM:
        case EROFS:
            return "无写入权限";
        case ENOENT:
        case ENOTDIR:
            return "目录不存在";
        case EFBIG:
            return "文件过大";
        case ENAMETOOLONG:
            return "文件名过长";
        default:
            return "无法写入";
    }
}

Text ShortReason(const http::FileDownloadResult& result) {
    using http::ErrorCode;
    switch (result.error.code) {
        case ErrorCode::BadStatus:
            return "HTTP " + std::to_string(result.transfer.status);
        case ErrorCode::EmptyBody:
            return Utf8ToText("没有数据");
        case ErrorCode::BodyIncomplete:
        case ErrorCode::ReceiveFailed:
        case ErrorCode::SendFailed:
            return Utf8ToText("网络中断");
        case ErrorCode::ResolveFailed:
            return Utf8ToText("找不到主机");
        case ErrorCode::ConnectFailed:
            return Utf8ToText("连接被拒绝");
        case ErrorCode::TlsFailed:
            return Utf8ToText("连接不安全");
        case ErrorCode::Timeout:
            return Utf8ToText("服务器超时");
        case ErrorCode::InvalidUrl:
            return Utf8ToText("地址无效");
        case ErrorCode::TooManyRedirects:
            return Utf8ToText("跳转过多");
        case ErrorCode::Aborted:
            return Utf8ToText("已取消");
        case ErrorCode::FileFailed:
            return Utf8ToText(FileReason(result.systemError));
        default:
            return Utf8ToText("网络错误");
    }
}

// The directory to write into. Code-page-936 text cannot hold every character of a file name,
// and a directory that does not come back whole from it is still the process's own.
std::filesystem::path SaveDirectory(const Text& directory) {
    std::filesystem::path path(TextToUtf8(directory));
    std::error_code error;
    std::filesystem::path actual = std::filesystem::current_path(error);
    if (!error && path != actual) {
        return actual;
    }
    return path;
}

// Every save goes through the run's proxy, or the proxy variables when it has none.
http::DownloadOptions WithProxy(http::DownloadOptions options, const AppConfig& config) {
    options.proxy = config.proxy;
    options.proxyFromEnvironment = config.proxy.empty();
    return options;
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
        // The window owns the context, so the queued call goes with it.
        QMetaObject::invokeMethod(
            &context_.window.Window(), [&context = context_] { OnLinkChanged(context); },
            Qt::QueuedConnection);
    }

  private:
    AppContext& context_;
};

}  // namespace

Text AvailableMark() { return Utf8ToText("真"); }

std::string_view SaveNamePrefix(Slot slot) {
    switch (slot) {
        case Slot::Kbps32:
            return "32BT----";
        case Slot::Kbps64:
            return "64BT----";
        case Slot::Kbps128:
            return "128BT----";
        case Slot::Source:
            break;
    }
    return {};
}

Text SaveFileName(const Text& base, int attempt) {
    if (attempt <= 1) {
        return base + ".MP3";
    }
    return base + " (" + std::to_string(attempt) + ").MP3";
}

Text DownloadProgressText(const http::DownloadProgress& progress) {
    std::string text = Utf8ToText("已下载 ") + SizeText(static_cast<double>(progress.received));
    if (progress.retry > 0) {
        text += Utf8ToText(" 重试 ") + std::to_string(progress.retry) + "/" +
                std::to_string(progress.retryLimit);
    }
    if (progress.total && *progress.total > 0) {
        const std::uint64_t total = *progress.total;
        const std::uint64_t percent =
            progress.received >= total ? 100 : progress.received * 100 / total;
        text +=
            " / " + SizeText(static_cast<double>(total)) + " (" + std::to_string(percent) + "%)";
    }
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) about " " + string.
    text += ' ';
    text += SizeText(progress.bytesPerSecond);
    text += "/s";
    return text;
}

Text SaveFailureText(const http::FileDownloadResult& result) {
    // No space before the reason: the label holds two lines, and a space would push a reason of
    // five characters onto a third.
    return Utf8ToText("下载失败！~呜呜呜") + ShortReason(result);
}

std::string SaveFailureDetail(const http::FileDownloadResult& result, std::string_view url,
                              const std::filesystem::path& wanted) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "..." + string.
    std::string detail = "save of ";
    detail += url;
    detail += " to ";
    detail += wanted.string();
    detail += " failed: ";
    detail += http::ErrorCodeName(result.error.code);
    if (!result.error.message.empty()) {
        detail += ": ";
        detail += result.error.message;
    }
    if (!result.transfer.statusLine.empty()) {
        detail += " (";
        detail += result.transfer.statusLine;
        detail += ")";
    }
    return detail;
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
    // A directory given for this run (checked at start to survive code page 936 whole), else
    // the current one at the time of the save.
    const bool given = !context.config.saveDirectory.empty();
    const Text directory = given ? context.config.saveDirectory : CurrentDirectory();
    if (directory.empty()) {
        // Joining an empty directory would aim at the file system's root.
        outcome.failureText = Utf8ToText("下载失败！~呜呜呜目录不可读");
        outcome.failureDetail =
            std::string("cannot read the current directory: ") + std::strerror(errno);
        return outcome;
    }
    const std::filesystem::path folder =
        given ? std::filesystem::path(TextToUtf8(directory)) : SaveDirectory(directory);
    const Text base = std::string(prefix) + FormatDateTimeText();
    const auto candidateName = [&folder, &base](int attempt) {
        return folder / TextToUtf8(SaveFileName(base, attempt));
    };
    // The window keeps painting; clicks and keys wait, but Escape or closing the window
    // cancels the transfer.
    WindowTransferGuard guard(context.window.Window());
    Text shown;
    const auto onProgress = [&context, &shown, &guard](const http::DownloadProgress& progress) {
        Text text = DownloadProgressText(progress);
        if (text != shown) {
            context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::Text, text);
            shown = std::move(text);
        }
        guard.HandleEvents();
    };
    // The wait before a retry keeps the window painted, as the transfer does.
    http::DownloadOptions saveOptions = WithProxy(options, context.config);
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
    if (result.error) {
        outcome.cancelled = guard.Cancelled();
        outcome.failureText =
            outcome.cancelled ? Utf8ToText("下载已取消") : SaveFailureText(result);
        if (!outcome.cancelled) {
            outcome.failureDetail = SaveFailureDetail(result, url, candidateName(1));
        }
        return outcome;
    }
    outcome.saved = true;
    outcome.savedPath = result.savedPath;
    return outcome;
}

}  // namespace qubrelo
