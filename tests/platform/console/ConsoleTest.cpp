// The console seam of command-line programs on the system built: text reaches a redirected
// stream as its UTF-8 bytes (standard output exact, standard error escaped for a person), a
// redirected stream is no terminal, and the run's wait ends for a wake-up, input and a stop
// request, and not before its time otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/console/Console.h"
#include "tests/platform/console/ConsoleSystem.h"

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
    bool written = false;
    {
        testing::ScopedStreamToFile redirected(GetParam(), file_);
        terminal = IsTerminal(GetParam());
        throughProgram = ThroughAnotherProgram(GetParam());
        size = SizeOf(GetParam());
        written = Write(GetParam(), text.substr(0, 10)).Written() &&
                  Write(GetParam(), text.substr(10)).Written() && Write(GetParam(), "").Written();
    }
    EXPECT_TRUE(written);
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

// Into a file, standard output is data for another program and keeps every byte; standard error
// is read by a person and shows controls as escapes, its line breaks kept. The progress rows'
// own path writes its sequences as they are.
struct FileWriteCase {
    const char* name;
    Stream stream;
    bool raw;
    std::string text;
    std::string inFile;
};

class WriteToFile : public ::testing::TestWithParam<FileWriteCase> {};

TEST_P(WriteToFile, EscapesWhatAPersonReads) {
    const FileWriteCase& c = GetParam();
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("qubrelo-console-write-" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + c.name);
    bool written = false;
    {
        testing::ScopedStreamToFile redirected(c.stream, file);
        written = (c.raw ? WriteRaw(c.stream, c.text) : Write(c.stream, c.text)).Written();
    }
    const std::string bytes = FileBytes(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    EXPECT_TRUE(written);
    EXPECT_EQ(bytes, c.inFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteToFile,
    ::testing::Values(FileWriteCase{"output_keeps_every_byte", Stream::Output, false,
                                    "已保存 a\x1b]0;t\x07\xc2\x9b\xff.MP3\n",
                                    "已保存 a\x1b]0;t\x07\xc2\x9b\xff.MP3\n"},
                      FileWriteCase{"error_title_change", Stream::Error, false,
                                    "警告：/h/\x1b]0;owned\x07/q.conf\n",
                                    "警告：/h/\\x1b]0;owned\\x07/q.conf\n"},
                      FileWriteCase{"error_cursor_and_carriage_return", Stream::Error, false,
                                    "a\x1b[2A\x1b[2K\r完成：9\nb\n",
                                    "a\\x1b[2A\\x1b[2K\\x0d完成：9\nb\n"},
                      FileWriteCase{"error_c1_delete_and_bad_bytes", Stream::Error, false,
                                    "a\xc2\x9b"
                                    "2J\x7f\xff\xe5\xa3\n",
                                    "a\\xc2\\x9b2J\\x7f\\xff\\xe5\\xa3\n"},
                      FileWriteCase{"error_tab_and_nul", Stream::Error, false,
                                    std::string("a\tb\0c\n", 6), "a\\x09b\\x00c\n"},
                      FileWriteCase{"error_raw_for_the_rows", Stream::Error, true,
                                    "\x1b[2A\x1b[2K\r行\n", "\x1b[2A\x1b[2K\r行\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape of a value also takes its line feeds: a value cannot start a line of its own.
TEST(EscapeForTerminal, TakesLineFeedsWhereTheWriterKeepsThem) {
    EXPECT_EQ(EscapeForTerminal("42\n完成：43"), "42\\x0a完成：43");
    EXPECT_EQ(EscapeKeepingLines("42\n完成：43"), "42\n完成：43");
}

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
    EXPECT_TRUE(file.IsRegularFile());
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
