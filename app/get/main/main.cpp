#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/get/Archive.h"
#include "app/get/GetOptions.h"
#include "app/get/GetRun.h"
#include "app/get/LinkInput.h"
#include "app/options/Language.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "platform/console/Console.h"
#include "platform/http/HttpGlobal.h"
#include "text/CodePage.h"

namespace {

// Standard error that fails has no one left to tell.
void Tell(const std::string& text) {
    static_cast<void>(qubrelo::console::Write(qubrelo::console::Stream::Error, text));
}

int UsageFailure(const std::string& message) {
    // Messages quote the command line and the settings file: nothing of theirs may reach the
    // terminal as a control, nor start a line of its own.
    Tell("qubrelo-get：" + qubrelo::console::EscapeForTerminal(message) + "\n");
    return 2;
}

// The help or the version on standard output, which may fail as a run's output does.
int Print(const std::string& text) {
    const qubrelo::console::WriteResult written =
        qubrelo::console::Write(qubrelo::console::Stream::Output, text);
    if (written.Written()) return 0;
    Tell(qubrelo::get::OutputFailureLine(written));
    return qubrelo::get::kOutputFailedStatus;
}

int Run(int argc, char* argv[]) {
    using namespace qubrelo::get;
    // Before anything opens a file that could take the number of a stream started closed.
    qubrelo::console::HoldMissingStandardStreams();
#ifdef SIGPIPE
    // A closed output pipe must not end the process mid-save: writes just fail. (Windows has no
    // such signal.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // In UTF-8 on both systems: on Windows from the command line it keeps in UTF-16.
    const std::vector<std::string> args = qubrelo::console::Arguments(argc, argv);
    const auto parsed = ParseCommandLine(args);
    if (!parsed.ok()) {
        return UsageFailure(parsed.error().message);
    }
    const ParsedCommandLine& command = parsed.value();
    if (command.request == Request::Help) return Print(HelpText(qubrelo::options::UserLanguage()));
    if (command.request == Request::Version) return Print(VersionText());
    GetOptions options = command.options;
    const auto config = RunConfig(options);
    if (!config.ok()) {
        return UsageFailure(config.error().message);
    }
    const qubrelo::AppConfig& run = *config;
    const std::filesystem::path settingsPath = qubrelo::options::SettingsFilePath();
    if (const auto command = qubrelo::options::PrivateSettingsCommand(settingsPath)) {
        Tell("qubrelo-get：警告：" +
             qubrelo::console::EscapeForTerminal(qubrelo::options::Utf8Text(settingsPath)) +
             " 中有代理密码，其他用户可以读取该文件；请运行：" +
             qubrelo::console::EscapeForTerminal(*command) + "\n");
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
    if (!input.ok()) {
        return UsageFailure(input.error().message);
    }
    // Opened, locked and read before any link starts: a run must not go on without the archive
    // it was told to use.
    const auto archivePath = ArchivePathFor(options);
    if (!archivePath.ok()) {
        return UsageFailure(archivePath.error().message);
    }
    std::unique_ptr<Archive> archive;
    if (const std::filesystem::path& path = *archivePath; !path.empty()) {
        auto opened = Archive::Open(path, Tell);
        if (!opened.ok()) return UsageFailure(opened.error().text);
        archive = std::move(opened).value();
    }
    // Before any thread starts, and kept until every worker has been joined.
    const qubrelo::http::HttpGlobalInit http;
    return RunLinks(options, run, *input, archive.get());
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory and the like: say so instead of ending without a word.
        Tell("qubrelo-get：" + qubrelo::console::EscapeForTerminal(error.what()) + "\n");
        return 1;
    }
}
