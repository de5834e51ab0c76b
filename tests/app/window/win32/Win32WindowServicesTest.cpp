// The window services on Win32 over a small form of their own, under wine on a virtual display:
// control properties, writes and calls from other threads, the hold on the user's input during a
// transfer, the keys of a window of controls, the message boxes' styles and results, and the
// run-time file services as Windows has them.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/events/Events.h"
#include "platform/events/win32/Dispatch.h"
#include "platform/files/FileServices.h"
#include "platform/window/win32/FormWindow.h"
#include "platform/window/win32/WideText.h"
#include "platform/window/win32/Win32WindowServices.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

namespace qubrelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises Win32WindowServices over a FormWindow built from kForm. Each Win32Services test gets a
// fresh window, services bound to it, and a message hook that records timers, control commands and
// close requests into the fixture's vectors. Writes and calls from other threads take effect only
// when the window thread handles messages, so the tests drive that thread themselves, through
// PumpUntil or an InputHold's HandleEvents, and then check the native controls. Each parameterised
// suite feeds its table of rows through a single test body. The Files fixture moves the current
// directory into a fresh folder and restores it afterwards.
Text G(const char* utf8) { return Utf8ToText(utf8); }
// Gives wide text to compare against what win32::WindowText and the form's ToolTip return, so
// expectations can be written in UTF-8.
std::wstring W(std::string_view utf8) { return win32::WideFromUtf8(utf8); }

// 0x0080FF is 33023 in decimal, and TextColour reads back as that decimal text through
// std::to_string.
constexpr std::int32_t kOrange = 0x0080FF;

// Controls are looked up by these names, both in the services and in Control(). Their ids come
// back in WM_COMMAND, so Clicked(102) asks about the push button. The edit comes first, then the
// button, and the Tab test relies on focus moving from one to the other.
constexpr std::array kControls{
    form::Control{.name = "编辑框1",
                  .kind = form::Kind::Edit,
                  .id = 101,
                  .text = "初始",
                  .rect = {4, 4, 200, 24},
                  .accessibleName = "链接"},
    form::Control{.name = "按钮1",
                  .kind = form::Kind::PushButton,
                  .id = 102,
                  .text = "按钮",
                  .rect = {4, 32, 80, 24},
                  .description = "按下它。"},
    form::Control{.name = "单选框1",
                  .kind = form::Kind::RadioButton,
                  .id = 103,
                  .text = "32B",
                  .rect = {100, 32, 50, 22}},
    form::Control{.name = "透明标签1",
                  .kind = form::Kind::TransparentLabel,
                  .id = 104,
                  .text = "标签",
                  .rect = {4, 64, 200, 60},
                  .font = {.pixelSize = 32, .weight = 700},
                  .textColour = kOrange,
                  .align = form::Align::TopLeft,
                  .wordWrap = true},
};
constexpr form::Window kForm{.caption = "测试窗口",
                             .left = 60,
                             .top = 60,
                             .clientWidth = 220,
                             .clientHeight = 140,
                             .controls = kControls};

// Handles this thread's messages until done holds; false when it does not within the limit.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // The deadline is fixed once, so handled messages never extend it.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Messages are handled before done is checked, so a condition made true by waiting
        // messages succeeds on the first pass without waiting. The wait is at most 20 ms, so the
        // loop never spins idle.
        ProcessEvents();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// Every test gets a new shown window and services. The hook records what the window thread
// receives, and tests compare these records after pumping.
class Win32Services : public ::testing::Test {
  protected:
    void SetUp() override {
        // Services take the window by reference, so the window must exist first and outlive them.
        window_ = win32::FormWindow::Create(kForm);
        ASSERT_TRUE(window_);
        services_ = std::make_unique<win32::Win32WindowServices>(*window_);
        // What reaches the window's procedure: its timers, the commands of its controls and
        // close requests, which it does not carry out.
        hook_ = window_->AddMessageHook([this](UINT message, WPARAM wParam, LPARAM) {
            // The hook runs on the window thread, so these vectors are only touched there and need
            // no lock.
            if (message == WM_TIMER) timers_.push_back(static_cast<UINT_PTR>(wParam));
            if (message == WM_COMMAND) commands_.push_back({LOWORD(wParam), HIWORD(wParam)});
            if (message == WM_CLOSE) {
                ++closes_;
                // Answering 0 to WM_CLOSE keeps the window alive, so closes_ counts requests
                // instead of ending the test's window.
                return std::optional<LRESULT>(0);
            }
            return std::optional<LRESULT>();
        });
        window_->Show();
        ::SetForegroundWindow(window_->Handle());
        // Tests post and send to the controls right away, so SetUp waits until the window is
        // really visible.
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(window_->Handle()) != FALSE; }));
    }

    // Tears down in reverse of SetUp. The hook captures this and goes first, then the services,
    // which refer to *window_, and only then the window.
    void TearDown() override {
        hook_ = {};
        services_.reset();
        window_.reset();
    }

    HWND Control(std::string_view name) const { return window_->Control(name); }
    // Reads go through the services, not the native control, so they show what the services
    // report.
    Text Read(std::string_view name, ControlProperty property) const {
        return services_->GetControlProperty(name, property);
    }
    // True once the control with this id has sent BN_CLICKED. Only commands already handled by the
    // window thread count.
    bool Clicked(int id) const {
        for (const auto& [control, notification] : commands_) {
            if (control == id && notification == BN_CLICKED) return true;
        }
        return false;
    }

    std::unique_ptr<win32::FormWindow> window_;
    std::unique_ptr<win32::Win32WindowServices> services_;
    win32::FormWindow::HookRegistration hook_;
    std::vector<UINT_PTR> timers_;
    std::vector<std::pair<int, int>> commands_;
    int closes_ = 0;
};

// One row drives one run of IsWrittenAndReadBack. testName becomes the gtest name, so it must be a
// valid identifier.
struct PropertyRow {
    const char* testName;
    std::string_view control;
    ControlProperty property;
    PropertyValue value;
    const char* expected;  // read back afterwards, UTF-8
    bool carriedOut;       // and so observed
};

class ControlPropertyTest : public Win32Services,
                            public ::testing::WithParamInterface<PropertyRow> {};

// The observer counts the writes that were carried out. A write ignored for a wrong control,
// property or value type must leave the count at 0 and the old text readable.
TEST_P(ControlPropertyTest, IsWrittenAndReadBack) {
    const PropertyRow& row = GetParam();
    int observed = 0;
    services_->SetWriteObserver(
        [&](std::string_view, ControlProperty, const PropertyValue&) { ++observed; });
    services_->SetControlProperty(row.control, row.property, row.value);
    EXPECT_EQ(Read(row.control, row.property), G(row.expected));
    EXPECT_EQ(observed, row.carriedOut ? 1 : 0);
    const HWND control = Control(row.control);
    // Beyond the read-back, checks the native state that each kind of write should have changed.
    switch (row.property) {
        case ControlProperty::Disabled:
            EXPECT_EQ(::IsWindowEnabled(control) == FALSE, std::get<bool>(row.value));
            break;
        case ControlProperty::Caption:
            // Caption goes to the top-level window whatever control the row names.
            EXPECT_EQ(win32::WindowText(window_->Handle()), W(row.expected));
            break;
        case ControlProperty::Text:
            // Unknown control names have no handle, so there is nothing native to compare.
            if (control != nullptr) {
                EXPECT_EQ(win32::WindowText(control), W(row.expected));
            }
            break;
        default:
            break;
    }
}

// Colour rows pass integers: 12615935 is 0xC080FF and 33023 is 0x0080FF, and both read back as
// decimal text. Rows with carriedOut false expect the value from before: 初始 for the edit, or empty
// text for a control that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Properties, ControlPropertyTest,
    ::testing::Values(PropertyRow{"EditTextRoundTripsGbk", "编辑框1", ControlProperty::Text,
                                  G("中文链接 abc"), "中文链接 abc", true},
                      PropertyRow{"LabelText", "透明标签1", ControlProperty::Text, G("解析完毕QWQ"),
                                  "解析完毕QWQ", true},
                      PropertyRow{"ButtonText", "按钮1", ControlProperty::Text, Text("OK"), "OK",
                                  true},
                      PropertyRow{"CaptionIgnoresTheControlName", "按钮1", ControlProperty::Caption,
                                  Text("Qubrelo-UPZanfey"), "Qubrelo-UPZanfey", true},
                      PropertyRow{"Disable", "按钮1", ControlProperty::Disabled, true, "1", true},
                      PropertyRow{"Enable", "按钮1", ControlProperty::Disabled, false, "0", true},
                      PropertyRow{"OrangeColourReference", "透明标签1", ControlProperty::TextColour,
                                  std::int32_t{33023}, "33023", true},
                      PropertyRow{"PinkColourReference", "透明标签1", ControlProperty::TextColour,
                                  std::int32_t{12615935}, "12615935", true},
                      PropertyRow{"ToolTip", "透明标签1", ControlProperty::ToolTip,
                                  G("已保存到：C:\\a"), "已保存到：C:\\a", true},
                      PropertyRow{"Description", "按钮1", ControlProperty::Description,
                                  G("新的说明。"), "新的说明。", true},
                      PropertyRow{"OnlyLabelsTakeQuietTexts", "编辑框1", ControlProperty::QuietText,
                                  Text("x"), "初始", false},
                      PropertyRow{"UnknownControlIsIgnored", "编辑框9", ControlProperty::Text,
                                  Text("x"), "", false},
                      PropertyRow{"WrongValueTypeIsIgnored", "编辑框1", ControlProperty::Text, true,
                                  "初始", false}),
    [](const ::testing::TestParamInfo<PropertyRow>& info) {
        // Uses the row's own name in place of the numeric index gtest would give.
        return std::string(info.param.testName);
    });

TEST_F(Win32Services, TheFormsDescriptionsAndColoursAreThereFromTheStart) {
    // These values come straight from kControls and kForm, with no write before them.
    EXPECT_EQ(Read("按钮1", ControlProperty::Description), G("按下它。"));
    EXPECT_EQ(Read("透明标签1", ControlProperty::TextColour), std::to_string(kOrange));
    EXPECT_EQ(Read(kForm.controls[0].name, ControlProperty::Text), G("初始"));
    // A tooltip names the same thing as the description.
    services_->SetControlProperty("透明标签1", ControlProperty::ToolTip, G("已保存到：C:\\a"));
    EXPECT_EQ(Read("透明标签1", ControlProperty::Description), G("已保存到：C:\\a"));
    EXPECT_EQ(window_->ToolTip("透明标签1"), W("已保存到：C:\\a"));
    // A path may hold what code page 936 cannot: UTF-8 texts reach the control whole.
    services_->SetControlProperty("透明标签1", ControlProperty::Text,
                                  Utf8Text{"C:\\用户\\노래🎵.MP3"});
    EXPECT_EQ(win32::WindowText(Control("透明标签1")), W("C:\\用户\\노래🎵.MP3"));
    services_->SetControlProperty("透明标签1", ControlProperty::ToolTip,
                                  Utf8Text{"已保存到：C:\\노래.MP3"});
    EXPECT_EQ(window_->ToolTip("透明标签1"), W("已保存到：C:\\노래.MP3"));
    // A quiet text is shown as a text is.
    services_->SetControlProperty("透明标签1", ControlProperty::QuietText, G("已下载 1 KB"));
    EXPECT_EQ(win32::WindowText(Control("透明标签1")), W("已下载 1 KB"));
}

// 200 text writes and 200 Disabled writes are queued from a worker. The observer keeps only the
// edit's writes, so seen ends with exactly kWrites entries, each from the window thread and in
// order.
TEST_F(Win32Services, WorkerWritesRunOnTheWindowThreadInOrder) {
    std::vector<std::pair<std::thread::id, Text>> seen;  // window thread only
    services_->SetWriteObserver(
        [&](std::string_view control, ControlProperty, const PropertyValue& value) {
            if (control == "编辑框1") {
                seen.emplace_back(std::this_thread::get_id(), std::get<Text>(value));
            }
        });
    constexpr int kWrites = 200;
    std::thread worker([&] {
        for (int i = 0; i < kWrites; ++i) {
            services_->SetControlProperty("编辑框1", ControlProperty::Text, std::to_string(i));
            services_->SetControlProperty("按钮1", ControlProperty::Disabled, i % 2 == 0);
        }
    });
    // The worker is joined before any pumping, so every write is still queued when PumpUntil
    // starts to drain them.
    worker.join();
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == kWrites; }));
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(seen[i].first, std::this_thread::get_id());
        EXPECT_EQ(seen[i].second, std::to_string(i));
    }
    // 199 % 2 is 1, so the last Disabled value is false.
    EXPECT_TRUE(::IsWindowEnabled(Control("按钮1")));  // the last write (i = 199) enabled it
    EXPECT_EQ(win32::WindowText(Control("编辑框1")), L"199");
}

// Writes a worker handed over, not yet carried out when the services go, never run.
TEST_F(Win32Services, WorkerWritesStillQueuedAreDroppedWithTheServices) {
    // Joining the worker without pumping leaves all 50 writes queued.
    int observed = 0;
    services_->SetWriteObserver(
        [&](std::string_view, ControlProperty, const PropertyValue&) { ++observed; });
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            services_->SetControlProperty("编辑框1", ControlProperty::Text, std::to_string(i));
        }
    }).join();  // no messages handled meanwhile: every write still waits
    // The services go before any message is handled.
    services_.reset();
    // Pumps 200 ms only to let any queued work run. The condition is always false, so the result
    // is ignored.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(win32::WindowText(Control("编辑框1")), W("初始"));
    EXPECT_EQ(observed, 0);
    // New services on the same window carry out their own writes again.
    services_ = std::make_unique<win32::Win32WindowServices>(*window_);
    std::thread([&] {
        services_->SetControlProperty("编辑框1", ControlProperty::Text, std::string("later"));
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return win32::WindowText(Control("编辑框1")) == L"later"; }));
}

// Calls handed over run on the window's thread in order among the writes; one that waits with
// events lets those after it run meanwhile; calls still queued when the services go never run.
TEST_F(Win32Services, PostedCallsRunInOrderAndAWaitingOneHoldsNoneBack) {
    // Trace: the worker queues the waiting call, the write and the last call, then this thread
    // queues the own call, and nothing has run yet. Pumping starts the waiting call, whose nested
    // PumpUntil runs the write, the last call and the own call. The waiting call then records its
    // end, making five entries.
    std::vector<std::string> seen;  // window thread only
    const std::thread::id windowThread = std::this_thread::get_id();
    bool allOnWindowThread = true;
    services_->SetWriteObserver([&](std::string_view, ControlProperty, const PropertyValue&) {
        allOnWindowThread &= std::this_thread::get_id() == windowThread;
        seen.emplace_back("write");
    });
    std::thread([&] {
        services_->PostToWindowThread([&] {
            allOnWindowThread &= std::this_thread::get_id() == windowThread;
            seen.emplace_back("waiting call");
            const bool laterRan = PumpUntil(
                [&] { return std::find(seen.begin(), seen.end(), "own call") != seen.end(); });
            seen.emplace_back(laterRan ? "waiting call ends" : "waiting call gave up");
        });
        services_->SetControlProperty("编辑框1", ControlProperty::Text, std::string("written"));
        services_->PostToWindowThread([&] { seen.emplace_back("last call"); });
    }).join();
    services_->PostToWindowThread([&] { seen.emplace_back("own call"); });
    // Nothing runs until this thread handles messages.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"waiting call", "write", "last call", "own call",
                                              "waiting call ends"}));
    EXPECT_TRUE(allOnWindowThread);

    // Set to false only if the call queued before the reset ever runs.
    bool dropped = true;
    std::thread([&] { services_->PostToWindowThread([&] { dropped = false; }); }).join();
    services_.reset();
    PumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(dropped);
}

// A read from another thread yields empty Text instead of touching the control.
TEST_F(Win32Services, ReadsAreForTheWindowThreadOnly) {
    Text read = "not read";
    std::thread([&] { read = Read("编辑框1", ControlProperty::Text); }).join();
    EXPECT_EQ(read, Text());
}

// --- The hold on the user's input ---

enum class Request { None, Escape, Close, AltF4 };

// stops is the expected value of the stop flag after the requests. closes is whether the hold
// reports a close request.
struct HoldRow {
    const char* testName;
    Request request;
    bool stops;
    bool closes;
};

class InputHoldTest : public Win32Services, public ::testing::WithParamInterface<HoldRow> {};

// While the hold lives, the window paints and runs its timers and calls, but a click and typed
// keys reach nothing; Escape stops the transfer; a close request stops it and closes the window
// once the hold ends.
TEST_P(InputHoldTest, HoldsBackClicksAndKeys) {
    const HoldRow& row = GetParam();
    const HWND button = Control("按钮1");
    const HWND edit = Control("编辑框1");
    ::SetFocus(edit);
    // Atomic because the hold is given this flag, and the test reads it with load afterwards.
    std::atomic<bool> stop = false;
    const auto ticked = [&] {
        return std::find(timers_.begin(), timers_.end(), 7) != timers_.end();
    };
    bool called = false;
    {
        // Scoped so the hold ends at the closing brace. The code after that block checks what
        // happens once it is gone.
        const std::unique_ptr<InputHold> hold = services_->HoldInput(stop);
        EXPECT_TRUE(services_->InputHeld());
        ::SetTimer(window_->Handle(), 7, 10, nullptr);
        // The call is posted from a worker, like a transfer thread would post it.
        std::thread([&] { services_->PostToWindowThread([&] { called = true; }); }).join();
        ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
        ::PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        ::PostMessageW(edit, WM_KEYDOWN, 'X', 0x002D0001);
        ::PostMessageW(edit, WM_CHAR, 'x', 0x002D0001);
        // At most one stop request is posted per row, after the click and the typed keys.
        switch (row.request) {
            case Request::None:
                break;
            case Request::Escape:
                ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                break;
            case Request::Close:
                ::PostMessageW(window_->Handle(), WM_CLOSE, 0, 0);
                break;
            case Request::AltF4:
                ::PostMessageW(edit, WM_SYSKEYDOWN, VK_F4, 0x203E0001);
                break;
        }
        // Events are handled only through the hold until both the timer and the call have run, or
        // 20 s pass.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!(ticked() && called) && std::chrono::steady_clock::now() < end) {
            hold->HandleEvents();
            std::this_thread::sleep_for(10ms);
        }
        ::KillTimer(window_->Handle(), 7);
        EXPECT_TRUE(ticked());
        EXPECT_TRUE(called);
        // The click and the typed x were swallowed, so there is no BN_CLICKED and the edit still
        // shows 初始.
        EXPECT_FALSE(Clicked(102));
        EXPECT_EQ(win32::WindowText(edit), W("初始"));
        EXPECT_EQ(stop.load(), row.stops);
        EXPECT_EQ(hold->CloseRequested(), row.closes);
        // A close taken by the hold is kept back from the window while the hold lives.
        EXPECT_EQ(closes_, 0);  // the window's own handling never saw it
    }
    EXPECT_FALSE(services_->InputHeld());
    // Once the hold has ended: the close it took goes to the window, and input goes through.
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(closes_, row.closes ? 1 : 0);
    ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    ::PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_TRUE(PumpUntil([&] { return Clicked(102); }));
}

// Only a close request, whether WM_CLOSE or Alt+F4, makes the hold report a close. Every request,
// Escape included, sets the stop flag.
INSTANTIATE_TEST_SUITE_P(Requests, InputHoldTest,
                         ::testing::Values(HoldRow{"Nothing", Request::None, false, false},
                                           HoldRow{"Escape", Request::Escape, true, false},
                                           HoldRow{"Close", Request::Close, true, true},
                                           HoldRow{"AltF4", Request::AltF4, true, true}),
                         [](const ::testing::TestParamInfo<HoldRow>& info) {
                             return std::string(info.param.testName);
                         });

// --- Keys of a window of controls ---

TEST_F(Win32Services, TabAndEnterWorkAsInADialog) {
    // Keys are posted to the focused control, as a real key press would arrive.
    const HWND edit = Control("编辑框1");
    const HWND button = Control("按钮1");
    ::SetFocus(edit);
    ::PostMessageW(edit, WM_KEYDOWN, VK_TAB, 0x000F0001);
    // Tab moves focus from the edit to the next control in kControls order, the button.
    ASSERT_TRUE(PumpUntil([&] { return ::GetFocus() == button; }));
    ::PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    EXPECT_TRUE(PumpUntil([&] { return Clicked(102); }));
}

// The caret starts at 1, inside 初始. Success means the whole text, two UTF-16 units, is selected
// from 0 to 2 and no control character was inserted.
TEST_F(Win32Services, TheLinkBoxSelectsEverythingOnCtrlA) {
    const HWND edit = Control("编辑框1");
    ::SetFocus(edit);
    ::SendMessageW(edit, EM_SETSEL, 1, 1);
    // The character Ctrl+A makes, as the message loop translates the keys.
    ::PostMessageW(edit, WM_CHAR, 0x01, 0x001E0001);
    DWORD start = 1;
    DWORD end = 1;
    EXPECT_TRUE(PumpUntil([&] {
        ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
        return start == 0 && end == 2;
    }));
    EXPECT_EQ(win32::WindowText(edit), W("初始"));
}

// --- Message boxes ---

TEST(MessageBoxMapping, StylesAndResults) {
    // Named styles gain MB_TASKMODAL. A raw style that already carries MB_SYSTEMMODAL passes
    // through unchanged.
    EXPECT_EQ(win32::MessageBoxStyle(kMessageBoxOk), UINT{MB_OK | MB_TASKMODAL});
    EXPECT_EQ(win32::MessageBoxStyle(kMessageBoxOkCancel), UINT{MB_OKCANCEL | MB_TASKMODAL});
    EXPECT_EQ(win32::MessageBoxStyle(MB_YESNO | MB_SYSTEMMODAL), UINT{MB_YESNO | MB_SYSTEMMODAL});
    // Each Windows answer maps to its index here: IDOK to 0 through IDNO to 6.
    const int answers[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(win32::MessageBoxResult(answers[i]), i) << answers[i];
    EXPECT_EQ(win32::MessageBoxResult(0), kMessageBoxResultCancel);  // no box at all
}

// The update notice is cut until its box keeps the OK button on the screen.
TEST_F(Win32Services, MessageBoxFitsTellsAShortNoticeFromAnEndlessOne) {
    // A two-line notice fits. 300 lines of 第一行 are too tall for the OK button to stay on screen.
    EXPECT_TRUE(services_->MessageBoxFits(G("检查更新失败\r\nHTTP 404")));
    Text lines;
    for (int i = 0; i < 300; ++i) lines += G("第一行\r\n");
    EXPECT_FALSE(services_->MessageBoxFits(lines));
    // A paragraph is wrapped at the box's width: it fits while it is short.
    Text paragraph;
    // 20 repetitions of the 14-character phrase make 280 characters, which fits. After 5000 more
    // the text is 70280 characters and does not.
    for (int i = 0; i < 20; ++i) paragraph += "update notice ";
    EXPECT_TRUE(services_->MessageBoxFits(paragraph));
    for (int i = 0; i < 5000; ++i) paragraph += "update notice ";
    EXPECT_FALSE(services_->MessageBoxFits(paragraph));
}

TEST_F(Win32Services, TheSeamAnswersBoxesWithTheDefaultTitle) {
    // The queued answer is returned without a box being shown, and the box's title and text are
    // recorded for inspection.
    services_->AnswerNextMessageBox(kMessageBoxResultCancel);
    EXPECT_EQ(services_->ShowMessageBox(G("确定？"), kMessageBoxOkCancel), kMessageBoxResultCancel);
    const auto boxes = services_->AnsweredMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // No title was given, so the default one is used.
    EXPECT_EQ(boxes[0].title, G("信息："));
    EXPECT_EQ(boxes[0].text, G("确定？"));
}

// --- Run-time file services ---

class Files : public ::testing::Test {
  protected:
    // The folder name has a space and Chinese characters, so the services must carry non-ASCII,
    // spaced paths.
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = base_.path() / W("保存 目录");
        fs::create_directory(folder_);
        fs::current_path(folder_);
    }
    // Restores the old directory, so the folder is no longer current when base_ removes it.
    void TearDown() override { fs::current_path(previous_); }

    testing::TemporaryDirectory base_;
    fs::path folder_;
    fs::path previous_;
};

TEST_F(Files, TheCurrentDirectoryIsAsWindowsReportsIt) {
    // Backslashes as Windows reports them, with no forward slashes and no trailing separator.
    EXPECT_EQ(CurrentDirectory(), win32::TextFromWide(folder_.wstring()));
    EXPECT_EQ(CurrentDirectory().find('/'), std::string::npos);
    EXPECT_NE(CurrentDirectory().back(), '\\');
    // A drive's root keeps its backslash.
    fs::current_path(L"C:\\");
    EXPECT_EQ(CurrentDirectory(), Text("C:\\"));
}

// One row per WriteBytesToFile case. written is both the expected return value and whether the new
// bytes must be found at the name.
struct WriteRow {
    const char* testName;
    const char* name;  // UTF-8, in the folder; empty: no name at all
    // What is there before: nothing, a file (bytes "old"), a read-only file, or a folder.
    enum class Before { Nothing, File, ReadOnlyFile, Folder } before;
    bool written;
};

class WriteBytes : public Files, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(WriteBytes, WritesWholeOrLeavesTheNameAsItWas) {
    const WriteRow& row = GetParam();
    const fs::path path = folder_ / W(row.name);
    switch (row.before) {
        case WriteRow::Before::Nothing:
            break;
        case WriteRow::Before::File:
        case WriteRow::Before::ReadOnlyFile:
            // Three bytes of old content, to tell a refused write from a replaced file.
            std::ofstream(path, std::ios::binary) << "old";
            if (row.before == WriteRow::Before::ReadOnlyFile) {
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
            }
            break;
        case WriteRow::Before::Folder:
            fs::create_directory(path);
            break;
    }
    // The length 12 is given explicitly: 3 escaped bytes plus 9 for new bytes. The data starts
    // with a NUL, so construction from the pointer alone would stop at once.
    const std::string bytes(
        "\x00\x01\xFF"
        "new bytes",
        12);
    // An empty row name passes empty Text, not the folder's path.
    const Text name = *row.name == '\0' ? Text() : win32::TextFromWide(path.wstring());
    EXPECT_EQ(WriteBytesToFile(name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size())),
              row.written);
    // A successful write must leave exactly these 12 bytes. A refused write over a file must leave
    // its old content untouched.
    if (row.written) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    } else if (row.before == WriteRow::Before::File ||
               row.before == WriteRow::Before::ReadOnlyFile) {
        // The read-only attribute is cleared afterwards, so the temporary folder can be removed.
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // Nothing else is left in the folder: no partial file.
    const auto entries = std::distance(fs::directory_iterator(folder_), fs::directory_iterator());
    EXPECT_EQ(entries, row.before == WriteRow::Before::Nothing && !row.written ? 0 : 1);
}

// Each refusal is a different case: a read-only file, a folder in the way, a missing parent
// folder, and an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBytes,
    ::testing::Values(WriteRow{"NewFileWithAChineseName", "64BT----2016年03月18日.MP3",
                               WriteRow::Before::Nothing, true},
                      WriteRow{"ReplacesAFile", "a.MP3", WriteRow::Before::File, true},
                      WriteRow{"LeavesAReadOnlyFile", "b.MP3", WriteRow::Before::ReadOnlyFile,
                               false},
                      WriteRow{"LeavesAFolder", "c.MP3", WriteRow::Before::Folder, false},
                      WriteRow{"RefusesAMissingFolder", "no such folder\\d.MP3",
                               WriteRow::Before::Nothing, false},
                      WriteRow{"RefusesAnEmptyName", "", WriteRow::Before::Nothing, false}),
    [](const ::testing::TestParamInfo<WriteRow>& info) {
        return std::string(info.param.testName);
    });

}  // namespace
}  // namespace qubrelo
