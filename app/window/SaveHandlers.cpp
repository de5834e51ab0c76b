#include <filesystem>
#include <string>
#include <utility>

#include "app/options/PathText.h"
#include "app/window/Controls.h"
#include "app/window/Handlers.h"
#include "app/window/SaveDownload.h"
#include "platform/console/Console.h"
#include "platform/desktop/DesktopShell.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

// Red 255, green 128, blue 192: the status label's colour once a chosen file has been saved.
constexpr std::int32_t kSavedColour = 12615935;

void ShowStatus(AppContext& context, const Text& text) {
    context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::Text, text);
}

struct SelectedFile {
    Slot slot;
    const char* doneText;  // UTF-8
};

// UTF-8 on both systems (path.string() is the ANSI code page on Windows).
std::string PathText(const std::filesystem::path& path) { return options::Utf8Text(path); }

// Where the file went: the label's tooltip names it, a click on the label shows it in its
// folder, and when the window is in the background a notice outside it says so.
void ReportSaved(AppContext& context, const std::filesystem::path& file) {
    context.savedFile = file;
    std::string tip = "已保存到：" + PathText(file);
    if (context.desktop != nullptr) {
        tip += "\n单击此处打开所在文件夹";
    }
    context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip,
                                      Utf8Text{tip});
    if (context.desktop != nullptr && !context.window.IsWindowActive()) {
        context.desktop->NotifySaved({.summary = "下载完成",
                                      .body = PathText(file.filename()),
                                      .actionLabel = "打开文件夹",
                                      .file = file});
    }
}

// Where the file was to go and the system's reason, then the whole account; when the window is
// in the background, a notice outside it says why.
void ReportFailure(AppContext& context, const SaveOutcome& outcome) {
    std::string tip = outcome.folder.empty() ? std::string("无法读取当前文件夹")
                                             : "保存到文件夹：" + PathText(outcome.folder);
    if (!outcome.systemReason.empty()) {
        tip += "\n原因：" + outcome.systemReason;
    }
    if (!outcome.failureDetail.empty()) {
        tip += "\n" + outcome.failureDetail;
    }
    context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip,
                                      Utf8Text{tip});
    if (context.desktop != nullptr && !context.window.IsWindowActive()) {
        std::string body = TextToUtf8(outcome.failureText);
        if (!outcome.systemReason.empty()) body += "\n原因：" + outcome.systemReason;
        context.desktop->NotifyFailed(
            {.summary = "下载失败", .body = std::move(body), .folder = outcome.folder});
    }
}

// Downloads the slot's file unless the lookup found none there. False when nothing was saved;
// the label then says why.
bool SaveSlot(AppContext& context, Slot slot, const Text& startText) {
    const SoundSlot file = context.state.CopySlot(slot);
    if (file.availability != AvailableMark()) {
        // The slot holds only the host's bare prefix: nothing worth asking for.
        ShowStatus(context, Utf8ToText("该码率不可用！~呜呜呜"));
        return false;
    }
    if (!startText.empty()) {
        ShowStatus(context, startText);
    }
    context.savedFile.clear();
    context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::ToolTip, Text());
    http::DownloadOptions options;
    options.lowSpeed = context.config.bounds.saveLowSpeed;
    const SaveOutcome outcome =
        SaveUrlToCurrentDirectory(context, file.url, SaveNamePrefix(slot), options);
    if (!outcome.saved) {
        // The label has room for a few words; the whole account goes to its tooltip and stderr.
        ShowStatus(context, outcome.failureText);
        if (!outcome.cancelled) {
            ReportFailure(context, outcome);
        }
        if (!outcome.failureDetail.empty()) {
            // It quotes the link, the path and the server's status line: escaped whole.
            static_cast<void>(console::Write(
                console::Stream::Error, console::EscapeForTerminal(outcome.failureDetail) + "\n"));
        }
        return false;
    }
    ReportSaved(context, outcome.savedPath);
    return true;
}

}  // namespace

void OnSaveSelectedClicked(AppContext& context) {
    static constexpr SelectedFile kFiles[] = {{Slot::Kbps32, "当前下载为32版本！"},
                                              {Slot::Kbps64, "当前下载为64版本！"},
                                              {Slot::Kbps128, "当前下载为128版本！"}};
    if (context.saving) {
        return;  // a save is running; this one would be a transfer inside it
    }
    const int bitrate = context.state.selectedBitrate;
    if (bitrate < 1 || bitrate > 3) {
        ShowStatus(context, Utf8ToText("请选择码率！~呜呜呜"));
        return;
    }
    const SelectedFile& file = kFiles[bitrate - 1];
    if (!SaveSlot(context, file.slot, Utf8ToText("下载开始请不要关闭程序！~丫丫丫"))) {
        return;
    }
    ShowStatus(context, Utf8ToText(file.doneText));
    context.window.DelayWithEvents(2000);
    ShowStatus(context, Utf8ToText("下载完成谢谢使用！~呜呜呜"));
    context.window.SetControlProperty(controls::kStatusLabel, ControlProperty::TextColour,
                                      kSavedColour);
}

void OnStatusLabelClicked(AppContext& context) {
    if (context.desktop != nullptr && !context.savedFile.empty()) {
        context.desktop->ShowInFolder(context.savedFile);
    }
}

void OnSaveSourceClicked(AppContext& context) {
    if (context.saving) {
        return;  // a save is running; this one would be a transfer inside it
    }
    const int answer =
        context.window.ShowMessageBox(Utf8ToText("源音频的音源是音频上传时的初始码率"),
                                      kMessageBoxOkCancel, Utf8ToText("确认下载初始码率么"));
    if (answer != kMessageBoxResultOk) {
        return;
    }
    // This button has no status text of its own: once saved, the label shows again what it
    // showed before the progress. A failure stays up.
    const Text before =
        context.window.GetControlProperty(controls::kStatusLabel, ControlProperty::Text);
    if (SaveSlot(context, Slot::Source, {})) {
        ShowStatus(context, before);
    }
}

}  // namespace qubrelo
