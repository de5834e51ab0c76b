/*
 * Builds the window's AppConfig in layers: the configure-time values, then what this run's command
 * line and settings file changed, then the path of the settings file itself. WindowConfigForStart
 * runs the chain. Every value arrives as UTF-8 and is stored as code-page-936 text, except
 * settingsFile.
 */
#include "app/core/AppConfig.h"

#include <utility>

#include "app/BuiltInValues.h"
#include "app/options/BuiltIn.h"
#include "app/options/PathText.h"
#include "text/CodePage.h"

namespace qubrelo {

AppConfig BuiltInConfig() {
    // Members are named in declaration order, as designated initializers require, and bounds take
    // TransferBounds' defaults.
    return AppConfig{
        .siteDomain = Utf8ToText(built_in::kSiteDomain),
        .apiHost = Utf8ToText(built_in::kApiHost),
        .staticHost = Utf8ToText(built_in::kStaticHost),
        .updateHost = Utf8ToText(built_in::kUpdateHost),
        .contactNumber = Utf8ToText(built_in::kContactNumber),
        .bounds = {},
        .saveDirectory = {},
        .proxy = {},
        .settingsFile = {},
        .saveDirectoryFromCommandLine = false,
    };
}

AppConfig ConfigForRun(const options::RunOptions& run) {
    // Starting from the built-in values keeps contactNumber and bounds, which the run options
    // never set here.
    AppConfig config = BuiltInConfig();
    config.siteDomain = Utf8ToText(run.hosts.siteDomain);
    config.apiHost = Utf8ToText(run.hosts.apiHost);
    config.staticHost = Utf8ToText(run.hosts.staticHost);
    config.updateHost = Utf8ToText(run.hosts.updateHost);
    config.saveDirectory = Utf8ToText(run.saveDirectory);
    config.proxy = Utf8ToText(run.proxy);
    config.saveDirectoryFromCommandLine = run.saveDirectoryFromCommandLine;
    return config;
}

std::variant<AppConfig, options::Exit> WindowConfigForStart(
    const std::vector<std::string>& arguments, const std::filesystem::path& settingsPath) {
    auto loaded = options::LoadRunOptions(arguments, options::BuiltInHostValues(),
                                          options::Version(), settingsPath);
    if (auto* exit = std::get_if<options::Exit>(&loaded)) return std::move(*exit);
    AppConfig config = ConfigForRun(std::get<options::RunOptions>(loaded));
    // This is kept as UTF-8 so that a folder chosen later in the window can be written back to
    // this same file.
    config.settingsFile = options::Utf8Text(settingsPath);
    return config;
}

}  // namespace qubrelo
