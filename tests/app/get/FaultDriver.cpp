// qubrelo-get under the writer's test seam: the first argument names the file faults
// (files::FileFault bits) the run's saves meet; the rest is the command's own command line, read
// and run as the command does.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/get/GetOptions.h"
#include "app/get/GetRun.h"
#include "app/get/LinkInput.h"
#include "platform/files/AtomicFile.h"
#include "platform/http/HttpGlobal.h"

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr, "qubrelo-get：%s\n", message.c_str());
    return 2;
}

int Run(int argc, char* argv[]) {
    using namespace qubrelo::get;
    if (argc < 2) return Usage("usage: get_fault_driver FAULTS [qubrelo-get's arguments]");
    // As the command: a closed output pipe fails writes instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const qubrelo::files::ScopedFileFault faults(
        static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
    const auto parsed = ParseCommandLine(std::vector<std::string>(argv + 2, argv + argc));
    if (!parsed.ok()) return Usage(parsed.error().message);
    const GetOptions& options = parsed->options;
    const auto config = RunConfig(options);
    if (!config.ok()) return Usage(config.error().message);
    auto input = LinkInput::Open(options.sources);
    if (!input.ok()) return Usage(input.error().message);
    const qubrelo::http::HttpGlobalInit http;
    return RunLinks(options, *config, *input);
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qubrelo-get：%s\n", error.what());
        return 1;
    }
}
