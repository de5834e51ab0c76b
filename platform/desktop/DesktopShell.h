#pragma once

// What the window asks of the desktop around it: to show a saved file or a folder, and to tell
// the user outside the window that a save has ended. Standard types only, so another system's
// shell can stand behind the same header.

#include <filesystem>
#include <memory>
#include <string>

namespace qubrelo {

// A notice that a file was saved, with one action that shows the file in its folder.
struct SavedFileNotice {
    std::string summary;      // UTF-8
    std::string body;         // UTF-8, plain text
    std::string actionLabel;  // UTF-8: the label of the action that shows the file
    std::filesystem::path file;
};

// A notice that a save failed: why, and the folder the file was to go to (empty when unknown).
struct FailedSaveNotice {
    std::string summary;  // UTF-8
    std::string body;     // UTF-8, plain text
    std::filesystem::path folder;
};

class DesktopShell {
  public:
    DesktopShell() = default;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;
    virtual ~DesktopShell() = default;

    // Opens the folder that holds `file`, with the file selected where the file manager can do
    // that, else the folder alone. Returns at once; what the desktop answers comes later and a
    // desktop that cannot do either is not an error.
    virtual void ShowInFolder(const std::filesystem::path& file) = 0;

    // Opens `folder` itself in the file manager, else as the desktop opens a folder. Returns at
    // once, as ShowInFolder does.
    virtual void OpenFolder(const std::filesystem::path& folder) = 0;

    // Shows the notice outside the window; its action shows the file as ShowInFolder does.
    // Returns at once; where the desktop has no notices, nothing is shown and nothing fails.
    virtual void NotifySaved(const SavedFileNotice& notice) = 0;

    // Shows the notice outside the window; a click on it opens the folder where the desktop can.
    // Returns at once; a desktop without such notices shows nothing.
    virtual void NotifyFailed(const FailedSaveNotice&) {}
};

// The desktop this program runs on. Window's thread; the shell is used on that thread only.
std::unique_ptr<DesktopShell> MakeDesktopShell();

}  // namespace qubrelo
