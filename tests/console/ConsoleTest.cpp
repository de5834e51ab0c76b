// The console seam of command-line programs on the system built: text reaches a redirected
// stream as its exact UTF-8 bytes, a redirected stream is no terminal, and the run's wait ends
// for a wake-up, input and a stop request, and not before its time otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/console/Console.h"
#include "tests/console/ConsoleSystem.h"

namespace qubrelo::console {
namespace {

using namespace std::chrono_literals;

std::string FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RedirectedStream : public ::testing::TestWithParam<Stream> {
  protected:
    std::filesystem::path file_ =
        std::filesystem::temp_directory_path() /
        ("qubrelo-console-test-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         (GetParam() == Stream::Output ? "-out" : "-err"));
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
};

TEST_P(RedirectedStream, GetsTheUtf8BytesAndIsNoTerminal) {
    // Chinese, a character outside the basic plane, and a line break left as it is.
    const std::string text = "已保存 中文.MP3（3 字节）\n\xF0\x9F\x8E\xB5 end\n";
    bool terminal = true;
    bool throughProgram = true;
    TerminalSize size{1, 1};
    {
        testing::ScopedStreamToFile redirected(GetParam(), file_);
        terminal = IsTerminal(GetParam());
        throughProgram = ThroughAnotherProgram(GetParam());
        size = SizeOf(GetParam());
        Write(GetParam(), text.substr(0, 10));
        Write(GetParam(), text.substr(10));
        Write(GetParam(), "");
    }
    EXPECT_EQ(FileBytes(file_), text);
    EXPECT_FALSE(terminal);
    EXPECT_FALSE(throughProgram);
    EXPECT_EQ(size.columns, 80u);
    EXPECT_EQ(size.lines, 24u);
}

INSTANTIATE_TEST_SUITE_P(BothStreams, RedirectedStream,
                         ::testing::Values(Stream::Output, Stream::Error), [](const auto& info) {
                             return info.param == Stream::Output ? "Output" : "Error";
                         });

// An input file named in UTF-8, Chinese included, read to its end a piece at a time; a missing
// file and a directory are told apart.
TEST(InputFile, ReadsAFileNamedInUtf8AndTellsWhyOneCannotBeRead) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("qubrelo-console-input-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    const std::string folderUtf8(reinterpret_cast<const char*>(folder.u8string().c_str()));
    const std::string name = folderUtf8 + "/链接 列表.txt";
    std::filesystem::create_directories(folder);
    const std::string bytes = "1\n#id=2\n" + std::string(10000, 'x') + "\n";
    std::ofstream(std::filesystem::path(std::u8string(name.begin(), name.end())), std::ios::binary)
        << bytes;

    auto opened = InputFile::Open(name);
    ASSERT_TRUE(std::holds_alternative<InputFile>(opened));
    InputFile& file = std::get<InputFile>(opened);
    std::string read;
    char buffer[4096];
    for (int pieces = 0; pieces < 100; ++pieces) {
        const InputFile::ReadResult got = file.Read(buffer);
        if (got.kind != InputFile::ReadResult::Kind::Bytes) {
            EXPECT_EQ(got.kind, InputFile::ReadResult::Kind::End);
            break;
        }
        read.append(buffer, got.size);
    }
    EXPECT_EQ(read, bytes);

    const auto missing = InputFile::Open(folderUtf8 + "/无此文件");
    ASSERT_TRUE(std::holds_alternative<InputFile::OpenFailure>(missing));
    EXPECT_EQ(std::get<InputFile::OpenFailure>(missing), InputFile::OpenFailure::Unreadable);
    const auto directory = InputFile::Open(folderUtf8);
    ASSERT_TRUE(std::holds_alternative<InputFile::OpenFailure>(directory));
    EXPECT_EQ(std::get<InputFile::OpenFailure>(directory), InputFile::OpenFailure::Directory);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(RunWait, EndsForAWakeFromAnotherThread) {
    const auto wait = RunWait::Open();
    ASSERT_NE(wait, nullptr);
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wait->Wake();
    });
    const auto started = std::chrono::steady_clock::now();
    const RunWait::Events events = wait->Wait(std::nullopt, 60s);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(events.inputReady);
    EXPECT_EQ(wait->StopStatus(), 0);
}

TEST(RunWait, AWakeBeforeTheWaitEndsItAtOnceAndOnlyOnce) {
    const auto wait = RunWait::Open();
    ASSERT_NE(wait, nullptr);
    wait->Wake();
    auto started = std::chrono::steady_clock::now();
    wait->Wait(std::nullopt, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Taken: the next wait lasts its time.
    started = std::chrono::steady_clock::now();
    wait->Wait(std::nullopt, 200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

TEST(RunWait, EndsWhenInputArrivesAndSaysSo) {
    const auto wait = RunWait::Open();
    ASSERT_NE(wait, nullptr);
    testing::TestPipe pipe;
    EXPECT_FALSE(wait->Wait(pipe.ReadEnd(), 100ms).inputReady);
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        pipe.Write("link\n");
    });
    const auto started = std::chrono::steady_clock::now();
    bool ready = false;
    // A wait may also end for other reasons: it is asked again until the input is there.
    while (!ready && std::chrono::steady_clock::now() - started < 30s) {
        ready = wait->Wait(pipe.ReadEnd(), 60s).inputReady;
    }
    writer.join();
    EXPECT_TRUE(ready);
}

TEST(RunWait, AStopRequestEndsTheWaitWithTheStatusOfSigint) {
    EXPECT_EQ(testing::StopStatusAfterInterrupt(), 130);
}

}  // namespace
}  // namespace qubrelo::console
