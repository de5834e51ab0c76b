#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "app/get/GetOptions.h"
#include "app/get/GetRun.h"
#include "app/get/LinkInput.h"
#include "app/get/TerminalText.h"
#include "app/options/Language.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "platform/console/Console.h"
#include "platform/http/HttpGlobal.h"
#include "text/CodePage.h"

namespace {

int UsageFailure(const std::string& message) {
    // Messages quote the command line and the settings file: nothing of theirs may reach the
    // terminal as a control.
    qubrelo::console::Write(qubrelo::console::Stream::Error,
                            "qubrelo-get：" + qubrelo::get::EscapeForTerminal(message) + "\n");
    return 2;
}

int Run(int argc, char* argv[]) {
    using namespace qubrelo::get;
#ifdef SIGPIPE
    // A closed output pipe must not end the process mid-save: writes just fail. (Windows has no
    // such signal.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // In UTF-8 on both systems: on Windows from the command line it keeps in UTF-16.
    const std::vector<std::string> args = qubrelo::console::Arguments(argc, argv);
    const auto parsed = ParseCommandLine(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        return UsageFailure(error->message);
    }
    const ParsedCommandLine& command = std::get<ParsedCommandLine>(parsed);
    if (command.request == Request::Help) {
        qubrelo::console::Write(qubrelo::console::Stream::Output,
                                HelpText(qubrelo::options::UserLanguage()));
        return 0;
    }
    if (command.request == Request::Version) {
        qubrelo::console::Write(qubrelo::console::Stream::Output, VersionText());
        return 0;
    }
    GetOptions options = command.options;
    const auto config = RunConfig(options);
    if (const auto* error = std::get_if<UsageError>(&config)) {
        return UsageFailure(error->message);
    }
    const qubrelo::AppConfig& run = std::get<qubrelo::AppConfig>(config);
    const std::filesystem::path settingsPath = qubrelo::options::SettingsFilePath();
    if (const auto command = qubrelo::options::PrivateSettingsCommand(settingsPath)) {
        qubrelo::console::Write(qubrelo::console::Stream::Error,
                                "qubrelo-get：警告：" + qubrelo::options::Utf8Text(settingsPath) +
                                    " 中有代理密码，其他用户可以读取该文件；请运行：" + *command +
                                    "\n");
    }
    if (options.directory.empty() && !run.saveDirectory.empty()) {
        // The window's save directory from its settings file.
        options.directory = qubrelo::options::PathFromUtf8(qubrelo::TextToUtf8(run.saveDirectory));
    }
    if (!options.directory.empty()) {
        std::error_code error;
        if (!std::filesystem::is_directory(options.directory, error)) {
            return UsageFailure("保存目录不存在或不是目录：" +
                                qubrelo::options::Utf8Text(options.directory));
        }
    }
    auto input = LinkInput::Open(options.sources);
    if (const auto* error = std::get_if<UsageError>(&input)) {
        return UsageFailure(error->message);
    }
    // Before any thread starts, and kept until every worker has been joined.
    const qubrelo::http::HttpGlobalInit http;
    return RunLinks(options, run, std::get<LinkInput>(input));
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory and the like: say so instead of ending without a word.
        std::fprintf(stderr, "qubrelo-get：%s\n", error.what());
        return 1;
    }
}
