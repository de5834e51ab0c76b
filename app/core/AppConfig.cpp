#include "app/core/AppConfig.h"

#include "app/BuiltInValues.h"
#include "text/CodePage.h"

namespace qubrelo {

AppConfig BuiltInConfig() {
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

}  // namespace qubrelo
