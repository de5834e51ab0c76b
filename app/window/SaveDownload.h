#pragma once

// Saving one audio file into the current directory with progress in the status label, named and
// reported in the words of app/core/SaveNames.h. The save buttons' handlers stand on it.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/SaveNames.h"
#include "app/window/AppContext.h"
#include "app/window/SharedState.h"
#include "platform/http/HttpDownload.h"
#include "text/Text.h"

namespace qubrelo {

struct SaveOutcome {
    bool saved = false;
    bool cancelled = false;           // the user cancelled it (Escape, or closing the window)
    Text failureText;                 // when not saved: "下载已取消" when cancelled
    std::string failureDetail;        // when not saved and not cancelled: SaveFailureDetail
    std::filesystem::path savedPath;  // when saved
    // The folder the file was to go to; empty when it could not be told.
    std::filesystem::path folder;
    // When not saved and not cancelled: the system's own words for why (UTF-8), such as its
    // text for the error of a file that could not be made, or the transfer's.
    std::string systemReason;
};

// The folder a save goes to now: context.saveDirectory when set, else the current directory;
// empty when that cannot be read.
std::filesystem::path CurrentSaveFolder(const AppContext& context);

// Downloads url into CurrentSaveFolder (then "/") under `prefix` + the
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
