// The notice in the notification area, against the shell's own notification area (under wine,
// its explorer's tray window on the virtual display): the icon and the notice's text are there
// while it is up, a click on the icon shows the file and takes the icon away, and nothing of the
// program's is left after a dismissal, a second notice, or the end. The notice's own events,
// which wine's shell never sends (a click on the balloon, its end), are sent to the window as
// Windows' shell sends them.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/win32/TrayNotice.h"

namespace qubrelo::win32 {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFile = L"C:\\users\\me\\Music\\64BT----2016年03月18日.MP3";
constexpr wchar_t kTitle[] = L"下载完成";
constexpr wchar_t kText[] = L"64BT----2016年03月18日.MP3\n单击打开文件夹";

// Handles this thread's messages until done holds; false when it does not within the limit.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// Whether the shell holds an icon of this window's with this id: it modifies only one it has.
bool ShellHasIcon(HWND window, UINT id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, kTitle);
    return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A window's text as the window itself answers (GetWindowTextW reads only the caption of
// another process's window; a tooltip answers with the tip it shows).
std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    DWORD_PTR length = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                              SMTO_ABORTIFHUNG, 2000, &length) == 0) {
        return {};
    }
    return std::wstring(text, std::min<std::size_t>(length, 511));
}

struct WindowSearch {
    const wchar_t* className;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<WindowSearch*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (process != ::GetCurrentProcessId() && ::IsWindowVisible(window) != FALSE &&
        std::wstring(name) == search.className) {
        search.found.push_back(window);
    }
    return TRUE;
}

// The visible windows of another process's (the shell's) with this class, children included.
std::vector<HWND> ShellWindows(const wchar_t* className) {
    WindowSearch search{className, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            Collect(window, data);
            ::EnumChildWindows(window, &Collect, data);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The shell's balloon that shows this text, once it is up.
std::optional<HWND> Balloon(const std::wstring& part) {
    for (const HWND tip : ShellWindows(TOOLTIPS_CLASSW)) {
        if ((::GetWindowLongW(tip, GWL_STYLE) & TTS_BALLOON) != 0 &&
            TextOf(tip).find(part) != std::wstring::npos) {
            return tip;
        }
    }
    return std::nullopt;
}

class TrayNoticeTest : public ::testing::Test {
  protected:
    // As the shell tells the window of an event of the icon (version 4: event low, id high).
    void ShellSays(UINT event, UINT id) {
        ::SendMessageW(notice_->Window(), TrayNotice::kCallbackMessage, 0, MAKELPARAM(event, id));
    }

    std::vector<std::filesystem::path> clicks_;
    std::unique_ptr<TrayNotice> notice_ = std::make_unique<TrayNotice>(
        [this](const std::filesystem::path& file) { clicks_.push_back(file); });
};

TEST_F(TrayNoticeTest, ShowsItsIconAndTextInTheNotificationArea) {
    ASSERT_TRUE(notice_->Show(kTitle, kText, kFile));
    EXPECT_TRUE(notice_->Shown());
    EXPECT_TRUE(ShellHasIcon(notice_->Window(), notice_->IconId()));
    // The shell puts the balloon up a moment later, with the file's name.
    std::optional<HWND> balloon;
    EXPECT_TRUE(PumpUntil([&] {
        return (balloon = Balloon(L"64BT----2016年03月18日.MP3")).has_value();
    })) << "no balloon of the shell's shows the file's name";
    EXPECT_TRUE(clicks_.empty());
}

TEST_F(TrayNoticeTest, AClickOnTheIconShowsTheFileAndTakesTheIconAway) {
    ASSERT_TRUE(notice_->Show(kTitle, kText, kFile));
    const HWND window = notice_->Window();
    const UINT id = notice_->IconId();
    // The shell's window of the icon, which passes the mouse's clicks on to ours.
    // Wine has it in its X11 driver's tray window, or in explorer's.
    std::vector<HWND> icons;
    ASSERT_TRUE(PumpUntil([&] {
        icons = ShellWindows(L"__winex11_tray_icon");
        for (const HWND icon : ShellWindows(L"__wine_tray_icon")) icons.push_back(icon);
        return icons.size() == 1;
    })) << "the shell's tray shows "
        << icons.size() << " icons";
    ::PostMessageW(icons[0], WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageW(icons[0], WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    ASSERT_TRUE(PumpUntil([&] { return !clicks_.empty(); })) << "the click never came";
    EXPECT_EQ(clicks_, std::vector<std::filesystem::path>{kFile});
    EXPECT_FALSE(notice_->Shown());
    EXPECT_FALSE(ShellHasIcon(window, id));
}

struct EventRow {
    const char* testName;
    UINT event;
    bool olderIcon;  // the event names the icon of the notice before this one
    bool clicked;
    bool staysUp;
};

class NoticeEvent : public TrayNoticeTest, public ::testing::WithParamInterface<EventRow> {};

TEST_P(NoticeEvent, IsAnsweredAsTheUserMeantIt) {
    const EventRow& row = GetParam();
    ASSERT_TRUE(notice_->Show(kTitle, L"an earlier save", L"C:\\earlier.MP3"));
    const UINT earlier = notice_->IconId();
    ASSERT_TRUE(notice_->Show(kTitle, kText, kFile));
    EXPECT_FALSE(ShellHasIcon(notice_->Window(), earlier)) << "the earlier notice's icon is left";
    const UINT id = notice_->IconId();

    ShellSays(row.event, row.olderIcon ? earlier : id);

    EXPECT_EQ(clicks_, row.clicked ? std::vector<std::filesystem::path>{kFile}
                                   : std::vector<std::filesystem::path>{});
    EXPECT_EQ(notice_->Shown(), row.staysUp);
    EXPECT_EQ(ShellHasIcon(notice_->Window(), id), row.staysUp);
}

INSTANTIATE_TEST_SUITE_P(
    Events, NoticeEvent,
    ::testing::Values(EventRow{"ClickOnTheNotice", NIN_BALLOONUSERCLICK, false, true, false},
                      EventRow{"ClickOnTheIcon", NIN_SELECT, false, true, false},
                      EventRow{"IconChosenWithTheKeyboard", NIN_KEYSELECT, false, true, false},
                      EventRow{"DismissedOrTimedOut", NIN_BALLOONTIMEOUT, false, false, false},
                      EventRow{"ShownOnly", NIN_BALLOONSHOW, false, false, true},
                      EventRow{"MouseOver", WM_MOUSEMOVE, false, false, true},
                      EventRow{"ClickOnTheEarlierNotice", NIN_BALLOONUSERCLICK, true, false, true},
                      EventRow{"EarlierNoticeTimedOut", NIN_BALLOONTIMEOUT, true, false, true}),
    [](const ::testing::TestParamInfo<EventRow>& info) {
        return std::string(info.param.testName);
    });

TEST_F(TrayNoticeTest, ARestartedShellGetsTheIconStillUpAndNoOther) {
    const UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_TRUE(notice_->Show(kTitle, kText, kFile));
    const HWND window = notice_->Window();
    const UINT id = notice_->IconId();
    // As a restarted Explorer is: without the icon, then saying so to every top-level window.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(ShellHasIcon(window, id));
    ::SendMessageW(window, taskbarCreated, 0, 0);
    EXPECT_TRUE(ShellHasIcon(window, id)) << "the notice did not come back";
    EXPECT_TRUE(notice_->Shown());

    // Once dismissed, a restart brings nothing back.
    ShellSays(NIN_BALLOONTIMEOUT, id);
    ASSERT_FALSE(ShellHasIcon(window, id));
    ::SendMessageW(window, taskbarCreated, 0, 0);
    EXPECT_FALSE(ShellHasIcon(window, id));
    EXPECT_FALSE(notice_->Shown());
}

TEST_F(TrayNoticeTest, NothingIsLeftOnceItGoes) {
    ASSERT_TRUE(notice_->Show(kTitle, kText, kFile));
    const HWND window = notice_->Window();
    const UINT id = notice_->IconId();
    ASSERT_TRUE(ShellHasIcon(window, id));
    notice_.reset();
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_FALSE(ShellHasIcon(window, id));
    EXPECT_FALSE(PumpUntil([] { return Balloon(L"64BT----").has_value(); }, 3s))
        << "the shell still shows the notice";
}

TEST_F(TrayNoticeTest, ALongNameIsCutToFitAndStillShows) {
    const std::wstring longName(300, L'长');
    ASSERT_TRUE(notice_->Show(std::wstring(100, L'题'), longName, kFile));
    EXPECT_TRUE(ShellHasIcon(notice_->Window(), notice_->IconId()));
    EXPECT_TRUE(PumpUntil([&] {
        return Balloon(std::wstring(254, L'长') + L"\u2026").has_value();
    })) << "no balloon shows the name cut with an ellipsis";
}

}  // namespace
}  // namespace qubrelo::win32
