#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/AppConfig.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "app/window/SharedState.h"
#include "app/window/main/FirstPaintProbe.h"
#include "app/window/view/posix/MainWindow.h"
#include "platform/console/Console.h"
#include "platform/desktop/DesktopShell.h"
#include "platform/http/HttpGlobal.h"

namespace {

constexpr char kApplicationId[] = "io.github.qubrelo.Qubrelo";

// Before QApplication exists: --help, --version and refused values need no display. Converted
// once, from the terminal's encoding to the UTF-8 the options hold.
std::vector<std::string> Arguments(int argc, char* argv[]) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
    }
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a file that could take the number of a stream started closed.
    qubrelo::console::HoldMissingStandardStreams();
    const std::filesystem::path settingsPath = qubrelo::options::SettingsFilePath();
    auto loaded = qubrelo::WindowConfigForStart(Arguments(argc, argv), settingsPath);
    if (const auto* exit = std::get_if<qubrelo::options::Exit>(&loaded)) {
        const qubrelo::console::WriteResult written =
            qubrelo::console::Write(qubrelo::console::Stream::Output, exit->out);
        static_cast<void>(qubrelo::console::Write(qubrelo::console::Stream::Error, exit->err));
        if (written.Written() || exit->exitCode != 0) return exit->exitCode;
        // --help or --version that could not be written did not succeed.
        static_cast<void>(qubrelo::console::Write(
            qubrelo::console::Stream::Error, "qubrelo: standard output could not be written\n"));
        return 1;
    }
    if (const auto command = qubrelo::options::PrivateSettingsCommand(settingsPath)) {
        static_cast<void>(qubrelo::console::Write(
            qubrelo::console::Stream::Error,
            "qubrelo: warning: " +
                qubrelo::console::EscapeForTerminal(qubrelo::options::Utf8Text(settingsPath)) +
                " holds a proxy password and other users can read it; run: " +
                qubrelo::console::EscapeForTerminal(*command) + "\n"));
    }
    const qubrelo::AppConfig config = std::get<qubrelo::AppConfig>(std::move(loaded));

    // Before any thread starts, and kept until every worker has been joined.
    const qubrelo::http::HttpGlobalInit http;
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    QIcon icon;
    for (const int size : {48, 128, 256}) {
        // Read by Qt's own PNG reader: left to guess or check the format, Qt would load every
        // image plugin first, a tenth of the start-up.
        QImageReader reader(QStringLiteral(":/icons/qubrelo-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);

    std::unique_ptr<qubrelo::SharedState> state = qubrelo::CreateSharedState();
    {
        qubrelo::MainWindow window(config, *state, qubrelo::MakeDesktopShell());
        qubrelo::FirstPaintProbe probe;
        if (qubrelo::FirstPaintProbe::Wanted()) {
            window.installEventFilter(&probe);
        }
        window.show();
        application.exec();
        // Lookups still running stop and end before the state they write is released.
        window.StopAndJoinWorkers();
    }
    qubrelo::ReleaseSharedState(state);
    return 0;
}
