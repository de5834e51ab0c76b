// qubrelo.exe as a user starts it, under wine on a virtual display: what its options print where
// it has somewhere to print, the box it shows where it has not, and a close request during a
// save against a trickling stand-in of the site, which cancels the save and ends the process.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/win32/WideText.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"
#include "tests/programs/win32/Programs.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring W(std::string_view utf8) { return win32::WideFromUtf8(utf8); }

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// This process's environment with APPDATA pointing into the test's folder: the program's
// settings file is one of its own, none at first.
std::wstring EnvironmentWithAppData(const fs::path& appData) {
    std::wstring block;
    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> strings(
        ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
    for (const wchar_t* entry = strings.get(); *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        if (text.size() >= 8 && _wcsnicmp(entry, L"APPDATA=", 8) == 0) continue;
        block.append(text).push_back(L'\0');
    }
    block.append(L"APPDATA=" + appData.wstring()).push_back(L'\0');
    return block;
}

// A started qubrelo.exe, in folder/run as its current folder; killed when the test ends early.
class Program {
  public:
    // With files for its standard output and error, or (toFiles false) with no standard
    // handles and no console at all, as when it is started from Explorer.
    Program(const std::vector<std::string>& args, const fs::path& folder, bool toFiles)
        : out_(folder / L"out.txt"), err_(folder / L"err.txt") {
        fs::create_directories(folder / L"run");
        fs::create_directories(folder / L"appdata");
        std::wstring command = QuotedArgument((ProgramFolder() / L"qubrelo.exe").wstring());
        for (const std::string& arg : args) command += L" " + QuotedArgument(W(arg));
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        Handle out;
        Handle err;
        DWORD flags = CREATE_UNICODE_ENVIRONMENT;
        if (toFiles) {
            out.reset(::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, 0, nullptr));
            err.reset(::CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, 0, nullptr));
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdOutput = out.get();
            startup.hStdError = err.get();
        } else {
            flags |= DETACHED_PROCESS;
        }
        std::wstring environment = EnvironmentWithAppData(folder / L"appdata");
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, toFiles ? TRUE : FALSE,
                             flags, environment.data(), (folder / L"run").c_str(), &startup,
                             &started) == FALSE) {
            ADD_FAILURE() << "qubrelo.exe did not start: " << ::GetLastError();
            return;
        }
        process_.reset(started.hProcess);
        ::CloseHandle(started.hThread);
        id_ = started.dwProcessId;
    }

    ~Program() {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 0xFFFFFFFF);
            ::WaitForSingleObject(process_.get(), INFINITE);
        }
    }

    bool started() const { return static_cast<bool>(process_); }

    // Whether it ended within the limit.
    bool Wait(std::chrono::milliseconds limit) {
        return process_ && ::WaitForSingleObject(
                               process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(process_.get(), &code);
        return code;
    }
    std::string Out() const { return FileBytes(out_); }
    std::string Err() const { return FileBytes(err_); }

    // Its first visible top-level window of this class, once it shows one within the limit.
    HWND WaitForWindow(const wchar_t* className, std::chrono::milliseconds limit = 60s) const {
        struct Search {
            DWORD process;
            const wchar_t* className;
            HWND found = nullptr;
        } search{id_, className};
        const auto end = std::chrono::steady_clock::now() + limit;
        while (search.found == nullptr && std::chrono::steady_clock::now() < end) {
            ::EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                    auto& search = *reinterpret_cast<Search*>(data);
                    DWORD process = 0;
                    wchar_t name[64] = {};
                    ::GetWindowThreadProcessId(window, &process);
                    ::GetClassNameW(window, name, 64);
                    if (process == search.process && ::IsWindowVisible(window) &&
                        wcscmp(name, search.className) == 0) {
                        search.found = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.found == nullptr) std::this_thread::sleep_for(50ms);
        }
        return search.found;
    }

  private:
    fs::path out_;
    fs::path err_;
    Handle process_;
    DWORD id_ = 0;
};

// Another process's control text, through the message that carries it across.
std::wstring TextOf(HWND control) {
    wchar_t text[512] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 10000, &copied);
    return std::wstring(text, copied);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class QubreloExe : public ::testing::Test {
  protected:
    TemporaryDirectory folder_;
    SiteStandIn site_;
};

struct OptionRow {
    const char* testName;
    std::vector<std::string> args;
    DWORD exitCode;
    const char* out;  // found in its standard output
    const char* err;  // found in its standard error
};

class ProgramOption : public QubreloExe, public ::testing::WithParamInterface<OptionRow> {};

TEST_P(ProgramOption, PrintsToTheOutputItWasGiven) {
    const OptionRow& row = GetParam();
    Program program(row.args, folder_.path(), true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.Wait(60s));
    EXPECT_EQ(program.ExitCode(), row.exitCode) << program.Err();
    EXPECT_NE(program.Out().find(row.out), std::string::npos) << program.Out();
    EXPECT_NE(program.Err().find(row.err), std::string::npos) << program.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramOption,
    ::testing::Values(OptionRow{"Version", {"--version"}, 0, "qubrelo 3.1\n", ""},
                      OptionRow{"Help", {"--help"}, 0, "--api-host", ""},
                      OptionRow{"UnknownOption", {"--no-such-option"}, 2, "", "no-such-option"},
                      OptionRow{"BadHost", {"--api-host", "a b"}, 2, "", "--api-host"}),
    [](const ::testing::TestParamInfo<OptionRow>& info) {
        return std::string(info.param.testName);
    });

// Started with no output and no console to attach to (as from Explorer), --version shows a box.
TEST_F(QubreloExe, WithNowhereToPrintTheVersionShowsInABox) {
    if (::GetConsoleWindow() != nullptr) {
        GTEST_SKIP() << "this test runs in a console, which the program would print to";
    }
    Program program({"--version"}, folder_.path(), false);
    ASSERT_TRUE(program.started());
    const HWND box = program.WaitForWindow(L"#32770");
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(TextOf(box), L"Qubrelo");
    // The box's text is one of its children.
    struct Found {
        bool version = false;
    } found;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            if (TextOf(child).find(L"qubrelo 3.1") != std::wstring::npos) {
                reinterpret_cast<Found*>(data)->version = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    EXPECT_TRUE(found.version);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(program.Wait(30s));
    EXPECT_EQ(program.ExitCode(), 0u);
}

// A close request while a save runs: the save is cancelled, nothing is left, and the process
// ends. The time from the request to the end is printed; the limit here is only against a hang.
TEST_F(QubreloExe, ACloseDuringASaveEndsTheProcess) {
    site_.SetSound("5", {{"soundurl_64", "64/5.mp3"}});
    Reply trickle =
        Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\nConnection: close\r\n\r\n" +
                   std::string(50000, 'x'));
    for (int i = 0; i < 600; ++i) trickle.ThenPause(100ms).Then("x");
    site_.SetFile("/64/5.mp3", std::move(trickle));
    Program program(site_.Args({}), folder_.path(), true);
    ASSERT_TRUE(program.started());
    const HWND window = program.WaitForWindow(L"QubreloFormWindow");
    ASSERT_NE(window, nullptr) << program.Err();
    EXPECT_EQ(TextOf(window), L"Qubrelo-UPZanfey");

    // A pasted link: the window checks it, looks the sound up and enables the 64 file.
    const std::wstring link = W("https://www.site.example/sound/player?id=5#id=5");
    DWORD_PTR ignored = 0;
    ASSERT_NE(::SendMessageTimeoutW(::GetDlgItem(window, 1001), WM_SETTEXT, 0,
                                    reinterpret_cast<LPARAM>(link.c_str()), SMTO_ABORTIFHUNG, 30000,
                                    &ignored),
              0);
    ASSERT_TRUE(WaitFor([&] { return ::IsWindowEnabled(::GetDlgItem(window, 1004)) != FALSE; }))
        << program.Err();
    // 单选框2, then 按钮1, clicked as a user would.
    ::PostMessageW(::GetDlgItem(window, 1004), BM_CLICK, 0, 0);
    ::PostMessageW(::GetDlgItem(window, 1008), BM_CLICK, 0, 0);
    const HWND status = ::GetDlgItem(window, 1010);
    ASSERT_TRUE(WaitFor([&] {
        const std::wstring text = TextOf(status);
        return text.starts_with(W("已下载 ")) && !text.starts_with(W("已下载 0 B"));
    })) << win32::Utf8FromWide(TextOf(status));

    const auto asked = std::chrono::steady_clock::now();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    const bool ended = program.Wait(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(ended) << "still running 10 s after the close request";
    std::printf("close request to process end: %lld ms\n", static_cast<long long>(took.count()));
    RecordProperty("close_to_end_ms", static_cast<int>(took.count()));
    EXPECT_EQ(program.ExitCode(), 0u) << program.Err();
    EXPECT_TRUE(fs::is_empty(folder_.path() / L"run"));
}

}  // namespace
}  // namespace qubrelo::testing
