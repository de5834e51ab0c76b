#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "app/options/SettingsEdit.h"
#include "app/window/Handlers.h"
#include "app/window/SaveDownload.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/files/ReplaceFile.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

constexpr char kTitle[] = "保存目录";

void Tell(AppContext& context, const std::string& utf8) {
    context.window.ShowMessageBox(Utf8ToText(utf8), kMessageBoxOk, Utf8ToText(kTitle));
}

// The settings file's bytes (none when nothing has its name), or why they cannot be read. A
// link to nothing counts: its target cannot be read.
Result<std::string> ReadSettingsText(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() ==
        std::filesystem::file_type::not_found) {
        return std::string();
    }
    return options::FileBytes(path);
}

// Writes folder as the settings file's dir; false, once the user has been told why, when the
// file could not be read or written (it is then as it was).
bool StoreSaveFolder(AppContext& context, const std::string& settingsFile,
                     const std::string& folder) {
    const auto failed = [&context, &settingsFile](const std::string& reason) {
        Tell(context,
             "无法保存设置文件：" + settingsFile + "\n原因：" + reason + "\n保存目录没有改变。");
        return false;
    };
    const std::filesystem::path path = options::PathFromUtf8(settingsFile);
    auto before = ReadSettingsText(path);
    if (!before.ok()) {
        return failed(before.error().text);
    }
    const std::string after = options::WithSettingsValue(*before, "dir", folder);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(after.data());
    if (const auto replaced = files::ReplaceFileContent(path, std::span(bytes, after.size()));
        !replaced.ok()) {
        return failed(std::error_code(replaced.error().number, std::generic_category()).message());
    }
    return true;
}

}  // namespace

void OnOpenSaveFolderChosen(AppContext& context) {
    if (context.saving || context.desktop == nullptr) {
        return;  // input is held back during a transfer
    }
    const std::filesystem::path folder = CurrentSaveFolder(context);
    if (!folder.empty()) {
        context.desktop->OpenFolder(folder);
    }
}

void OnChooseSaveFolderChosen(AppContext& context) {
    if (context.saving) {
        return;  // input is held back during a transfer
    }
    const std::optional<std::string> chosen =
        context.window.ChooseFolder("选择保存目录", CurrentSaveFolder(context).string());
    if (!chosen || chosen->empty()) {
        return;
    }
    if (TextToUtf8(Utf8ToText(*chosen)) != *chosen) {
        // The settings reader refuses such a path, and the save names are code page 936 text.
        Tell(context, "该文件夹的路径含有无法使用的字符，请另选一个文件夹：\n" + *chosen);
        return;
    }
    if (!context.config.settingsFile.empty() &&
        !StoreSaveFolder(context, context.config.settingsFile, *chosen)) {
        return;
    }
    if (context.config.saveDirectoryFromCommandLine) {
        Tell(context,
             "已记下新的保存目录，下次不带 --dir 启动时生效。\n本次仍保存到 --dir 指定的文件夹：" +
                 TextToUtf8(context.saveDirectory));
        return;
    }
    context.saveDirectory = Utf8ToText(*chosen);
}

std::span<const HandlerRoute> SaveFolderMenu() {
    static constexpr HandlerRoute kItems[] = {{"打开保存目录", &OnOpenSaveFolderChosen},
                                              {"选择保存目录…", &OnChooseSaveFolderChosen}};
    return kItems;
}

bool SaveFolderMenuOffered(const AppContext& context) { return !context.saving; }

}  // namespace qubrelo
