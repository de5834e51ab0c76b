/*
 * Checks, for each data row, where one save made through the window lands. With a save directory
 * in the config, the file goes there; without one, it goes into the process's current directory.
 * Each row switches the current directory to a temporary folder and builds a window. A loopback
 * server answers every request with the body "audio", and the row saves one URL through it. The
 * row then tears everything down before checking the file's folder, its bytes and that the other
 * folder stayed empty.
 */
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/core/AppConfig.h"
#include "app/window/SaveDownload.h"
#include "app/window/SharedState.h"
#include "app/window/view/posix/MainWindow.h"
#include "tests/app/window/TestConfig.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

using namespace qubrelo;
using qubrelo::testing::Reply;
using qubrelo::testing::TestHttpServer;
namespace fs = std::filesystem;

// A save directory given for the run takes the place of the current directory; without one the
// current directory at the time of the save is used, as before.
class SaveDirectoryTest : public QObject {
    Q_OBJECT

  private slots:
    void savesWhereTheRunSays_data();
    void savesWhereTheRunSays();
};

void SaveDirectoryTest::savesWhereTheRunSays_data() {
    QTest::addColumn<bool>("given");
    QTest::newRow("directory given: saved there") << true;
    QTest::newRow("none given: the current directory") << false;
}

void SaveDirectoryTest::savesWhereTheRunSays() {
    QFETCH(bool, given);
    const testing::TemporaryDirectory current;
    const testing::TemporaryDirectory chosen;
    const fs::path previous = fs::current_path();
    // The current directory is shared by the whole process, so it is put back only after the
    // window and shared state are gone, before any check can end the row.
    fs::current_path(current.path());

    AppConfig config = OfflineTestConfig();
    if (given) {
        config.saveDirectory = Utf8ToText(chosen.path().string());
    }
    std::unique_ptr<SharedState> state = CreateSharedState();
    std::optional<SaveOutcome> outcome;
    {
        // The block makes the server and window end before the shared state is released and the
        // current directory restored.
        MainWindow window(config, *state);
        TestHttpServer server(
            [](const testing::RecordedRequest&) { return Reply::Http(200, "OK", "audio"); });
        outcome = SaveUrlToCurrentDirectory(window.Context(), server.Url("/32.mp3"), "32BT----");
        // Workers are stopped and joined while the window still exists, before its destructor
        // runs.
        window.StopAndJoinWorkers();
    }
    ReleaseSharedState(state);
    fs::current_path(previous);

    QVERIFY(outcome->saved);
    const fs::path expectedFolder = given ? chosen.path() : current.path();
    const fs::path otherFolder = given ? current.path() : chosen.path();
    QCOMPARE(outcome->savedPath.parent_path(), expectedFolder);
    std::ifstream saved(outcome->savedPath, std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(saved), {}), std::string("audio"));
    // An empty other folder shows the file was not also written, even in part, where it should not
    // go.
    QVERIFY(fs::is_empty(otherFolder));
}

QTEST_MAIN(SaveDirectoryTest)
#include "SaveDirectoryTest.moc"
