// The resources qubrelo_windows_resources gives a program, read back through the calls Windows
// itself reads them with: the version information Explorer shows, the icon group a shortcut and
// the taskbar load, and the manifest as the loader turns it into an activation context. The
// programs were put beside this test.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/programs/win32/Programs.h"
#include "text/win32/WideText.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;

// The project's version in the four parts of a file version: "3.1" is 3.1.0.0.
std::array<WORD, 4> VersionParts(std::string_view version) {
    std::array<WORD, 4> parts{};
    std::size_t index = 0;
    for (const char c : version) {
        if (c == '.') {
            ++index;
        } else if (index < parts.size()) {
            parts[index] = static_cast<WORD>(parts[index] * 10 + (c - '0'));
        }
    }
    return parts;
}

// Resource types by number: the W forms whatever UNICODE says.
const wchar_t* const kIconImage = MAKEINTRESOURCEW(3);
const wchar_t* const kIconGroup = MAKEINTRESOURCEW(14);
const wchar_t* const kManifest = MAKEINTRESOURCEW(24);

struct ModuleDeleter {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

struct ActivationContextDeleter {
    void operator()(HANDLE context) const { ::ReleaseActCtx(context); }
};
using ActivationContext = std::unique_ptr<void, ActivationContextDeleter>;

// Active on this thread while it lives.
class ActivatedContext {
  public:
    explicit ActivatedContext(HANDLE context) : active_(::ActivateActCtx(context, &cookie_)) {}
    ~ActivatedContext() {
        if (active_) ::DeactivateActCtx(0, cookie_);
    }
    ActivatedContext(const ActivatedContext&) = delete;
    ActivatedContext& operator=(const ActivatedContext&) = delete;
    bool Active() const { return active_; }

  private:
    ULONG_PTR cookie_ = 0;
    bool active_;
};

// The program's resources, without running it.
Module LoadResources(const fs::path& program) {
    return Module(::LoadLibraryExW(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

std::string_view ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
    HRSRC found = ::FindResourceW(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module, found);
    if (loaded == nullptr) return {};
    return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

struct ProgramCase {
    const char* row;
    const wchar_t* file;
    const char* description;  // UTF-8
    bool manifest;
};

std::ostream& operator<<(std::ostream& out, const ProgramCase& program) {
    return out << program.row;
}

class ProgramResourcesTest : public ::testing::TestWithParam<ProgramCase> {
  protected:
    fs::path Program() const { return ProgramFolder() / GetParam().file; }
};

TEST_P(ProgramResourcesTest, VersionInformationCarriesTheProjectVersion) {
    const std::wstring program = Program().wstring();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information (error " << ::GetLastError() << ")";
    std::vector<std::byte> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const std::array<WORD, 4> parts = VersionParts(QUBRELO_VERSION);
    const std::array<WORD, 4> fileVersion{
        HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
        HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    const std::array<WORD, 4> productVersion{
        HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
        HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    EXPECT_EQ(fileVersion, parts);
    EXPECT_EQ(productVersion, parts);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a debug or pre-release flag";

    // The string table Explorer picks is the one the translation list names first.
    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const std::string copyright =
        std::string("Copyright © ") + QUBRELO_COPYRIGHT_YEARS + " " + QUBRELO_COPYRIGHT_HOLDER;
    const struct {
        const wchar_t* key;
        std::string value;
    } strings[] = {
        {L"ProductName", "Qubrelo"},
        {L"ProductVersion", QUBRELO_VERSION},
        {L"FileVersion", QUBRELO_VERSION},
        {L"FileDescription", GetParam().description},
        {L"OriginalFilename", win32::Utf8FromWide(GetParam().file)},
        {L"InternalName", Program().stem().string()},
        {L"CompanyName", QUBRELO_COPYRIGHT_HOLDER},
        {L"LegalCopyright", copyright},
    };
    for (const auto& [key, value] : strings) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* text = nullptr;
        UINT characters = 0;
        ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text),
                                     &characters))
            << win32::Utf8FromWide(key) << " is missing";
        // The count includes the terminating zero.
        EXPECT_EQ(win32::Utf8FromWide(std::wstring_view(text, characters > 0 ? characters - 1 : 0)),
                  value)
            << win32::Utf8FromWide(key);
    }
}

// The sizes of data/icons, each one an icon Windows can draw at that size; the 256 one is stored
// as PNG. Explorer counts one icon in the program.
TEST_P(ProgramResourcesTest, IconIsTheProjectIconInItsSizes) {
    const Module module = LoadResources(Program());
    ASSERT_TRUE(module) << "error " << ::GetLastError();
    const std::string_view group = ResourceBytes(module.get(), MAKEINTRESOURCEW(1), kIconGroup);
    // An icon directory: reserved, type 1, count, then 14-byte entries (width, height, colours,
    // reserved, planes, bits, size, resource id), a width of 0 meaning 256.
    ASSERT_GE(group.size(), 6u) << "no icon group 1";
    const auto word = [&](std::size_t at) {
        WORD value = 0;
        std::memcpy(&value, group.data() + at, sizeof value);
        return value;
    };
    EXPECT_EQ(word(2), 1) << "not an icon directory";
    const std::size_t count = word(4);
    ASSERT_EQ(group.size(), 6 + count * 14);

    std::vector<int> sizes;
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::size_t at = 6 + entry * 14;
        const int width = static_cast<unsigned char>(group[at]) == 0
                              ? 256
                              : static_cast<unsigned char>(group[at]);
        sizes.push_back(width);
        const std::string_view image =
            ResourceBytes(module.get(), MAKEINTRESOURCEW(word(at + 12)), kIconImage);
        ASSERT_FALSE(image.empty()) << "the " << width << " image is missing";
        if (width == 256) {
            EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        }
        const Icon icon(::CreateIconFromResourceEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
            static_cast<DWORD>(image.size()), TRUE, 0x00030000, width, width, LR_DEFAULTCOLOR));
        ASSERT_TRUE(icon) << "the " << width << " image cannot be drawn";
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon.get(), &info));
        const Bitmap colour(info.hbmColor);
        const Bitmap mask(info.hbmMask);
        BITMAP bitmap{};
        ASSERT_TRUE(colour) << "the " << width << " image has no colours";
        ASSERT_NE(::GetObjectW(colour.get(), sizeof bitmap, &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, width);
        EXPECT_EQ(bitmap.bmHeight, width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{48, 128, 256}));
    EXPECT_EQ(::ExtractIconExW(Program().c_str(), -1, nullptr, nullptr, 0), 1u);
}

// A window program's manifest as the loader reads it: per-monitor DPI awareness (v2 first),
// common controls 6 found and put in place of the system's comctl32, run as the invoker, written
// for Windows 10 and 11. A program that asks for none has none.
TEST_P(ProgramResourcesTest, ManifestOnlyWhereAskedFor) {
    const Module module = LoadResources(Program());
    ASSERT_TRUE(module) << "error " << ::GetLastError();
    const std::string_view manifest = ResourceBytes(module.get(), MAKEINTRESOURCEW(1), kManifest);
    if (!GetParam().manifest) {
        EXPECT_TRUE(manifest.empty()) << manifest;
        return;
    }
    ASSERT_FALSE(manifest.empty()) << "no manifest 1";
    std::string fileVersion;
    for (const WORD part : VersionParts(QUBRELO_VERSION)) {
        fileVersion += (fileVersion.empty() ? "" : ".") + std::to_string(part);
    }
    EXPECT_NE(manifest.find("version=\"" + fileVersion + "\""), std::string_view::npos)
        << "the assembly's version is not " << fileVersion;

    const std::wstring program = Program().wstring();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE made = ::CreateActCtxW(&request);
    ASSERT_NE(made, INVALID_HANDLE_VALUE)
        << "the loader refuses the manifest (error " << ::GetLastError() << ")";
    const ActivationContext context(made);

    const struct {
        const wchar_t* space;  // the settings' namespace: each setting comes with its own
        const wchar_t* name;
        const wchar_t* value;
    } settings[] = {
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
         L"PerMonitorV2, PerMonitor"},
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
    };
    for (const auto& [space, name, value] : settings) {
        wchar_t buffer[128] = {};
        SIZE_T written = 0;
        ASSERT_TRUE(::QueryActCtxSettingsW(0, context.get(), space, name, buffer, std::size(buffer),
                                           &written))
            << win32::Utf8FromWide(name) << " (error " << ::GetLastError() << ")";
        EXPECT_EQ(std::wstring_view(buffer), value) << win32::Utf8FromWide(name);
    }

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    ASSERT_TRUE(::QueryActCtxW(0, context.get(), nullptr, RunlevelInformationInActivationContext,
                               &runLevel, sizeof runLevel, nullptr));
    EXPECT_EQ(runLevel.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(runLevel.UiAccess, 0u);

    // The layout since Windows 10 1903 (each element also holds maxversiontested), which
    // mingw-w64's headers predate.
    struct CompatibilityElement {
        GUID Id;
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE Type;
        ULONGLONG MaxVersionTested;
    };
    struct CompatibilityInformation {
        DWORD ElementCount;
        CompatibilityElement Elements[4];
    } compatibility{};
    ASSERT_TRUE(::QueryActCtxW(0, context.get(), nullptr,
                               CompatibilityInformationInActivationContext, &compatibility,
                               sizeof compatibility, nullptr));
    const CompatibilityInformation* info = &compatibility;
    // Windows 10 and 11 share one identifier.
    constexpr GUID kWindows10 = {
        0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
    ASSERT_EQ(info->ElementCount, 1u);
    EXPECT_EQ(info->Elements[0].Type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);
    EXPECT_TRUE(IsEqualGUID(info->Elements[0].Id, kWindows10));

    const ActivatedContext active(context.get());
    ASSERT_TRUE(active.Active());
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof redirection;
    EXPECT_TRUE(::FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                           L"comctl32.dll", &redirection))
        << "common controls 6 are not in the program's context";
}

const ProgramCase kPrograms[] = {
    {"qubrelo_get", L"qubrelo-get.exe", "Qubrelo 命令行工具", false},
#ifdef QUBRELO_WINDOW_PROGRAM
    {"qubrelo", L"qubrelo.exe", "Qubrelo 音频保存助手", true},
#endif
    // Given resources as the window program is, with a description a resource script must
    // escape, so every path of the function is checked in any build.
    {"fixture_with_manifest", L"resources_fixture.exe", "资源 \"fixture\" 测试", true},
};

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResourcesTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.row); });

}  // namespace
}  // namespace qubrelo::testing
