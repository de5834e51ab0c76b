// The Win32 window in process under wine (on a virtual display): the controls it starts with,
// their fonts and colours, Ctrl+A in the link box, the link check and the lookup against a
// loopback stand-in of the site, saves into the current folder, the message boxes, and Escape
// or a close request during a save. The window is driven by the messages a user's actions
// make.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>
#include <oleacc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/window/Controls.h"
#include "app/window/Descriptions.h"
#include "app/window/SharedState.h"
#include "app/window/view/win32/MainWindow.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/events/win32/Dispatch.h"
#include "platform/window/win32/Com.h"
#include "platform/window/win32/FormWindow.h"
#include "platform/window/win32/WideText.h"
#include "tests/app/window/TestEventClock.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"
#include "text/DateTime.h"

namespace qubrelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;
using testing::SiteStandIn;

// The date-time text of the fixed clock below.
constexpr char kStamp[] = "2016年03月18日 22时39分10秒";
constexpr std::int32_t kOrange = 33023;
constexpr std::int32_t kRed = 255;
constexpr std::int32_t kSavedColour = 12615935;
constexpr char kLink[] = "https://www.site.example/sound/player?id=7#id=7";

Text G(const char* utf8) { return Utf8ToText(utf8); }
std::wstring W(std::string_view utf8) { return win32::WideFromUtf8(utf8); }

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of the folder, hidden partial files included, by UTF-8 name.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(win32::Utf8FromWide(entry.path().filename().wstring()));
    }
    return names;
}

std::string Bytes(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(testing::PatternByte(i));
    return bytes;
}

// A file that sends a little, then trickles for a minute.
Reply Trickle() {
    Reply reply =
        Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" +
                   std::string(20000, 't'));
    for (int i = 0; i < 600; ++i) reply.ThenPause(100ms).Then("t");
    return reply;
}

bool IsProgress(const Text& text) { return text.rfind(G("已下载 "), 0) == 0; }

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, 64);
    return std::wstring(name, static_cast<std::size_t>(std::max(length, 0)));
}

// A child's rectangle in its parent's client area.
RECT ChildRect(HWND child) {
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

LOGFONTW FontOf(HWND control) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    ::GetObjectW(handle, sizeof font, &font);
    return font;
}

// The characters of text the control's font has no glyph for.
int MissingGlyphs(HWND control, const std::wstring& text) {
    const HDC dc = ::GetDC(control);
    const HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    std::vector<WORD> glyphs(text.size());
    ::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                       GGI_MARK_NONEXISTING_GLYPHS);
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    return static_cast<int>(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}));
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousFolder_ = fs::current_path();
        fs::current_path(folder_.path());
        Open();
    }

    void TearDown() override {
        if (window_) {
            window_->StopAndJoinWorkers();
            window_.reset();
        }
        ReleaseSharedState(state_);
        // A close posted the thread's quit message, which this test took: nothing is left.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        }
        fs::current_path(previousFolder_);
    }

    // desktop: the desktop around the window; none by default (no notices, no folders opened).
    void Open(std::unique_ptr<DesktopShell> desktop = nullptr) {
        state_ = CreateSharedState();
        AppConfig config{.siteDomain = "site.example",
                         .apiHost = site_.HostPort(),
                         .staticHost = site_.HostPort(),
                         .updateHost = site_.HostPort(),
                         .contactNumber = "10000",
                         .bounds = {}};
        window_ = MainWindow::Create(config, *state_, std::move(desktop));
        ASSERT_TRUE(window_) << "no window: " << ::GetLastError();
        window_->Services().UseEventClock(&waits_);
        // Waits before a save's retry are not slept.
        window_->Context().retryWait = [](std::chrono::milliseconds) { return true; };
        window_->Context().dateTime = stamp_;
        window_->Services().SetWriteObserver(
            [this](std::string_view control, ControlProperty property, const PropertyValue& value) {
                if (control == controls::kStatusLabel &&
                    (property == ControlProperty::Text || property == ControlProperty::QuietText)) {
                    statusWrites_.push_back(std::get<Text>(value));
                    if (onStatus_) onStatus_(statusWrites_.back());
                }
            });
        window_->Show();
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(Main()) != FALSE; }));
    }

    // Handles this thread's messages, as the message loop would, until done holds; false when
    // it does not within the limit. A quit message is noted, not passed on.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
                if (message.message == WM_QUIT) {
                    quitPosted_ = true;
                    continue;
                }
                win32::DispatchQueuedMessage(message);
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }

    bool WaitForLookups() {
        const bool ended =
            PumpUntil([&] { return window_->Context().workers.RunningWorkers() == 0; });
        PumpUntil([] { return true; });  // the writes the lookup queued
        return ended;
    }

    HWND Main() const { return window_->Handle(); }
    HWND Control(std::string_view name) const { return window_->Form().Control(name); }
    Text Property(std::string_view name, ControlProperty property) const {
        return window_->Services().GetControlProperty(name, property);
    }
    int Scaled(int units) const { return window_->Form().Scaled(units); }

    // As a paste into the box does: its text changes once, and the link check runs now.
    void Paste(std::string_view utf8) {
        ::SetWindowTextW(Control(controls::kLinkEdit), W(utf8).c_str());
    }
    // As a click does, with its handler run before this returns.
    void Click(std::string_view name) { ::SendMessageW(Control(name), BM_CLICK, 0, 0); }

    // The status texts written so far, progress left out.
    std::vector<Text> StatusTexts() const {
        std::vector<Text> texts;
        for (const Text& text : statusWrites_) {
            if (!IsProgress(text)) texts.push_back(text);
        }
        return texts;
    }

    // A looked-up sound with a 64 file and a source file.
    void LookUp(Reply file64, Reply source) {
        site_.SetSound("7", {{"soundurl_64", "64/7.mp3"}, {"soundurl", "src/7.mp3"}});
        site_.SetFile("/64/7.mp3", std::move(file64));
        site_.SetFile("/sound/src/7.mp3", std::move(source));
        Paste(kLink);
        ASSERT_TRUE(WaitForLookups());
        ASSERT_TRUE(::IsWindowEnabled(Control(controls::kSaveSelectedButton)));
    }

    std::size_t RequestsFor(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : site_.Requests()) count += request.target == path ? 1 : 0;
        return count;
    }

    SiteStandIn site_;  // first: it stops after the window that talks to it
    testing::TemporaryDirectory folder_;
    fs::path previousFolder_;
    DateTimeEnvironment stamp_{.now = [] { return DateTimeFromCalendar(2016, 3, 18, 22, 39, 10); },
                               .uses24HourClock = [] { return true; }};
    // The link check's second and the save's two seconds pass at once.
    testing::TestEventClock waits_;
    std::unique_ptr<SharedState> state_;
    std::unique_ptr<MainWindow> window_;
    std::vector<Text> statusWrites_;
    std::function<void(const Text&)> onStatus_;
    bool quitPosted_ = false;
};

// --- The controls as the window starts ---

struct ControlRow {
    const char* testName;
    std::string_view name;
    const wchar_t* className;
    LONG buttonType;  // BS_* for buttons, -1 for others
    int id;
    RECT rect;  // at 96 dpi
    const char* text;
    bool enabled;
};

const ControlRow kControlRows[] = {
    {"LinkEdit",
     controls::kLinkEdit,
     L"Edit",
     -1,
     1001,
     {4, 7, 256, 38},
     "输入欲提取的M站地址",
     true},
    // One left edge for the three, so that their circles stand in one column.
    {"Radio32",
     controls::kRadio32,
     L"Button",
     BS_AUTORADIOBUTTON,
     1002,
     {7, 50, 57, 72},
     "32B",
     false},
    {"Label32", controls::kLabel32, L"Static", -1, 1003, {65, 52, 90, 71}, "无", true},
    {"Radio64",
     controls::kRadio64,
     L"Button",
     BS_AUTORADIOBUTTON,
     1004,
     {7, 73, 58, 95},
     "64B",
     false},
    {"Label64", controls::kLabel64, L"Static", -1, 1005, {64, 76, 89, 95}, "无", true},
    {"Radio128",
     controls::kRadio128,
     L"Button",
     BS_AUTORADIOBUTTON,
     1006,
     {7, 97, 67, 119},
     "128B",
     false},
    {"Label128", controls::kLabel128, L"Static", -1, 1007, {65, 96, 90, 115}, "无", true},
    {"SaveSelected",
     controls::kSaveSelectedButton,
     L"Button",
     BS_PUSHBUTTON,
     1008,
     {93, 46, 253, 87},
     "保存选中码率到根目录",
     false},
    {"SaveSource",
     controls::kSaveSourceButton,
     L"Button",
     BS_PUSHBUTTON,
     1009,
     {120, 93, 251, 125},
     "下载初始码率到根",
     false},
    {"Status", controls::kStatusLabel, L"Static", -1, 1010, {6, 127, 251, 220}, "UPZanfey", true},
    {"Version",
     controls::kVersionLabel,
     L"Static",
     -1,
     1011,
     {8, 240, 96, 264},
     "当前版本3.1",
     true},
    {"CheckUpdate",
     controls::kCheckUpdateButton,
     L"Button",
     BS_PUSHBUTTON,
     1012,
     {99, 242, 176, 260},
     "检查更新",
     true},
    {"About",
     controls::kAboutButton,
     L"Button",
     BS_PUSHBUTTON,
     1013,
     {176, 242, 253, 260},
     "关于作者",
     true},
};

class InitialControl : public WindowTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(InitialControl, IsMadeAsTheFormSays) {
    const ControlRow& row = GetParam();
    const HWND control = Control(row.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(::GetParent(control), Main());
    EXPECT_EQ(ClassOf(control), row.className);
    if (row.buttonType >= 0) {
        EXPECT_EQ(::GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK, row.buttonType);
    }
    EXPECT_EQ(::GetDlgCtrlID(control), row.id);
    EXPECT_EQ(::GetDlgItem(Main(), row.id), control);
    const RECT rect = ChildRect(control);
    EXPECT_EQ(rect.left, Scaled(row.rect.left));
    EXPECT_EQ(rect.top, Scaled(row.rect.top));
    EXPECT_EQ(rect.right, Scaled(row.rect.right));
    EXPECT_EQ(rect.bottom, Scaled(row.rect.bottom));
    EXPECT_EQ(win32::WindowText(control), W(row.text));
    EXPECT_EQ(::IsWindowEnabled(control) != FALSE, row.enabled);
    EXPECT_TRUE(::IsWindowVisible(control));
    // The created handler's writes read back as they were made.
    EXPECT_EQ(Property(row.name, ControlProperty::Disabled), Text(row.enabled ? "0" : "1"));
}

INSTANTIATE_TEST_SUITE_P(EveryControl, InitialControl, ::testing::ValuesIn(kControlRows),
                         [](const ::testing::TestParamInfo<ControlRow>& info) {
                             return std::string(info.param.testName);
                         });

TEST_F(WindowTest, ChildrenComeInTheFormsOrder) {
    // Made in the form's order: the order of Tab and of stacking.
    std::vector<int> ids;
    for (HWND child = ::GetWindow(Main(), GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (::GetParent(child) == Main()) ids.push_back(::GetDlgCtrlID(child));
    }
    std::vector<int> expected;
    for (const ControlRow& row : kControlRows) expected.push_back(row.id);
    EXPECT_EQ(ids, expected);
}

// The DPI the test command's wine prefix gives the screen (QUBRELO_EXPECT_DPI, else 96): the
// scaled checks above and below hold at it.
TEST_F(WindowTest, RunsAtTheExpectedDpi) {
    const char* expected = std::getenv("QUBRELO_EXPECT_DPI");
    EXPECT_EQ(window_->Form().Dpi(), expected != nullptr ? std::stoul(expected) : 96u);
}

TEST_F(WindowTest, TheFrameIsFixedAroundTheFormsClientArea) {
    RECT client{};
    ::GetClientRect(Main(), &client);
    EXPECT_EQ(client.right, Scaled(266));
    EXPECT_EQ(client.bottom, Scaled(303));
    const LONG style = ::GetWindowLongW(Main(), GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(win32::WindowText(Main()), L"Qubrelo-UPZanfey");
    EXPECT_EQ(Property(controls::kWindow, ControlProperty::Caption), Text("Qubrelo-UPZanfey"));
    RECT frame{};
    ::GetWindowRect(Main(), &frame);
    EXPECT_EQ(frame.left, Scaled(50));
    EXPECT_EQ(frame.top, Scaled(50));
}

TEST_F(WindowTest, TheCreatedHandlerSetTheLabelsAndTheState) {
    EXPECT_EQ(Property(controls::kStatusLabel, ControlProperty::TextColour),
              std::to_string(kOrange));
    for (std::string_view label : {controls::kLabel32, controls::kLabel64, controls::kLabel128}) {
        EXPECT_EQ(Property(label, ControlProperty::TextColour), std::to_string(kRed)) << label;
    }
    // Each radio button is described by the mark beside it, and the buttons by the form.
    for (std::string_view radio : {controls::kRadio32, controls::kRadio64, controls::kRadio128}) {
        EXPECT_EQ(Property(radio, ControlProperty::Description), ChoiceDescription(G("无")))
            << radio;
    }
    EXPECT_EQ(Property(controls::kSaveSelectedButton, ControlProperty::Description),
              G("保存上面选中的码率的音频文件。"));
    EXPECT_EQ(state_->selectedBitrate, 0);
    EXPECT_EQ(window_->Context().workers.StartedWorkers(), 0);
    EXPECT_EQ(state_->soundId, Text());
}

// The labels are drawn through WM_CTLCOLORSTATIC: their colour on the window's background; the
// radio buttons keep the system's.
TEST_F(WindowTest, LabelsAnswerWithTheirColourOnTheWindowsBackground) {
    const struct {
        std::string_view name;
        COLORREF colour;
    } rows[] = {{controls::kStatusLabel, kOrange},
                {controls::kLabel32, kRed},
                {controls::kLabel128, kRed},
                {controls::kVersionLabel, ::GetSysColor(COLOR_WINDOWTEXT)}};
    const HDC dc = ::CreateCompatibleDC(nullptr);
    for (const auto& row : rows) {
        ::SetTextColor(dc, RGB(1, 2, 3));
        const auto brush = static_cast<LRESULT>(
            ::SendMessageW(Main(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(Control(row.name))));
        EXPECT_EQ(::GetTextColor(dc), row.colour) << row.name;
        EXPECT_EQ(::GetBkMode(dc), TRANSPARENT) << row.name;
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE))) << row.name;
    }
    ::SetTextColor(dc, RGB(1, 2, 3));
    ::SendMessageW(Main(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(Control(controls::kRadio32)));
    EXPECT_NE(::GetTextColor(dc), COLORREF{kRed});
    ::DeleteDC(dc);

    window_->Services().SetControlProperty(controls::kStatusLabel, ControlProperty::TextColour,
                                           kSavedColour);
    EXPECT_EQ(Property(controls::kStatusLabel, ControlProperty::TextColour),
              std::to_string(kSavedColour));
}

// Pixels of a colour (0xRRGGBB) in what the control paints, asked to paint into a bitmap of its
// size as it paints on the screen.
int PaintedPixels(HWND control, const std::function<bool(std::uint32_t rgb)>& colour) {
    RECT rect{};
    ::GetClientRect(control, &rect);
    const HDC screen = ::GetDC(control);
    const HDC dc = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = rect.right;
    info.bmiHeader.biHeight = -rect.bottom;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(dc, bitmap);
    ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                   PRF_CLIENT | PRF_ERASEBKGND);
    ::GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    int found = 0;
    for (LONG i = 0; i < rect.right * rect.bottom; ++i) found += colour(pixels[i] & 0xFFFFFF);
    ::SelectObject(dc, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(control, screen);
    return found;
}

// What the labels paint: each one's Chinese text in its colour, on the window's background.
TEST_F(WindowTest, ChineseTextIsDrawnInTheLabelsColours) {
    window_->Services().SetControlProperty(controls::kStatusLabel, ControlProperty::Text,
                                           G("下载完成谢谢使用！"));
    const std::uint32_t background = [] {
        const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
        return std::uint32_t{GetRValue(face)} << 16 | std::uint32_t{GetGValue(face)} << 8 |
               GetBValue(face);
    }();
    const HWND status = Control(controls::kStatusLabel);
    const HWND mark = Control(controls::kLabel32);
    const auto exactly = [](std::uint32_t wanted) {
        return [wanted](std::uint32_t rgb) { return rgb == wanted; };
    };
    // The small mark's strokes are smoothed into the background: red, more or less.
    const auto reddish = [](std::uint32_t rgb) {
        return (rgb >> 16) >= 0xC0 && ((rgb >> 8) & 0xFF) <= 0x80 && (rgb & 0xFF) <= 0x80;
    };
    const auto orangish = [](std::uint32_t rgb) {
        return (rgb >> 16) >= 0xC0 && ((rgb >> 8) & 0xFF) >= 0x60 && ((rgb >> 8) & 0xFF) <= 0xA0 &&
               (rgb & 0xFF) <= 0x40;
    };
    EXPECT_GT(PaintedPixels(status, exactly(0xFF8000)), 100);
    EXPECT_GT(PaintedPixels(status, exactly(background)), 1000);
    EXPECT_GT(PaintedPixels(mark, reddish), 5);
    EXPECT_EQ(PaintedPixels(mark, orangish), 0);
    window_->Services().SetControlProperty(controls::kStatusLabel, ControlProperty::TextColour,
                                           kSavedColour);
    EXPECT_GT(PaintedPixels(status, exactly(0xFF80C0)), 100);
    EXPECT_EQ(PaintedPixels(status, exactly(0xFF8000)), 0);
}

TEST_F(WindowTest, EveryControlsFontHasItsChineseCharacters) {
    for (const ControlRow& row : kControlRows) {
        const HWND control = Control(row.name);
        const LOGFONTW font = FontOf(control);
        EXPECT_TRUE(win32::FaceHasChineseCharacters(font.lfFaceName)) << row.name;
        EXPECT_EQ(MissingGlyphs(control, W(row.text)), 0) << row.name;
    }
    const LOGFONTW status = FontOf(Control(controls::kStatusLabel));
    EXPECT_EQ(status.lfHeight, -Scaled(32));
    EXPECT_EQ(status.lfWeight, 700);
    EXPECT_EQ(status.lfCharSet, GB2312_CHARSET);
}

// The status label shows a long text whole, in a smaller size of its font, and goes back to its
// own size for a short one.
TEST_F(WindowTest, TheStatusLabelFitsItsText) {
    const HWND label = Control(controls::kStatusLabel);
    const auto fits = [&] {
        RECT room{};
        ::GetClientRect(label, &room);
        const std::wstring text = win32::WindowText(label);
        const HDC dc = ::GetDC(label);
        const HGDIOBJ previous =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
        RECT needed{0, 0, room.right, 0};
        ::DrawTextW(dc, text.c_str(), -1, &needed,
                    DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        ::SelectObject(dc, previous);
        ::ReleaseDC(label, dc);
        return needed.bottom <= room.bottom && needed.right <= room.right;
    };
    // Three lines of the form's size would not fit the first; two do for the others.
    const std::pair<const char*, bool> texts[] = {{"下载开始请不要关闭程序！~丫丫丫", true},
                                                  {"下载失败！~呜呜呜服务器超时", false},
                                                  {"网址输入中等待解析QAQ", false}};
    for (const auto& [text, smaller] : texts) {
        window_->Services().SetControlProperty(controls::kStatusLabel, ControlProperty::Text,
                                               G(text));
        EXPECT_TRUE(fits()) << text;
        EXPECT_EQ(FontOf(label).lfHeight > -Scaled(32), smaller) << text;
    }
    window_->Services().SetControlProperty(controls::kStatusLabel, ControlProperty::Text,
                                           Text("UPZanfey"));
    EXPECT_TRUE(fits());
    EXPECT_EQ(FontOf(label).lfHeight, -Scaled(32));
}

// Ctrl+A, typed: the whole link is selected, as users do before pasting over it.
TEST_F(WindowTest, CtrlASelectsTheWholeLink) {
    const HWND edit = Control(controls::kLinkEdit);
    ::SetForegroundWindow(Main());
    ::SetFocus(edit);
    const std::wstring link = W("https://www.site.example/x");
    // Without an #id and a known domain: no lookup, and its wait passes at once.
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(link.c_str()));
    ::SendMessageW(edit, EM_SETSEL, 3, 3);
    std::array<INPUT, 4> keys{};
    const WORD codes[] = {VK_CONTROL, 'A', 'A', VK_CONTROL};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i < 2 ? 0 : KEYEVENTF_KEYUP;
    }
    ASSERT_EQ(::SendInput(4, keys.data(), sizeof(INPUT)), 4u);
    DWORD start = 0;
    DWORD end = 0;
    const bool selected = PumpUntil([&] {
        ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
        return start == 0 && end == link.size();
    });
    EXPECT_TRUE(selected) << start << ".." << end;
    EXPECT_EQ(win32::WindowText(edit), link);  // nothing typed into it
}

// --- The link check and the lookup ---

struct LinkRow {
    const char* testName;
    const char* link;
    const char* verdict;
    bool lookup;
};

class PastedLink : public WindowTest, public ::testing::WithParamInterface<LinkRow> {};

TEST_P(PastedLink, IsJudgedAndLookedUp) {
    const LinkRow& row = GetParam();
    site_.SetSound("7", {{"soundurl_64", "64/7.mp3"}, {"soundurl", "src/7.mp3"}});
    Paste(row.link);
    ASSERT_TRUE(WaitForLookups());
    EXPECT_EQ(StatusTexts(),
              (std::vector<Text>{G("网址输入中等待解析QAQ"), G("解析完毕QWQ"), G(row.verdict)}));
    const auto requests = site_.Requests();
    if (!row.lookup) {
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(::IsWindowEnabled(Control(controls::kSaveSelectedButton)));
        return;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/sound/getsound?soundid=7");
    // Each bitrate's label shows what the reply holds; its radio button follows.
    const struct {
        std::string_view label;
        std::string_view radio;
        bool available;
    } shown[] = {{controls::kLabel32, controls::kRadio32, false},
                 {controls::kLabel64, controls::kRadio64, true},
                 {controls::kLabel128, controls::kRadio128, false}};
    for (const auto& choice : shown) {
        EXPECT_EQ(win32::WindowText(Control(choice.label)), choice.available ? L"真" : L"假")
            << choice.label;
        EXPECT_EQ(::IsWindowEnabled(Control(choice.radio)) != FALSE, choice.available)
            << choice.radio;
        EXPECT_EQ(Property(choice.radio, ControlProperty::Description),
                  ChoiceDescription(G(choice.available ? "真" : "假")))
            << choice.radio;
    }
    EXPECT_TRUE(::IsWindowEnabled(Control(controls::kSaveSelectedButton)));
    EXPECT_TRUE(::IsWindowEnabled(Control(controls::kSaveSourceButton)));
}

INSTANTIATE_TEST_SUITE_P(
    Links, PastedLink,
    ::testing::Values(LinkRow{"SiteLinkWithId", kLink, "输入正确~~~嘿嘿嘿", true},
                      LinkRow{"IdWithoutTheSite", "#id=7", "输入错误！~呜呜呜", true},
                      LinkRow{"NotALink", "hello there", "输入错误！~呜呜呜", false}),
    [](const ::testing::TestParamInfo<LinkRow>& info) { return std::string(info.param.testName); });

// --- What a screen reader reads ---

// A control as assistive technology reads it through the system's accessibility interface.
struct Heard {
    std::wstring name;
    std::wstring description;
    long role = 0;
    long state = 0;
};

// A text property of the control itself, empty where it has none.
template <typename Getter>
std::wstring TextProperty(IAccessible& object, Getter getter) {
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    const HRESULT result = (object.*getter)(self, &text);
    std::wstring taken = SUCCEEDED(result) && text != nullptr ? std::wstring(text) : L"";
    ::SysFreeString(text);
    return taken;
}

win32::ComObject<IAccessible> AccessibleOf(HWND control) {
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                            __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object)))) {
        return nullptr;
    }
    return win32::ComObject<IAccessible>(object);
}

Heard Hear(IAccessible& object) {
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    Heard heard;
    heard.name = TextProperty(object, &IAccessible::get_accName);
    heard.description = TextProperty(object, &IAccessible::get_accDescription);
    VARIANT value;
    ::VariantInit(&value);
    if (SUCCEEDED(object.get_accRole(self, &value)) && value.vt == VT_I4) heard.role = value.lVal;
    ::VariantClear(&value);
    if (SUCCEEDED(object.get_accState(self, &value)) && value.vt == VT_I4) {
        heard.state = value.lVal;
    }
    ::VariantClear(&value);
    return heard;
}

struct HeardRow {
    std::string_view control;
    const char* name;         // UTF-8
    const char* description;  // UTF-8; "" for none
    bool unavailable;
};

// Every control before a lookup and after one that found the 64 file only: what a reader says.
void ExpectHeard(const std::vector<HeardRow>& rows,
                 const std::function<HWND(std::string_view)>& of) {
    for (const HeardRow& row : rows) {
        const win32::ComObject<IAccessible> object = AccessibleOf(of(row.control));
        ASSERT_TRUE(object) << row.control;
        const Heard heard = Hear(*object);
        EXPECT_EQ(heard.name, W(row.name)) << row.control;
        EXPECT_EQ(heard.description, W(row.description)) << row.control;
        EXPECT_EQ((heard.state & STATE_SYSTEM_UNAVAILABLE) != 0, row.unavailable) << row.control;
    }
}

TEST_F(WindowTest, AScreenReaderHearsEveryControlsNameStateAndDescription) {
    const auto of = [this](std::string_view name) { return Control(name); };
    const char* notAsked = "尚未查询该码率的文件。";
    ExpectHeard({{controls::kLinkEdit, "声音页面链接",
                  "粘贴声音页面的链接，程序会查询有哪些码率可以保存。", false},
                 {controls::kRadio32, "32B", notAsked, true},
                 {controls::kLabel32, "无", "", false},
                 {controls::kRadio64, "64B", notAsked, true},
                 {controls::kRadio128, "128B", notAsked, true},
                 {controls::kSaveSelectedButton, "保存选中码率到根目录",
                  "保存上面选中的码率的音频文件。", true},
                 {controls::kSaveSourceButton, "下载初始码率到根",
                  "确认后保存上传时的初始码率的音频文件。", true},
                 {controls::kVersionLabel, "当前版本3.1", "", false},
                 {controls::kCheckUpdateButton, "检查更新", "查看程序的更新公告。", false},
                 {controls::kAboutButton, "关于作者", "显示作者的联系方式。", false}},
                of);
    // The edit box is one to a reader; the link box is its text.
    const win32::ComObject<IAccessible> edit = AccessibleOf(Control(controls::kLinkEdit));
    ASSERT_TRUE(edit);
    EXPECT_EQ(Hear(*edit).role, ROLE_SYSTEM_TEXT);
    // A reader holding a radio's object from before hears the lookup's answer through it.
    const win32::ComObject<IAccessible> held = AccessibleOf(Control(controls::kRadio64));
    ASSERT_TRUE(held);

    site_.SetSound("7", {{"soundurl_64", "64/7.mp3"}, {"soundurl", "src/7.mp3"}});
    Paste(kLink);
    ASSERT_TRUE(WaitForLookups());

    const char* there = "该码率的文件存在，可以保存。";
    const char* missing = "该码率的文件不存在。";
    ExpectHeard({{controls::kRadio32, "32B", missing, true},
                 {controls::kLabel32, "假", "", false},
                 {controls::kRadio64, "64B", there, false},
                 {controls::kLabel64, "真", "", false},
                 {controls::kRadio128, "128B", missing, true},
                 {controls::kLabel128, "假", "", false},
                 {controls::kSaveSelectedButton, "保存选中码率到根目录",
                  "保存上面选中的码率的音频文件。", false},
                 {controls::kSaveSourceButton, "下载初始码率到根",
                  "确认后保存上传时的初始码率的音频文件。", false},
                 {controls::kStatusLabel, "输入正确~~~嘿嘿嘿", "", false}},
                of);
    EXPECT_EQ(Hear(*held).description, W(there));
}

// --- Saves ---

TEST_F(WindowTest, A64kSaveWritesTheExactBytesInTheCurrentFolder) {
    const std::string bytes = Bytes(300000);
    LookUp(Reply::Http(200, "OK", bytes), Reply::Http(404, "Not Found"));
    Click(controls::kRadio64);
    EXPECT_EQ(state_->selectedBitrate, 2);
    statusWrites_.clear();

    Click(controls::kSaveSelectedButton);

    const std::string name = std::string("64BT----") + kStamp + ".MP3";
    EXPECT_EQ(Entries(folder_.path()), std::set<std::string>{name});
    const std::string saved = FileBytes(folder_.path() / W(name));
    EXPECT_EQ(saved.size(), bytes.size());
    EXPECT_TRUE(saved == bytes) << "the saved bytes differ from the served ones";
    EXPECT_EQ(RequestsFor("/64/7.mp3"), 1u);
    EXPECT_EQ(StatusTexts(),
              (std::vector<Text>{G("下载开始请不要关闭程序！~丫丫丫"), G("当前下载为64版本！"),
                                 G("下载完成谢谢使用！~呜呜呜")}));
    EXPECT_EQ(Property(controls::kStatusLabel, ControlProperty::TextColour),
              std::to_string(kSavedColour));
    // The label's tooltip names the file.
    const std::wstring tip = window_->Form().ToolTip(controls::kStatusLabel);
    EXPECT_NE(tip.find(W(name)), std::wstring::npos);
}

// The shell's balloon (another process's tooltip) showing this text, once it is up.
bool ShellBalloonShows(const std::wstring& part) {
    struct Search {
        std::wstring part;
        bool found = false;
    } search{part};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process == ::GetCurrentProcessId() || ClassOf(window) != TOOLTIPS_CLASSW ||
                ::IsWindowVisible(window) == FALSE ||
                (::GetWindowLongW(window, GWL_STYLE) & TTS_BALLOON) == 0) {
                return TRUE;
            }
            // Asked, not read: GetWindowTextW reads only another process's caption.
            wchar_t text[512] = {};
            DWORD_PTR length = 0;
            if (::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                                      SMTO_ABORTIFHUNG, 2000, &length) != 0 &&
                std::wstring(text, std::min<std::size_t>(length, 511)).find(search.part) !=
                    std::wstring::npos) {
                search.found = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct BackgroundRow {
    const char* testName;
    bool inBackground;
    bool fails;  // the server has no such file
};

class SaveNotice : public WindowTest, public ::testing::WithParamInterface<BackgroundRow> {};

// With the desktop of the system: a save that ends while another window has the user's keys
// shows a notice in the notification area naming the file, or saying why it failed; one in front
// of the user does not.
TEST_P(SaveNotice, ShowsWhenTheWindowIsInTheBackground) {
    window_->StopAndJoinWorkers();
    window_.reset();
    ReleaseSharedState(state_);
    Open(MakeDesktopShell());
    // A window of the test's own takes the foreground, as another program's would.
    const HWND other = ::CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 600, 600,
                                         100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&::DestroyWindow)> otherOwner(
        other, &::DestroyWindow);
    LookUp(GetParam().fails ? Reply::Http(404, "Not Found") : Reply::Http(200, "OK", Bytes(5000)),
           Reply::Http(404, "Not Found"));
    Click(controls::kRadio64);
    ::SetForegroundWindow(GetParam().inBackground ? other : Main());
    ASSERT_TRUE(
        PumpUntil([&] { return window_->Services().IsWindowActive() != GetParam().inBackground; }));

    // The button's command without a click's focus, which would bring the window forward.
    const HWND button = Control(controls::kSaveSelectedButton);
    ::SendMessageW(Main(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));

    const std::string name = std::string("64BT----") + kStamp + ".MP3";
    // The file's name, or the label's words for the failure.
    std::wstring told = W(name);
    if (GetParam().fails) {
        ASSERT_TRUE(fs::is_empty(folder_.path()));
        told = win32::WindowText(Control(controls::kStatusLabel));
        ASSERT_FALSE(told.empty());
    } else {
        ASSERT_EQ(Entries(folder_.path()), std::set<std::string>{name});
    }
    if (GetParam().inBackground) {
        EXPECT_TRUE(PumpUntil([&] { return ShellBalloonShows(told); }))
            << "no notice says " << win32::Utf8FromWide(told);
    } else {
        EXPECT_FALSE(PumpUntil([&] { return ShellBalloonShows(told); }, 4s))
            << "a notice showed for a save in front of the user";
    }
}

INSTANTIATE_TEST_SUITE_P(Foreground, SaveNotice,
                         ::testing::Values(BackgroundRow{"SavedInTheBackground", true, false},
                                           BackgroundRow{"SavedInFront", false, false},
                                           BackgroundRow{"FailedInTheBackground", true, true},
                                           BackgroundRow{"FailedInFront", false, true}),
                         [](const ::testing::TestParamInfo<BackgroundRow>& info) {
                             return std::string(info.param.testName);
                         });

struct ConfirmationRow {
    const char* testName;
    int answer;
    bool saves;
};

class SourceSave : public WindowTest, public ::testing::WithParamInterface<ConfirmationRow> {};

TEST_P(SourceSave, AsksFirst) {
    const ConfirmationRow& row = GetParam();
    const std::string bytes = Bytes(70000);
    LookUp(Reply::Http(404, "Not Found"), Reply::Http(200, "OK", bytes));
    window_->Services().AnswerNextMessageBox(row.answer);
    statusWrites_.clear();

    Click(controls::kSaveSourceButton);

    const auto boxes = window_->Services().AnsweredMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, G("源音频的音源是音频上传时的初始码率"));
    EXPECT_EQ(boxes[0].title, G("确认下载初始码率么"));
    EXPECT_EQ(boxes[0].style, kMessageBoxOkCancel);
    if (!row.saves) {
        EXPECT_EQ(RequestsFor("/sound/src/7.mp3"), 0u);
        EXPECT_TRUE(fs::is_empty(folder_.path()));
        EXPECT_TRUE(statusWrites_.empty());
        return;
    }
    const std::string name = std::string(kStamp) + ".MP3";
    EXPECT_EQ(Entries(folder_.path()), std::set<std::string>{name});
    EXPECT_TRUE(FileBytes(folder_.path() / W(name)) == bytes);
    // The label shows again what it showed before the progress.
    EXPECT_EQ(Property(controls::kStatusLabel, ControlProperty::Text), G("输入正确~~~嘿嘿嘿"));
}

INSTANTIATE_TEST_SUITE_P(Answers, SourceSave,
                         ::testing::Values(ConfirmationRow{"Cancel", kMessageBoxResultCancel,
                                                           false},
                                           ConfirmationRow{"OK", kMessageBoxResultOk, true}),
                         [](const ::testing::TestParamInfo<ConfirmationRow>& info) {
                             return std::string(info.param.testName);
                         });

// A way out of a running save, as the user takes it: the message it makes.
enum class WayOut { Escape, Close, AltF4 };

struct CancelRow {
    const char* testName;
    std::string_view button;
    WayOut way;
};

class SaveCancelled : public WindowTest, public ::testing::WithParamInterface<CancelRow> {};

// Against a server that trickles: a click that must be held back, then the way out, once bytes
// have arrived. The save ends with nothing on disk; a close then closes the window.
TEST_P(SaveCancelled, LeavesNothing) {
    const CancelRow& row = GetParam();
    LookUp(Trickle(), Trickle());
    Click(controls::kRadio64);
    window_->Services().AnswerNextMessageBox(kMessageBoxResultOk);
    bool asked = false;
    onStatus_ = [&](const Text& text) {
        if (asked || !IsProgress(text) || text.rfind(G("已下载 0 B"), 0) == 0) return;
        asked = true;
        // Posted, as the user's input comes: through the message queue.
        const HWND other =
            Control(row.button == controls::kSaveSourceButton ? controls::kSaveSelectedButton
                                                              : controls::kSaveSourceButton);
        ::PostMessageW(other, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        ::PostMessageW(other, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        const HWND focus = ::GetFocus() != nullptr ? ::GetFocus() : Main();
        switch (row.way) {
            case WayOut::Escape:
                ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                ::PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
                break;
            case WayOut::Close:
                ::PostMessageW(Main(), WM_CLOSE, 0, 0);
                break;
            case WayOut::AltF4:
                ::PostMessageW(focus, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
                break;
        }
    };
    statusWrites_.clear();

    Click(row.button);

    ASSERT_TRUE(asked);
    EXPECT_EQ(Entries(folder_.path()), std::set<std::string>{});
    // One transfer: the held-back click started no other.
    EXPECT_EQ(RequestsFor("/64/7.mp3") + RequestsFor("/sound/src/7.mp3"), 1u);
    EXPECT_EQ(statusWrites_.back(), G("下载已取消"));
    EXPECT_EQ(Property(controls::kStatusLabel, ControlProperty::TextColour),
              std::to_string(kOrange));
    if (row.way == WayOut::Escape) {
        PumpUntil([] { return true; });
        EXPECT_TRUE(::IsWindowVisible(Main()));
        EXPECT_FALSE(quitPosted_);
    } else {
        // The close waited for the transfer to end, then went ahead.
        EXPECT_TRUE(PumpUntil([&] { return window_->Handle() == nullptr && quitPosted_; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, SaveCancelled,
    ::testing::Values(CancelRow{"EscapeDuringButton1", controls::kSaveSelectedButton,
                                WayOut::Escape},
                      CancelRow{"EscapeDuringButton2", controls::kSaveSourceButton, WayOut::Escape},
                      CancelRow{"CloseDuringButton1", controls::kSaveSelectedButton, WayOut::Close},
                      CancelRow{"AltF4DuringButton2", controls::kSaveSourceButton, WayOut::AltF4}),
    [](const ::testing::TestParamInfo<CancelRow>& info) {
        return std::string(info.param.testName);
    });

// --- Message boxes ---

struct BoxRow {
    const char* testName;
    int style;
    std::optional<const char*> title;
    const wchar_t* shownTitle;
    // What the user does: a button's command, or Escape.
    std::optional<int> command;
    int result;
};

class RealMessageBox : public WindowTest, public ::testing::WithParamInterface<BoxRow> {};

// MessageBoxW itself, answered from another thread as a user would: the box is task-modal (the
// window takes no input meanwhile), its answer maps to the services' results, and the window is
// active again afterwards.
TEST_P(RealMessageBox, AnswersAsTheUserDid) {
    const BoxRow& row = GetParam();
    std::atomic<bool> windowWasDisabled = false;
    std::atomic<bool> found = false;
    const HWND main = Main();
    std::thread user([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        HWND box = nullptr;
        while (box == nullptr && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            box = ::FindWindowW(L"#32770", row.shownTitle);
            DWORD process = 0;
            if (box != nullptr && (::GetWindowThreadProcessId(box, &process) == 0 ||
                                   process != ::GetCurrentProcessId())) {
                box = nullptr;  // another program's box
            }
        }
        if (box == nullptr) return;
        found = true;
        windowWasDisabled = ::IsWindowEnabled(main) == FALSE;
        if (row.command) {
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(*row.command, BN_CLICKED), 0);
        } else {
            ::PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        }
    });
    ::SetForegroundWindow(main);
    ::SetActiveWindow(main);
    const int result = window_->Services().ShowMessageBox(
        G("这是一个消息"), row.style,
        row.title ? std::optional<Text>(G(*row.title)) : std::nullopt);
    user.join();
    ASSERT_TRUE(found) << "no box titled as expected appeared";
    EXPECT_TRUE(windowWasDisabled);
    EXPECT_TRUE(::IsWindowEnabled(Main()));
    // The keys go to the window again, as before the box.
    EXPECT_EQ(::GetActiveWindow(), Main());
    EXPECT_EQ(result, row.result);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RealMessageBox,
    ::testing::Values(BoxRow{"OkBoxOk", kMessageBoxOk, "目前更新状态", L"目前更新状态", IDOK,
                             kMessageBoxResultOk},
                      BoxRow{"OkCancelBoxOk", kMessageBoxOkCancel, "确认下载初始码率么",
                             L"确认下载初始码率么", IDOK, kMessageBoxResultOk},
                      BoxRow{"OkCancelBoxCancel", kMessageBoxOkCancel, "确认下载初始码率么",
                             L"确认下载初始码率么", IDCANCEL, kMessageBoxResultCancel},
                      BoxRow{"OkCancelBoxEscape", kMessageBoxOkCancel, "确认下载初始码率么",
                             L"确认下载初始码率么", std::nullopt, kMessageBoxResultCancel},
                      BoxRow{"NoTitleShowsTheDefault", kMessageBoxOk, std::nullopt, L"信息：", IDOK,
                             kMessageBoxResultOk},
                      BoxRow{"YesNoBoxNo", MB_YESNO, "问题", L"问题", IDNO, 6}),
    [](const ::testing::TestParamInfo<BoxRow>& info) { return std::string(info.param.testName); });

// The about box, through the button, answered through the services' seam.
TEST_F(WindowTest, TheAboutButtonShowsTheAuthor) {
    window_->Services().AnswerNextMessageBox(kMessageBoxResultOk);
    Click(controls::kAboutButton);
    const auto boxes = window_->Services().AnsweredMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, G("欢迎关注UP主"));
    EXPECT_EQ(boxes[0].text, G("如果有什么问题来找我吧\r\nUP的QQ：10000\r\n\r\nB站ID：Zanfey"));
    EXPECT_EQ(boxes[0].style, kMessageBoxOk);
}

}  // namespace
}  // namespace qubrelo
