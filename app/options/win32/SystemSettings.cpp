#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdlib>
#include <memory>

#include "app/options/detail/SystemSettings.h"

namespace qubrelo::options::detail {

std::filesystem::path ConfigurationHome() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, &CoTaskMemFree);
    if (SUCCEEDED(result) && folder != nullptr) {
        return std::filesystem::path(folder);
    }
    const wchar_t* appData = _wgetenv(L"APPDATA");
    return std::filesystem::path(appData != nullptr ? appData : L"");
}

// A file under the user's profile is private to that user unless its access list was widened
// on purpose; reading the list is left out, so no warning is given here.
std::optional<std::string> MakePrivateCommand(const std::filesystem::path& /*path*/) {
    return std::nullopt;
}

}  // namespace qubrelo::options::detail
