#pragma once

// Saving one audio file into the current directory: the name, the download with progress in the
// status label, and what the user is told when it fails. The save buttons' handlers stand on it.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/AppContext.h"
#include "app/SharedState.h"
#include "platform/http/HttpDownload.h"
#include "text/Text.h"

namespace qubrelo {

// The text the lookup stores for an available slot.
Text AvailableMark();

// "32BT----", "64BT----", "128BT----"; nothing for the source file.
std::string_view SaveNamePrefix(Slot slot);

// The file name of a save from its base, the prefix and the date-time text (code-page-936):
// `attempt` 1 gives the base + ".MP3"; later attempts, used when the name is taken, give
// " (2).MP3", " (3).MP3", ...
Text SaveFileName(const Text& base, int attempt);

// What 透明标签1 shows while a file arrives: what has arrived, out of how much and the
// percentage when the size is known, and the speed.
Text DownloadProgressText(const http::DownloadProgress& progress);

// "下载失败！~呜呜呜" and a short reason that fits 透明标签1: the HTTP status, what the network
// did, or why the file could not be written ("磁盘已满", "无写入权限", ...).
Text SaveFailureText(const http::FileDownloadResult& result);

// The whole technical account of a failed save (UTF-8): the address, the file, the error with the
// system's reason and the HTTP status line. For the label's tooltip and standard error.
std::string SaveFailureDetail(const http::FileDownloadResult& result, std::string_view url,
                              const std::filesystem::path& wanted);

struct SaveOutcome {
    bool saved = false;
    bool cancelled = false;           // the user cancelled it (Escape, or closing the window)
    Text failureText;                 // when not saved: "下载已取消" when cancelled
    std::string failureDetail;        // when not saved and not cancelled: SaveFailureDetail
    std::filesystem::path savedPath;  // when saved
};

// Downloads url into the save directory (the config's saveDirectory when given, else
// CurrentDirectory; then "/") under `prefix` + the
// date-time text + ".MP3", written under the UTF-8 form of the name (a free variant of the name
// when it is taken). The file appears only when the whole body arrived with
// a 2xx status; otherwise nothing is created or changed. Meanwhile the status label shows the
// progress and the window repaints, but takes no clicks or keys (WindowTransferGuard): Escape
// cancels the save, and closing the window cancels it and then closes the window.
// Meanwhile context.saving is set; called while it is set (from inside a running save), it
// starts nothing and fails. Window's thread.
SaveOutcome SaveUrlToCurrentDirectory(AppContext& context, std::string_view url,
                                      std::string_view prefix,
                                      const http::DownloadOptions& options = {});

}  // namespace qubrelo
