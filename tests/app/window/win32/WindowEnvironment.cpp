// What the window tests' program sets up once, as qubrelo.exe has it: libcurl initialised before
// any thread starts, the window thread's COM apartment, per-monitor DPI awareness, and the common
// controls of version 6 that its manifest asks for (activated here from the same manifest, put
// beside the test).

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/http/HttpGlobal.h"
#include "platform/window/win32/Com.h"

namespace {

class WindowEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        wchar_t program[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        const std::wstring manifest =
            (std::filesystem::path(std::wstring(program, length)).parent_path() /
             L"window_test.manifest")
                .wstring();
        ACTCTXW context{};
        context.cbSize = sizeof context;
        context.lpSource = manifest.c_str();
        context_ = ::CreateActCtxW(&context);
        ASSERT_NE(context_, INVALID_HANDLE_VALUE)
            << "the manifest beside the test: " << GetLastError();
        ASSERT_TRUE(::ActivateActCtx(context_, &cookie_));
        http_ = std::make_unique<qubrelo::http::HttpGlobalInit>();
        apartment_.emplace();
    }

    void TearDown() override {
        apartment_.reset();
        http_.reset();
        if (context_ != INVALID_HANDLE_VALUE) {
            ::DeactivateActCtx(0, cookie_);
            ::ReleaseActCtx(context_);
        }
    }

  private:
    HANDLE context_ = INVALID_HANDLE_VALUE;
    ULONG_PTR cookie_ = 0;
    std::unique_ptr<qubrelo::http::HttpGlobalInit> http_;
    std::optional<qubrelo::win32::ComApartment> apartment_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace
