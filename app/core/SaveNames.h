#pragma once

// The names, progress texts and failure reasons of a save, shared by the window's save buttons
// and qubrelo-get.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/SoundRecord.h"
#include "platform/http/HttpDownload.h"
#include "text/Text.h"

namespace qubrelo {

// "32BT----", "64BT----", "128BT----"; nothing for the source file.
std::string_view SaveNamePrefix(Slot slot);

// The file name of a save from its base, the prefix and the date-time text (code-page-936):
// `attempt` 1 gives the base + ".MP3"; later attempts, used when the name is taken, give
// " (2).MP3", " (3).MP3", ...
Text SaveFileName(const Text& base, int attempt);

// "12.3 MB" and the like, as the progress texts show sizes and speeds; bytes below 1 KB as a
// whole number ("512 B"). ASCII, so the same in code page 936 and UTF-8.
std::string SizeText(double bytes);

// What 透明标签1 shows while a file arrives: what has arrived, out of how much and the
// percentage when the size is known, and the speed.
Text DownloadProgressText(const http::DownloadProgress& progress);

// Why a transfer failed, in a few words, for the lookup and the save alike, so that one cause
// reads the same in both: "连接被拒绝", "找不到主机", "网络中断", "服务器超时", "连接不安全",
// "HTTP n", and the proxy's own faults ("代理连接被拒绝", "找不到代理主机", "代理要求密码").
// status: the final response's, 0 when none came; it is the cause when the transport reports
// BadStatus or no error at all (a 407 always being the proxy's).
Text TransferFailureReason(http::ErrorCode code, int status);

// "下载失败！~呜呜呜" and a short reason: the HTTP status, what the network did, why the file
// could not be written ("磁盘已满", "无写入权限", ...), or "跳转到站外地址" for a redirect off the
// site's hosts.
Text SaveFailureText(const http::FileDownloadResult& result);

// The short reason alone, as SaveFailureText gives it after "下载失败！~呜呜呜".
Text SaveFailureReason(const http::FileDownloadResult& result);

// The whole technical account of a failed save (UTF-8): the address, the file, the error with the
// system's reason and the HTTP status line, with the password of the run's proxy (proxy; empty:
// none) or of a proxy variable shown as "***". For the label's tooltip and standard error.
std::string SaveFailureDetail(const http::FileDownloadResult& result, std::string_view url,
                              const std::filesystem::path& wanted, std::string_view proxy);

}  // namespace qubrelo
