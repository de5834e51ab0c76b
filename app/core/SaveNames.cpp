/*
 * Turns a save's or lookup's outcome into short texts: file names, a progress line, and failure
 * reasons taken from the transport's error code, the HTTP status or the system error number.
 * SizeText formats every size and speed in the progress line. SaveFailureText wraps
 * SaveFailureReason, which sends file errors to FileReason and all others to
 * TransferFailureReason. SaveFailureDetail instead names the raw error code and masks proxy
 * passwords in the message.
 */
#include "app/core/SaveNames.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "app/options/PathText.h"
#include "app/options/ValueChecks.h"
#include "text/CodePage.h"

namespace qubrelo {

std::string SizeText(double bytes) {
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    // Below 1024 the value is cut to whole bytes, so 512.7 gives "512 B".
    if (bytes < 1024) {
        return std::to_string(static_cast<long long>(bytes)) + " B";
    }
    int unit = -1;
    // The loop divides at least once and stops at TB. For example, 1536 gives "1.5 KB", and
    // 1048576 divides twice to "1.0 MB".
    do {
        bytes /= 1024;
        ++unit;
    } while (bytes >= 1024 && unit < 3);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f %s", bytes, kUnits[unit]);
    return buffer;
}

namespace {

// What went wrong with the file, in a few words.
const char* FileReason(int systemError) {
    // Maps an errno value to a short reason; any value not listed gets the generic write-failure
    // text.
    switch (systemError) {
        case ENOSPC:
#ifdef EDQUOT  // a quota: Windows' file writer reports a full quota as ENOSPC
        case EDQUOT:
#endif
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

}  // namespace

Text TransferFailureReason(http::ErrorCode code, int status) {
    using http::ErrorCode;
    struct Cause {
        ErrorCode code;
        const char* reason;
    };
    static constexpr Cause kCauses[] = {
        {ErrorCode::EmptyBody, "没有数据"},
        {ErrorCode::BodyIncomplete, "网络中断"},
        {ErrorCode::ReceiveFailed, "网络中断"},
        {ErrorCode::SendFailed, "网络中断"},
        {ErrorCode::ResolveFailed, "找不到主机"},
        {ErrorCode::ConnectFailed, "连接被拒绝"},
        {ErrorCode::TlsFailed, "连接不安全"},
        {ErrorCode::Timeout, "服务器超时"},
        {ErrorCode::InvalidUrl, "地址无效"},
        {ErrorCode::TooManyRedirects, "跳转过多"},
        {ErrorCode::RedirectTargetRefused, "跳转到站外地址"},
        {ErrorCode::Aborted, "已取消"},
        {ErrorCode::ProxyResolveFailed, "找不到代理主机"},
        {ErrorCode::ProxyConnectFailed, "代理连接被拒绝"},
        {ErrorCode::ProxyAuthRequired, "代理要求密码"},
    };
    constexpr int kProxyAuthenticationRequired = 407;
    // For these two codes the HTTP status is the cause; every other code is looked up in the table
    // below.
    if (code == ErrorCode::BadStatus || code == ErrorCode::None) {
        // A proxy that wants a password answers a plain-HTTP request itself, with 407.
        if (status == kProxyAuthenticationRequired) {
            // This recurses once with the proxy code, so a 407 reads exactly like the transport's
            // own ProxyAuthRequired.
            return TransferFailureReason(ErrorCode::ProxyAuthRequired, 0);
        }
        return "HTTP " + std::to_string(status);
    }
    // A code missing from the table falls through to the generic network reason.
    for (const Cause& cause : kCauses) {
        if (cause.code == code) return Utf8ToText(cause.reason);
    }
    return Utf8ToText("网络错误");
}

Text SaveFailureReason(const http::FileDownloadResult& result) {
    // Only a file error is explained by the system error number; every other failure goes by the
    // transfer's code and final status.
    if (result.error.code == http::ErrorCode::FileFailed) {
        return Utf8ToText(FileReason(result.systemError));
    }
    return TransferFailureReason(result.error.code, result.transfer.status);
}

std::string_view SaveNamePrefix(Slot slot) {
    // Source, and any value outside the enum, leave the switch and get an empty prefix.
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
    // Zero and negative attempts count as the first; attempt 3 on base "x" gives "x (3).MP3".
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
    // An unknown or zero total skips the part that divides by it.
    if (progress.total && *progress.total > 0) {
        const std::uint64_t total = *progress.total;
        // The percentage is clamped at 100 when more arrived than announced; otherwise integer
        // division rounds down, so 999 of 1000 bytes reads 99%.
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
    return Utf8ToText("下载失败！~呜呜呜") + SaveFailureReason(result);
}

std::string SaveFailureDetail(const http::FileDownloadResult& result, std::string_view url,
                              const std::filesystem::path& wanted, std::string_view proxy) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about "..." + string.
    std::string detail = "save of ";
    detail += url;
    detail += " to ";
    detail += options::Utf8Text(wanted);
    detail += " failed: ";
    detail += http::ErrorCodeName(result.error.code);
    if (!result.error.message.empty()) {
        detail += ": ";
        detail += options::WithProxiesMasked(result.error.message, proxy);
    }
    // The status line is added only when a response arrived.
    if (!result.transfer.statusLine.empty()) {
        detail += " (";
        detail += result.transfer.statusLine;
        detail += ")";
    }
    return detail;
}

}  // namespace qubrelo
